// Opening the servo link (setserial, the device check, svm_open) and the
// servo set-up sequence, against a recording fake of the library.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "DriveParameters.h"
#include "RecordingServo.h"
#include "RobotDriveParameters.h"
#include "ServoLink.h"
#include "TempDir.h"

using process::RunResult;
using vemmet::testing::RecordingLog;
using vemmet::testing::RecordingServo;
using vemmet::testing::TempDir;

namespace {

// Makes a runner that starts no program and reports a normal exit with the given status; status 1
// becomes a wait status of 256. If `seen` is given, the arguments are copied there, so it must
// outlive the runner.
vemmet::ProgramRunner exits(int status, std::vector<std::string>* seen = nullptr) {
  return [status, seen](const std::vector<std::string>& argv) {
    if (seen) *seen = argv;
    RunResult r;
    r.wait_status = status << 8;  // as waitpid gives an exit status
    return r;
  };
}

// Fixture for the opening: a plain file stands for the device, and the fake library records the
// calls that reach it.
class OpenServoLink : public ::testing::Test {
 protected:
  bool open(const vemmet::ProgramRunner& run, const std::string& path) {
    return vemmet::openServoLink(servo, run, path, vemmet::kServoBaud, &handle, log);
  }
  TempDir dir;
  // Must be declared after `dir`, because members are initialised in order of declaration and this
  // one writes a file into that directory. An ordinary file is enough to pass the device check.
  std::string device = dir.write("ttyServo", "");
  RecordingServo servo;
  RecordingLog log;
  svm_handle_t handle = nullptr;
};

}  // namespace

// The call list proves that the library gets one call, with the same device name as setserial, and
// the log texts give the order of the steps.
TEST_F(OpenServoLink, runs_setserial_on_the_device_then_opens_it_with_the_library) {
  std::vector<std::string> argv;
  ASSERT_TRUE(open(exits(0, &argv), device));
  EXPECT_EQ(argv, (std::vector<std::string>{"setserial", device, "port", "0x1"}));
  EXPECT_EQ(servo.calls, (std::vector<std::string>{"open " + device + " 2 921600"}));
  EXPECT_NE(handle, nullptr);
  EXPECT_EQ(log.texts(), (std::vector<std::string>{" Device Port setup", " Device File : " + device, " Device Open"}));
}

// The exit status is ignored as long as the program ended by itself, so a system without a working
// setserial can still open its device. A fresh fake for each status keeps the count at 1.
TEST_F(OpenServoLink, any_exit_status_of_setserial_lets_the_opening_go_on) {
  for (int status : {1, 127, 255}) {
    RecordingServo fresh;
    svm_handle_t h = nullptr;
    EXPECT_TRUE(vemmet::openServoLink(fresh, exits(status), device, vemmet::kServoBaud, &h, log)) << status;
    EXPECT_EQ(fresh.count("open"), 1);
  }
}

// A default RunResult means that no child was started. A wait status equal to the bare signal
// number means that it was killed, unlike an exit status, which sits in the higher byte. In the
// three cases the opening ends before the device check, so the log has nothing beyond the first
// message.
TEST_F(OpenServoLink, no_child_a_killed_one_or_one_past_its_time_out_ends_the_opening_without_a_message) {
  const vemmet::ProgramRunner no_child = [](const std::vector<std::string>&) { return RunResult{}; };
  const vemmet::ProgramRunner killed = [](const std::vector<std::string>&) {
    RunResult r;
    r.wait_status = SIGKILL;
    return r;
  };
  const vemmet::ProgramRunner timed_out = [](const std::vector<std::string>&) {
    RunResult r;
    r.wait_status = SIGKILL;
    r.timed_out = true;
    return r;
  };
  EXPECT_FALSE(open(no_child, device));
  EXPECT_FALSE(open(killed, device));
  EXPECT_FALSE(open(timed_out, device));
  EXPECT_TRUE(servo.calls.empty());
  EXPECT_EQ(log.texts(), (std::vector<std::string>{" Device Port setup", " Device Port setup", " Device Port setup"}));
}

// setserial reports success here, so it is the device check that ends the opening, and the log
// names the missing path.
TEST_F(OpenServoLink, a_device_that_does_not_exist_never_reaches_the_library) {
  const std::string missing = dir.file("ttyNone");
  EXPECT_FALSE(open(exits(0), missing));
  EXPECT_TRUE(servo.calls.empty());
  EXPECT_TRUE(log.has(vemmet::kLogError, " Device File " + missing + " not found"));
}

TEST_F(OpenServoLink, a_failed_open_is_reported) {
  servo.failFrom("open", 1, SVM_E_OPEN);
  EXPECT_FALSE(open(exits(0), device));
  EXPECT_TRUE(log.has(vemmet::kLogError, " Device Open Error"));
  // A positive result counts as a failure of open, while the set-up calls further down accept
  // positive results.
  servo.failFrom("open", 1, 1);
  EXPECT_FALSE(open(exits(0), device)) << "only 0 is success";
}

// Without the "./" in front setserial would read the name as an option. The result of open() is
// not checked, since this test is about the arguments alone.
TEST_F(OpenServoLink, a_device_name_like_an_option_is_passed_to_setserial_as_a_path) {
  std::vector<std::string> argv;
  open(exits(0, &argv), "-ttyServo");
  ASSERT_EQ(argv.size(), 4u);
  EXPECT_EQ(argv[1], "./-ttyServo");
}

// With the real setserial replaced by scripts in a directory of the search path.
class FakeSetserial : public OpenServoLink {
 protected:
  // PATH belongs to the whole process, so the old value is kept for TearDown(). The scripts'
  // directory comes first and wins over a setserial installed on the system.
  void SetUp() override {
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "";
    setenv("PATH", (bin.path() + ":/usr/bin:/bin").c_str(), 1);
  }
  // Runs after a failed assertion too, so later tests do not inherit the changed search path.
  void TearDown() override { setenv("PATH", saved_path_.c_str(), 1); }
  TempDir bin;

 private:
  std::string saved_path_;
};

// Runs the real runSetserial() with real child processes, where the tests above only hand in
// ready-made results.
TEST_F(FakeSetserial, missing_failing_or_killed) {
  setenv("PATH", bin.path().c_str(), 1);  // no setserial anywhere: the child exits 127
  EXPECT_TRUE(open(vemmet::runSetserial, device)) << "missing setserial";
  setenv("PATH", (bin.path() + ":/usr/bin:/bin").c_str(), 1);

  // The script writes its arguments to a file and then fails, so one run shows both that the
  // arguments arrive and that exit status 1 does not end the opening.
  bin.write("setserial", "#!/bin/sh\necho \"$@\" > \"" + dir.file("args") + "\"\nexit 1\n", true);
  EXPECT_TRUE(open(vemmet::runSetserial, device)) << "failing setserial";
  std::ifstream args(dir.file("args"));
  std::string line;
  std::getline(args, line);
  EXPECT_EQ(line, device + " port 0x1");

  // Replaces the script above with one that kills its own shell, which gives a real wait status
  // with a signal in it.
  bin.write("setserial", "#!/bin/sh\nkill -KILL $$\n", true);
  // The fixture's fake already holds the opens of the two earlier runs, so a new one is needed to
  // show that this run makes no call.
  RecordingServo after_kill;
  EXPECT_FALSE(vemmet::openServoLink(after_kill, vemmet::runSetserial, device, vemmet::kServoBaud, &handle, log))
      << "killed setserial";
  EXPECT_TRUE(after_kill.calls.empty());
}

namespace {

// Fixture for the set-up sequence, which starts from a link that is already open.
class SetUpServo : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(servo.open(&handle, "/dev/fake", 2, 921600), 0);
    // Drops the open made here, so the call lists and counts in the tests cover the set-up alone.
    servo.calls.clear();
    records[0] = records[1] = vemmet::makeServoParam(vemmet::testing::robotDriveParameters());
  }
  // The handle goes in by address because a failed set-up closes the link and sets it to null.
  // `out` takes the place of standard output.
  bool run() { return vemmet::setUpServo(servo, &handle, vemmet::kServoMode, records, log, out); }
  RecordingServo servo;
  RecordingLog log;
  std::ostringstream out;
  svm_handle_t handle = nullptr;
  svm_param_t records[2];
};

}  // namespace

// Both motors are written by one call per kind of record, but read back one by one, 0 being left
// and 1 right.
TEST_F(SetUpServo, sends_config_parameters_and_mode_then_reads_them_back) {
  ASSERT_TRUE(run());
  EXPECT_EQ(servo.calls, (std::vector<std::string>{"set_config", "set_param", "set_mode 3", "read_param 0",
                                                   "read_param 1", "read_config 0", "read_config 1"}));
  EXPECT_EQ(servo.config_set[0].enc_dir, -1);
  EXPECT_EQ(servo.config_set[1].drive_dir, 1);
  EXPECT_EQ(servo.param_set[1].veloc_limit, 8431);
  EXPECT_TRUE(log.has(vemmet::kLogInfo, "Parameters [R] Motor"));
  EXPECT_TRUE(log.has(vemmet::kLogInfo, "veloc_limit     :       8431"));
  EXPECT_TRUE(log.has(vemmet::kLogInfo, "accel_limit     :      65000"));
  EXPECT_TRUE(log.has(vemmet::kLogInfo, "configuration [L] Motor\n"));
  EXPECT_TRUE(log.has(vemmet::kLogInfo, "enc_dir         :         -1\n"));
  EXPECT_TRUE(log.has(vemmet::kLogInfo, "lower_limit     : -2147483648\n"));
  EXPECT_TRUE(log.has(vemmet::kLogInfo, "[INFO] Set mode"));
  // A successful run writes to the log alone and leaves the link open for the caller.
  EXPECT_TRUE(out.str().empty());
  EXPECT_TRUE(servo.open_now);
}

TEST_F(SetUpServo, positive_results_of_set_up_calls_are_not_failures) {
  servo.failFrom("set_param", 1, 1);
  servo.failFrom("read_config", 1, 2);
  EXPECT_TRUE(run());
}

struct StepFailure {
  const char* name;
  const char* call;
  // Which call of that name fails, counted from 1: for read_param and read_config, 1 is the left
  // motor and 2 the right.
  int nth;
  const char* message;  // error-level log line; empty: the message goes to standard output
  // Includes the failing call itself, but not the close that follows it.
  std::size_t calls_before_close;
};

// SetUpServo already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class SetUpServoFailure : public SetUpServo, public ::testing::WithParamInterface<StepFailure> {};

TEST_P(SetUpServoFailure, logs_closes_the_link_and_stops) {
  const StepFailure f = GetParam();
  servo.failFrom(f.call, f.nth);
  EXPECT_FALSE(run());
  // The extra call is the close. If reading the right motor's parameters fails, five calls have
  // been made and close is the sixth, so no further step may follow a failure.
  ASSERT_EQ(servo.calls.size(), f.calls_before_close + 1);
  EXPECT_EQ(servo.calls.back(), "close");
  EXPECT_EQ(handle, nullptr);
  // An empty message marks the one step, reading the left motor's configuration, that reports on
  // standard output and must leave no error line in the log.
  if (*f.message) {
    EXPECT_TRUE(log.has(vemmet::kLogError, f.message));
    EXPECT_TRUE(out.str().empty());
  } else {
    EXPECT_EQ(out.str(), "[ERROR] Read configuration Error\n");
    for (const auto& l : log.lines) EXPECT_NE(l.level, vemmet::kLogError) << l.text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    EachStep, SetUpServoFailure,
    ::testing::Values(StepFailure{"set_config", "set_config", 1, " Set config Error", 1},
                      StepFailure{"set_param", "set_param", 1, " Set Parameters Error", 2},
                      StepFailure{"set_mode", "set_mode", 1, " Set mode Error", 3},
                      StepFailure{"read_param_left", "read_param", 1, " Read Parameters Error", 4},
                      StepFailure{"read_param_right", "read_param", 2, " Read Parameters Error", 5},
                      StepFailure{"read_config_left", "read_config", 1, "", 6},
                      StepFailure{"read_config_right", "read_config", 2, " Read configuration Error", 7}),
    [](const ::testing::TestParamInfo<StepFailure>& param_info) { return std::string(param_info.param.name); });
