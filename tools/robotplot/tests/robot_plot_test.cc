// The whole robot's picture: routes read as the port tool prints them,
// path files with their errors named, and each path drawn where its points
// lie on the map.
#include "RobotPlot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "ScratchDir.h"

namespace robot_plot {
namespace {

TEST(RobotPlot, a_route_is_read_from_the_port_tools_text) {
  const std::string text =
      "{path_list: [{type: 2, coordinate: 0, x: 115.5, y: -90.5, theta: 0, v: 0.3, w: 0, r: 0, tm: {sec: 0, nsec: "
      "0}}, {type: 2, coordinate: 0, x: 1.25e2, y: -85.5, theta: 0.78, v: 0.3, w: 0, r: 0, tm: {sec: 0, nsec: 0}}], "
      "tm: {sec: 0, nsec: 0}}";
  const std::vector<Point> route = readRoute(text);
  ASSERT_EQ(route.size(), 2u);
  EXPECT_DOUBLE_EQ(route[0].x_m, 115.5);
  EXPECT_DOUBLE_EQ(route[0].y_m, -90.5);
  EXPECT_DOUBLE_EQ(route[1].x_m, 125.0);
  EXPECT_TRUE(readRoute("no route here").empty());
}

TEST(RobotPlot, path_files_are_read_and_a_bad_line_is_named) {
  process::testing::ScratchDir dir;
  dir.write("good", "110.5 -90.5 0 0.001\n\n111 -90 0.1\n");
  dir.write("bad", "110.5 -90.5\nx y\n");
  std::vector<Point> points;
  std::string message;
  ASSERT_TRUE(readPath(dir.file("good"), &points, &message)) << message;
  ASSERT_EQ(points.size(), 2u);
  EXPECT_DOUBLE_EQ(points[1].x_m, 111.0);
  points.clear();
  EXPECT_FALSE(readPath(dir.file("bad"), &points, &message));
  EXPECT_NE(message.find(":2:"), std::string::npos) << message;
  EXPECT_FALSE(readPath(dir.file("none"), &points, &message));
  EXPECT_NE(message.find("none"), std::string::npos) << message;
}

TEST(RobotPlot, each_path_is_drawn_where_it_lies_on_the_map) {
  // A 4 x 2 map of 1 m pixels from (100, -10): its west half black, its
  // east half grey.
  cv::Mat map(2, 4, CV_8UC1, cv::Scalar(0));
  map.colRange(2, 4).setTo(cv::Scalar(128));
  const MapPlacement placement{100.0, -10.0, 1.0};
  const std::vector<Point> route{{100.5, -11.0}, {103.5, -11.0}};
  const std::vector<Point> truth{{100.5, -10.5}, {103.5, -10.5}};
  const std::vector<Point> estimate{{100.5, -11.5}, {103.5, -11.5}};
  const double scale = 100.0;  // picture pixels a metre
  const cv::Mat plot = drawPlot(map, placement, route, truth, estimate, 1.0, scale);
  // The points span 3 x 1 m from (100.5, -10.5), 1 m more on each side:
  // 500 x 300 picture pixels from (99.5, -9.5).
  ASSERT_EQ(plot.cols, 500);
  ASSERT_EQ(plot.rows, 300);
  auto pixel = [&](double x, double y) {
    return plot.at<cv::Vec3b>(static_cast<int>(std::lround((-9.5 - y) * scale)),
                              static_cast<int>(std::lround((x - 99.5) * scale)));
  };
  // Away from the lines (and below the legend): the map's own shades,
  // white beyond the map.
  EXPECT_EQ(pixel(101.0, -10.8), cv::Vec3b(0, 0, 0));
  EXPECT_EQ(pixel(103.0, -10.8), cv::Vec3b(128, 128, 128));
  EXPECT_EQ(pixel(99.7, -10.8), cv::Vec3b(255, 255, 255));
  // On the lines, east of the legend: green truth, blue route, red estimate.
  const cv::Vec3b on_truth = pixel(103.0, -10.5);
  EXPECT_GT(on_truth[1], 120);
  EXPECT_LT(on_truth[2], 60);
  const cv::Vec3b on_route = pixel(103.0, -11.0);
  EXPECT_GT(on_route[0], 150);
  EXPECT_LT(on_route[2], 60);
  const cv::Vec3b on_estimate = pixel(103.0, -11.5);
  EXPECT_GT(on_estimate[2], 150);
  EXPECT_LT(on_estimate[1], 60);
}

}  // namespace
}  // namespace robot_plot
