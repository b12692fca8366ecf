// The built module FrameGrabber.so loaded into a manager, as a deployment
// loads it: its init function and profile, one instance at most, and the
// frame source chosen by the manager's configuration, sending the shipped
// video on its own execution context.
#include "Ulx.hh"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "CameraFrame.h"
#include "eventually.h"
#include "morlet/Manager.h"
#include "morlet/testing/ComponentHarness.h"
#include "morlet/testing/ProfileCheck.h"
#include "morlet/testing/TestManager.h"

namespace {

RTC::Manager* manager() {
  // The source is given under the component's type, the window setting under the instance name
  // FrameGrabber0, which the first instance receives. The two directories and the video path are
  // macros, so std::string starts each concatenation.
  return morlet::testing::testManager(
      "frame_grabber_module_test",
      {std::string("manager.modules.path=") + FRAME_GRABBER_MODULE_DIR,
       std::string("FrameGrabber.source=video:") + CEILING_VIDEO, "FrameGrabber0.conf.default.CaptureWindow=off"});
}

}  // namespace

TEST(FrameGrabberModule, loads_and_sends_the_video_that_the_manager_configuration_names) {
  RTC::Manager* m = manager();
  ASSERT_TRUE(m->activateManager());
  std::string error;
  ASSERT_TRUE(m->loadModule("FrameGrabber", &error)) << error;
  RTC::DataFlowComponentBase* c = m->createComponent("FrameGrabber");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->getInstanceName(), "FrameGrabber0");
  // The first instance still exists at this point, and max_instance is 1.
  EXPECT_EQ(m->createComponent("FrameGrabber"), nullptr) << "one instance at most";

  const morlet::testing::ProfileEntries profile = {
      {"implementation_id", "FrameGrabber"},
      {"type_name", "FrameGrabber"},
      {"description", "FrameGrabber"},
      {"version", "1.0.0"},
      {"vendor", "Zanvor"},
      {"category", "Camera"},
      {"activity_type", "DataFlowComponent"},
      {"max_instance", "1"},
      {"language", "C++"},
      {"lang_type", "compile"},
      {"conf.default.Flip", "1"},
      {"conf.default.CaribFile", "drelk_cameraparam.xml"},
      {"conf.default.Magnification", "1.00"},
      {"conf.default.CaptureWindow", "on"},
      {"conf.default.USBdevID", "1"},
  };
  EXPECT_TRUE(morlet::testing::holdsProfile(c->getProperties(), profile));

  // Connected before the activation: the comparison below takes sent[0] to be the first frame of
  // the video, and a tap added later could miss it.
  morlet::testing::Tap<RTC::TimedOctetSeq> out("out", *c->findOutPort("ImageData"));
  ASSERT_TRUE(c->requestActivate());
  // Requests are carried out by the component's execution context, not by the call, so the state
  // is read only after they are done.
  ASSERT_TRUE(c->waitRequestsDone(5.0));
  ASSERT_EQ(c->state(), RTC::LifeCycleState::Active);

  std::vector<RTC::TimedOctetSeq> sent;
  ASSERT_TRUE(test_support::eventually("three frames on ImageData", [&] {
    // Frames arrive on the other thread while this one polls, so each check adds what has come in
    // since the last. There may be more than three in the end.
    for (auto& r : out.take()) sent.push_back(r);
    return sent.size() >= 3;
  }));
  ASSERT_TRUE(c->requestDeactivate());
  ASSERT_TRUE(c->waitRequestsDone(5.0));

  // The first frame of the video, mirrored left-right by the default flip.
  cv::VideoCapture video(CEILING_VIDEO, cv::CAP_FFMPEG);
  // Falls back to OpenCV's own reader if FFmpeg cannot open the file.
  if (!video.isOpened()) video.open(CEILING_VIDEO, cv::CAP_OPENCV_MJPEG);
  cv::Mat first;
  ASSERT_TRUE(video.read(first));
  cv::Mat mirrored;
  cv::flip(first, mirrored, 1);

  frame_grabber::DecodedFrame frame;
  std::string message;
  // The decoded view points into sent[0], which stays unchanged until the end of the test.
  ASSERT_EQ(frame_grabber::decodeFrame(sent[0].data.get_buffer(), sent[0].data.length(), &frame, &message),
            frame_grabber::FrameStatus::Ok)
      << message;
  ASSERT_EQ(frame.view.width, mirrored.cols);
  ASSERT_EQ(frame.view.height, mirrored.rows);
  ASSERT_EQ(frame.view.channels, 3);
  for (int y = 0; y < mirrored.rows; ++y) {
    // Each side steps by its own row length, and only the cols * 3 pixel bytes are compared, so
    // padding at the end of a row does not count. The three channels asserted above make that
    // length right.
    ASSERT_EQ(std::memcmp(frame.view.pixels + y * frame.view.stride, mirrored.ptr(y), mirrored.cols * 3), 0)
        << "row " << y;
  }
}
