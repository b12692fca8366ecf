// The supervision chain as a running system: the deployment comes up from
// its launch file in a run tree of the test's own, with a simulated supply
// whose battery runs down and is then recharged, and the test drives it
// from outside as a person would, with the operator terminal and the
// control tool's library.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Control.h"
#include "MorletDataTypes.hh"
#include "Process.h"
#include "eventually.h"
#include "launch_stop.h"
#include "record_collector.h"
#include "run_program.h"
#include "sound.hh"
#include "test_files.h"

using morlet::control::PortReader;
using test_support::eventually;
using test_support::readFile;

namespace {

// 23.99 V in; 20.90 V (at the 21.0 V threshold's alerting side) from 2 s;
// back to 23.99 V from 12 s, as after a recharge. The supply's clock starts
// when the monitor is initialised: the low stretch leaves a slow start of
// the other processes ten seconds to connect and activate the monitor.
const char* const kRechargedProfile =
    "0 155 176 133 157 31\n"
    "2 135 176 133 157 31\n"
    "12 155 176 133 157 31\n";

const char* const kAlertLine = "---VT_InVoltageAlert[20.898]---";
const char* const kLowLine = "\t20.90\t3.31\t4.99\t12.03\t31\n";
const char* const kHighLine = "\t23.99\t3.31\t4.99\t12.03\t31\n";

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

class BatteryChainSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir_template[] = "/tmp/battery-chain-XXXXXX";
    out_ = mkdtemp(dir_template);
    port_ = morlet::control::freePort();
    naming_ = "127.0.0.1:" + std::to_string(port_);
    { std::ofstream(out_ + "/recharged.profile") << kRechargedProfile; }
    const auto tree = test_support::runProgram({std::string(SOURCE_DIR) + "/deploy/supervision/make-run-tree.sh",
                                                out_ + "/tree", naming_, out_ + "/recharged.profile"},
                                               30.0, true);
    ASSERT_EQ(tree.exit_code, 0) << tree.out;
    tree_ = out_ + "/tree";

    morlet::control::SpawnOptions options;
    options.argv = {std::string(BUILD_DIR) + "/bin/morlet-launch", tree_ + "/supervision.launch"};
    // Started from a terminal, as the deployment's how-to starts it.
    if (on_terminal_) options.argv.insert(options.argv.begin(), std::string(BUILD_DIR) + "/bin/on_terminal");
    options.workdir = tree_;
    options.log_file = out_ + "/launch.out";
    // No sound card here: the audio cue's player writes to ALSA's null device.
    options.env = {"AUDIODEV=null"};
    launcher_ = std::make_unique<morlet::control::Process>(options);
    const ::testing::AssertionResult up = eventually(
        "the launcher to report the system running",
        [&] { return launchOutput().find("is running") != std::string::npos || !launcher_->running(); }, 90.0);
    ASSERT_TRUE(up && launcher_->running()) << up.message() << "; the system did not come up:\n"
                                            << launchOutput() << logs();
    control_ = std::make_unique<morlet::control::Control>(naming_);
  }

  void TearDown() override {
    if (launcher_ && launcher_->running()) {
      test_support::stopLaunch(std::string(BUILD_DIR) + "/bin", tree_ + "/supervision.launch", *launcher_,
                               out_ + "/launch.out", {"audio", "power", "supervisor"}, [&] { return logs(); });
    }
    launcher_.reset();
    if (!HasFailure()) {
      EXPECT_EQ(std::system(("rm -rf '" + out_ + "'").c_str()), 0);
    } else {
      std::fprintf(stderr, "run tree kept in %s\n", out_.c_str());
    }
  }

  std::string launchOutput() const { return readFile(out_ + "/launch.out"); }
  std::string log(const std::string& process) const { return readFile(tree_ + "/logs/" + process + ".log"); }
  std::string logs() const {
    std::string all;
    for (const char* p : {"supervisor", "power", "audio"}) all += std::string("--- ") + p + ".log\n" + log(p);
    return all;
  }
  // The scripts that ran, one name a line, in order.
  std::string scriptsRun() const { return readFile(tree_ + "/work/standin.log"); }

  // One request from the operator terminal; its output.
  std::string terminal(const std::vector<std::string>& request) {
    std::vector<std::string> argv = {std::string(BUILD_DIR) + "/bin/operator-terminal", "-n", naming_};
    argv.insert(argv.end(), request.begin(), request.end());
    const auto result = test_support::runProgram(argv, 60.0, true);
    EXPECT_EQ(result.exit_code, 0) << result.out;
    return result.out;
  }

  bool on_terminal_ = false;
  std::string out_;
  std::string tree_;
  int port_ = 0;
  std::string naming_;
  std::unique_ptr<morlet::control::Process> launcher_;
  std::unique_ptr<morlet::control::Control> control_;
};

TEST_F(BatteryChainSystem, a_low_battery_refuses_tasks_but_stop_until_the_supervisor_is_activated_again) {
  test_support::RecordCollector<RTC::TimedFloat> vin;
  PortReader vin_reader(*control_, "PowerMonitor0.VT_VIN", vin.handler());

  // The monitor calls the supervisor, which prints its alert line and runs
  // its alert script at once.
  ASSERT_TRUE(eventually(
      "the supervisor's alert line", [&] { return log("supervisor").find(kAlertLine) != std::string::npos; }, 30.0))
      << logs();
  ASSERT_TRUE(eventually(
      "the alert script", [&] { return scriptsRun().find("VTBatteryAlert.py") != std::string::npos; }, 30.0))
      << scriptsRun() << logs();
  EXPECT_NE(log("power").find(kLowLine), std::string::npos) << log("power");

  // Tasks are refused and their scripts do not run; stop still runs.
  const std::string refused = terminal({"VTReturn", "1", "2", "0"});
  EXPECT_NE(refused.find("BATTERY ALERT"), std::string::npos) << refused;
  EXPECT_EQ(refused.find("COMPLETE"), std::string::npos) << refused;
  const std::string refused_drink = terminal({"VTDrinkTransportReq", "1", "2", "0", "tea"});
  EXPECT_NE(refused_drink.find("BATTERY ALERT"), std::string::npos) << refused_drink;
  const std::string stop = terminal({"VTStop"});
  EXPECT_NE(stop.find("COMPLETE"), std::string::npos) << stop;
  EXPECT_EQ(stop.find("BATTERY ALERT"), std::string::npos) << stop;
  EXPECT_EQ(count(scriptsRun(), "VTStop.py"), 1u) << scriptsRun();
  EXPECT_EQ(scriptsRun().find("VTReturn.py"), std::string::npos) << scriptsRun();
  EXPECT_EQ(scriptsRun().find("VTDrinkTransport.py"), std::string::npos) << scriptsRun();

  // The battery is recharged: once the monitor reads the high voltage
  // after the low one, no alert call is under way any more.
  ASSERT_TRUE(eventually(
      "the recharged voltage",
      [&] {
        const std::string power = log("power");
        const auto low = power.find(kLowLine);
        return low != std::string::npos && power.find(kHighLine, low) != std::string::npos;
      },
      30.0))
      << log("power");
  const std::string refused_after = terminal({"VTReturn", "1", "2", "0"});
  EXPECT_NE(refused_after.find("BATTERY ALERT"), std::string::npos) << "the alert holds until the next activation\n"
                                                                    << refused_after;

  EXPECT_EQ(control_->deactivate("PlatformSupervisor0"), "INACTIVE");
  EXPECT_EQ(control_->activate("PlatformSupervisor0"), "ACTIVE");
  const std::string runs = terminal({"VTReturn", "1", "2", "0"});
  EXPECT_NE(runs.find("COMPLETE"), std::string::npos) << runs;
  EXPECT_EQ(runs.find("BATTERY ALERT"), std::string::npos) << runs;
  EXPECT_EQ(count(scriptsRun(), "VTReturn.py"), 1u) << scriptsRun();

  // The monitor published every reading with its time of day, and the
  // readings fell and rose as the supply's profile says.
  timeval now{};
  gettimeofday(&now, nullptr);
  const std::vector<RTC::TimedFloat> readings = vin.records();
  ASSERT_GE(readings.size(), 2u);
  bool saw_low = false;
  bool saw_high_after_low = false;
  for (const RTC::TimedFloat& r : readings) {
    EXPECT_GT(r.tm.sec, static_cast<CORBA::ULong>(now.tv_sec - 600)) << "a reading without its time stamp";
    EXPECT_LE(r.tm.sec, static_cast<CORBA::ULong>(now.tv_sec));
    saw_low = saw_low || std::abs(r.data - 20.898f) < 1e-4f;
    saw_high_after_low = saw_high_after_low || (saw_low && std::abs(r.data - 23.994f) < 1e-4f);
  }
  EXPECT_TRUE(saw_high_after_low) << readings.size() << " readings";
  for (const char* c : {"PlatformSupervisor0", "PowerMonitor0", "AudioCue0"})
    EXPECT_EQ(control_->state(c), "ACTIVE") << c;
}

TEST_F(BatteryChainSystem, the_audio_cue_plays_its_sound_file_through_the_orb_and_returns) {
  Morlet::ComponentControl_var audio = control_->component("AudioCue0");
  Morlet::ServiceOfferList_var offers = audio->offers("PlaySoundProv");
  ASSERT_EQ(offers->length(), 1u);
  EXPECT_STREQ(offers[0].instance_name.in(), "PlaySound");
  EXPECT_STREQ(offers[0].type_name.in(), "PlaySound");
  // A person plays it with the sound client.
  const auto played =
      test_support::runProgram({std::string(BUILD_DIR) + "/bin/soundclient", "-n", naming_}, 60.0, true);
  EXPECT_EQ(played.exit_code, 0) << played.out;
  EXPECT_EQ(played.out, "played\n");
  // The player has ended when the call returns: it has written its report
  // on the configured file and its last word.
  const std::string audio_log = log("audio");
  EXPECT_NE(audio_log.find("sound.wav:"), std::string::npos) << audio_log;
  EXPECT_NE(audio_log.find("Done."), std::string::npos) << audio_log;
}

// The launcher runs with a terminal as its standard input and controlling
// terminal, as when a person starts it: the player, in a process group
// that is not the terminal's foreground, must not touch that terminal (it
// would be stopped there and the call would time out).
class BatteryChainOnTerminal : public BatteryChainSystem {
 protected:
  BatteryChainOnTerminal() { on_terminal_ = true; }
};

TEST_F(BatteryChainOnTerminal, the_audio_cue_plays_when_the_launcher_was_started_from_a_terminal) {
  const auto played =
      test_support::runProgram({std::string(BUILD_DIR) + "/bin/soundclient", "-n", naming_}, 60.0, true);
  EXPECT_EQ(played.exit_code, 0) << played.out << log("audio");
  EXPECT_EQ(played.out, "played\n");
  EXPECT_NE(log("audio").find("Done."), std::string::npos) << log("audio");
}

TEST_F(BatteryChainSystem, no_configured_sound_name_runs_a_command_in_the_running_audio_cue) {
  // sox's player fetches a name with a URL scheme through a shell, and reads
  // "-" and "|" forms as options and pipelines.
  const std::string marker = tree_ + "/work/pwned";
  for (const char* name : {"http:$(touch pwned)x", "HTTPS://$(touch pwned)x", "ftp:x;touch pwned", "http:`touch pwned`",
                           "$(touch pwned)", ";touch pwned", "|touch pwned", "-|touch pwned"}) {
    control_->configure("AudioCue0", "sound_fname", name);
    EXPECT_EQ(control_->deactivate("AudioCue0"), "INACTIVE");
    EXPECT_EQ(control_->activate("AudioCue0"), "ACTIVE");
    const auto played =
        test_support::runProgram({std::string(BUILD_DIR) + "/bin/soundclient", "-n", naming_}, 60.0, true);
    EXPECT_EQ(played.exit_code, 0) << name << ": " << played.out;
    EXPECT_FALSE(std::ifstream(marker).good()) << "the name '" << name << "' ran a command:\n" << log("audio");
  }
}

}  // namespace
