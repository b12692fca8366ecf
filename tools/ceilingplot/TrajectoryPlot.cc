/*
 * Reads robot poses from two text formats through one shared line reader, measures how far a pose
 * lies from a polyline of poses, and paints both pose lists over a cropped, enlarged piece of a
 * map. The functions share no state; poses pass between them only through the caller's vectors.
 * World metres become map pixels in mapPixel alone, so the crop window and the marks drawn in it
 * agree.
 */
#include "TrajectoryPlot.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include <opencv2/imgproc.hpp>

#include "MapFrame.h"

namespace ceiling_plot {

namespace {

using overhead_locator::kMapScale_m;
using overhead_locator::kWorldOriginX;
using overhead_locator::kWorldOriginY;

const cv::Scalar kTrueColour(0, 200, 0);  // blue, green, red
const cv::Scalar kTrackedColour(0, 0, 255);

// Reads `path` line by line; `parse` takes each line that is not empty or
// a comment and says whether it held a pose.
template <class Parse>
bool readPoses(const std::string& path, const char* what, std::vector<Pose>* poses, std::string* message, Parse parse) {
  std::ifstream in(path);
  if (!in) {
    if (message) *message = std::string("cannot open the ") + what + " '" + path + "'";
    return false;
  }
  // Poses gather here and replace the caller's only once the whole file has parsed, so a refused
  // file leaves them as they were. A file without poses still succeeds and gives an empty list.
  std::vector<Pose> read;
  std::string line;
  // Skipped lines are counted too, so the number in the message is the line's place in the file.
  for (int number = 1; std::getline(in, line); ++number) {
    // The blank test comes first, so line[0] is read only when there is a character. A '#' counts
    // only in the first column; after a space it reaches `parse`.
    if (line.find_first_not_of(" \t\r") == std::string::npos || line[0] == '#') continue;
    std::istringstream fields(line);
    Pose pose;
    if (!parse(fields, &pose)) {
      if (message)
        *message =
            std::string("the ") + what + " '" + path + "', line " + std::to_string(number) + ": not a pose: " + line;
      return false;
    }
    read.push_back(pose);
  }
  *poses = std::move(read);
  return true;
}

}  // namespace

bool readDrive(const std::string& path, std::vector<Pose>* drive, std::string* message) {
  return readPoses(path, "drive file", drive, message, [](std::istringstream& fields, Pose* pose) {
    // Read only to step over the first two columns. Columns after the heading are ignored.
    double frame = 0.0, t_s = 0.0;
    return static_cast<bool>(fields >> frame >> t_s >> pose->x_m >> pose->y_m >> pose->heading_rad) &&
           std::isfinite(pose->x_m) && std::isfinite(pose->y_m) && std::isfinite(pose->heading_rad);
  });
}

bool readTrajectoryLog(const std::string& path, std::vector<Pose>* poses, std::string* message) {
  return readPoses(path, "trajectory log", poses, message, [](std::istringstream& fields, Pose* pose) {
    std::string rest;
    // A fourth field refuses the line, as in "1 2 3 4", while trailing blanks or a carriage return
    // pass because the extraction skips white space.
    return static_cast<bool>(fields >> pose->x_m >> pose->y_m >> pose->heading_rad) && !(fields >> rest) &&
           std::isfinite(pose->x_m) && std::isfinite(pose->y_m) && std::isfinite(pose->heading_rad);
  });
}

Deviation deviation(const std::vector<Pose>& drive, const Pose& pose, double radius_m) {
  Deviation best;
  best.distance_m = INFINITY;
  double closest_heading = INFINITY;  // within radius_m
  const auto headingOff = [&](double heading) {
    // The remainder falls within [-pi, pi], so whole turns drop out: 2 pi + 0.2 against 0 gives
    // 0.2.
    return std::fabs(std::remainder(pose.heading_rad - heading, 2 * M_PI));
  };
  // A single pose counts as one segment of zero length. An empty drive would still enter the loop
  // and read drive[0], hence the precondition of at least one pose.
  const std::size_t segments = drive.size() > 1 ? drive.size() - 1 : 1;
  for (std::size_t i = 0; i < segments; ++i) {
    const Pose& a = drive[i];
    const Pose& b = drive.size() > 1 ? drive[i + 1] : drive[i];
    const double dx = b.x_m - a.x_m;
    const double dy = b.y_m - a.y_m;
    const double length2 = dx * dx + dy * dy;
    double t = 0.0;
    // The foot of the pose on the segment, as a fraction held to its ends. For (2.5, 0.5) against
    // (2, 0) to (2, 1), t is 0.5 and the distance 0.5. Coinciding ends keep t at 0, which avoids a
    // division by zero.
    if (length2 > 0.0) t = std::clamp(((pose.x_m - a.x_m) * dx + (pose.y_m - a.y_m) * dy) / length2, 0.0, 1.0);
    const double distance = std::hypot(pose.x_m - (a.x_m + t * dx), pose.y_m - (a.y_m + t * dy));
    // The heading along the segment, turned the short way from a to b.
    const double heading = a.heading_rad + t * std::remainder(b.heading_rad - a.heading_rad, 2 * M_PI);
    // Strictly less, so at a corner shared by two segments the earlier one is kept.
    if (distance < best.distance_m) {
      best.distance_m = distance;
      best.segment = i;
      best.heading_rad = headingOff(heading);
    }
    if (distance <= radius_m) closest_heading = std::min(closest_heading, headingOff(heading));
    // The ends count apart from the foot, whose heading can differ much. On a segment from (1, 0)
    // heading 0 to (1, 0.05) heading pi/2, a pose at (1, 0.01) has its foot at 0.2 x pi/2, but the
    // far end is only 0.04 m off and heads pi/2.
    for (const Pose* end : {&a, &b}) {
      if (std::hypot(pose.x_m - end->x_m, pose.y_m - end->y_m) <= radius_m) {
        closest_heading = std::min(closest_heading, headingOff(end->heading_rad));
      }
    }
  }
  // Still infinite when nothing lay within the radius, and then the nearest point's heading
  // stands. Distance and segment belong to the nearest point in either case.
  if (closest_heading < best.heading_rad) best.heading_rad = closest_heading;
  return best;
}

// Rows grow downwards while world y grows upwards, hence the subtraction: (-2.45, 11.0) gives (20,
// 50). The result is not held to the map's bounds.
cv::Point2d mapPixel(double x_m, double y_m) {
  return {x_m / kMapScale_m + kWorldOriginX, kWorldOriginY - y_m / kMapScale_m};
}

cv::Mat drawPlot(const cv::Mat& map, const std::vector<Pose>& drive, const std::vector<Pose>& tracked, int margin,
                 int scale) {
  if (map.empty() || scale < 1) return cv::Mat(1, 1, CV_8UC3, cv::Scalar(0, 0, 0));
  // Starts inside out, so that the first pose on the map sets all four bounds.
  double left = map.cols, top = map.rows, right = 0.0, bottom = 0.0;
  for (const std::vector<Pose>* poses : {&drive, &tracked}) {
    for (const Pose& p : *poses) {
      const cv::Point2d at = mapPixel(p.x_m, p.y_m);
      left = std::min(left, at.x);
      right = std::max(right, at.x);
      top = std::min(top, at.y);
      bottom = std::max(bottom, at.y);
    }
  }
  if (drive.empty() && tracked.empty()) {
    left = top = 0.0;
    right = map.cols - 1;
    bottom = map.rows - 1;
  }
  // The low corner is settled first because it is the lower bound of the high one, which keeps the
  // window at least one pixel wide and high even for poses off the map. Columns 20 to 40 with
  // margin 5 give 15 to 45, 31 pixels.
  const int x0 = std::clamp(static_cast<int>(std::floor(left)) - margin, 0, map.cols - 1);
  const int y0 = std::clamp(static_cast<int>(std::floor(top)) - margin, 0, map.rows - 1);
  const int x1 = std::clamp(static_cast<int>(std::ceil(right)) + margin, x0, map.cols - 1);
  const int y1 = std::clamp(static_cast<int>(std::ceil(bottom)) + margin, y0, map.rows - 1);
  const cv::Rect window(x0, y0, x1 - x0 + 1, y1 - y0 + 1);

  cv::Mat grey, plot;
  // Dimmed, so that both lines stand out over the lights.
  map(window).convertTo(grey, CV_8U, 0.6);
  // Nearest neighbour keeps each map pixel a plain block of `scale` by `scale`.
  cv::resize(grey, grey, cv::Size(), scale, scale, cv::INTER_NEAREST);
  cv::cvtColor(grey, plot, cv::COLOR_GRAY2BGR);

  // The centre of a map pixel lies half a pixel in.
  const auto toPlot = [&](const Pose& p) {
    const cv::Point2d at = mapPixel(p.x_m, p.y_m);
    return cv::Point2d((at.x - x0 + 0.5) * scale, (at.y - y0 + 0.5) * scale);
  };
  const int shift = 4;  // sub-pixel drawing
  // With a shift of 4 OpenCV takes coordinates in sixteenths of a pixel, so the 16 here and in the
  // circle's radius must change together with `shift`.
  const auto fixed = [&](const cv::Point2d& p) { return cv::Point(cvRound(p.x * 16), cvRound(p.y * 16)); };
  for (std::size_t i = 1; i < drive.size(); ++i) {
    cv::line(plot, fixed(toPlot(drive[i - 1])), fixed(toPlot(drive[i])), kTrueColour, 3, cv::LINE_AA, shift);
  }
  // Drawn after the drive, so the red marks stay visible where the two coincide.
  for (const Pose& p : tracked) {
    const cv::Point2d at = toPlot(p);
    // World y runs against the plot's rows.
    const cv::Point2d ahead(at.x + 2.5 * scale * std::cos(p.heading_rad), at.y - 2.5 * scale * std::sin(p.heading_rad));
    cv::line(plot, fixed(at), fixed(ahead), kTrackedColour, 1, cv::LINE_AA, shift);
    cv::circle(plot, fixed(at), std::max(1, scale / 4) * 16, kTrackedColour, cv::FILLED, cv::LINE_AA, shift);
  }
  // The legend, where the plot is wide enough for it: black text on white,
  // with a sample of each mark, large enough to read.
  if (plot.cols >= 350 && plot.rows >= 64) {
    // These marks pass no shift, so their coordinates are whole plot pixels, independent of
    // `scale`.
    const cv::Scalar ink(0, 0, 0);
    cv::rectangle(plot, cv::Rect(4, 4, 342, 56), cv::Scalar(255, 255, 255), cv::FILLED);
    cv::rectangle(plot, cv::Rect(4, 4, 342, 56), ink, 1);
    cv::line(plot, cv::Point(12, 21), cv::Point(40, 21), kTrueColour, 3, cv::LINE_AA);
    cv::putText(plot, "true drive", cv::Point(50, 26), cv::FONT_HERSHEY_SIMPLEX, 0.5, ink, 1, cv::LINE_AA);
    cv::circle(plot, cv::Point(22, 45), 3, kTrackedColour, cv::FILLED, cv::LINE_AA);
    cv::line(plot, cv::Point(22, 45), cv::Point(36, 45), kTrackedColour, 1, cv::LINE_AA);
    cv::putText(plot, "tracked poses (trajectory.dat)", cv::Point(50, 50), cv::FONT_HERSHEY_SIMPLEX, 0.5, ink, 1,
                cv::LINE_AA);
  }
  return plot;
}

}  // namespace ceiling_plot
