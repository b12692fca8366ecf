// The gripper in real processes: the arm simulator's program and the
// gripper bridge's module in a manager, connected by the launcher as the
// arm loop connects them, with the test standing in for the rate control
// (it feeds zero joint velocities, as a controller with no move does). The
// gripper opens, stops and closes through the service, and the simulated
// arm's reported width shows it.
//
// The bridge runs with max_width 0.03 m and grip_vel 0.02 m/s, so that an
// open takes 1.5 s; the arm ticks at 100 Hz.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Control.h"
#include "Process.h"
#include "com_VTHandWrap.hh"
#include "eventually.h"
#include "launch_stop.h"
#include "morlet/DataPort.h"
#include "morlet/cdr_input.h"
#include "run_program.h"
#include "test_files.h"

namespace {

using test_support::eventually;
using test_support::readFile;

constexpr double kMaxWidth_m = 0.03;
constexpr double kGripVel_mps = 0.02;

std::vector<unsigned char> jointVelRecord(const std::vector<double>& values) {
  RTC::TimedDoubleSeq record;
  record.tm.sec = 0;
  record.tm.nsec = 0;
  record.data.length(static_cast<CORBA::ULong>(values.size()));
  for (std::size_t i = 0; i < values.size(); ++i) record.data[static_cast<CORBA::ULong>(i)] = values[i];
  cdrMemoryStream stream(0, true);
  record >>= stream;
  const auto* p = static_cast<const unsigned char*>(stream.bufPtr());
  return std::vector<unsigned char>(p, p + stream.bufSize());
}

// What the arm reports on "th_pos": the last gripper width and how many
// records have come.
class ArmWidth {
 public:
  morlet::control::PortReader::Handler handler() {
    return [this](const unsigned char* data, std::size_t size, bool little_endian) {
      RTC::TimedDoubleSeq record;
      morlet::CdrInput in(data, size, little_endian);
      record <<= in;
      std::lock_guard<std::mutex> lock(mutex_);
      ++count_;
      if (record.data.length() == 7) {
        width_ = record.data[6];
      } else {
        ++malformed_;
      }
    };
  }
  double width() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return width_;
  }
  std::size_t count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }
  std::size_t malformed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return malformed_;
  }

 private:
  mutable std::mutex mutex_;
  double width_ = -1.0;
  std::size_t count_ = 0;
  std::size_t malformed_ = 0;
};

class GripperLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir_template[] = "/tmp/gripper-loop-XXXXXX";
    dir_ = mkdtemp(dir_template);
    const int port = morlet::control::freePort();
    naming_ = "127.0.0.1:" + std::to_string(port);
    file_ = dir_ + "/gripper.launch";
    std::ofstream(file_) << "naming: " << naming_ << "\n"
                         << "log_dir: logs\n"
                         << "start_timeout_s: 60\n"
                         << "modules_path: " << TEST_MODULE_DIR << "\n"
                         << "processes: arm, bridge\n"
                         << "arm.program: ArmSimulatorComp\n"
                         << "arm.config.exec_cxt.periodic.rate: 100\n"
                         << "arm.components: ArmSimulator0\n"
                         << "bridge.program: morlet-manager\n"
                         << "bridge.config.manager.modules.load: GripperBridge\n"
                         << "bridge.config.manager.components.create: GripperBridge\n"
                         << "bridge.config.GripperBridge0.conf.default.max_width: " << kMaxWidth_m << "\n"
                         << "bridge.config.GripperBridge0.conf.default.grip_vel: " << kGripVel_mps << "\n"
                         << "bridge.components: GripperBridge0\n"
                         << "connect: ArmSimulator0.th_pos GripperBridge0.ThPos, "
                            "GripperBridge0.JointGripVel ArmSimulator0.joint_grip\n"
                         << "activate: GripperBridge0, ArmSimulator0\n";

    morlet::control::SpawnOptions options;
    options.argv = {std::string(TEST_BIN_DIR) + "/morlet-launch", file_};
    options.log_file = dir_ + "/launch.out";
    launcher_ = std::make_unique<morlet::control::Process>(options);
    const ::testing::AssertionResult up = eventually(
        "the launcher to report the system running",
        [&] { return launchOutput().find("is running") != std::string::npos || !launcher_->running(); }, 90.0);
    ASSERT_TRUE(up && launcher_->running()) << up.message() << "; the system did not come up:\n"
                                            << launchOutput() << logs();

    control_ = std::make_unique<morlet::control::Control>(naming_);
    reader_ = std::make_unique<morlet::control::PortReader>(*control_, "ArmSimulator0.th_pos", arm_.handler());
    writer_ = std::make_unique<morlet::control::PortWriter>(*control_, "GripperBridge0.JointVel");
    Morlet::ComponentControl_var bridge = control_->component("GripperBridge0");
    Morlet::ServiceOfferList_var offers = bridge->offers("ComVTHandWrap");
    ASSERT_EQ(offers->length(), 1u);
    gripper_ = ComToolCtrl::_narrow(offers[0].ref);
    ASSERT_FALSE(CORBA::is_nil(gripper_)) << "ComVTHandWrap offers no ComToolCtrl";

    // The rate control with no move: zero joint velocities every 10 ms.
    feeder_ = std::thread([this] {
      const std::vector<unsigned char> zero = jointVelRecord({0, 0, 0, 0, 0, 0});
      while (!stop_feeding_) {
        try {
          writer_->write(zero, omni::myByteOrder != 0);
        } catch (const std::exception& e) {
          std::lock_guard<std::mutex> lock(feed_mutex_);
          feed_error_ = e.what();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }

  void TearDown() override {
    stop_feeding_ = true;
    if (feeder_.joinable()) feeder_.join();
    gripper_ = ComToolCtrl::_nil();
    writer_.reset();
    reader_.reset();
    control_.reset();
    if (launcher_ && launcher_->running()) {
      test_support::stopLaunch(TEST_BIN_DIR, file_, *launcher_, dir_ + "/launch.out", {"arm", "bridge"},
                               [&] { return logs(); });
    }
    launcher_.reset();
    if (!HasFailure()) {
      EXPECT_EQ(system(("rm -rf '" + dir_ + "'").c_str()), 0);
    } else {
      std::fprintf(stderr, "run directory kept in %s\n", dir_.c_str());
    }
  }

  std::string launchOutput() const { return readFile(dir_ + "/launch.out"); }
  std::string logs() const {
    std::string all;
    for (const char* p : {"arm", "bridge"})
      all += std::string("--- ") + p + ".log\n" + readFile(dir_ + "/logs/" + p + ".log");
    return all;
  }

  // The arm's width once `ticks` more records have come after now: long
  // enough for a command already on its way to have reached the arm.
  double widthAfter(std::size_t ticks) {
    const std::size_t until = arm_.count() + ticks;
    EXPECT_TRUE(eventually(
        std::to_string(ticks) + " more th_pos records", [&] { return arm_.count() >= until; }, 30.0));
    return arm_.width();
  }
  // The width holds still over `ticks` records; returns it.
  double heldWidth(const std::string& what) {
    const double first = widthAfter(20);
    const double second = widthAfter(30);
    EXPECT_EQ(second, first) << what << ": the gripper still moves";
    return second;
  }
  std::string feedError() {
    std::lock_guard<std::mutex> lock(feed_mutex_);
    return feed_error_;
  }

  std::string dir_;
  std::string naming_;
  std::string file_;
  std::unique_ptr<morlet::control::Process> launcher_;
  std::unique_ptr<morlet::control::Control> control_;
  ArmWidth arm_;
  std::unique_ptr<morlet::control::PortReader> reader_;
  std::unique_ptr<morlet::control::PortWriter> writer_;
  ComToolCtrl_var gripper_;
  std::thread feeder_;
  std::atomic<bool> stop_feeding_{false};
  std::mutex feed_mutex_;
  std::string feed_error_;
};

TEST_F(GripperLoop, the_gripper_opens_stops_and_closes_through_the_service) {
  EXPECT_EQ(control_->state("ArmSimulator0"), "ACTIVE");
  EXPECT_EQ(control_->state("GripperBridge0"), "ACTIVE");
  EXPECT_EQ(gripper_->get_cond(), 0);
  EXPECT_EQ(gripper_->get_mode(), 0);
  EXPECT_EQ(heldWidth("before any command"), 0.0);

  // Open: the width grows at grip_vel until it reaches max_width.
  EXPECT_EQ(gripper_->gripper_open(), 0);
  EXPECT_EQ(gripper_->get_mode(), 1);
  ASSERT_TRUE(eventually(
      "the open to complete", [&] { return gripper_->get_cond() == 1; }, 30.0))
      << "width " << arm_.width() << "\n"
      << logs();
  EXPECT_EQ(gripper_->get_mode(), 0);
  const double opened = heldWidth("after the open");
  EXPECT_GE(opened, kMaxWidth_m);
  // What the arm moves until the bridge's zero reaches it: well under a
  // second of grip_vel.
  EXPECT_LT(opened, kMaxWidth_m + kGripVel_mps * 1.0);

  // Close, then stop it half way.
  EXPECT_EQ(gripper_->gripper_close(), 0);
  EXPECT_EQ(gripper_->get_mode(), 2);
  ASSERT_TRUE(eventually(
      "the width to fall by 5 mm", [&] { return arm_.width() < opened - 0.005; }, 30.0))
      << "width " << arm_.width();
  EXPECT_EQ(gripper_->gripper_stop(), 0);
  EXPECT_EQ(gripper_->get_cond(), 3);
  EXPECT_EQ(gripper_->get_mode(), 0);
  const double stopped = heldWidth("after the stop");
  EXPECT_LT(stopped, opened - 0.005);
  EXPECT_GT(stopped, 0.001);

  // Close again, to the end.
  EXPECT_EQ(gripper_->gripper_close(), 0);
  ASSERT_TRUE(eventually(
      "the close to end", [&] { return gripper_->get_mode() == 0; }, 30.0))
      << "width " << arm_.width() << "\n"
      << logs();
  EXPECT_EQ(gripper_->get_cond(), 0) << "closed, not timed out";
  EXPECT_LT(heldWidth("after the close"), 0.001);

  EXPECT_EQ(arm_.malformed(), 0u) << "th_pos records without seven values";
  EXPECT_EQ(feedError(), "");
}

}  // namespace
