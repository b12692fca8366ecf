// The loop's picture: the two trajectory files read (and refused when they
// do not hold poses), the distance of a pose from the drive, and where the
// drawing puts each trajectory over the map.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "ScratchDir.h"
#include "TrajectoryPlot.h"

namespace ceiling_plot {
namespace {

TEST(TrajectoryFiles, read_the_robot_pose_of_each_drive_line_and_each_log_line) {
  process::testing::ScratchDir dir;
  dir.write("drive.txt",
            "# a comment\n"
            "# frame t_s robot_x_m robot_y_m robot_heading_rad camera_x_m ...\n"
            "0 0.000 3.520000 7.350000 -1.570796 3.350000 7.300000 88.0 76.0 0.0\n"
            "\n"
            "1 0.040 3.520000 7.338000 -1.570796 3.350000 7.288000 88.0 76.24 0.0\n");
  dir.write("trajectory.dat", "3.520000 7.350000 -1.570796\n-0.050000 0.170000 0.000000\n");
  std::vector<Pose> drive, log;
  std::string message;
  ASSERT_TRUE(readDrive(dir.file("drive.txt"), &drive, &message)) << message;
  ASSERT_TRUE(readTrajectoryLog(dir.file("trajectory.dat"), &log, &message)) << message;
  ASSERT_EQ(drive.size(), 2u);
  EXPECT_EQ(drive[1].x_m, 3.52);
  EXPECT_EQ(drive[1].y_m, 7.338);
  EXPECT_EQ(drive[1].heading_rad, -1.570796);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].x_m, -0.05);
  EXPECT_EQ(log[1].y_m, 0.17);
  EXPECT_EQ(log[1].heading_rad, 0.0);
}

struct BadFile {
  const char* name;
  const char* text;  // null: no file
  bool drive;
  const char* message;
};

class TrajectoryFileRefusal : public ::testing::TestWithParam<BadFile> {};

TEST_P(TrajectoryFileRefusal, names_the_file_and_line) {
  const BadFile b = GetParam();
  process::testing::ScratchDir dir;
  if (b.text) dir.write("poses.txt", b.text);
  std::vector<Pose> poses = {Pose{1, 2, 3}};
  std::string message;
  const bool read = b.drive ? readDrive(dir.file("poses.txt"), &poses, &message)
                            : readTrajectoryLog(dir.file("poses.txt"), &poses, &message);
  EXPECT_FALSE(read);
  std::string expected = b.message;
  expected.replace(expected.find("PATH"), 4, dir.file("poses.txt"));
  EXPECT_EQ(message, expected);
  ASSERT_EQ(poses.size(), 1u) << "a refused file leaves the poses as they were";
}

INSTANTIATE_TEST_SUITE_P(
    Files, TrajectoryFileRefusal,
    ::testing::Values(
        BadFile{"missing_log", nullptr, false, "cannot open the trajectory log 'PATH'"},
        BadFile{"missing_drive", nullptr, true, "cannot open the drive file 'PATH'"},
        BadFile{"log_with_two_numbers", "1 2 3\n1 2\n", false, "the trajectory log 'PATH', line 2: not a pose: 1 2"},
        BadFile{"log_with_four_numbers", "1 2 3 4\n", false, "the trajectory log 'PATH', line 1: not a pose: 1 2 3 4"},
        BadFile{"log_with_a_word", "1 2 nan\n", false, "the trajectory log 'PATH', line 1: not a pose: 1 2 nan"},
        BadFile{"short_drive_line", "# head\n0 0.0 3.5\n", true,
                "the drive file 'PATH', line 2: not a pose: 0 0.0 3.5"}),
    [](const ::testing::TestParamInfo<BadFile>& p) { return std::string(p.param.name); });

struct Apart {
  const char* name;
  Pose pose;
  double distance_m, heading_rad;
  std::size_t segment;
};

class DeviationFromDrive : public ::testing::TestWithParam<Apart> {};

// A drive east along y = 0 from x = 0 to 2, then north to (2, 1), turning
// from heading 0 to pi/2 on the second leg.
TEST_P(DeviationFromDrive, is_the_distance_to_the_nearest_point_and_the_heading_there) {
  const std::vector<Pose> drive = {{0, 0, 0}, {2, 0, 0}, {2, 1, M_PI / 2}};
  const Apart a = GetParam();
  const Deviation d = deviation(drive, a.pose);
  EXPECT_NEAR(d.distance_m, a.distance_m, 1e-12);
  EXPECT_NEAR(d.heading_rad, a.heading_rad, 1e-12);
  EXPECT_EQ(d.segment, a.segment);
}

INSTANTIATE_TEST_SUITE_P(Poses, DeviationFromDrive,
                         ::testing::Values(Apart{"beside_the_first_leg", {1, 0.5, 0.1}, 0.5, 0.1, 0},
                                           Apart{"before_its_start", {-3, -4, 0}, 5.0, 0.0, 0},  // 3-4-5
                                           Apart{"half_way_up_the_second_leg", {2.5, 0.5, M_PI / 4}, 0.5, 0.0, 1},
                                           Apart{"past_the_end_facing_back", {2, 2, -M_PI / 2}, 1.0, M_PI, 1},
                                           // the same heading
                                           Apart{"a_whole_turn_more", {1, 0, 2 * M_PI + 0.2}, 0.0, 0.2, 0}),
                         [](const ::testing::TestParamInfo<Apart>& p) { return std::string(p.param.name); });

TEST(DeviationFromDrive, turns_the_short_way_across_a_half_turn) {
  const std::vector<Pose> drive = {{0, 0, 3.1}, {1, 0, -3.1}};
  const Deviation d = deviation(drive, Pose{0.5, 0, M_PI});
  // Half way from 3.1 to -3.1 the short way (through pi) is pi itself.
  EXPECT_NEAR(d.heading_rad, 0.0, 1e-12);
}

// A corner: east to (1, 0), then a quarter turn on the spot while creeping
// 0.05 m north.
TEST(DeviationFromDrive, within_a_radius_takes_the_closest_heading_near_the_pose) {
  const std::vector<Pose> drive = {{0, 0, 0}, {1, 0, 0}, {1, 0.05, M_PI / 2}};
  const Pose facing_north{1, 0.01, M_PI / 2};
  // Its nearest point is a fifth of the way up the corner, where the drive
  // heads 0.2 x pi/2.
  EXPECT_NEAR(deviation(drive, facing_north).heading_rad, 0.8 * M_PI / 2, 1e-12);
  // Within 0.1 m the drive also heads north, at (1, 0.05).
  const Deviation d = deviation(drive, facing_north, 0.1);
  EXPECT_NEAR(d.heading_rad, 0.0, 1e-12);
  EXPECT_NEAR(d.distance_m, 0.0, 1e-12);
  // Nothing within 0.001 m but the nearest point itself.
  EXPECT_NEAR(deviation(drive, Pose{1.01, 0.01, M_PI / 2}, 0.001).heading_rad, 0.8 * M_PI / 2, 1e-12);
}

TEST(MapPixel, puts_the_world_origin_on_map_pixel_69_270_at_20_pixels_a_metre) {
  EXPECT_EQ(mapPixel(0, 0), cv::Point2d(69, 270));
  EXPECT_EQ(mapPixel(1, -1), cv::Point2d(89, 290));
  EXPECT_EQ(mapPixel(-2.45, 11.0), cv::Point2d(20, 50));
}

// Drawn smoothly: the middle of a stroke is its colour, give or take the
// blending at its edge.
bool near(const cv::Vec3b& seen, const cv::Vec3b& colour) {
  for (int i = 0; i < 3; ++i) {
    if (std::abs(seen[i] - colour[i]) > 30) return false;
  }
  return true;
}

TEST(Plot, draws_the_drive_green_and_the_tracked_poses_red_over_the_dimmed_map) {
  const cv::Mat map(100, 100, CV_8UC1, cv::Scalar(100));
  // Map pixels (20, 50) to (40, 50); the tracked pose at (30, 60).
  const std::vector<Pose> drive = {{-2.45, 11.0, 0}, {-1.45, 11.0, 0}};
  const std::vector<Pose> tracked = {{-1.95, 10.5, M_PI / 2}};
  const cv::Mat plot = drawPlot(map, drive, tracked, 5, 4);
  // Map pixels 15 to 45 and 45 to 65, four plot pixels each.
  ASSERT_EQ(plot.cols, 31 * 4);
  ASSERT_EQ(plot.rows, 21 * 4);
  ASSERT_EQ(plot.type(), CV_8UC3);
  // The centre of map pixel (x, y) is plot pixel ((x - 15.5) 4, (y - 45.5) 4).
  const cv::Vec3b green(0, 200, 0), red(0, 0, 255);
  EXPECT_TRUE(near(plot.at<cv::Vec3b>(22, 62), green)) << "drive at map pixel (30, 50): " << plot.at<cv::Vec3b>(22, 62);
  EXPECT_TRUE(near(plot.at<cv::Vec3b>(22, 22), green)) << "drive at map pixel (20, 50): " << plot.at<cv::Vec3b>(22, 22);
  EXPECT_TRUE(near(plot.at<cv::Vec3b>(62, 62), red))
      << "tracked pose at map pixel (30, 60): " << plot.at<cv::Vec3b>(62, 62);
  // The heading stroke points up the plot (north) from the dot.
  EXPECT_TRUE(near(plot.at<cv::Vec3b>(62 - 8, 62), red)) << "heading stroke: " << plot.at<cv::Vec3b>(62 - 8, 62);
  EXPECT_EQ(plot.at<cv::Vec3b>(62 + 8, 62), cv::Vec3b(60, 60, 60)) << "no stroke behind";
  EXPECT_EQ(plot.at<cv::Vec3b>(2, 2), cv::Vec3b(60, 60, 60)) << "the map, at 0.6 of its grey";
}

}  // namespace
}  // namespace ceiling_plot
