#include "gui/GuiThread.h"

#include <X11/Xlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include <opencv2/highgui.hpp>

namespace gui {

namespace {

// How long the window thread services window events before it looks for
// new work again: the longest a piece of work waits for the thread.
constexpr int kEventSlice_ms = 5;
constexpr std::size_t kKeysKept = 64;

}  // namespace

bool displayAvailable(std::string* reason) {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') {
    if (reason) *reason = "DISPLAY is not set";
    return false;
  }
  Display* display = XOpenDisplay(name);
  if (display == nullptr) {
    if (reason) *reason = std::string("cannot open display '") + name + "'";
    return false;
  }
  XCloseDisplay(display);
  if (reason) reason->clear();
  return true;
}

struct GuiThread::State {
  bool display = false;
  std::string problem;

  std::mutex mutex;
  std::condition_variable work_ready;
  std::condition_variable key_ready;
  std::deque<std::function<void()>> work;
  std::deque<int> keys;
  bool stopping = false;
  // Set once work has run: only then may there be windows whose events
  // need servicing.
  bool servicing = false;
  std::thread thread;
  std::thread::id thread_id;

  void loop();
  void stop();
};

void GuiThread::State::loop() {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    if (!work.empty()) {
      std::function<void()> next = std::move(work.front());
      work.pop_front();
      const bool first = !servicing;
      servicing = true;
      lock.unlock();
      next();
      // The window system makes its statics on first use; the thread has
      // to stop servicing events before they are destroyed at exit, so its
      // exit handler is registered after them (handlers run in the reverse
      // order of registration).
      if (first) std::atexit([] { GuiThread::instance().state_->stop(); });
      lock.lock();
      continue;
    }
    if (stopping) break;
    if (!servicing) {
      work_ready.wait(lock, [this] { return stopping || !work.empty(); });
      continue;
    }
    lock.unlock();
    const auto start = std::chrono::steady_clock::now();
    int key = -1;
    try {
      key = cv::waitKey(kEventSlice_ms);
    } catch (const cv::Exception& e) {
      std::fprintf(stderr, "window thread: servicing window events failed: %s\n", e.what());
    }
    lock.lock();
    if (key >= 0) {
      if (keys.size() == kKeysKept) keys.pop_front();
      keys.push_back(key);
      key_ready.notify_all();
      continue;
    }
    // With no window open the event wait returns at once; the rest of the
    // slice is slept here so that the thread does not spin.
    const auto rest = start + std::chrono::milliseconds(kEventSlice_ms);
    work_ready.wait_until(lock, rest, [this] { return stopping || !work.empty(); });
  }
  // Windows still open are left to the end of the process (the X server
  // drops them with the connection): destroying them here, at exit, runs
  // into the window system's statics that some statics made later than the
  // exit handler have already torn down (a crash seen with two components'
  // windows in one manager).
}

void GuiThread::State::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!thread.joinable()) return;
    stopping = true;
  }
  work_ready.notify_all();
  // exit() called from work on the window thread cannot wait for itself.
  if (std::this_thread::get_id() == thread_id) {
    thread.detach();
    return;
  }
  thread.join();
}

GuiThread::GuiThread() : state_(std::make_unique<State>()) {
  state_->display = displayAvailable(&state_->problem);
  if (state_->display) {
    state_->thread = std::thread([s = state_.get()] { s->loop(); });
    state_->thread_id = state_->thread.get_id();
  }
}

GuiThread::~GuiThread() = default;

GuiThread& GuiThread::instance() {
  // Never destroyed: modules and threads may still ask for it while the
  // process exits. The thread is stopped by an exit handler, before the
  // window system's own statics go (see loop).
  static GuiThread* const the = new GuiThread();
  return *the;
}

bool GuiThread::hasDisplay() const { return state_->display; }

const std::string& GuiThread::displayProblem() const { return state_->problem; }

bool GuiThread::onGuiThread() const { return state_->display && std::this_thread::get_id() == state_->thread_id; }

bool GuiThread::run(const std::function<void()>& work) {
  if (!state_->display) return false;
  if (onGuiThread()) {
    work();
    return true;
  }
  std::mutex done_mutex;
  std::condition_variable done_cv;
  bool done = false;
  std::exception_ptr failure;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->stopping) return false;
    state_->work.push_back([&] {
      try {
        work();
      } catch (...) {
        failure = std::current_exception();
      }
      std::lock_guard<std::mutex> done_lock(done_mutex);
      done = true;
      done_cv.notify_one();
    });
  }
  state_->work_ready.notify_all();
  std::unique_lock<std::mutex> done_lock(done_mutex);
  done_cv.wait(done_lock, [&] { return done; });
  if (failure) std::rethrow_exception(failure);
  return true;
}

bool GuiThread::post(std::function<void()> work) {
  if (!state_->display) return false;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->stopping) return false;
    state_->work.push_back([w = std::move(work)] {
      try {
        w();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "window thread: work failed: %s\n", e.what());
      } catch (...) {
        std::fprintf(stderr, "window thread: work failed\n");
      }
    });
  }
  state_->work_ready.notify_all();
  return true;
}

int GuiThread::waitKey(int delay_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms < 1 ? 1 : delay_ms);
  std::unique_lock<std::mutex> lock(state_->mutex);
  if (!state_->key_ready.wait_until(lock, deadline, [this] { return !state_->keys.empty(); })) return -1;
  const int key = state_->keys.front();
  state_->keys.pop_front();
  return key;
}

}  // namespace gui
