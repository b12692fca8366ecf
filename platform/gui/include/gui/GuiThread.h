// The window thread: every window call of the process (namedWindow, imshow,
// createTrackbar, getTrackbarPos, destroyWindow, ...) runs on ONE
// long-lived thread of this library, because the image library's window
// system serves only the thread that first used it: a second thread that
// shows a window deadlocks or crashes the process. Callers hand work to that
// thread and may wait for it.
//
// Windows need a display. Without one the window system does not fail
// politely: it aborts the whole process. So the display is checked first
// (DISPLAY set and an X server accepting a connection there) and, with no
// display, no work is ever run: the calls say so and the caller goes on
// without windows.
//
// Keys: the window thread services the windows' events itself, between
// pieces of work, and keeps every key pressed in any window of the process;
// GuiThread::waitKey hands them out. Work must not call cv::waitKey (it
// would take keys from the others and hold the thread).
//
// One instance per process: the library is a shared library that is never
// unloaded, so every module of a manager process sees the same thread.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

namespace gui {

// Whether windows can be shown now: DISPLAY is set and an X connection to
// it opens (and is closed again). False, with the reason in `reason` (for
// example "DISPLAY is not set", "cannot open display ':9'"), otherwise.
// Never touches the image library's window system.
bool displayAvailable(std::string* reason = nullptr);

class GuiThread {
 public:
  // The process's window thread. The display is checked once, at the first
  // call; with a display the thread starts then and runs until the process
  // exits (at exit it stops, leaving open windows to the process's end).
  static GuiThread& instance();

  GuiThread(const GuiThread&) = delete;
  GuiThread& operator=(const GuiThread&) = delete;

  // Whether this process has a display (as found at the first call).
  bool hasDisplay() const;
  // Why there is none ("" with a display), for a warning line.
  const std::string& displayProblem() const;

  // Runs `work` on the window thread and returns once it has run. An
  // exception from `work` is thrown again here. False, with `work` not run,
  // when there is no display. Called on the window thread itself (from
  // other work or a trackbar callback), runs `work` at once.
  bool run(const std::function<void()>& work);

  // Hands `work` to the window thread and returns at once; pieces of work
  // run in the order they were handed over. An exception from `work` is
  // written to standard error. False, with `work` dropped, when there is no
  // display.
  bool post(std::function<void()> work);

  // `work`'s result, computed on the window thread; `fallback` when there
  // is no display.
  template <class Work>
  auto call(Work&& work, std::invoke_result_t<Work&> fallback) -> std::invoke_result_t<Work&> {
    auto result = fallback;
    run([&] { result = work(); });
    return result;
  }

  // Waits on the caller's thread up to `delay_ms` milliseconds (at least
  // 1) for a key pressed in any window of the process and returns its code,
  // or -1 when none came. Without a display or a window it waits the full
  // delay and returns -1, so that a cycle paced by it keeps its pace. A key
  // pressed while nobody waits is kept for the next call (at most 64).
  int waitKey(int delay_ms);

  // True on the window thread.
  bool onGuiThread() const;

 private:
  struct State;
  GuiThread();
  ~GuiThread();
  std::unique_ptr<State> state_;
};

}  // namespace gui
