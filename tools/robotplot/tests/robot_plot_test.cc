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

TEST(RobotPlot, the_maps_categories_are_read_from_the_files_beside_it) {
  process::testing::ScratchDir dir;
  dir.write("park.cat", "1:safety\n2:hazard\n3:path\n");
  dir.write("park.col", "1:150:200:120\n3:210:190:150\n2:40:40:40\n");
  MapLegend legend;
  std::string message;
  ASSERT_TRUE(readMapLegend(dir.file("park.bmp"), &legend, &message)) << message;
  const MapLegend expected = {
      {"safety", cv::Vec3b(120, 200, 150)}, {"hazard", cv::Vec3b(40, 40, 40)}, {"path", cv::Vec3b(150, 190, 210)}};
  EXPECT_EQ(legend, expected);

  dir.write("bad.cat", "1:safety\n");
  dir.write("bad.col", "1:150:200\n");
  EXPECT_FALSE(readMapLegend(dir.file("bad.bmp"), &legend, &message));
  EXPECT_NE(message.find("bad.col"), std::string::npos) << message;
  dir.write("odd.cat", "one:safety\n");
  EXPECT_FALSE(readMapLegend(dir.file("odd.bmp"), &legend, &message));
  EXPECT_NE(message.find("odd.cat:1:"), std::string::npos) << message;
  EXPECT_FALSE(readMapLegend(dir.file("none.bmp"), &legend, &message));
  EXPECT_NE(message.find("none.cat"), std::string::npos) << message;
}

TEST(RobotPlot, each_path_is_drawn_where_it_lies_on_the_map_and_on_the_whole_map) {
  // An 8 x 4 map of 1 m pixels from (100, -10): its west half black, its
  // east half grey.
  cv::Mat map(4, 8, CV_8UC1, cv::Scalar(0));
  map.colRange(4, 8).setTo(cv::Scalar(128));
  const MapPlacement placement{100.0, -10.0, 1.0};
  // 1 m apart from north to south: route, truth, estimate.
  const std::vector<Point> route{{101.5, -11.0}, {106.5, -11.0}};
  const std::vector<Point> truth{{101.5, -12.0}, {106.5, -12.0}};
  const std::vector<Point> estimate{{101.5, -13.0}, {106.5, -13.0}};
  const double scale = 10.0;  // picture pixels a metre
  const Plot plot = drawPlot(map, placement, {}, route, truth, estimate, 1.0, scale);
  // The points span 5 x 2 m, centred on (104, -12); the area grows to the
  // least 40 x 26 m about them.
  EXPECT_DOUBLE_EQ(plot.detail.west_m, 84.0);
  EXPECT_DOUBLE_EQ(plot.detail.north_m, 1.0);
  EXPECT_DOUBLE_EQ(plot.detail.scale, scale);
  auto pixel = [&](const PanelFrame& frame, double x, double y) {
    const cv::Point at = frame.at(Point{x, y});
    return plot.image.at<cv::Vec3b>(at.y, at.x);
  };
  // Away from the lines and their marks: the map's own shades, white
  // beyond the map.
  EXPECT_EQ(pixel(plot.detail, 100.5, -10.2), cv::Vec3b(0, 0, 0));
  EXPECT_EQ(pixel(plot.detail, 105.0, -10.3), cv::Vec3b(128, 128, 128));
  EXPECT_EQ(pixel(plot.detail, 99.0, -12.0), cv::Vec3b(255, 255, 255));
  EXPECT_EQ(pixel(plot.detail, 104.0, -16.0), cv::Vec3b(255, 255, 255));
  // On the lines, between the way-points: blue route, orange truth,
  // magenta estimate, each apart from the ground's black and grey.
  const cv::Vec3b on_route = pixel(plot.detail, 104.0, -11.0);
  EXPECT_GT(on_route[0], 150);
  EXPECT_LT(on_route[2], 60);
  const cv::Vec3b on_truth = pixel(plot.detail, 104.0, -12.0);
  EXPECT_GT(on_truth[2], 200);
  EXPECT_GT(on_truth[1], 100);
  EXPECT_LT(on_truth[0], 60);
  const cv::Vec3b on_estimate = pixel(plot.detail, 104.0, -13.0);
  EXPECT_GT(on_estimate[0], 120);
  EXPECT_GT(on_estimate[2], 120);
  EXPECT_LT(on_estimate[1], 60);
  // The start: a black square on the true path's first point.
  EXPECT_EQ(pixel(plot.detail, 101.5, -12.0), cv::Vec3b(0, 0, 0));
  // The whole map below, the true path on it.
  EXPECT_DOUBLE_EQ(plot.overview.west_m, 100.0);
  EXPECT_DOUBLE_EQ(plot.overview.north_m, -10.0);
  EXPECT_GT(plot.overview.top, plot.detail.top + 26 * static_cast<int>(scale));
  EXPECT_EQ(pixel(plot.overview, 100.5, -10.5), cv::Vec3b(0, 0, 0));
  EXPECT_EQ(pixel(plot.overview, 107.5, -13.5), cv::Vec3b(128, 128, 128));
  const cv::Vec3b overview_truth = pixel(plot.overview, 104.0, -12.0);
  EXPECT_GT(overview_truth[2], 200);
  EXPECT_LT(overview_truth[0], 60);
  EXPECT_LE(plot.overview.at(Point{108.0, -14.0}).y, plot.image.rows);
}

}  // namespace
}  // namespace robot_plot
