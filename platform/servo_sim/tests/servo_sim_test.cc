// The servo library and the simulated controller together, in real
// processes: the test talks to servo_sim over its pseudo-terminal through
// libsvm, as the drive unit does.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ServoSimProcess.h"
#include "TruePoseFile.h"
#include "eventually.h"
#include "run_program.h"
#include "svm.h"

using servo_sim::testing::MotionLine;
using servo_sim::testing::readMotionLog;
using servo_sim::testing::ServoSimProcess;
using servo_sim::testing::TempDir;

namespace {

using Clock = std::chrono::steady_clock;

// Index 0 is the left motor, 1 the right. The left one is mirrored: -1 for both the encoder and
// the drive direction makes positive commands and rising counts mean forward travel on both sides.
// The limits span the whole 32-bit range, so a position may wrap without meeting one.
const svm_config_t kDriveConfig[2] = {{0, INT32_MIN, INT32_MAX, -1, -1, 0}, {0, INT32_MIN, INT32_MAX, 1, 1, 0}};
// Both motors get the same gains and limits. The velocity limit of 8431 counts per 10 ms lies
// above every command in this file; the fastest is 8000.
const svm_param_t kDriveParam[2] = {{10, 0, 0, 50, 0, 0, 8431, 65000}, {10, 0, 0, 50, 0, 0, 8431, 65000}};

// Gives each test its own directory, simulator process and open link. A test calls start() first,
// since the other helpers use the link or the files that it sets up, and then setUpForDriving() if
// the wheels are to turn.
class ServoSim : public ::testing::Test {
 protected:
  // With `errors_to_file` the simulator's standard error goes to
  // errors() instead of the test's own.
  void start(const std::vector<std::string>& options = {}, bool errors_to_file = false) {
    // The motion log is asked for in every run, as log() and several tests read it afterwards to
    // compare with what the link reported.
    std::vector<std::string> all = {"--log", dir.file("motion.log")};
    all.insert(all.end(), options.begin(), options.end());
    sim = std::make_unique<ServoSimProcess>(SERVO_SIM_PROGRAM, dir.file("ttyServo"), all,
                                            errors_to_file ? dir.file("stderr") : "");
    ASSERT_EQ(svm_open(&link, sim->link().c_str(), 2, 921600), SVM_OK);
  }
  // The lines the simulator wrote on its standard error so far.
  std::vector<std::string> errors() const {
    std::ifstream in(dir.file("stderr"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Counts lines that equal `line` as a whole, so a test has to spell out the complete message,
  // path included.
  std::size_t errorCount(const std::string& line) const {
    const std::vector<std::string> all = errors();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), line));
  }
  // Keeps both wheels turning forward for `seconds`, a command every 10 ms.
  void drive(double seconds) {
    // 4000 counts per 10 ms are 400000 a second, about 0.755 turns of 529760 counts, or 0.47 m/s
    // on a wheel of 0.1 m radius.
    const int16_t veloc[2] = {4000, 4000};
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < until) {
      // Sent again each round because the watchdog stops the wheels 100 ms after the last command.
      // Once drive() returns, the base therefore rolls on for about that long.
      ASSERT_EQ(svm_set_veloc(link, veloc), SVM_OK);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Must follow start(). It returns void because the ASSERT_ macros leave the function with a
  // plain return.
  void setUpForDriving() {
    ASSERT_EQ(svm_set_config(link, kDriveConfig), SVM_OK);
    ASSERT_EQ(svm_set_param(link, kDriveParam), SVM_OK);
    ASSERT_EQ(svm_set_mode(link, SVM_MODE_VELOCITY), SVM_OK);
  }
  // Reads the whole log file anew on each call and keeps the lines of one event in their order, so
  // the result is a snapshot of what was logged up to now.
  std::vector<MotionLine> log(const std::string& event) {
    std::vector<MotionLine> out;
    for (const auto& l : readMotionLog(dir.file("motion.log")))
      if (l.event == event) out.push_back(l);
    return out;
  }
  void TearDown() override {
    // Runs before the members are destroyed, so the link is closed while the process object still
    // exists. The handle is still null in a test that never opened it.
    if (link) svm_close(&link);
  }

  // Declared before `sim`, so it is destroyed after it: the directory with the terminal link and
  // the log outlives the process object.
  TempDir dir;
  std::unique_ptr<ServoSimProcess> sim;
  svm_handle_t link = nullptr;
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Reads the counts until two reads 30 ms apart agree (the motors stand).
bool waitUntilStill(svm_handle_t link, int32_t counts[2]) {
  // Sends no velocity command, and position reads do not feed the watchdog. Called after a
  // command, it thus waits for the watchdog's stop and returns the final counts.
  int32_t before[2] = {0, 0};
  if (svm_get_posit(link, counts) != SVM_OK) return false;
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  // The body runs at least once, so the counts are always compared with a second read, never with
  // the zeros that `before` starts with.
  do {
    before[0] = counts[0];
    before[1] = counts[1];
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    if (svm_get_posit(link, counts) != SVM_OK) return false;
  } while (Clock::now() < deadline && (counts[0] != before[0] || counts[1] != before[1]));
  // False here means that the motors still turned when the 5 s ran out.
  return counts[0] == before[0] && counts[1] == before[1];
}

}  // namespace

TEST_F(ServoSim, keeps_the_set_up_it_is_given_and_reads_it_back) {
  start();
  setUpForDriving();
  for (int motor = 0; motor < 2; ++motor) {
    // Starts from zeros, so a read that filled in nothing would fail the checks below: the
    // directions are 1 or -1 and the limits are not zero.
    svm_config_t c{};
    ASSERT_EQ(svm_read_config(link, motor, &c), SVM_OK);
    EXPECT_EQ(c.enc_dir, kDriveConfig[motor].enc_dir);
    EXPECT_EQ(c.drive_dir, kDriveConfig[motor].drive_dir);
    EXPECT_EQ(c.lower_limit, INT32_MIN);
    EXPECT_EQ(c.upper_limit, INT32_MAX);
    svm_param_t p{};
    ASSERT_EQ(svm_read_param(link, motor, &p), SVM_OK);
    EXPECT_EQ(p.veloc_limit, 8431);
    EXPECT_EQ(p.accel_limit, 65000);
    EXPECT_EQ(p.vp_gain, 50);
  }
}

// Checks the same motion twice: first the counts read over the link against bounds from the test's
// clock, then the logged true counts against the controller's own clock.
TEST_F(ServoSim, wheels_turn_at_the_commanded_rate_by_the_real_clock) {
  start();
  setUpForDriving();
  const int16_t veloc[2] = {200, 100};  // counts per 10 ms
  ASSERT_EQ(svm_set_veloc(link, veloc), SVM_OK);
  int32_t first[2], last[2];
  // Times are taken on both sides of each read, because the moment at which the controller takes
  // the counts is not known to the test.
  const auto first_sent = Clock::now();
  ASSERT_EQ(svm_get_posit(link, first), SVM_OK);
  const auto first_back = Clock::now();
  // Commands every 10 ms keep the watchdog fed for about 0.3 s.
  for (int i = 0; i < 30; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(svm_set_veloc(link, veloc), SVM_OK);
  }
  const auto last_sent = Clock::now();
  ASSERT_EQ(svm_get_posit(link, last), SVM_OK);
  const auto last_back = Clock::now();

  // The controller read the counts somewhere inside each call, so the time
  // between its two reads lies between these bounds.
  const double shortest = seconds(last_sent - first_back);
  // With reads exactly 0.3 s apart, a command of 200 would move 6000 counts. The time spent inside
  // the two calls widens that to a range.
  const double longest = seconds(last_back - first_sent);
  for (int motor = 0; motor < 2; ++motor) {
    // A command is in counts per 10 ms, so 100 times that is the rate per second: 200 becomes
    // 20000.
    const double per_s = veloc[motor] * 100.0;
    const double moved = last[motor] - first[motor];
    // One count of slack, because the link gives whole counts while the motion runs on between
    // them.
    EXPECT_GE(moved, per_s * shortest - 1.0) << "motor " << motor;
    EXPECT_LE(moved, per_s * longest + 1.0) << "motor " << motor;
  }

  // The true motion: both wheels forward, and on the controller's own clock
  // exactly the commanded rate between the two reads.
  const auto reads = log("get_posit");
  // One line for each of the two svm_get_posit calls above; a further read in this test would
  // break the indexes 0 and 1 below.
  ASSERT_EQ(reads.size(), 2u);
  // A watchdog stop in between would make the wheels stand for a while, and the exact rate checked
  // below would not hold.
  EXPECT_TRUE(log("watchdog").empty());
  // The log writes times to the microsecond and counts to the thousandth:
  // each difference may be off by one unit of each, times the rate.
  const double dt = reads[1].time_s - reads[0].time_s;
  // For 20000 counts a second the tolerance is 0.02 for the time and 0.002 for the counts, 0.022
  // in all; for the right wheel it is 0.012.
  EXPECT_NEAR(reads[1].counts[0] - reads[0].counts[0], 20000.0 * dt, 20000.0 * 1e-6 + 0.002);
  EXPECT_NEAR(reads[1].counts[1] - reads[0].counts[1], 10000.0 * dt, 10000.0 * 1e-6 + 0.002);
  EXPECT_NEAR(reads[1].counts[0], last[0], 1.0) << "the left encoder counts forward travel";
  EXPECT_NEAR(reads[1].counts[1], last[1], 1.0);
}

TEST_F(ServoSim, wheels_stop_100_ms_after_the_last_command) {
  start();
  setUpForDriving();
  const int16_t veloc[2] = {100, -100};
  // The only command of this test, so the watchdog's 100 ms run from here.
  ASSERT_EQ(svm_set_veloc(link, veloc), SVM_OK);
  int32_t now[2];
  ASSERT_TRUE(waitUntilStill(link, now));
  EXPECT_EQ(now[0], 1000) << "100 counts per 10 ms for 100 ms";
  EXPECT_EQ(now[1], -1000);
  const auto commands = log("set_veloc");
  const auto stops = log("watchdog");
  ASSERT_EQ(commands.size(), 1u);
  // Exactly one stop: the watchdog does not log again while the wheels stand, although
  // waitUntilStill() keeps reading positions.
  ASSERT_EQ(stops.size(), 1u);
  // Two logged times, each written to the microsecond, may together be off by 2e-6 s.
  EXPECT_NEAR(stops[0].time_s - commands[0].time_s, 0.100, 2e-6);
  EXPECT_EQ(stops[0].command[0], 0);
}

TEST_F(ServoSim, shares_the_true_pose_of_the_base_while_a_wheel_turns_and_where_it_comes_to_rest) {
  const std::string pose_file = dir.file("true-pose");
  start({"--pose-file", pose_file, "--start-pose", "1,2,0.5"});
  std::string message;
  // Read before any command is sent: the start pose is in the file as soon as start() has
  // returned. The values 1, 2 and 0.5 survive the decimal text exactly, so they are compared with
  // ==.
  const std::optional<true_pose::TruePose> at_start = true_pose::readTruePose(pose_file, &message);
  ASSERT_TRUE(at_start) << message;
  EXPECT_EQ(at_start->x_m, 1.0);
  EXPECT_EQ(at_start->y_m, 2.0);
  EXPECT_EQ(at_start->heading_rad, 0.5);

  setUpForDriving();
  // The right wheel alone, about 1.5 turns a second, for about 0.3 s.
  const int16_t veloc[2] = {0, 8000};
  std::vector<true_pose::TruePose> seen;
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(svm_set_veloc(link, veloc), SVM_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (const auto p = true_pose::readTruePose(pose_file, &message)) {
      // The file can be read twice between two writes, so only a pose with a new time counts as
      // another one.
      if (seen.empty() || p->time_s != seen.back().time_s) seen.push_back(*p);
    }
  }
  // Read back while turning: new poses, the heading rising (to the left).
  ASSERT_GE(seen.size(), 5u) << "poses shared while the wheel turned";
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i].heading_rad, seen[i - 1].heading_rad);
  // 8000 counts per 10 ms turn the base by about 2.15 rad/s, or 0.65 rad in 0.3 s, so 0.1 rad
  // leaves room for a slow machine.
  EXPECT_GT(seen.back().heading_rad, 0.5 + 0.1);

  int32_t still[2];
  ASSERT_TRUE(waitUntilStill(link, still));
  // At rest the file holds where the wheels' true travel put the base: the
  // centre swung round the standing left wheel, 0.2205 m to its left, by
  // the right wheel's roll over the tread.
  const std::vector<MotionLine> all = readMotionLog(dir.file("motion.log"));
  ASSERT_FALSE(all.empty());
  const MotionLine& last = all.back();
  EXPECT_EQ(last.counts[0], 0.0);
  // Counts to turns, turns to metres rolled on a radius of 0.1 m, then divided by the tread of
  // 0.441 m. For example, 320000 counts are 0.604 turns, 0.380 m and 0.861 rad.
  const double phi = last.counts[1] / 529760.0 * 2 * M_PI * 0.1 / 0.441;
  // The left wheel's contact point, half a tread (0.2205 m) from the centre along the direction
  // (-sin, cos) of the heading: about (0.894, 2.194). It does not move, as the left wheel stands.
  const double pivot_x = 1.0 - 0.2205 * std::sin(0.5);
  const double pivot_y = 2.0 + 0.2205 * std::cos(0.5);
  std::optional<true_pose::TruePose> rest;
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  // The counts can be at rest before the file shows it, so the file is read until its heading
  // fits. If it never does, the checks below report the last pose read.
  do {
    rest = true_pose::readTruePose(pose_file, &message);
    if (rest && std::fabs(rest->heading_rad - (0.5 + phi)) < 1e-6) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (Clock::now() < deadline);
  ASSERT_TRUE(rest) << message;
  EXPECT_NEAR(rest->heading_rad, 0.5 + phi, 1e-6) << "the pose at rest, shared within 5 s";
  // Back from the pivot to the centre by the same half tread, now with the final heading. For phi
  // = 0 this gives the start point (1, 2) again.
  EXPECT_NEAR(rest->x_m, pivot_x + 0.2205 * std::sin(0.5 + phi), 1e-6);
  EXPECT_NEAR(rest->y_m, pivot_y - 0.2205 * std::cos(0.5 + phi), 1e-6);
}

TEST_F(ServoSim, says_at_once_when_the_true_pose_cannot_be_written_and_once_when_it_is_again) {
  const std::string poses = dir.file("poses");
  // A directory of its own for the pose file, so that removing it later leaves the motion log, the
  // terminal link and the error file in place.
  std::filesystem::create_directory(poses);
  const std::string pose_file = poses + "/true-pose";
  start({"--pose-file", pose_file}, true);
  setUpForDriving();
  // The file's directory goes while the base drives: each share fails.
  std::filesystem::remove_all(poses);
  // The path in brackets ends in .new because a pose is first written under that temporary name,
  // and this is the step that fails without the directory.
  const std::string failed = "servo_sim: cannot write the true pose to " + pose_file +
                             ": No such file or directory (at " + pose_file + ".new)";
  drive(0.1);
  ASSERT_TRUE(test_support::eventually(
      "the line of the failed write", [&] { return errorCount(failed) == 1; }, 5.0));
  // More shares fail during this time; the count of the line must still be 1 afterwards.
  drive(0.3);
  int32_t still[2];
  ASSERT_TRUE(waitUntilStill(link, still));
  EXPECT_EQ(errorCount(failed), 1u) << "said once, not for every share";

  // The directory back with the base at rest: the file catches up by itself
  // with where the base stands, and that is said once.
  std::filesystem::create_directory(poses);
  const std::string again = "servo_sim: the true pose is written to " + pose_file + " again";
  ASSERT_TRUE(test_support::eventually(
      "the line of the write that worked again", [&] { return errorCount(again) == 1; }, 5.0));
  std::string message;
  const std::optional<true_pose::TruePose> rest = true_pose::readTruePose(pose_file, &message);
  ASSERT_TRUE(rest) << message;
  const std::vector<MotionLine> all = readMotionLog(dir.file("motion.log"));
  ASSERT_FALSE(all.empty());
  EXPECT_GT(all.back().counts[0], 0.0);
  // Both wheels had the same command, so the heading stays 0 and x is simply the distance that
  // either wheel rolled.
  EXPECT_NEAR(rest->x_m, all.back().counts[0] / 529760.0 * 2 * M_PI * 0.1, 1e-6) << "straight ahead from 0";
  // The failure and the recovery, and nothing else on standard error during the whole run.
  EXPECT_EQ(errors().size(), 2u) << ::testing::PrintToString(errors());
}

TEST_F(ServoSim, sigusr1_fails_the_true_pose_writes_as_a_full_disk_would_until_sigusr2) {
  const std::string pose_file = dir.file("true-pose");
  start({"--pose-file", pose_file}, true);
  setUpForDriving();
  // Lets poses be written before the switch, so that the file holds one to keep.
  drive(0.1);
  sim->signal(SIGUSR1);
  const std::string switched = "servo_sim: SIGUSR1: the true pose's writes fail as on a full disk until SIGUSR2";
  const std::string failed = "servo_sim: cannot write the true pose to " + pose_file + ": No space left on device";
  // Drives on after the signal, so that there are new poses whose writes can fail.
  drive(0.1);
  ASSERT_TRUE(test_support::eventually(
      "the switch's line and the failed write's", [&] { return errorCount(switched) == 1 && errorCount(failed) == 1; },
      5.0));
  std::string message;
  // Read only after the failure has been reported, so this is the last pose that got through. It
  // must still be readable: a failed write leaves the old file whole.
  const std::optional<true_pose::TruePose> frozen = true_pose::readTruePose(pose_file, &message);
  ASSERT_TRUE(frozen) << message;
  drive(0.3);
  const std::optional<true_pose::TruePose> later = true_pose::readTruePose(pose_file, &message);
  ASSERT_TRUE(later) << message;
  // Compared exactly, since both values should come from the same unchanged text.
  EXPECT_EQ(later->time_s, frozen->time_s) << "the file keeps the pose of before the switch";
  EXPECT_EQ(later->x_m, frozen->x_m);
  EXPECT_EQ(errorCount(failed), 1u) << "said once";

  sim->signal(SIGUSR2);
  const std::string again = "servo_sim: the true pose is written to " + pose_file + " again";
  ASSERT_TRUE(test_support::eventually(
      "the line of the write that worked again", [&] { return errorCount(again) == 1; }, 5.0));
  const std::optional<true_pose::TruePose> caught_up = true_pose::readTruePose(pose_file, &message);
  ASSERT_TRUE(caught_up) << message;
  // The base drove on for 0.3 s at about 0.47 m/s, some 0.14 m, while the file stood still; 0.01 m
  // is far below that.
  EXPECT_GT(caught_up->x_m, frozen->x_m + 0.01) << "the file shows where the base went meanwhile";
  EXPECT_EQ(errorCount("servo_sim: SIGUSR2: the true pose's writes go to the disk again"), 1u);
}

TEST(ServoSimProgram, a_base_geometry_or_start_pose_that_cannot_be_is_refused) {
  // In turn: a start pose without a heading, one with a heading that is not finite, a tread of
  // zero, a negative radius and a word where a number belongs.
  for (const std::vector<std::string>& options : std::vector<std::vector<std::string>>{{"--start-pose", "1,2"},
                                                                                       {"--start-pose", "1,2,nan"},
                                                                                       {"--tread", "0"},
                                                                                       {"--wheel-radius", "-0.1"},
                                                                                       {"--counts-per-turn", "many"}}) {
    TempDir dir;
    std::vector<std::string> argv = {SERVO_SIM_PROGRAM, "--link", dir.file("ttyServo"), "--pose-file",
                                     dir.file("pose")};
    argv.insert(argv.end(), options.begin(), options.end());
    const auto run = test_support::runProgram(argv, 10.0, true);
    // Exit code 2 marks refused options. With accepted ones the program would go on serving its
    // link instead of ending by itself.
    EXPECT_EQ(run.exit_code, 2) << options[0] << " " << options[1] << ": " << run.out;
    EXPECT_NE(run.out.find("servo_sim: "), std::string::npos) << run.out;
  }
}

TEST_F(ServoSim, injected_faults_fail_or_silence_the_nth_call) {
  // The number counts calls of that kind only, starting at 1. The second set_veloc is the silent
  // one although two get_posit calls come before it.
  start({"--fail", "get_posit:2", "--silent", "set_veloc:2"});
  setUpForDriving();
  int32_t counts[2];
  EXPECT_EQ(svm_get_posit(link, counts), SVM_OK);
  EXPECT_EQ(svm_get_posit(link, counts), SVM_E_REFUSED);
  const int16_t zero[2] = {0, 0};
  EXPECT_EQ(svm_set_veloc(link, zero), SVM_OK);
  // A refusal is an answer and silence is none, hence the two different error codes.
  EXPECT_EQ(svm_set_veloc(link, zero), SVM_E_TIMEOUT);
  EXPECT_EQ(svm_set_mode(link, SVM_MODE_VELOCITY), SVM_OK) << "other kinds still answered";
}

// The delay is text because it serves both as the option's value and as part of the test's name.
struct DelayCase {
  const char* delay_ms;
  int expected;
};

// Adds the parameter to the fixture, so the cases use the same start() and TearDown() as the other
// tests.
class ServoSimDelay : public ServoSim, public ::testing::WithParamInterface<DelayCase> {};

TEST_P(ServoSimDelay, a_slow_link_is_borne_up_to_the_reply_time_out) {
  start({"--delay-ms", GetParam().delay_ms});
  int32_t counts[2];
  EXPECT_EQ(svm_get_posit(link, counts), GetParam().expected);
  // With 120 ms the first call's reply can arrive while the second call waits. Taken for the
  // second one's answer, it would turn the expected time-out into SVM_OK.
  EXPECT_EQ(svm_get_posit(link, counts), GetParam().expected) << "a late reply does not answer the next call";
}

INSTANTIATE_TEST_SUITE_P(Table, ServoSimDelay,
                         ::testing::Values(DelayCase{"2", SVM_OK}, DelayCase{"120", SVM_E_TIMEOUT}),
                         [](const ::testing::TestParamInfo<DelayCase>& param_info) {
                           // Test names may hold only letters, digits and underscores, which gives
                           // delay_2_ms and delay_120_ms.
                           return std::string("delay_") + param_info.param.delay_ms + "_ms";
                         });

TEST_F(ServoSim, a_killed_controller_fails_the_next_call_at_once) {
  start();
  int32_t counts[2];
  ASSERT_EQ(svm_get_posit(link, counts), SVM_OK);
  sim->kill();
  const int16_t zero[2] = {0, 0};
  // SVM_E_IO, not SVM_E_TIMEOUT: a controller that is gone is told apart from one that merely
  // stays silent.
  EXPECT_EQ(svm_set_veloc(link, zero), SVM_E_IO);
  EXPECT_EQ(svm_get_posit(link, counts), SVM_E_IO);
}

TEST_F(ServoSim, a_second_client_finds_the_state_the_first_left) {
  start({"--start-counts", "2147483600,-5"});
  setUpForDriving();
  const int16_t veloc[2] = {100, 0};
  ASSERT_EQ(svm_set_veloc(link, veloc), SVM_OK);
  // Closing the link does not stop the motor. The second client sends neither a set-up nor a
  // command and still finds the left motor's motion and directions in force.
  ASSERT_EQ(svm_close(&link), SVM_OK);
  ASSERT_EQ(svm_open(&link, sim->link().c_str(), 2, 921600), SVM_OK);
  // The watchdog stops the left motor after 1000 counts, past the top of
  // the 32-bit range.
  int32_t counts[2];
  ASSERT_TRUE(waitUntilStill(link, counts));
  // The sum 2147484600 lies 952 above 2^31, and a 32-bit count goes on from INT32_MIN there.
  EXPECT_EQ(counts[0], INT32_MIN + 952) << "2147483600 + 1000 wrapped";
  EXPECT_EQ(counts[1], -5);
}

// Counts are refused when the options are read unless they are whole
// numbers of counts that a double holds exactly: a larger one would
// overflow the 64-bit reading of the encoder at the first position read.
TEST(ServoSimProgram, start_counts_beyond_2_to_the_53_are_refused_when_read) {
  // 9007199254740994 is the first double above 2^53, as doubles are 2 apart there. The bad value
  // stands on either side of the comma, so both wheels' counts are checked.
  for (const char* value :
       {"1e19,0", "0,-1e19", "9007199254740994,0", "0,-9007199254740994", "1e308,1e308", "inf,0", "0,nan"}) {
    TempDir dir;
    const auto run = test_support::runProgram(
        {SERVO_SIM_PROGRAM, "--link", dir.file("ttyServo"), "--start-counts", value}, 10.0, true);
    EXPECT_EQ(run.exit_code, 2) << value << ": " << run.out;
    EXPECT_NE(run.out.find(std::string("servo_sim: bad --start-counts '") + value +
                           "' (L,R: counts from -9007199254740992 to 9007199254740992)"),
              std::string::npos)
        << run.out;
    // lstat looks at the link itself, so a link left behind would be found even if its terminal
    // were gone.
    struct stat st {};
    EXPECT_NE(lstat(dir.file("ttyServo").c_str(), &st), 0) << value << ": no link made";
  }
}

TEST(ServoSimProgram, start_counts_at_the_bound_read_back_in_32_bits) {
  TempDir dir;
  // 2^53 - 5 and -(2^53 - 7) of forward travel: the left motor is mirrored,
  // so both shafts stand at -2^53 plus a little, which is 5 and 7 in the
  // low 32 bits that the encoder gives.
  ServoSimProcess sim(SERVO_SIM_PROGRAM, dir.file("ttyServo"),
                      {"--start-counts", "9007199254740987,-9007199254740985"});
  svm_handle_t link = nullptr;
  ASSERT_EQ(svm_open(&link, sim.link().c_str(), 2, 921600), SVM_OK);
  int32_t counts[2] = {0, 0};
  // No set-up is sent before this read, so the counts are those of the shafts. 2^53 is a multiple
  // of 2^32 and drops out of the low 32 bits, leaving 5 and 7.
  ASSERT_EQ(svm_get_posit(link, counts), SVM_OK);
  EXPECT_EQ(counts[0], 5);
  EXPECT_EQ(counts[1], 7);
  svm_close(&link);
  EXPECT_EQ(sim.terminate(), 0);
}

TEST(ServoSimProgram, removes_its_link_on_termination_and_replaces_a_stale_one) {
  TempDir dir;
  const std::string link = dir.file("ttyServo");
  // A link to a target that does not exist, as a run that was cut short would leave it. A check
  // that follows links would find nothing at this name.
  ASSERT_EQ(symlink("/nonexistent/pts", link.c_str()), 0);
  {
    ServoSimProcess sim(SERVO_SIM_PROGRAM, link);
    char target[256] = {};
    // readlink adds no terminating zero; the zeroed array and the byte held back supply it.
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(sim.terminal(), target);
    EXPECT_EQ(sim.terminate(), 0);
  }
  struct stat st {};
  EXPECT_NE(lstat(link.c_str(), &st), 0) << "link removed";

  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // simulator starts.
  std::ofstream(link) << "not a link\n";
  EXPECT_THROW(ServoSimProcess(SERVO_SIM_PROGRAM, link), std::runtime_error);
  std::ifstream kept(link);
  std::string text;
  std::getline(kept, text);
  EXPECT_EQ(text, "not a link") << "a file that is not a link is left alone";
}
