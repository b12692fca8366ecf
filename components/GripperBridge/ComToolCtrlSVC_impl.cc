/*
 * Turns the service's commands and queries into single locked steps on one GripperState, which the
 * width reports and lifecycle resets change through the same lock. Commands update the state in an
 * inner scope and log after it closes; queries take a locked copy of the code and then build and
 * log their answer from that copy.
 */
#include "ComToolCtrlSVC_impl.h"

#include <chrono>
#include <utility>

namespace {

double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

ComToolCtrlSVC_impl::ComToolCtrlSVC_impl() : clock_(steadySeconds) {}

ComToolCtrlSVC_impl::~ComToolCtrlSVC_impl() = default;

void ComToolCtrlSVC_impl::setClock(Clock clock) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An empty std::function throws when called, so a null clock is replaced here and clock_ can be
  // called without a check.
  clock_ = clock ? std::move(clock) : Clock(steadySeconds);
}

CORBA::Short ComToolCtrlSVC_impl::gripper_open() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.open();
  }
  RTC_INFO(("gripper_open() was called."));
  return 0;
}

CORBA::Short ComToolCtrlSVC_impl::gripper_close() {
  {
    // The start of the close is stored in the same step as the mode, so a
    // width report that sees CLOSE sees the start of that close.
    std::lock_guard<std::mutex> lock(mutex_);
    // clock_ runs with mutex_ held and std::mutex is not recursive, so a clock set through
    // setClock must not call back into this object.
    state_.close(clock_());
  }
  RTC_INFO(("gripper_close() was called."));
  return 0;
}

CORBA::Short ComToolCtrlSVC_impl::gripper_stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.stop();
  }
  RTC_INFO(("gripper_stop() was called."));
  return 0;
}

CORBA::Short ComToolCtrlSVC_impl::get_cond() {
  const gripperbridge::StatusReport report = gripperbridge::condition_report(condition());
  RTC_INFO(("%s", report.line));
  if (report.known) RTC_INFO(("get_cond() was called."));
  return report.result;
}

CORBA::Short ComToolCtrlSVC_impl::get_mode() {
  const gripperbridge::StatusReport report = gripperbridge::mode_report(mode());
  RTC_INFO(("%s", report.line));
  if (report.known) RTC_INFO(("get_mode() was called."));
  return report.result;
}

int ComToolCtrlSVC_impl::mode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_.mode();
}

int ComToolCtrlSVC_impl::condition() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_.condition();
}

void ComToolCtrlSVC_impl::resetMode() {
  std::lock_guard<std::mutex> lock(mutex_);
  state_.reset_mode();
}

gripperbridge::Completion ComToolCtrlSVC_impl::reportWidth(double hand_width_m,
                                                           const gripperbridge::GripperSettings& settings) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Reading the time under the lock keeps it from being older than the start of the close it is
  // compared with.
  return state_.on_width(hand_width_m, clock_(), settings);
}
