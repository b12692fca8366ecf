// The built module VemmetVt2.so loaded into a manager, as a deployment
// loads it, running on its own 1 kHz execution context against the
// simulated controller; the go/stop service is called through the ORB.
#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ServoSimProcess.h"
#include "TempDir.h"
#include "Ulx.hh"
#include "eventually.h"
#include "morlet/CorbaPort.h"
#include "morlet/Manager.h"
#include "morlet/testing/ComponentHarness.h"
#include "morlet/testing/ProfileCheck.h"
#include "morlet/testing/TestManager.h"
#include "test_files.h"

namespace {

using Clock = std::chrono::steady_clock;
using servo_sim::testing::MotionLine;
using servo_sim::testing::readMotionLog;
using servo_sim::testing::ServoSimProcess;
using vemmet::testing::TempDir;

RTC::Manager* manager() {
  return morlet::testing::testManager("vemmet_vt2_module_test",
                                      {std::string("manager.modules.path=") + VEMMET_MODULE_DIR});
}

Ulx::TimedVelocity velocity(double vx) {
  Ulx::TimedVelocity v;
  v.tm.sec = 1;
  v.tm.nsec = 0;
  v.vx = vx;
  v.vy = 0.0;
  v.w = 0.0;
  return v;
}

// Calls operation `name` of the provider on service port `port` through
// the ORB, as a client in another process would.
void call(RTC::DataFlowComponentBase* c, const char* port, const char* name) {
  RTC::CorbaPort* service = c->findServicePort(port);
  ASSERT_NE(service, nullptr);
  const auto offers = service->offers();
  ASSERT_EQ(offers.size(), 1u);
  CORBA::Request_var request = offers[0].ref->_request(name);
  request->invoke();
}

// Waits until `found` holds for the controller's motion log: until the
// controller has done `what`.
template <class Pred>
::testing::AssertionResult motionShows(const std::string& path, const std::string& what, Pred found) {
  return test_support::eventually(what, [&] { return found(readMotionLog(path)); });
}

}  // namespace

TEST(VemmetVt2Module, drives_the_simulated_wheels_and_obeys_stop_and_go_through_the_orb) {
  // As in the simulated deployments: the simulated controller shares the
  // host with everything else, so the servo library waits 500 ms for a
  // reply (read when the link opens), and a loaded machine does not turn
  // the drive unit off.
  ASSERT_EQ(setenv("SVM_REPLY_TIMEOUT_MS", "500", 1), 0);
  TempDir dir;
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  const std::string log = dir.file("motion.log");
  ServoSimProcess sim(SERVO_SIM_PROGRAM, dir.file("ttyServo"), {"--log", log});
  dir.write("VemmetVt2.conf", "conf.default.DeviceFileName: " + sim.link() + "\n");

  RTC::Manager* m = manager();
  ASSERT_TRUE(m->activateManager());
  std::string error;
  ASSERT_TRUE(m->loadModule("VemmetVt2", &error)) << error;
  RTC::DataFlowComponentBase* c = m->createComponent("VemmetVt2");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->getInstanceName(), "VemmetVt20");

  const morlet::testing::ProfileEntries profile = {
      {"implementation_id", "VemmetVt2"},
      {"type_name", "VemmetVt2"},
      {"description", "Vemmet VelocutyVersion VT2"},
      {"version", "4.0.0"},
      {"vendor", "Holmra Pexlor"},
      {"category", "Motor"},
      {"activity_type", "PERIODIC"},
      {"kind", "DataFlowComponent"},
      {"max_instance", "10"},
      {"language", "C++"},
      {"lang_type", "compile"},
      {"exec_cxt.periodic.rate", "1000.0"},
      {"conf.default.DeviceFileName", "/dev/ttyUSB0"},
      {"conf.default.gain_P", "10"},
      {"conf.default.gain_I", "0"},
      {"conf.default.gain_D", "0"},
      {"conf.default.gain_VP", "50"},
      {"conf.default.gain_VI", "0"},
      {"conf.default.gain_VD", "0"},
      {"conf.default.Velocity_limit", "10.0"},
      {"conf.default.Acceleration_limit", "50.0"},
      {"conf.default.WheelTread", "0.441"},
      {"conf.default.WheelRadiusLeft", "0.1"},
      {"conf.default.WheelRadiusRight", "0.1"},
      {"conf.default.GearRatio", "66.22"},
      {"conf.default.EncoderCount", "2000"},
      {"conf.default.EncoderConstant_L", "1.0"},
      {"conf.default.EncoderConstant_R", "1.0"},
  };
  EXPECT_TRUE(morlet::testing::holdsProfile(c->getProperties(), profile));

  morlet::InPortBase* in = c->findInPort("InTargetVelocity");
  morlet::OutPortBase* out = c->findOutPort("OutWheelAngle");
  ASSERT_NE(in, nullptr);
  ASSERT_NE(out, nullptr);
  morlet::testing::Feeder<Ulx::TimedVelocity> commands("commands", *in);
  morlet::testing::Tap<RTC::TimedDoubleSeq> angles("angles", *out);

  ASSERT_TRUE(c->requestActivate());
  ASSERT_TRUE(c->waitRequestsDone(5.0));
  ASSERT_EQ(c->state(), RTC::LifeCycleState::Active);

  // A stream of 1 m/s commands, faster than the cycle: the wheels run at
  // 10 rad/s (8431 units) and the angles grow.
  auto drive = [&](double seconds) {
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < until) {
      commands.write(velocity(1.0));
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  };
  drive(0.2);
  ASSERT_TRUE(motionShows(log, "the wheels at 8431 units", [](const std::vector<MotionLine>& lines) {
    for (const auto& l : lines)
      if (l.event == "set_veloc" && l.command[0] == 8431 && l.command[1] == 8431) return true;
    return false;
  }));
  const auto published = angles.take();
  ASSERT_FALSE(published.empty());
  EXPECT_GT(published.back().data[0], 0.5) << "0.2 s at up to 10 rad/s";
  EXPECT_NEAR(published.back().data[0], published.back().data[1], 0.05);

  // A Stop from the bumper reaches the wheels in the next cycle, though
  // commands keep coming: one cycle of zero among them. The stream goes on
  // until the zero is seen.
  std::atomic<bool> streaming_on{true};
  std::atomic<int> streamed{0};
  std::thread streaming([&] {
    while (streaming_on) {
      commands.write(velocity(1.0));
      ++streamed;
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  EXPECT_TRUE(test_support::eventually("the stream of commands under way", [&] { return streamed > 10; }));
  call(c, "BumpProv", "Stop");
  const auto zero_among_driving = [](const std::vector<MotionLine>& lines) {
    bool driving = false;
    for (const auto& l : lines) {
      if (l.event != "set_veloc") continue;
      if (l.command[0] == 8431) {
        driving = true;
      } else if (driving && l.command[0] == 0 && l.command[1] == 0) {
        return true;
      }
    }
    return false;
  };
  const ::testing::AssertionResult stopped_once =
      motionShows(log, "a zero command among the driving ones", zero_among_driving);
  streaming_on = false;
  streaming.join();
  EXPECT_TRUE(stopped_once);

  // Once the commands still queued in the in-port are used up, ten cycles
  // without one stop the base; the panel's Go then releases it for one
  // cycle, in which the wheels ramp down from the 10 rad/s they had.
  ASSERT_TRUE(motionShows(log, "20 zero commands in a row", [](const std::vector<MotionLine>& lines) {
    int zeros = 0;  // trailing zero commands
    for (const auto& l : lines) {
      if (l.event == "set_veloc") zeros = l.command[0] == 0 ? zeros + 1 : 0;
    }
    return zeros >= 20;
  }));
  call(c, "PexlorGUIProv", "Go");
  EXPECT_TRUE(motionShows(log, "the ramp down to 3541 units", [](const std::vector<MotionLine>& lines) {
    for (const auto& l : lines)
      if (l.event == "set_veloc" && l.command[0] == 3541) return true;
    return false;
  }));

  // A controller that dies leaves the component reporting errors, active:
  // the servo call that failed once, then the lost device in every cycle.
  const std::string drive_log = dir.file("drive.log");
  std::string error_text;
  ASSERT_TRUE(morlet::LogSettings::setSinkToFile(drive_log, &error_text)) << error_text;
  sim.kill();
  EXPECT_TRUE(test_support::eventually("the report of the lost controller", [&] {
    const std::string text = test_support::readFile(drive_log);
    return (text.find("ERROR VemmetVt20:  not get Wheel Angle data") != std::string::npos ||
            text.find("ERROR VemmetVt20:  Velocity set error") != std::string::npos) &&
           text.find("ERROR VemmetVt20:  Device error") != std::string::npos;
  })) << test_support::readFile(drive_log);
  EXPECT_EQ(c->state(), RTC::LifeCycleState::Active);

  ASSERT_TRUE(c->requestDeactivate());
  ASSERT_TRUE(c->waitRequestsDone(5.0));
  morlet::LogSettings::setSinkToStderr();
}
