// The gripper between the arm's rate control and the arm: the gripper
// channel added to the joint velocities and taken off the joint angles, and
// the gripper's mode and condition, which the service commands set and the
// reported width ends. Plain values only; the component keeps one
// GripperState under one lock and converts port records at its edge.
//
// Widths in metres, speeds in metres per second (positive opens), times in
// seconds of a monotonic clock.
#pragma once

#include <cstddef>

namespace gripperbridge {

// Modes: what the gripper channel carries.
constexpr int kReady = 0;  // 0
constexpr int kOpen = 1;   // +grip_vel
constexpr int kClose = 2;  // -grip_vel

// Conditions: how the last command ended.
constexpr int kCloseCompleted = 0;  // also the state after initialisation
constexpr int kOpenCompleted = 1;
constexpr int kMoving = 2;       // under way, or ended by a time-out or a lifecycle reset
constexpr int kInterrupted = 3;  // stopped

// Activation refuses settings above these.
constexpr double kMaxWidthLimit_m = 0.085;
constexpr double kGripVelLimit_mps = 0.02;
// A close is complete once the width is below this.
constexpr double kClosedWidth_m = 0.001;
// A close gives up once the clock's whole seconds have advanced this far.
// Only below kClosedWidth_m is a close complete: one held on an object
// presses until then and ends unfinished.
constexpr double kCloseTimeout_s = 8.0;

struct GripperSettings {
  double max_width_m = 0.07;   // an open is complete at this width
  double grip_vel_mps = 0.01;  // gripper speed of open and close
  int jointnum = 6;            // joint values passed through
};

enum class SettingsCheck {
  ok,
  max_width_over,  // above 0.085 m, or not a number
  grip_vel_over,   // above 0.02 m/s, or not a number
};

// The activation checks, max_width first: only the upper bounds (zero and
// negative values pass).
SettingsCheck check_settings(const GripperSettings& settings);

// 1 when c > a - b, else 0 (also 0 when a comparison operand is not a number).
int diff_check(double a, double b, double c);

// The width taken from a sample: the value when above 0, else 0 (also when
// it is not a number).
double hand_width_of(double value);

enum class SampleStatus {
  ok,
  unknown_mode,  // merge: joints passed, the gripper value left as it was
  too_short,     // fewer values than the joints (merge) or the joints and the width (split): nothing written
  not_finite,    // a joint velocity (merge) or joint angle (split) is not finite: nothing written
  bad_jointnum,  // jointnum below 1, or the output has no room: nothing written
};

// The command to the arm: out[0..jointnum - 1] := joint_vel, then
// out[jointnum] := the gripper velocity of the mode. Values of the sample
// beyond jointnum are ignored.
SampleStatus merge_joint_grip(const double* joint_vel, std::size_t count, int jointnum, int mode, double grip_vel_mps,
                              double* out, std::size_t out_count);

// The arm's report: th[0..jointnum - 1] := sample, *hand_width :=
// hand_width_of(sample[jointnum]). A width that is not a number counts as
// 0; a joint angle that is not finite refuses the sample.
SampleStatus split_th_pos(const double* sample, std::size_t count, int jointnum, double* th, std::size_t th_count,
                          double* hand_width);

// What a width report ended.
enum class Completion {
  none,
  open_completed,   // READY, condition 1
  close_completed,  // width below 1 mm: READY, condition 0
  close_timed_out,  // READY, condition left at 2
  unknown_mode,     // a mode outside the table: nothing changed
};

// The log line of a completion, written into out (always terminated):
//   "Open completed: hand_width = %.4f", "Close completed: hand_width = %.4f",
//   "Close completed(time out): hand_width = %.4f",
//   "UNKNOWN action mode!". Returns false, with out empty, for none.
bool format_completion(Completion completion, double hand_width_m, char* out, std::size_t size);

// What get_mode and get_cond answer and log.
struct StatusReport {
  short result;      // the code, or -1 outside the table
  const char* line;  // "Mode : READY" ... "Mode error!", "Close completed!" ... "Input error!"
  bool known;        // false outside the table: the "was called." line is not logged
};
StatusReport mode_report(int mode);
StatusReport condition_report(int condition);

// Mode, condition and close start: one indivisible state for the service
// commands, the lifecycle and the width reports.
class GripperState {
 public:
  // READY, condition 0.
  GripperState() = default;

  int mode() const { return mode_; }
  int condition() const { return condition_; }
  double close_start_s() const { return close_start_s_; }

  // Activation, deactivation, abort, error: READY, the condition kept.
  void reset_mode();
  // OPEN, moving.
  void open();
  // CLOSE, moving; the close time starts at now_s (whole seconds count).
  void close(double now_s);
  // READY, interrupted.
  void stop();

  // One width report at now_s: ends an open at max_width, a close below
  // 1 mm or on the time-out.
  Completion on_width(double hand_width_m, double now_s, const GripperSettings& settings);

 private:
  int mode_ = kReady;
  int condition_ = kCloseCompleted;
  double close_start_s_ = 0.0;
};

}  // namespace gripperbridge
