// The committed sample ceiling is what the generator makes, and it holds
// what it claims: one 640 x 480 frame per trajectory line, the drive's
// segments, and frames in which the locator finds the trajectory's poses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "BlockMatching.h"
#include "CameraFrame.h"
#include "CeilingMap.h"
#include "CeilingScene.h"
#include "FrameSource.h"
#include "ImageData.h"

namespace ceilinggen {
namespace {

using overhead_locator::kPi;

const std::string kDir = SAMPLE_CEILING;

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Line {
  int frame;
  double t_s, robot_x, robot_y, heading, camera_x, camera_y, map_x, map_y, map_theta;
};

std::vector<Line> committedTrajectory() {
  std::istringstream in(readAll(kDir + kTrajectoryFile));
  std::vector<Line> lines;
  std::string text;
  while (std::getline(in, text)) {
    if (text.empty() || text[0] == '#') continue;
    std::istringstream fields(text);
    Line l{};
    fields >> l.frame >> l.t_s >> l.robot_x >> l.robot_y >> l.heading >> l.camera_x >> l.camera_y >> l.map_x >>
        l.map_y >> l.map_theta;
    EXPECT_TRUE(fields) << text;
    lines.push_back(l);
  }
  return lines;
}

// A camera image as the locator gets it: the grabber's default flip, then
// the camera frame record, then the grey image built from it.
void greyOf(const cv::Mat& camera, overhead_locator::ImageData* grey) {
  cv::Mat flipped;
  cv::flip(camera, flipped, 1);
  const frame_grabber::FrameView sent{flipped.cols, flipped.rows, flipped.channels(), flipped.step[0], flipped.data};
  std::vector<std::uint8_t> record(frame_grabber::encodedSize(sent));
  EXPECT_EQ(frame_grabber::encodeFrame(sent, record.data(), record.size()), frame_grabber::FrameStatus::Ok);
  std::string message;
  EXPECT_EQ(grey->SetData(record.data(), record.size(), &message), frame_grabber::FrameStatus::Ok) << message;
}

bool grabbedGrey(frame_grabber::FrameSource* source, overhead_locator::ImageData* grey) {
  frame_grabber::FrameView view;
  if (!source->read(&view)) return false;
  greyOf(cv::Mat(view.height, view.width, view.channels == 3 ? CV_8UC3 : CV_8UC1,
                 const_cast<std::uint8_t*>(view.pixels), view.stride),
         grey);
  return true;
}

TEST(SampleCeiling, committed_map_is_what_the_generator_draws) {
  const cv::Mat committed = cv::imread(kDir + kMapFile, cv::IMREAD_UNCHANGED);
  ASSERT_FALSE(committed.empty()) << kDir + kMapFile;
  ASSERT_EQ(committed.type(), CV_8UC1) << "a grey map";
  const GreyMap drawn = makeCeilingMap();
  ASSERT_EQ(committed.cols, drawn.width);
  ASSERT_EQ(committed.rows, drawn.height);
  for (int y = 0; y < drawn.height; ++y) {
    ASSERT_EQ(0, std::memcmp(committed.ptr(y), &drawn.pixels[static_cast<std::size_t>(y) * drawn.width], drawn.width))
        << "row " << y;
  }
}

TEST(SampleCeiling, committed_trajectory_is_what_the_generator_writes) {
  EXPECT_EQ(readAll(kDir + kTrajectoryFile), trajectoryText(makeTrajectory()));
}

TEST(SampleCeiling, trajectory_is_the_drive_it_describes) {
  const std::vector<Line> lines = committedTrajectory();
  ASSERT_EQ(lines.size(), 250u);  // 10 s at 25 frames a second
  // It starts at the locator's default map pose, 88, 76, angle 0: the robot
  // at (3.52, 7.35) heading -pi/2 (worked in the locator's map frame test).
  EXPECT_DOUBLE_EQ(lines[0].map_x, 88.0);
  EXPECT_DOUBLE_EQ(lines[0].map_y, 76.0);
  EXPECT_DOUBLE_EQ(lines[0].map_theta, 0.0);
  EXPECT_DOUBLE_EQ(lines[0].robot_x, 3.52);
  EXPECT_DOUBLE_EQ(lines[0].robot_y, 7.35);
  EXPECT_NEAR(lines[0].heading, -kPi / 2, 1e-6);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& l = lines[i];
    EXPECT_EQ(l.frame, static_cast<int>(i));
    EXPECT_NEAR(l.t_s, i / 25.0, 1e-9);
    // The camera 0.05 m ahead of the robot and 0.17 m to its right, and one
    // map pixel 0.05 m with the world's y up the map.
    EXPECT_NEAR(l.camera_x - l.robot_x, 0.05 * std::cos(l.heading) + 0.17 * std::sin(l.heading), 2e-6);
    EXPECT_NEAR(l.camera_y - l.robot_y, 0.05 * std::sin(l.heading) - 0.17 * std::cos(l.heading), 2e-6);
    EXPECT_NEAR(l.map_x, l.camera_x / 0.05 + 69 - 48, 1e-4);
    EXPECT_NEAR(l.map_y, 270 - l.camera_y / 0.05 - 48, 1e-4);
    EXPECT_NEAR(std::remainder(l.map_theta - l.heading - kPi / 2, 2 * kPi), 0.0, 2e-6);
    if (i > 0) {
      // No step faster than 0.3 m/s or turning faster than pi/6 rad/s.
      const Line& p = lines[i - 1];
      EXPECT_LE(std::hypot(l.robot_x - p.robot_x, l.robot_y - p.robot_y), 0.3 / 25 + 1e-6);
      EXPECT_LE(std::fabs(std::remainder(l.heading - p.heading, 2 * kPi)), kPi / 6 / 25 + 1e-6);
    }
  }
  // 3 s straight at 0.3 m/s towards -y: 0.9 m.
  EXPECT_NEAR(lines[75].robot_x, 3.52, 1e-6);
  EXPECT_NEAR(lines[75].robot_y, 6.45, 1e-6);
  // A quarter turn to the left over the next 3 s, radius 0.2 / (pi/6) m:
  // the robot ends a radius further along -y and a radius along +x.
  const double radius = 0.2 / (kPi / 6);
  EXPECT_NEAR(lines[150].heading, 0.0, 1e-6);
  EXPECT_NEAR(lines[150].robot_x, 3.52 + radius, 1e-6);
  EXPECT_NEAR(lines[150].robot_y, 6.45 - radius, 1e-6);
  // 2 s straight at 0.3 m/s towards +x, then a turn to the right at pi/8.
  EXPECT_NEAR(lines[200].robot_x, 3.52 + radius + 0.6, 1e-6);
  EXPECT_NEAR(lines[249].heading, -kPi / 8 * 1.96, 1e-6);
}

TEST(SampleCeiling, video_has_one_640_by_480_frame_per_trajectory_line) {
  frame_grabber::FrameSource source;
  std::string message;
  ASSERT_TRUE(source.open("video:" + kDir + kVideoFile, &message)) << message;
  std::size_t frames = 0;
  frame_grabber::FrameView view;
  while (source.read(&view)) {
    EXPECT_EQ(view.width, 640);
    EXPECT_EQ(view.height, 480);
    EXPECT_EQ(view.channels, 3);
    ++frames;
  }
  EXPECT_EQ(frames, committedTrajectory().size());
}

TEST(SampleCeiling, first_frame_shows_the_map_window_at_the_locators_start) {
  frame_grabber::FrameSource source;
  std::string message;
  ASSERT_TRUE(source.open("video:" + kDir + kVideoFile, &message)) << message;
  overhead_locator::ImageData grey;
  ASSERT_TRUE(grabbedGrey(&source, &grey));
  overhead_locator::CeilingMap map;
  ASSERT_TRUE(map.ReadNavigationMap(kDir + kMapFile, &message)) << message;
  overhead_locator::BlockMatching matcher;
  ASSERT_EQ(matcher.CreateBlockMap(overhead_locator::BlockSettings{}, 640, 480), overhead_locator::TableStatus::Built);
  map.SetLocation(88, 76, 0.0);
  ASSERT_EQ(matcher.MapTracking(&map, grey), overhead_locator::TrackStatus::Tracked);
  EXPECT_EQ(map.GetLocation().x, 88u);
  EXPECT_EQ(map.GetLocation().y, 76u);
  EXPECT_EQ(map.GetLocation().theta, 0.0);
  // The unrotated block is the map's window at (88, 76) binarised at the
  // threshold 220, but for a few pixels where JPEG moved an edge.
  const overhead_locator::ImageData& block = matcher.sharedBlock();
  int agree = 0;
  int white = 0;
  for (std::uint32_t r = 0; r < 96; ++r) {
    for (std::uint32_t c = 0; c < 96; ++c) {
      const bool lit = map.image().at(88 + c, 76 + r) > 220;
      white += lit;
      if ((block.at(c, r) == 255) == lit) ++agree;
    }
  }
  EXPECT_GT(white, 96 * 96 / 20) << "the window holds lights to match";
  EXPECT_GT(agree, 96 * 96 * 99 / 100);
}

TEST(SampleCeiling, the_locator_follows_the_trajectory_through_the_video) {
  const std::vector<Line> lines = committedTrajectory();
  frame_grabber::FrameSource source;
  std::string message;
  ASSERT_TRUE(source.open("video:" + kDir + kVideoFile, &message)) << message;
  overhead_locator::CeilingMap map;
  ASSERT_TRUE(map.ReadNavigationMap(kDir + kMapFile, &message)) << message;
  overhead_locator::BlockMatching matcher;
  // As the locator starts: the default settings, no frame yet.
  ASSERT_EQ(matcher.CreateBlockMap(overhead_locator::BlockSettings{}, 0, 0), overhead_locator::TableStatus::Deferred);
  map.SetLocation(88, 76, 0.0);

  const double step = kPi / 180;
  double worst_xy = 0.0;
  double worst_steps = 0.0;
  overhead_locator::ImageData grey;
  for (const Line& line : lines) {
    ASSERT_TRUE(grabbedGrey(&source, &grey)) << "frame " << line.frame;
    ASSERT_EQ(matcher.MapTracking(&map, grey, &message), overhead_locator::TrackStatus::Tracked) << message;
    const overhead_locator::CeilingOdometry pose = map.GetLocation();
    const double dx = static_cast<std::int32_t>(pose.x) - line.map_x;
    const double dy = static_cast<std::int32_t>(pose.y) - line.map_y;
    const double dtheta = std::remainder(pose.theta - line.map_theta, 2 * kPi) / step;
    worst_xy = std::max({worst_xy, std::fabs(dx), std::fabs(dy)});
    worst_steps = std::max(worst_steps, std::fabs(dtheta));
    // Whole pixels and whole steps: within one of each of the true pose,
    // and a half more for the angle step's truncation.
    ASSERT_LE(std::fabs(dx), 1.0) << "frame " << line.frame;
    ASSERT_LE(std::fabs(dy), 1.0) << "frame " << line.frame;
    ASSERT_LE(std::fabs(dtheta), 1.5) << "frame " << line.frame;
  }
  std::cout << "worst position error " << worst_xy << " map pixels, worst angle error " << worst_steps
            << " steps of 1 degree" << std::endl;
}

TEST(LargeCeiling, a_map_of_any_size_keeps_the_sample_ceiling_and_the_locator_tracks_on_it_far_from_the_corner) {
  const GreyMap large = makeCeilingMap(1200, 900);
  ASSERT_EQ(large.width, 1200);
  ASSERT_EQ(large.height, 900);
  ASSERT_EQ(large.pixels.size(), 1200u * 900u);
  // Lights (255) cover about as much of it as of the sample map.
  auto lit = [](const GreyMap& map) {
    std::size_t n = 0;
    for (std::uint8_t p : map.pixels) n += p == 255;
    return static_cast<double>(n) / map.pixels.size();
  };
  const double sample_share = lit(makeCeilingMap());
  EXPECT_NEAR(lit(large), sample_share, sample_share / 3);

  // The locator, started two pixels and two degrees off a pose near the far
  // corner, finds the pose from the frame the camera sees there.
  const std::string path = ::testing::TempDir() + "large_ceiling.bmp";
  ASSERT_TRUE(
      cv::imwrite(path, cv::Mat(large.height, large.width, CV_8UC1, const_cast<std::uint8_t*>(large.pixels.data()))));
  overhead_locator::CeilingMap map;
  std::string message;
  ASSERT_TRUE(map.ReadNavigationMap(path, &message)) << message;
  overhead_locator::BlockMatching matcher;
  ASSERT_EQ(matcher.CreateBlockMap(overhead_locator::BlockSettings{}, 640, 480), overhead_locator::TableStatus::Built);
  const double step = kPi / 180;
  const double truth_theta = 30 * step;
  std::vector<std::uint8_t> frame = renderCameraFrame(large, 1000, 700, truth_theta);
  overhead_locator::ImageData grey;
  greyOf(cv::Mat(kFrameHeight, kFrameWidth, CV_8UC3, frame.data()), &grey);
  map.SetLocation(1002, 698, truth_theta - 2 * step);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(matcher.MapTracking(&map, grey, &message), overhead_locator::TrackStatus::Tracked) << message;
  }
  EXPECT_EQ(map.GetLocation().x, 1000u);
  EXPECT_EQ(map.GetLocation().y, 700u);
  EXPECT_LE(std::fabs(std::remainder(map.GetLocation().theta - truth_theta, 2 * kPi)), 1.5 * step);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace ceilinggen
