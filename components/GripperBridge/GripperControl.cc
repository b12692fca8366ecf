/*
 * Computes the gripper's share of both data paths and tracks its mode and condition without ports,
 * locks or a clock of its own. The mode becomes a signed velocity in the merge, the split yields
 * the width, and on_width uses that width to end the move. GripperState does no locking, so its
 * caller must serialise the calls.
 */
#include "GripperControl.h"

#include <cmath>
#include <cstdio>

namespace gripperbridge {

SettingsCheck check_settings(const GripperSettings& settings) {
  // Written as a negated <= so that NaN, which fails every ordered comparison, is refused too.
  if (!(settings.max_width_m <= kMaxWidthLimit_m)) return SettingsCheck::max_width_over;
  if (!(settings.grip_vel_mps <= kGripVelLimit_mps)) return SettingsCheck::grip_vel_over;
  return SettingsCheck::ok;
}

int diff_check(double a, double b, double c) { return c > a - b ? 1 : 0; }

double hand_width_of(double value) { return value > 0.0 ? value : 0.0; }

SampleStatus merge_joint_grip(const double* joint_vel, std::size_t count, int jointnum, int mode, double grip_vel_mps,
                              double* out, std::size_t out_count) {
  // jointnum is tested before the cast: -1 would become the largest size_t, adding 1 would wrap to
  // 0, and the test for room would pass.
  if (jointnum < 1 || out == nullptr || out_count < static_cast<std::size_t>(jointnum) + 1)
    return SampleStatus::bad_jointnum;
  const std::size_t n = static_cast<std::size_t>(jointnum);
  if (joint_vel == nullptr || count < n) return SampleStatus::too_short;
  // A separate pass before the copy, so a bad value in the last joint cannot leave the output half
  // new and half old.
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isfinite(joint_vel[i])) return SampleStatus::not_finite;
  for (std::size_t i = 0; i < n; ++i) out[i] = joint_vel[i];
  switch (mode) {
    case kOpen: out[n] = grip_vel_mps; return SampleStatus::ok;
    case kClose: out[n] = -grip_vel_mps; return SampleStatus::ok;
    case kReady: out[n] = 0.0; return SampleStatus::ok;
    default: return SampleStatus::unknown_mode;
  }
}

SampleStatus split_th_pos(const double* sample, std::size_t count, int jointnum, double* th, std::size_t th_count,
                          double* hand_width) {
  if (jointnum < 1 || th == nullptr || hand_width == nullptr || th_count < static_cast<std::size_t>(jointnum))
    return SampleStatus::bad_jointnum;
  const std::size_t n = static_cast<std::size_t>(jointnum);
  // The width follows the joints, so jointnum 6 needs at least 7 values.
  if (sample == nullptr || count < n + 1) return SampleStatus::too_short;
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isfinite(sample[i])) return SampleStatus::not_finite;
  for (std::size_t i = 0; i < n; ++i) th[i] = sample[i];
  *hand_width = hand_width_of(sample[n]);
  return SampleStatus::ok;
}

bool format_completion(Completion completion, double hand_width_m, char* out, std::size_t size) {
  if (out == nullptr || size == 0) return false;
  // Terminates the buffer first, so the paths that format nothing still leave an empty string.
  out[0] = '\0';
  switch (completion) {
    case Completion::none: return false;
    case Completion::open_completed:
      std::snprintf(out, size, "Open completed: hand_width = %.4f", hand_width_m);
      return true;
    case Completion::close_completed:
      std::snprintf(out, size, "Close completed: hand_width = %.4f", hand_width_m);
      return true;
    case Completion::close_timed_out:
      std::snprintf(out, size, "Close completed(time out): hand_width = %.4f", hand_width_m);
      return true;
    case Completion::unknown_mode: std::snprintf(out, size, "UNKNOWN action mode!"); return true;
  }
  return false;
}

StatusReport mode_report(int mode) {
  switch (mode) {
    case kReady: return {kReady, "Mode : READY", true};
    case kOpen: return {kOpen, "Mode : OPEN", true};
    case kClose: return {kClose, "Mode : CLOSE", true};
    default: return {-1, "Mode error!", false};
  }
}

StatusReport condition_report(int condition) {
  switch (condition) {
    case kCloseCompleted: return {kCloseCompleted, "Close completed!", true};
    case kOpenCompleted: return {kOpenCompleted, "Open completed!", true};
    case kMoving: return {kMoving, "Now moving!", true};
    case kInterrupted: return {kInterrupted, "Interrupted!", true};
    default: return {-1, "Input error!", false};
  }
}

void GripperState::reset_mode() { mode_ = kReady; }

void GripperState::open() {
  // The old close start may stay, as on_width reads it only in CLOSE.
  mode_ = kOpen;
  condition_ = kMoving;
}

void GripperState::close(double now_s) {
  // A repeated close starts the time-out afresh from the new now_s.
  mode_ = kClose;
  condition_ = kMoving;
  close_start_s_ = now_s;
}

void GripperState::stop() {
  mode_ = kReady;
  // Set even when nothing was moving, so a stop after a completed move replaces its condition.
  condition_ = kInterrupted;
}

// The time-out is noticed only here: without width reports a close does not end by itself.
Completion GripperState::on_width(double hand_width_m, double now_s, const GripperSettings& settings) {
  switch (mode_) {
    case kReady: return Completion::none;
    case kOpen:
      // Reaching the width exactly is enough. Since hand_width_of never yields a negative, a
      // max_width of 0 or less ends an open at its first report.
      if (hand_width_m >= settings.max_width_m) {
        mode_ = kReady;
        condition_ = kOpenCompleted;
        return Completion::open_completed;
      }
      return Completion::none;
    case kClose: {
      // Amounts to width < 0.001: 0.0009 completes the close, 0.001 does not. It comes before the
      // time-out, so a report that meets both counts as completed.
      if (diff_check(hand_width_m, 0.0, kClosedWidth_m) != 0) {
        mode_ = kReady;
        condition_ = kCloseCompleted;
        return Completion::close_completed;
      }
      // The close time counts the clock's whole seconds, as the time-out
      // has always been read.
      if (std::floor(now_s) - std::floor(close_start_s_) >= kCloseTimeout_s) {
        // The condition stays at moving, which tells a time-out from a completed close. A close
        // started at 10.9 ends at 18.0, as 18 - 10 = 8, after 7.1 s; one started at 10.0 takes the
        // full 8 s.
        mode_ = kReady;
        return Completion::close_timed_out;
      }
      return Completion::none;
    }
    default: return Completion::unknown_mode;
  }
}

}  // namespace gripperbridge
