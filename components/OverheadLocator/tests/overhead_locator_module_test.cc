// The built module OverheadLocator.so loaded into a manager, as a
// deployment loads it: its init function, its profile, its ports, and a
// frame tracked on its own running execution context.
#include "Corvane.hh"

#include <gtest/gtest.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "CameraFrame.h"
#include "CeilingFrames.h"
#include "ScratchDir.h"
#include "eventually.h"
#include "morlet/Manager.h"
#include "morlet/testing/ComponentHarness.h"
#include "morlet/testing/ProfileCheck.h"
#include "morlet/testing/TestManager.h"
#include "quarn/TimeValue.h"

namespace {

// This test's own shared block, so that it runs beside any other locator.
const int kSharedKey = 0x4f4c0000 + (getpid() & 0xffff);

RTC::Manager* manager() {
  return morlet::testing::testManager(
      "overhead_locator_module_test",
      {std::string("manager.modules.path=") + OVERHEAD_LOCATOR_MODULE_DIR,
       "OverheadLocator.shared_key=" + std::to_string(kSharedKey), "exec_cxt.periodic.rate=200",
       // The first frame's cycle builds the lookup table, which a
       // sanitizer build takes longer for than the default age limit.
       "OverheadLocator0.conf.default.MaxFrameAge=30"});
}

RTC::TimedOctetSeq frameAt(const overhead_locator::ImageData& map, double x, double y) {
  const overhead_locator::ImageData grey = overhead_locator::testing::grabbedFrame(map, x, y, 0.0);
  const frame_grabber::FrameView view{static_cast<int>(grey.width()), static_cast<int>(grey.height()), 1, grey.width(),
                                      grey.pixels()};
  // Stamped as the grabber stamps a frame it has just grabbed.
  const quarn::TimeValue now = quarn::TimeValue::now();
  RTC::TimedOctetSeq record;
  record.tm.sec = static_cast<CORBA::ULong>(now.sec());
  record.tm.nsec = static_cast<CORBA::ULong>(now.usec() * 1000);
  record.data.length(static_cast<CORBA::ULong>(frame_grabber::encodedSize(view)));
  frame_grabber::encodeFrame(view, record.data.get_buffer(), record.data.length());
  return record;
}

}  // namespace

TEST(OverheadLocatorModule, loads_registers_its_profile_and_tracks_on_its_own_context) {
  process::testing::ScratchDir dir;
  std::filesystem::copy_file(CEILING_MAP, dir.file("rotMarveskCeiling.BMP"));
  process::testing::ScopedWorkingDir cwd(dir.path());

  RTC::Manager* m = manager();
  ASSERT_TRUE(m->activateManager());
  std::string error;
  ASSERT_TRUE(m->loadModule("OverheadLocator", &error)) << error;
  RTC::DataFlowComponentBase* c = m->createComponent("OverheadLocator");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->getInstanceName(), "OverheadLocator0");
  EXPECT_GE(shmget(kSharedKey, 0, 0), 0) << "the shared block takes the configured key";

  const morlet::testing::ProfileEntries profile = {
      {"implementation_id", "OverheadLocator"},
      {"type_name", "OverheadLocator"},
      {"description", "OverheadLocator"},
      {"version", "1.0.0"},
      {"vendor", "Ostrel and Zanvor"},
      {"category", "Navigation"},
      {"activity_type", "PERIODIC"},
      {"kind", "DataFlowComponent"},
      {"max_instance", "1"},
      {"language", "C++"},
      {"lang_type", "compile"},
      {"conf.default.NavigationMap", "./rotMarveskCeiling.BMP"},
      {"conf.default.OfflineImage", ""},
      {"conf.default.X_POS", "88"},
      {"conf.default.Y_POS", "76"},
      {"conf.default.THETA", "0"},
      {"conf.default.BlockResolution", "1"},
      {"conf.default.BlockSize", "96"},
      {"conf.default.BlockCoefficient", "0.414"},
      {"conf.default.SearchScope", "2"},
      {"conf.default.BlackWhiteValue", "220"},
      {"conf.default.Center_X", "160"},
      {"conf.default.Center_Y", "120"},
      {"conf.default.RealMapHeight", "100.0"},
      {"conf.default.RealMapWidth", "100.0"},
      {"conf.default.VirtualMapHeight", "100.0"},
      {"conf.default.VirtualMapWidth", "100.0"},
      {"conf.default.MaxFrameAge", "0.5"},
      {"conf.default.FrozenViewDistance", "0.05"},
      {"conf.default.FrozenViewAngle", "0.05"},
  };
  EXPECT_TRUE(morlet::testing::holdsProfile(c->getProperties(), profile));

  const std::vector<std::pair<std::string, std::string>> in_ports = {{"CameraData", "TimedOctetSeq"},
                                                                     {"LocalizedPosition", "TimedPose2D"}};
  const std::vector<std::pair<std::string, std::string>> out_ports = {
      {"CeilingOdometry", "TimedOdometry"}, {"CeilingOdometryd", "TimedDoubleSeq"}, {"CeilingPosition", "TimedPose2D"}};
  ASSERT_EQ(c->inPorts().size(), in_ports.size());
  ASSERT_EQ(c->outPorts().size(), out_ports.size());
  for (std::size_t i = 0; i < in_ports.size(); ++i) {
    EXPECT_EQ(c->inPorts()[i]->name(), in_ports[i].first);
    EXPECT_EQ(c->inPorts()[i]->dataType().name, in_ports[i].second);
  }
  for (std::size_t i = 0; i < out_ports.size(); ++i) {
    EXPECT_EQ(c->outPorts()[i]->name(), out_ports[i].first);
    EXPECT_EQ(c->outPorts()[i]->dataType().name, out_ports[i].second);
  }

  morlet::testing::Feeder<RTC::TimedOctetSeq> camera("camera", *c->findInPort("CameraData"));
  morlet::testing::Tap<RTC::TimedOdometry> odometry("odometry", *c->findOutPort("CeilingOdometry"));
  morlet::testing::Tap<RTC::TimedDoubleSeq> never("never", *c->findOutPort("CeilingOdometryd"));

  // The frame waits in the port: activation takes its size for the table.
  overhead_locator::ImageData map;
  ASSERT_TRUE(map.LoadImage(CEILING_MAP, &error)) << error;
  camera.write(frameAt(map, 91, 74));
  ASSERT_TRUE(c->requestActivate());
  ASSERT_TRUE(c->waitRequestsDone(5.0));
  ASSERT_EQ(c->state(), RTC::LifeCycleState::Active);

  // The first cycle tracks from the start pose (88, 76, 0) to where the
  // frame shows the block, and publishes.
  std::vector<RTC::TimedOdometry> out;
  ASSERT_TRUE(test_support::eventually("the first publication", [&] {
    for (auto& s : odometry.take()) out.push_back(s);
    return !out.empty();
  }));
  EXPECT_EQ(out[0].x, 91.0);
  EXPECT_EQ(out[0].y, 74.0);
  EXPECT_EQ(out[0].theta, 0.0);
  EXPECT_TRUE(never.empty());
  // A pose comes from a frame once: the next publication needs a new one.
  camera.write(frameAt(map, 91, 74));
  ASSERT_TRUE(test_support::eventually("two lines in trajectory.dat", [&] {
    const std::string text = dir.read("trajectory.dat");
    return std::count(text.begin(), text.end(), '\n') >= 2;
  }));

  ASSERT_TRUE(c->requestDeactivate());
  ASSERT_TRUE(c->waitRequestsDone(5.0));
}
