/*
 * Answers presence calls on several threads while another thread sets up or tears down what they
 * use. An activation copies the settings before it opens the camera, because the frame size
 * requested comes from them. A call waits for that to end, takes its frame and templates under
 * mutex_, then matches and reports with the mutex free. Running calls are counted under a second
 * mutex, so waiting for them to finish does not hold up their grabs.
 */
#include "item_positionSVC_impl.h"

#include <array>
#include <exception>
#include <utility>
#include <vector>

namespace {

// How long a call with the window shown handles its events, and how long
// closing the window does, ms.
constexpr int kShowWaitMs = 300;
constexpr int kCloseWaitMs = 1000;

}  // namespace

item_positionSVC_impl::item_positionSVC_impl(Output output) : output_(std::move(output)) {}

item_positionSVC_impl::~item_positionSVC_impl() = default;

void item_positionSVC_impl::say(const std::string& line) const {
  // Calling an empty std::function throws std::bad_function_call, so a line without a receiver is
  // dropped instead.
  if (output_.line) output_.line(line);
}

void item_positionSVC_impl::tell(const std::string& message) const {
  if (output_.message) output_.message(message);
}

// Only the flag is set under the mutex, which is then let go: the activating thread must lock it
// again itself in configure, openCamera and loadTemplates.
item_positionSVC_impl::Activation::Activation(item_positionSVC_impl& servant) : servant_(servant) {
  std::lock_guard<std::mutex> lock(servant_.mutex_);
  servant_.activating_ = true;
}

item_positionSVC_impl::Activation::~Activation() {
  {
    std::lock_guard<std::mutex> lock(servant_.mutex_);
    servant_.activating_ = false;
  }
  servant_.activated_.notify_all();
}

std::unique_lock<std::mutex> item_positionSVC_impl::lockActivated() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (activating_) {
    ++waiting_;
    // Waiting gives up the mutex, so the activation can proceed, and holds it again on return; the
    // condition is checked again after each wake-up.
    activated_.wait(lock, [this] { return !activating_; });
    --waiting_;
  }
  return lock;
}

int item_positionSVC_impl::callsWaitingForActivation() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_;
}

void item_positionSVC_impl::configure(const Settings& settings) {
  std::lock_guard<std::mutex> lock(mutex_);
  settings_ = settings;
}

bool item_positionSVC_impl::openCamera(const std::string& setting, std::string* message) {
  std::string size_problem;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!capture_.open(setting, message)) return false;
    capture_.requestSize(settings_.width, settings_.height, &size_problem);
  }
  // Frames of another size are not matched: each call will say so too.
  if (!size_problem.empty()) tell(size_problem);
  return true;
}

void item_positionSVC_impl::loadTemplates() {
  std::vector<std::string> messages;
  // The files are read into a local set without the mutex, which is then held only for the
  // assignment.
  item_finder::TemplateSet loaded;
  item_finder::loadTemplates(std::string(), &loaded, &messages);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    templates_ = loaded;
  }
  for (const std::string& m : messages) tell(m);
}

void item_positionSVC_impl::useWindow(std::shared_ptr<CaptureWindow> window) {
  std::lock_guard<std::mutex> lock(mutex_);
  window_ = std::move(window);
}

bool item_positionSVC_impl::windowShown() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return window_open_;
}

void item_positionSVC_impl::OpenWindow() {
  say("OpenWindow() \n");
  std::shared_ptr<CaptureWindow> window;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!window_) window_ = makeCaptureWindow();
    window = window_;
  }
  std::string why = "no window library in this program";
  // The window opens with mutex_ free, so other threads can use the servant meanwhile; the flag is
  // set only once the result is known.
  const bool open = window && window->open(&why);
  if (!open) tell("the window \"Capture\" is not shown: " + why);
  std::lock_guard<std::mutex> lock(mutex_);
  window_open_ = open;
}

void item_positionSVC_impl::CloseWindow() {
  say("closewindow \n");
  std::shared_ptr<CaptureWindow> window;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    capture_.release();
    templates_.release();
    if (window_open_) window = window_;
    // Clearing the flag under the same lock that read it makes a second close find no open window
    // and skip the window library.
    window_open_ = false;
  }
  // Only a window that was opened is closed: without one, nothing here
  // reaches the window library.
  if (window) window->close(kCloseWaitMs);
}

item_positionSVC_impl::CallInputs item_positionSVC_impl::grab() {
  CallInputs in;
  // The lock is held until the return, across all the grabs, so calls at once cannot take frames
  // out of each other's run.
  const std::unique_lock<std::mutex> lock = lockActivated();
  in.settings = settings_;
  in.templates = templates_;
  if (!item_finder::grabFrame(&capture_, &in.frame, &in.problem)) in.frame.release();
  return in;
}

namespace {

// Counts a call from its start to its end, however it ends.
class CallCount {
 public:
  CallCount(std::mutex& mutex, std::condition_variable& done, int& calls) : mutex_(mutex), done_(done), calls_(calls) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++calls_;
  }
  ~CallCount() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --calls_;
    }
    done_.notify_all();
  }
  CallCount(const CallCount&) = delete;
  CallCount& operator=(const CallCount&) = delete;

 private:
  std::mutex& mutex_;
  std::condition_variable& done_;
  int& calls_;
};

}  // namespace

CORBA::Short item_positionSVC_impl::get_item_position(CORBA::Short& item1, CORBA::Short& item2, CORBA::Short& item3,
                                                      CORBA::Short& item4) {
  // Declared first, so destroyed last: the call counts as running until its answer line has been
  // said.
  const CallCount count(calls_mutex_, calls_done_, calls_);
  // Starts as all zeros, which is the answer when something throws before the matching has
  // returned.
  std::array<short, item_finder::kItemCount> flags{};
  try {
    Settings settings;
    std::shared_ptr<CaptureWindow> window;
    {
      const std::unique_lock<std::mutex> lock = lockActivated();
      settings = settings_;
      if (settings.display > 0 && window_open_) window = window_;
    }
    const double threshold = threshold_.forCall(settings.match_level);
    // The position is read after forCall, which on the first call sets it: with a level of 80 the
    // trackbar starts at 80, not 0.
    if (window) window->ensureTrackbar(threshold_.trackbarPosition(), [this](int value) { on_trackbar(value); });

    CallInputs in = grab();
    if (!in.problem.empty()) tell(in.problem);
    // The size comes from the settings copied with the frame, not from the earlier copy, since an
    // activation may have run between the two locks.
    const item_finder::FrameSize size{in.settings.width, in.settings.height};
    const item_finder::FindResult result = item_finder::findItems(in.frame, in.templates, size, threshold);
    for (const std::string& m : result.messages) tell(m);
    flags = result.flags;
    if (window && !result.image.empty()) window->show(result.image, kShowWaitMs);
  } catch (const std::exception& e) {
    // Only an allocation or the window can get here: the flags decided
    // before stand.
    tell(std::string("the call could not be completed: ") + e.what());
  }
  // Assigned after the try block, so the caller's four values are set even when the call was cut
  // short.
  item1 = flags[0];
  item2 = flags[1];
  item3 = flags[2];
  item4 = flags[3];
  say(item_finder::matchingLine(flags));
  return 0;
}

void item_positionSVC_impl::on_trackbar(int value) { say(threshold_.moveTrackbar(value)); }

void item_positionSVC_impl::waitForCalls() {
  std::unique_lock<std::mutex> lock(calls_mutex_);
  calls_done_.wait(lock, [this] { return calls_ == 0; });
}
