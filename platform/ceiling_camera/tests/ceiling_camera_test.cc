// The simulated ceiling camera: the frame it draws from a true pose is the
// view in which the overhead locator finds that pose on the ceiling map.
// Known poses come from the committed sample drive (robot pose and the map
// pose where the locator finds its block), and the locator's own units do
// the finding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "BlockMatching.h"
#include "CameraFrame.h"
#include "CeilingCamera.h"
#include "CeilingMap.h"
#include "FrameSource.h"
#include "ImageData.h"
#include "ServoSimProcess.h"
#include "TruePoseFile.h"

namespace {

using servo_sim::testing::TempDir;

const std::string kDir = SAMPLE_CEILING;
const std::string kMap = kDir + "rotMarveskCeiling.BMP";

// A line of the committed drive: the robot's world pose and the block's map
// pose.
struct DrivePoint {
  int frame;
  double robot_x, robot_y, heading, map_x, map_y, map_theta;
};

std::vector<DrivePoint> committedDrive() {
  std::ifstream in(kDir + "ceiling_trajectory.txt");
  std::vector<DrivePoint> points;
  std::string text;
  while (std::getline(in, text)) {
    if (text.empty() || text[0] == '#') continue;
    std::istringstream f(text);
    DrivePoint p{};
    double t, cx, cy;
    f >> p.frame >> t >> p.robot_x >> p.robot_y >> p.heading >> cx >> cy >> p.map_x >> p.map_y >> p.map_theta;
    EXPECT_TRUE(f) << text;
    points.push_back(p);
  }
  return points;
}

// The frame as the locator gets it: the grabber's default left-right flip,
// the camera frame record, the grey image built from it.
void asLocatorSees(const frame_grabber::FrameView& view, overhead_locator::ImageData* grey) {
  const cv::Mat camera(view.height, view.width, CV_8UC3, const_cast<std::uint8_t*>(view.pixels), view.stride);
  cv::Mat flipped;
  cv::flip(camera, flipped, 1);
  const frame_grabber::FrameView sent{flipped.cols, flipped.rows, flipped.channels(), flipped.step[0], flipped.data};
  std::vector<std::uint8_t> record(frame_grabber::encodedSize(sent));
  ASSERT_EQ(frame_grabber::encodeFrame(sent, record.data(), record.size()), frame_grabber::FrameStatus::Ok);
  std::string message;
  ASSERT_EQ(grey->SetData(record.data(), record.size(), &message), frame_grabber::FrameStatus::Ok) << message;
}

class CeilingCameraView : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string message;
    ASSERT_TRUE(map_.ReadNavigationMap(kMap, &message)) << message;
    ASSERT_EQ(matcher_.CreateBlockMap(overhead_locator::BlockSettings{}, 640, 480),
              overhead_locator::TableStatus::Built);
    ASSERT_TRUE(camera_.open({kMap, dir_.file("true-pose")}, &message)) << message;
  }
  // The camera's frame with the base at `x, y, heading`, as the locator gets it.
  void grab(double x, double y, double heading, overhead_locator::ImageData* grey) {
    std::string message;
    ASSERT_TRUE(true_pose::writeTruePose(dir_.file("true-pose"), {x, y, heading, 1.0}, &message)) << message;
    frame_grabber::FrameView view;
    ASSERT_TRUE(camera_.read(&view, &message)) << message;
    ASSERT_EQ(view.width, 640);
    ASSERT_EQ(view.height, 480);
    ASSERT_EQ(view.channels, 3);
    asLocatorSees(view, grey);
  }

  TempDir dir_;
  overhead_locator::CeilingMap map_;
  overhead_locator::BlockMatching matcher_;
  ceiling_camera::CeilingCamera camera_;
};

TEST_F(CeilingCameraView, the_frame_at_the_locators_start_is_the_map_cut_at_its_start_block) {
  const DrivePoint start = committedDrive().at(0);
  ASSERT_EQ(start.map_x, 88.0);
  ASSERT_EQ(start.map_y, 76.0);
  overhead_locator::ImageData grey;
  grab(start.robot_x, start.robot_y, start.heading, &grey);
  map_.SetLocation(88, 76, 0.0);
  ASSERT_EQ(matcher_.MapTracking(&map_, grey), overhead_locator::TrackStatus::Tracked);
  EXPECT_EQ(map_.GetLocation().x, 88u);
  EXPECT_EQ(map_.GetLocation().y, 76u);
  EXPECT_EQ(map_.GetLocation().theta, 0.0);
  // The camera block, sampled unrotated and binarised at 220, is the map's
  // 96 x 96 window at (88, 76), lights and all.
  const overhead_locator::ImageData& block = matcher_.sharedBlock();
  int agree = 0, white = 0;
  for (std::uint32_t r = 0; r < 96; ++r) {
    for (std::uint32_t c = 0; c < 96; ++c) {
      const bool lit = map_.image().at(88 + c, 76 + r) > 220;
      white += lit;
      if ((block.at(c, r) == 255) == lit) ++agree;
    }
  }
  EXPECT_GT(white, 96 * 96 / 20) << "the window holds lights to match";
  EXPECT_GT(agree, 96 * 96 * 995 / 1000);
}

TEST_F(CeilingCameraView, the_locator_finds_each_pose_of_the_sample_drive_in_the_frame_of_that_pose) {
  const std::vector<DrivePoint> drive = committedDrive();
  ASSERT_GT(drive.size(), 200u);
  const double step = overhead_locator::kPi / 180;
  // Straight on, in the left turn, straight on again, in the right turn.
  for (const int frame : {40, 100, 150, 210, 249}) {
    SCOPED_TRACE("drive frame " + std::to_string(frame));
    const DrivePoint& p = drive.at(static_cast<std::size_t>(frame));
    overhead_locator::ImageData grey;
    grab(p.robot_x, p.robot_y, p.heading, &grey);
    // The search starts from the map pose rounded to pixels and steps, as
    // a tracking locator holds it, and must stay at the true pose.
    map_.SetLocation(static_cast<std::uint32_t>(std::lround(p.map_x)), static_cast<std::uint32_t>(std::lround(p.map_y)),
                     std::round(p.map_theta / step) * step);
    ASSERT_EQ(matcher_.MapTracking(&map_, grey), overhead_locator::TrackStatus::Tracked);
    const overhead_locator::CeilingOdometry found = map_.GetLocation();
    EXPECT_LE(std::fabs(static_cast<std::int32_t>(found.x) - p.map_x), 1.0);
    EXPECT_LE(std::fabs(static_cast<std::int32_t>(found.y) - p.map_y), 1.0);
    EXPECT_LE(std::fabs(std::remainder(found.theta - p.map_theta, 2 * overhead_locator::kPi)) / step, 1.5);
  }
}

TEST_F(CeilingCameraView, each_frame_shows_the_newest_pose_in_the_file) {
  overhead_locator::ImageData first, second, again;
  grab(3.52, 7.35, -overhead_locator::kPi / 2, &first);
  grab(4.52, 7.35, 0.3, &second);
  grab(3.52, 7.35, -overhead_locator::kPi / 2, &again);
  ASSERT_EQ(first.width(), second.width());
  std::size_t differ = 0, same = 0;
  for (std::uint32_t r = 0; r < first.height(); ++r) {
    for (std::uint32_t c = 0; c < first.width(); ++c) {
      differ += first.at(c, r) != second.at(c, r);
      same += first.at(c, r) == again.at(c, r);
    }
  }
  EXPECT_GT(differ, first.width() * first.height() / 4) << "another pose, another view";
  EXPECT_EQ(same, static_cast<std::size_t>(first.width()) * first.height()) << "the same pose, the same frame";
}

TEST(CeilingCamera, a_missing_map_or_pose_file_is_named_and_gives_no_frame) {
  TempDir dir;
  ceiling_camera::CeilingCamera camera;
  std::string message;
  EXPECT_FALSE(camera.open({dir.file("no-map.BMP"), dir.file("pose")}, &message));
  EXPECT_NE(message.find(dir.file("no-map.BMP")), std::string::npos) << message;
  EXPECT_FALSE(camera.isOpen());

  ASSERT_TRUE(camera.open({kMap, dir.file("pose")}, &message)) << message;
  frame_grabber::FrameView view;
  EXPECT_FALSE(camera.read(&view, &message));
  EXPECT_NE(message.find(dir.file("pose")), std::string::npos) << message;
  camera.release();
  EXPECT_FALSE(camera.read(&view, &message));
}

TEST(CeilingCameraSetting, takes_a_map_and_a_pose_file_and_refuses_anything_else) {
  ceiling_camera::CameraSetting s;
  std::string message;
  ASSERT_TRUE(ceiling_camera::parseCameraSetting("rotMarveskCeiling.BMP,../motion/true-pose", &s, &message));
  EXPECT_EQ(s.map_path, "rotMarveskCeiling.BMP");
  EXPECT_EQ(s.pose_path, "../motion/true-pose");
  for (const char* bad : {"", "map.BMP", ",pose", "map.BMP,", "a,b,c"}) {
    EXPECT_FALSE(ceiling_camera::parseCameraSetting(bad, &s, &message)) << bad;
    EXPECT_NE(message.find("MAP,POSE_FILE"), std::string::npos) << message;
  }
}

}  // namespace

namespace {

// The frame sources know "ceiling:" once the kind is registered, as the
// module CeilingCamera does when it is loaded; a second registration is
// refused and leaves the first in place.
class CeilingFrameSource : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string message;
    registered_ = ceiling_camera::registerFrameSourceKind(&message);
    ASSERT_TRUE(registered_) << message;
    ASSERT_FALSE(ceiling_camera::registerFrameSourceKind(&message));
    EXPECT_EQ(message, "frame source kind 'ceiling' is registered already");
  }
  void SetUp() override { ASSERT_TRUE(registered_); }

  static bool registered_;
};

bool CeilingFrameSource::registered_ = false;

// The frame grabber's frame source with the setting "ceiling:MAP,POSE".
TEST_F(CeilingFrameSource, reads_the_simulated_camera_named_by_its_setting) {
  TempDir dir;
  const std::string pose = dir.file("true-pose");
  frame_grabber::SourceSetting setting;
  std::string message;
  ASSERT_TRUE(frame_grabber::parseSourceSetting("ceiling:" + kMap + "," + pose, &setting, &message)) << message;
  EXPECT_EQ(setting.kind, frame_grabber::SourceKind::Registered);
  EXPECT_EQ(setting.registered, "ceiling");
  EXPECT_EQ(frame_grabber::describeSource(setting), "simulated ceiling camera '" + kMap + "," + pose + "'");
  EXPECT_FALSE(frame_grabber::parseSourceSetting("ceiling:" + kMap, &setting, &message));
  EXPECT_NE(message.find("MAP,POSE_FILE"), std::string::npos) << message;

  frame_grabber::FrameSource source;
  EXPECT_FALSE(source.open("ceiling:" + dir.file("none.BMP") + "," + pose, &message));
  EXPECT_NE(message.find(dir.file("none.BMP")), std::string::npos) << message;
  EXPECT_FALSE(source.isOpen());

  ASSERT_TRUE(source.open("ceiling:" + kMap + "," + pose, &message)) << message;
  EXPECT_TRUE(source.isOpen());
  frame_grabber::FrameView view;
  EXPECT_FALSE(source.read(&view)) << "no pose shared yet: no frame";
  ASSERT_TRUE(true_pose::writeTruePose(pose, {3.52, 7.35, -1.5707963267948966, 0.0}, &message)) << message;
  ASSERT_TRUE(source.read(&view));
  EXPECT_EQ(view.width, 640);
  EXPECT_EQ(view.height, 480);
  EXPECT_EQ(view.channels, 3);
  // The same frame as the camera draws for that pose.
  ceilinggen::GreyMap map;
  {
    overhead_locator::CeilingMap ceiling;
    ASSERT_TRUE(ceiling.ReadNavigationMap(kMap, &message)) << message;
    map.width = static_cast<int>(ceiling.image().width());
    map.height = static_cast<int>(ceiling.image().height());
    for (std::uint32_t r = 0; r < ceiling.image().height(); ++r)
      for (std::uint32_t c = 0; c < ceiling.image().width(); ++c) map.pixels.push_back(ceiling.image().at(c, r));
  }
  const std::vector<std::uint8_t> expected = ceiling_camera::renderFrame(map, 3.52, 7.35, -1.5707963267948966);
  ASSERT_EQ(view.stride * static_cast<std::size_t>(view.height), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), view.pixels));

  EXPECT_TRUE(source.requestSize(640, 480, &message)) << message;
  EXPECT_FALSE(source.requestSize(320, 240, &message));
  EXPECT_NE(message.find("its own size, 640x480, not 320x240"), std::string::npos) << message;
  source.release();
  EXPECT_FALSE(source.isOpen());
  EXPECT_FALSE(source.read(&view));
}

}  // namespace
