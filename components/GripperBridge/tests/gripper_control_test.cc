// The gripper bridge's logic: the activation checks, the gripper channel
// added to and taken off the samples, the service's status answers, and
// the mode and condition through open, close, stop, lifecycle resets and
// the width reports that end them (width reached, closed below 1 mm, timed
// out).
//
// Settings are the defaults unless a case says otherwise: max_width
// 0.07 m, grip_vel 0.01 m/s, six joints.
#include "GripperControl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace gripperbridge;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string completion_line(Completion c, double width) {
  char text[96];
  format_completion(c, width, text, sizeof text);
  return text;
}

// ---------------------------------------------------------------------------
// Activation checks.

struct SettingsCase {
  std::string name;
  double max_width, grip_vel;
  SettingsCheck expected;
};

std::ostream& operator<<(std::ostream& os, const SettingsCase& c) { return os << c.name; }

class CheckSettings : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(CheckSettings, refuses_only_values_above_the_limits) {
  const SettingsCase& c = GetParam();
  GripperSettings s;
  s.max_width_m = c.max_width;
  s.grip_vel_mps = c.grip_vel;
  EXPECT_EQ(check_settings(s), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CheckSettings,
    ::testing::Values(SettingsCase{"defaults", 0.07, 0.01, SettingsCheck::ok},
                      SettingsCase{"at_the_limits", 0.085, 0.02, SettingsCheck::ok},
                      SettingsCase{"zero_and_negative_pass", 0.0, -0.01, SettingsCheck::ok},
                      SettingsCase{"width_over", 0.0851, 0.01, SettingsCheck::max_width_over},
                      SettingsCase{"speed_over", 0.07, 0.021, SettingsCheck::grip_vel_over},
                      SettingsCase{"width_not_a_number", kNaN, 0.01, SettingsCheck::max_width_over},
                      SettingsCase{"speed_not_a_number", 0.07, kNaN, SettingsCheck::grip_vel_over},
                      SettingsCase{"both_over_names_the_width_first", 0.1, 0.1, SettingsCheck::max_width_over}),
    [](const ::testing::TestParamInfo<SettingsCase>& p) { return p.param.name; });

// ---------------------------------------------------------------------------
// Small helpers of the width.

TEST(DiffCheck, holds_only_when_c_exceeds_a_minus_b) {
  EXPECT_EQ(diff_check(0.0005, 0.0, 0.001), 1);
  EXPECT_EQ(diff_check(0.001, 0.0, 0.001), 0);
  EXPECT_EQ(diff_check(0.005, 0.0, 0.001), 0);
  EXPECT_EQ(diff_check(0.005, 0.0045, 0.001), 1);
  EXPECT_EQ(diff_check(kNaN, 0.0, 0.001), 0);
  EXPECT_EQ(diff_check(0.0, 0.0, kNaN), 0);
}

TEST(HandWidth, only_positive_values_count) {
  EXPECT_EQ(hand_width_of(0.05), 0.05);
  EXPECT_EQ(hand_width_of(0.0), 0.0);
  EXPECT_EQ(hand_width_of(-0.01), 0.0);
  EXPECT_EQ(hand_width_of(kNaN), 0.0);
}

// ---------------------------------------------------------------------------
// The gripper channel.

TEST(Merge, gripper_value_follows_the_mode) {
  const double vel[6] = {0.1, -0.2, 0.3, -0.4, 0.5, -0.6};
  double out[7] = {};
  const struct {
    int mode;
    double gripper;
  } cases[] = {{kReady, 0.0}, {kOpen, 0.01}, {kClose, -0.01}};
  for (const auto& c : cases) {
    EXPECT_EQ(merge_joint_grip(vel, 6, 6, c.mode, 0.01, out, 7), SampleStatus::ok);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], vel[i]);
    EXPECT_EQ(out[6], c.gripper) << "mode " << c.mode;
  }
}

TEST(Merge, seventh_joint_value_is_replaced_by_the_gripper) {
  const double vel[7] = {1, 2, 3, 4, 5, 6, 7};
  double out[7] = {};
  EXPECT_EQ(merge_joint_grip(vel, 7, 6, kOpen, 0.02, out, 7), SampleStatus::ok);
  EXPECT_EQ(out[5], 6.0);
  EXPECT_EQ(out[6], 0.02);
}

TEST(Merge, unknown_mode_passes_the_joints_and_keeps_the_gripper_value) {
  const double vel[6] = {1, 2, 3, 4, 5, 6};
  double out[7] = {0, 0, 0, 0, 0, 0, 0.005};
  EXPECT_EQ(merge_joint_grip(vel, 6, 6, 7, 0.01, out, 7), SampleStatus::unknown_mode);
  EXPECT_EQ(out[0], 1.0);
  EXPECT_EQ(out[6], 0.005);
}

TEST(Merge, short_or_non_finite_samples_write_nothing) {
  double out[7] = {9, 9, 9, 9, 9, 9, 9};
  const double five[5] = {1, 2, 3, 4, 5};
  EXPECT_EQ(merge_joint_grip(five, 5, 6, kOpen, 0.01, out, 7), SampleStatus::too_short);
  EXPECT_EQ(merge_joint_grip(nullptr, 0, 6, kOpen, 0.01, out, 7), SampleStatus::too_short);
  const double bad[6] = {1, 2, kNaN, 4, 5, 6};
  EXPECT_EQ(merge_joint_grip(bad, 6, 6, kOpen, 0.01, out, 7), SampleStatus::not_finite);
  const double inf[6] = {1, 2, 3, 4, 5, std::numeric_limits<double>::infinity()};
  EXPECT_EQ(merge_joint_grip(inf, 6, 6, kOpen, 0.01, out, 7), SampleStatus::not_finite);
  for (double v : out) EXPECT_EQ(v, 9.0);
}

TEST(Merge, jointnum_must_fit_the_output) {
  const double vel[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  double out[7] = {9, 9, 9, 9, 9, 9, 9};
  EXPECT_EQ(merge_joint_grip(vel, 8, 7, kOpen, 0.01, out, 7), SampleStatus::bad_jointnum);
  EXPECT_EQ(merge_joint_grip(vel, 8, 0, kOpen, 0.01, out, 7), SampleStatus::bad_jointnum);
  EXPECT_EQ(merge_joint_grip(vel, 8, -1, kOpen, 0.01, out, 7), SampleStatus::bad_jointnum);
  for (double v : out) EXPECT_EQ(v, 9.0);
  // A smaller jointnum than the output holds passes fewer joints.
  EXPECT_EQ(merge_joint_grip(vel, 8, 3, kClose, 0.01, out, 7), SampleStatus::ok);
  EXPECT_EQ(out[2], 3.0);
  EXPECT_EQ(out[3], -0.01);
  EXPECT_EQ(out[4], 9.0);
}

TEST(Split, passes_the_joints_and_takes_the_width) {
  const double sample[7] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.045};
  double th[6] = {};
  double width = -1;
  EXPECT_EQ(split_th_pos(sample, 7, 6, th, 6, &width), SampleStatus::ok);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(th[i], sample[i]);
  EXPECT_EQ(width, 0.045);
  const double closed[7] = {0, 0, 0, 0, 0, 0, -0.001};
  split_th_pos(closed, 7, 6, th, 6, &width);
  EXPECT_EQ(width, 0.0);
}

TEST(Split, sample_with_an_angle_that_is_not_finite_writes_nothing) {
  double th[6] = {9, 9, 9, 9, 9, 9};
  double width = 0.03;
  for (double bad : {kNaN, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    const double sample[7] = {1, 2, 3, 4, 5, bad, 0.05};
    EXPECT_EQ(split_th_pos(sample, 7, 6, th, 6, &width), SampleStatus::not_finite) << bad;
  }
  EXPECT_EQ(width, 0.03);
  for (double v : th) EXPECT_EQ(v, 9.0);
}

TEST(Split, sample_without_the_width_writes_nothing) {
  const double sample[6] = {1, 2, 3, 4, 5, 6};
  double th[6] = {9, 9, 9, 9, 9, 9};
  double width = 0.03;
  EXPECT_EQ(split_th_pos(sample, 6, 6, th, 6, &width), SampleStatus::too_short);
  EXPECT_EQ(width, 0.03);
  for (double v : th) EXPECT_EQ(v, 9.0);
  EXPECT_EQ(split_th_pos(sample, 6, 6, th, 5, &width), SampleStatus::bad_jointnum);
  EXPECT_EQ(split_th_pos(sample, 6, 0, th, 6, &width), SampleStatus::bad_jointnum);
}

// ---------------------------------------------------------------------------
// Status answers.

TEST(StatusReports, modes_and_conditions_with_their_lines) {
  const struct {
    int code;
    const char* mode_line;
    const char* condition_line;
  } table[] = {{0, "Mode : READY", "Close completed!"},
               {1, "Mode : OPEN", "Open completed!"},
               {2, "Mode : CLOSE", "Now moving!"},
               {3, "Mode error!", "Interrupted!"}};
  for (const auto& row : table) {
    const StatusReport m = mode_report(row.code);
    EXPECT_STREQ(m.line, row.mode_line);
    EXPECT_EQ(m.result, row.code == 3 ? -1 : row.code);
    EXPECT_EQ(m.known, row.code != 3);
    const StatusReport c = condition_report(row.code);
    EXPECT_STREQ(c.line, row.condition_line);
    EXPECT_EQ(c.result, row.code);
    EXPECT_TRUE(c.known);
  }
  for (int bad : {-1, 4, 100}) {
    EXPECT_EQ(condition_report(bad).result, -1);
    EXPECT_STREQ(condition_report(bad).line, "Input error!");
    EXPECT_FALSE(condition_report(bad).known);
    EXPECT_EQ(mode_report(bad).result, -1);
  }
}

TEST(CompletionLines, texts_with_the_width) {
  EXPECT_EQ(completion_line(Completion::open_completed, 0.07), "Open completed: hand_width = 0.0700");
  EXPECT_EQ(completion_line(Completion::close_completed, 0.0005), "Close completed: hand_width = 0.0005");
  EXPECT_EQ(completion_line(Completion::close_timed_out, 0.005), "Close completed(time out): hand_width = 0.0050");
  EXPECT_EQ(completion_line(Completion::unknown_mode, 0.0), "UNKNOWN action mode!");
  char text[8] = "x";
  EXPECT_FALSE(format_completion(Completion::none, 0.0, text, sizeof text));
  EXPECT_STREQ(text, "");
}

// ---------------------------------------------------------------------------
// Mode and condition.

class Gripper : public ::testing::Test {
 protected:
  // The gripper channel as the next joint sample would carry it.
  double channel() const {
    const double vel[6] = {};
    double out[7] = {};
    merge_joint_grip(vel, 6, 6, state.mode(), settings.grip_vel_mps, out, 7);
    return out[6];
  }

  GripperState state;
  GripperSettings settings;
};

TEST_F(Gripper, starts_ready_with_the_close_completed_condition) {
  EXPECT_EQ(state.mode(), kReady);
  EXPECT_EQ(state.condition(), kCloseCompleted);
  EXPECT_EQ(channel(), 0.0);
}

// An open runs at +10 mm/s until the width reaches the 70 mm maximum; a
// close at -10 mm/s until it falls below 1 mm. Then the gripper is ready,
// the condition says which ended, and the channel is zero again.
struct RunCase {
  const char* name;
  bool open;
  double short_of_the_end_m, at_the_end_m;
  long mode;
  double channel_mps;
  Completion completion;
  long condition;
};

class GripperRun : public Gripper, public ::testing::WithParamInterface<RunCase> {};

TEST_P(GripperRun, runs_until_the_width_reaches_its_end) {
  const RunCase& c = GetParam();
  if (c.open) {
    state.open();
  } else {
    state.close(50.3);
  }
  EXPECT_EQ(state.mode(), c.mode);
  EXPECT_EQ(state.condition(), kMoving);
  EXPECT_EQ(channel(), c.channel_mps);
  EXPECT_EQ(state.on_width(c.short_of_the_end_m, 50.4, settings), Completion::none);
  EXPECT_EQ(channel(), c.channel_mps);
  EXPECT_EQ(state.on_width(c.at_the_end_m, 50.41, settings), c.completion);
  EXPECT_EQ(state.mode(), kReady);
  EXPECT_EQ(state.condition(), c.condition);
  EXPECT_EQ(channel(), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Gripper, GripperRun,
                         ::testing::Values(RunCase{"open_to_max_width", true, 0.069, 0.07, kOpen, 0.01,
                                                   Completion::open_completed, kOpenCompleted},
                                           RunCase{"close_below_one_millimetre", false, 0.0011, 0.0009, kClose, -0.01,
                                                   Completion::close_completed, kCloseCompleted}),
                         [](const ::testing::TestParamInfo<RunCase>& row) { return std::string(row.param.name); });

TEST_F(Gripper, width_reported_beyond_max_width_ends_an_open_at_once) {
  state.open();
  EXPECT_EQ(state.on_width(0.08, 1.0, settings), Completion::open_completed);
}

TEST_F(Gripper, zero_or_negative_width_completes_a_close) {
  state.close(0.0);
  EXPECT_EQ(state.on_width(hand_width_of(-0.002), 0.1, settings), Completion::close_completed);
  EXPECT_EQ(state.condition(), kCloseCompleted);
}

TEST_F(Gripper, stop_interrupts_and_zeroes_the_channel) {
  state.open();
  state.stop();
  EXPECT_EQ(state.mode(), kReady);
  EXPECT_EQ(state.condition(), kInterrupted);
  EXPECT_EQ(channel(), 0.0);
  state.close(3.0);
  state.stop();
  EXPECT_EQ(state.condition(), kInterrupted);
}

TEST_F(Gripper, lifecycle_reset_stops_the_channel_and_keeps_the_condition) {
  state.close(10.0);
  state.reset_mode();
  EXPECT_EQ(state.mode(), kReady);
  EXPECT_EQ(state.condition(), kMoving);
  EXPECT_EQ(channel(), 0.0);
  // Width reports no longer end anything.
  EXPECT_EQ(state.on_width(0.0, 10.5, settings), Completion::none);
  EXPECT_EQ(state.condition(), kMoving);
}

TEST_F(Gripper, close_that_never_moves_times_out_on_the_eighth_turn_of_the_seconds) {
  // Started at 100.9 s: the whole seconds turn 8 times by 108.0, 7.1 s of
  // real time.
  state.close(100.9);
  for (double t = 100.9; t < 107.995; t += 0.01)
    ASSERT_EQ(state.on_width(0.005, t, settings), Completion::none) << "at " << t;
  EXPECT_EQ(state.on_width(0.005, 108.0, settings), Completion::close_timed_out);
  EXPECT_EQ(state.mode(), kReady);
  EXPECT_EQ(state.condition(), kMoving) << "a time-out leaves the close unfinished";
  EXPECT_EQ(mode_report(state.mode()).result, 0);
  EXPECT_EQ(condition_report(state.condition()).result, 2);
}

// The sample in which the 8 s time-out falls ends the close by its width:
// below 1 mm it is complete (condition 0); anything else, however long it
// has held still, is the time-out (condition left at 2). The close starts
// at 100.9 s, so the time-out falls at 108.0 s.
struct LastSampleCase {
  std::string name;
  std::vector<std::pair<double, double>> before;  // (time s, width m) reports before 108.0 s
  double width_m;                                 // the report at 108.0 s
  Completion completion;
  int condition;
};
std::ostream& operator<<(std::ostream& os, const LastSampleCase& c) { return os << c.name; }

class CloseAtTheTimeOut : public Gripper, public ::testing::WithParamInterface<LastSampleCase> {};

TEST_P(CloseAtTheTimeOut, ends_by_its_width_or_by_the_clock) {
  const LastSampleCase& c = GetParam();
  state.on_width(0.05, 100.0, settings);
  state.close(100.9);
  for (const auto& [t, width] : c.before) ASSERT_EQ(state.on_width(width, t, settings), Completion::none) << "at " << t;
  EXPECT_EQ(state.on_width(c.width_m, 108.0, settings), c.completion);
  EXPECT_EQ(state.mode(), kReady);
  EXPECT_EQ(state.condition(), c.condition);
}

INSTANTIATE_TEST_SUITE_P(Table, CloseAtTheTimeOut,
                         ::testing::Values(
                             // Held at 50 mm, then below 1 mm in the last sample.
                             LastSampleCase{"width_below_one_millimetre",
                                            {{101.0, 0.05}, {104.0, 0.05}, {107.99, 0.05}},
                                            0.0005,
                                            Completion::close_completed,
                                            kCloseCompleted},
                             // Closed from 50 to 30 mm by 107.5 s and held there: not closed,
                             // so the close is unfinished when the time runs out.
                             LastSampleCase{"held_on_an_object",
                                            {{101.0, 0.05}, {107.5, 0.03}, {107.8, 0.03}},
                                            0.03,
                                            Completion::close_timed_out,
                                            kMoving}),
                         [](const ::testing::TestParamInfo<LastSampleCase>& p) { return p.param.name; });

TEST_F(Gripper, second_close_restarts_the_close_time) {
  state.close(100.0);
  state.on_width(0.005, 104.0, settings);
  state.close(105.0);
  EXPECT_EQ(state.on_width(0.005, 112.5, settings), Completion::none);
  EXPECT_EQ(state.on_width(0.005, 113.0, settings), Completion::close_timed_out);
}

// A close whose width stays at 1 mm or more carries -grip_vel on the
// channel until the clock's whole seconds have turned 8 times since the
// close (started at 0.0 s here, so at 8.0 s), however the width behaves:
// held still on an object, closing slowly, or first reported only after
// the close. Then READY with the condition left at 2. Reports every 10 ms.
struct HeldCloseCase {
  std::string name;
  bool width_reported_before_the_close;
  double from_m, speed_mps, object_m;  // width(t) = max(object, from - speed t)
};
std::ostream& operator<<(std::ostream& os, const HeldCloseCase& c) { return os << c.name; }

class CloseShortOfClosed : public Gripper, public ::testing::WithParamInterface<HeldCloseCase> {};

TEST_P(CloseShortOfClosed, presses_until_the_time_out_and_stays_unfinished) {
  const HeldCloseCase& c = GetParam();
  if (c.width_reported_before_the_close) state.on_width(c.from_m, -0.01, settings);
  state.close(0.0);
  double ended_at = -1.0;
  Completion ended = Completion::none;
  for (int k = 0; k <= 900 && ended_at < 0; ++k) {
    const double t = 0.01 * k;
    const Completion got = state.on_width(std::max(c.object_m, c.from_m - c.speed_mps * t), t, settings);
    if (got != Completion::none) {
      ended_at = t;
      ended = got;
    } else {
      ASSERT_EQ(channel(), -0.01) << "the close still presses at " << t;
    }
  }
  EXPECT_EQ(ended, Completion::close_timed_out);
  EXPECT_NEAR(ended_at, 8.0, 0.005);
  EXPECT_EQ(state.mode(), kReady);
  EXPECT_EQ(state.condition(), kMoving) << "a close held short of 1 mm is not complete";
  EXPECT_EQ(channel(), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Table, CloseShortOfClosed,
                         ::testing::Values(
                             // From 70 mm at 10 mm/s onto a 30 mm object reached at 4 s.
                             HeldCloseCase{"held_still_on_an_object", true, 0.07, 0.01, 0.03},
                             // No width before the close; from 45 mm onto a 20 mm object at 2.5 s.
                             HeldCloseCase{"first_width_after_the_close", false, 0.045, 0.01, 0.02},
                             // 4 mm/s from 60 mm: still closing at 8 s (28 mm).
                             HeldCloseCase{"closing_slowly", true, 0.06, 0.004, 0.0},
                             // Never moves: the command does not reach the gripper.
                             HeldCloseCase{"never_moves", true, 0.05, 0.0, 0.05}),
                         [](const ::testing::TestParamInfo<HeldCloseCase>& p) { return p.param.name; });

}  // namespace
