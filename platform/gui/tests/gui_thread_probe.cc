// Uses the window thread the way the components do, and says on standard
// output what happened, for gui_thread_test to check:
//
//   gui_thread_probe check     display found or not; work refused without
//                              one; how long a 20 ms key wait took
//   gui_thread_probe windows   two caller threads each open a window, show
//                              frames in it and close the other's window
//   gui_thread_probe key       opens a window, presses a key in it with
//                              xdotool and waits for that key
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/highgui.hpp>

#include "ProcessRunner.h"
#include "gui/GuiThread.h"

namespace {

// Exercises each kind of call once and prints the outcome. A missing display is a reported result
// here, not a failure, so the exit status is 0 either way.
int check() {
  gui::GuiThread& windows = gui::GuiThread::instance();
  if (windows.hasDisplay()) {
    std::printf("display: yes\n");
  } else {
    std::printf("display: no (%s)\n", windows.displayProblem().c_str());
  }
  bool ran = false;
  const bool run = windows.run([&] {
    cv::namedWindow("probe-check");
    ran = true;
  });
  // The return value and the flag set by the work must agree: both true prints "ran", both false
  // prints "refused", and a mix such as true without the work having run prints "inconsistent".
  std::printf("run: %s\n", run && ran ? "ran" : (!run && !ran ? "refused" : "inconsistent"));
  std::printf("post: %s\n", windows.post([] { cv::namedWindow("probe-check-2"); }) ? "accepted" : "refused");
  const auto start = std::chrono::steady_clock::now();
  const int key = windows.waitKey(20);
  const auto waited = std::chrono::steady_clock::now() - start;
  std::printf("key: %d\n", key);
  std::printf("waited_ms: %lld\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()));
  return 0;
}

int twoThreads() {
  gui::GuiThread& windows = gui::GuiThread::instance();
  if (!windows.hasDisplay()) {
    std::printf("display: no (%s)\n", windows.displayProblem().c_str());
    return 2;
  }
  std::mutex mutex;
  std::set<std::thread::id> work_threads;
  std::set<std::thread::id> callers;
  // Called from inside the work, so it records the thread that executes the work, not the one that
  // handed it over.
  const auto note = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    work_threads.insert(std::this_thread::get_id());
  };
  std::mutex barrier_mutex;
  std::condition_variable barrier_cv;
  int opened = 0;
  int visible_seen = 0;

  const auto caller = [&](const std::string& own, const std::string& other, int shade) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      callers.insert(std::this_thread::get_id());
    }
    windows.run([&] {
      note();
      cv::namedWindow(own, cv::WINDOW_AUTOSIZE);
      cv::imshow(own, cv::Mat(120, 160, CV_8UC3, cv::Scalar(shade, 0, 0)));
    });
    for (int frame = 0; frame < 50; ++frame) {
      cv::Mat image(120, 160, CV_8UC3, cv::Scalar(shade, frame, 255 - frame));
      // post returns before the work runs, so the name and image are captured by value; the copied
      // cv::Mat shares a reference-counted buffer, which keeps the pixels alive after this
      // iteration. Capturing note by reference holds because the later call and run wait behind
      // this work in the queue.
      windows.post([&note, own, image] {
        note();
        cv::imshow(own, image);
      });
      // Queued after the post above, so the answer describes the window once this frame has been
      // shown. With two callers of 50 frames each, visible_seen can reach 100.
      const double visible = windows.call(
          [&] {
            note();
            return cv::getWindowProperty(own, cv::WND_PROP_VISIBLE);
          },
          -1.0);
      if (visible > 0) {
        std::lock_guard<std::mutex> lock(barrier_mutex);
        ++visible_seen;
      }
      windows.waitKey(1);
    }
    {
      // Neither caller goes on until both have shown all their frames; otherwise one could close a
      // window the other is still drawing in and querying. The first to arrive waits at opened ==
      // 1, the second makes it 2 and wakes it.
      std::unique_lock<std::mutex> lock(barrier_mutex);
      ++opened;
      barrier_cv.notify_all();
      barrier_cv.wait(lock, [&] { return opened == 2; });
    }
    windows.run([&] {
      note();
      cv::destroyWindow(other);
    });
  };
  std::thread a(caller, "probe-A", "probe-B", 40);
  std::thread b(caller, "probe-B", "probe-A", 200);
  a.join();
  b.join();
  // Both callers have been joined, so the sets are read without the mutex.
  bool caller_worked = false;
  for (const auto& id : callers) caller_worked = caller_worked || work_threads.count(id) > 0;
  std::printf("work threads: %zu\n", work_threads.size());
  std::printf("work on a caller's thread: %s\n", caller_worked ? "yes" : "no");
  std::printf("visible answers: %d\n", visible_seen);
  std::printf("closed\n");
  return 0;
}

int key() {
  gui::GuiThread& windows = gui::GuiThread::instance();
  if (!windows.hasDisplay()) {
    std::printf("display: no (%s)\n", windows.displayProblem().c_str());
    return 2;
  }
  windows.run([] {
    cv::namedWindow("probe-key", cv::WINDOW_AUTOSIZE);
    cv::imshow("probe-key", cv::Mat(100, 100, CV_8UC1, cv::Scalar(128)));
  });
  // The window thread services events while this thread waits for xdotool, and a key that arrives
  // before waitKey is called stays queued.
  const process::RunResult pressed = process::runProgram(
      {"xdotool", "search", "--sync", "--onlyvisible", "--name", "^probe-key$", "windowfocus", "--sync", "key", "x"},
      20.0);
  std::printf("xdotool status: %d\n", pressed.wait_status);
  int got = -1;
  // Waits at most 100 times 100 ms, about 10 seconds, and stops at the first key code.
  for (int i = 0; i < 100 && got < 0; ++i) got = windows.waitKey(100);
  std::printf("key: %d\n", got);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "check") return check();
  if (mode == "windows") return twoThreads();
  if (mode == "key") return key();
  std::fprintf(stderr, "usage: gui_thread_probe check|windows|key\n");
  return 64;
}
