#include "CeilingScene.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "BlockMatching.h"

namespace ceilinggen {

namespace {

constexpr int kTile = 12;  // 0.6 m ceiling tiles
constexpr double kJoint = 112.0;
constexpr double kTileGrey = 150.0;
constexpr double kLight = 255.0;      // panels and downlights: white to the locator
constexpr double kSprinkler = 200.0;  // fittings below the locator's threshold of 220
constexpr double kDetector = 188.0;

// Raw draws of the generator, never the standard's distributions, whose
// results differ between libraries: the same map on every machine.
class Draw {
 public:
  explicit Draw(std::uint32_t seed) : engine_(seed) {}
  int below(int n) { return static_cast<int>(engine_() % static_cast<std::uint32_t>(n)); }

 private:
  std::mt19937 engine_;
};

// A disc of `value` over `canvas`, its edge blended by the share of 4 x 4
// sub-samples of each pixel that it covers, or, when `sharp`, filling the
// pixels it covers at least half of.
// A canvas of map pixels, row by row from the top row.
struct Canvas {
  int width;
  int height;
  std::vector<double> pixels;
  double& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

void drawDisc(Canvas& canvas, double cx, double cy, double r, double value, bool sharp = false) {
  const int x0 = std::max(0, static_cast<int>(std::floor(cx - r)) - 1);
  const int x1 = std::min(canvas.width - 1, static_cast<int>(std::ceil(cx + r)) + 1);
  const int y0 = std::max(0, static_cast<int>(std::floor(cy - r)) - 1);
  const int y1 = std::min(canvas.height - 1, static_cast<int>(std::ceil(cy + r)) + 1);
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      int inside = 0;
      for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 4; ++i) {
          const double dx = x + (i + 0.5) / 4 - cx;
          const double dy = y + (j + 0.5) / 4 - cy;
          if (dx * dx + dy * dy <= r * r) ++inside;
        }
      }
      double& pixel = canvas.at(x, y);
      if (sharp) {
        if (inside >= 8) pixel = value;
      } else {
        pixel = pixel * (16 - inside) / 16 + value * inside / 16;
      }
    }
  }
}

void fillRect(Canvas& canvas, int x0, int y0, int x1, int y1, double value) {
  for (int y = std::max(0, y0); y < std::min(canvas.height, y1); ++y) {
    for (int x = std::max(0, x0); x < std::min(canvas.width, x1); ++x) {
      canvas.at(x, y) = value;
    }
  }
}

// A number as the trajectory file writes it, never "-0.000000".
std::string fixed(double value, int decimals) {
  const double unit = decimals == 3 ? 5e-4 : 5e-7;
  if (std::fabs(value) < unit) value = 0.0;
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

}  // namespace

GreyMap makeCeilingMap(int width, int height) {
  // Fittings come in the sample's numbers per 18 x 18 m (the sample map
  // itself stays as it was).
  const double area = static_cast<double>(width) * height / (static_cast<double>(kMapWidth) * kMapHeight);
  auto scaled = [area](int count) { return static_cast<int>(std::lround(count * area)); };
  Draw draw(20240917u);
  Canvas canvas{width, height, std::vector<double>(static_cast<std::size_t>(width) * height)};

  // Tiles, each a shade of its own, and their joints.
  const int tiles_x = (width + kTile - 1) / kTile;
  const int tiles_y = (height + kTile - 1) / kTile;
  std::vector<double> shade(static_cast<std::size_t>(tiles_x) * tiles_y);
  for (double& s : shade) s = kTileGrey + draw.below(17) - 8;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool joint = x % kTile == 0 || y % kTile == 0;
      canvas.at(x, y) = joint ? kJoint : shade[static_cast<std::size_t>(y / kTile) * tiles_x + x / kTile];
    }
  }

  // Fittings that stay grey to the locator: sprinklers and detectors.
  for (int i = 0; i < scaled(120); ++i) {
    drawDisc(canvas, draw.below(width * 4) / 4.0, draw.below(height * 4) / 4.0, 1.5, kSprinkler);
  }
  for (int i = 0; i < scaled(30); ++i) {
    const int x = draw.below(width - 4);
    const int y = draw.below(height - 4);
    fillRect(canvas, x, y, x + 4, y + 4, kDetector);
  }

  // A slight blur of all that (1 2 1 each way), as a lens gives.
  std::vector<double>& pixels = canvas.pixels;
  std::vector<double> across(pixels.size());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int l = std::max(0, x - 1);
      const int r = std::min(width - 1, x + 1);
      const std::size_t row = static_cast<std::size_t>(y) * width;
      across[row + x] = (pixels[row + l] + 2 * pixels[row + x] + pixels[row + r]) / 4;
    }
  }
  for (int y = 0; y < height; ++y) {
    const int u = std::max(0, y - 1);
    const int d = std::min(height - 1, y + 1);
    for (int x = 0; x < width; ++x) {
      canvas.at(x, y) =
          (across[static_cast<std::size_t>(u) * width + x] + 2 * across[static_cast<std::size_t>(y) * width + x] +
           across[static_cast<std::size_t>(d) * width + x]) /
          4;
    }
  }

  // The lights, saturated and sharp-edged as a camera records a light: a
  // map pixel is either lit (255) or not. The locator's score counts every
  // white block pixel over a map pixel short of 255, so a soft edge would
  // charge the block for fitting exactly.
  std::vector<bool> taken(shade.size(), false);
  for (int ty = 0; ty < tiles_y - 1; ++ty) {
    for (int tx = 0; tx < tiles_x - 1; ++tx) {
      if (draw.below(7) != 0) continue;
      const bool lengthwise = draw.below(2) == 0;
      const int tx1 = lengthwise ? tx + 1 : tx;
      const int ty1 = lengthwise ? ty : ty + 1;
      const std::size_t a = static_cast<std::size_t>(ty) * tiles_x + tx;
      const std::size_t b = static_cast<std::size_t>(ty1) * tiles_x + tx1;
      if (taken[a] || taken[b]) continue;
      taken[a] = taken[b] = true;
      fillRect(canvas, tx * kTile + 2, ty * kTile + 2, (tx1 + 1) * kTile - 1, (ty1 + 1) * kTile - 1, kLight);
    }
  }
  for (int i = 0; i < scaled(70); ++i) {
    const double cx = draw.below(width * 4) / 4.0;
    const double cy = draw.below(height * 4) / 4.0;
    const double r = 2.5 + draw.below(5) / 4.0;
    drawDisc(canvas, cx, cy, r, kLight, true);
  }

  GreyMap map;
  map.width = width;
  map.height = height;
  map.pixels.resize(pixels.size());
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    map.pixels[i] = static_cast<std::uint8_t>(std::clamp(std::lround(pixels[i]), 0L, 255L));
  }
  return map;
}

TrajectoryPoint poseOf(const overhead_locator::WorldPose& robot) {
  using namespace overhead_locator;
  const double c = std::cos(robot.heading_rad);
  const double s = std::sin(robot.heading_rad);
  TrajectoryPoint point;
  point.robot = robot;
  point.camera_x_m = robot.x_m + kCameraOffsetX_m * c - kCameraOffsetY_m * s;
  point.camera_y_m = robot.y_m + kCameraOffsetX_m * s + kCameraOffsetY_m * c;
  const double half_block = BlockSettings{}.blockSize / 2;
  point.map_x = point.camera_x_m / kMapScale_m + kWorldOriginX - half_block;
  point.map_y = kWorldOriginY - point.camera_y_m / kMapScale_m - half_block;
  point.map_theta = normaliseAngle(robot.heading_rad + kPi / 2);
  return point;
}

std::vector<TrajectoryPoint> makeTrajectory() {
  struct Segment {
    double duration_s, speed_mps, turn_radps;
  };
  const Segment segments[] = {
      {3.0, 0.3, 0.0},
      {3.0, 0.2, overhead_locator::kPi / 6},  // a quarter turn to the left
      {2.0, 0.3, 0.0},
      {2.0, 0.15, -overhead_locator::kPi / 8},  // an eighth to the right
  };
  overhead_locator::CeilingOdometry start;
  start.x = 88;
  start.y = 76;
  start.theta = 0.0;
  const overhead_locator::WorldPose origin =
      overhead_locator::publishedPose(start, overhead_locator::BlockSettings{}.blockSize).robot;

  double total_s = 0.0;
  for (const Segment& segment : segments) total_s += segment.duration_s;
  const int frames = static_cast<int>(std::lround(total_s * kFramesPerSecond));

  std::vector<TrajectoryPoint> points;
  for (int frame = 0; frame < frames; ++frame) {
    const double t = frame / kFramesPerSecond;
    // The pose at t in closed form, segment by segment (arcs exactly).
    overhead_locator::WorldPose pose = origin;
    double begin = 0.0;
    for (const Segment& segment : segments) {
      const double dt = std::min(t - begin, segment.duration_s);
      if (dt <= 0.0) break;
      const double h = pose.heading_rad;
      if (segment.turn_radps == 0.0) {
        pose.x_m += segment.speed_mps * dt * std::cos(h);
        pose.y_m += segment.speed_mps * dt * std::sin(h);
      } else {
        const double radius = segment.speed_mps / segment.turn_radps;
        const double h1 = h + segment.turn_radps * dt;
        pose.x_m += radius * (std::sin(h1) - std::sin(h));
        pose.y_m += radius * (std::cos(h) - std::cos(h1));
        pose.heading_rad = h1;
      }
      begin += segment.duration_s;
    }
    pose.heading_rad = overhead_locator::normaliseAngle(pose.heading_rad);
    TrajectoryPoint point = poseOf(pose);
    point.frame = frame;
    point.t_s = t;
    points.push_back(point);
  }
  return points;
}

std::string trajectoryText(const std::vector<TrajectoryPoint>& points) {
  std::string text =
      "# The drive under the sample ceiling: one line per frame of ceiling.avi (25 frames a second).\n"
      "# robot: the robot's pose in the world (m, rad); camera: the upward camera's position (m),\n"
      "# 0.05 m ahead of the robot and 0.17 m to its right; map: the camera block's top-left corner\n"
      "# on rotMarveskCeiling.BMP (map pixels) and the map angle (rad), where the overhead locator\n"
      "# finds it at its default settings (block 96, centre 160 120, coefficient 0.414).\n"
      "# frame t_s robot_x_m robot_y_m robot_heading_rad camera_x_m camera_y_m map_x map_y map_theta_rad\n";
  for (const TrajectoryPoint& p : points) {
    text += std::to_string(p.frame) + " " + fixed(p.t_s, 3) + " " + fixed(p.robot.x_m, 6) + " " +
            fixed(p.robot.y_m, 6) + " " + fixed(p.robot.heading_rad, 6) + " " + fixed(p.camera_x_m, 6) + " " +
            fixed(p.camera_y_m, 6) + " " + fixed(p.map_x, 6) + " " + fixed(p.map_y, 6) + " " + fixed(p.map_theta, 6) +
            "\n";
  }
  return text;
}

std::vector<std::uint8_t> renderCameraFrame(const GreyMap& map, double map_x, double map_y, double map_theta) {
  // The locator samples block pixel (c, r) at half-image position
  // ((u cos t - v sin t + hB) / k + ox, (u sin t + v cos t + hB) / k + oy),
  // u = c - hB, v = r - hB, truncated; the half image averages 2 x 2 camera
  // pixels. So camera pixel (fx, fy), whose half-image position is the
  // middle of its truncation bin, ((fx + 0.5) / 2, (fy + 0.5) / 2), shows
  // the map at the block position (u, v) = R(-t) ((px - ox) k - hB,
  // (py - oy) k - hB) from the corner: an affine map from camera to map.
  const overhead_locator::BlockSettings settings;
  const overhead_locator::BlockGeometry g = overhead_locator::blockGeometry(settings, kFrameWidth, kFrameHeight);
  const double k = settings.coefficient;
  const double hB = g.halfBlock;
  const double a0 = k / 4 - static_cast<double>(g.originX) * k - hB;
  const double b0 = k / 4 - static_cast<double>(g.originY) * k - hB;
  const double c = std::cos(map_theta);
  const double s = std::sin(map_theta);
  const cv::Matx23d camera_to_map(k / 2 * c, k / 2 * s, map_x + hB + c * a0 + s * b0,  //
                                  -k / 2 * s, k / 2 * c, map_y + hB - s * a0 + c * b0);
  const cv::Mat source(map.height, map.width, CV_8UC1, const_cast<std::uint8_t*>(map.pixels.data()));
  cv::Mat grey;
  cv::warpAffine(source, grey, camera_to_map, cv::Size(kFrameWidth, kFrameHeight),
                 cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
  // A warm white light: a touch more red than blue, the same grey.
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(kFrameWidth) * kFrameHeight * 3);
  for (int y = 0; y < kFrameHeight; ++y) {
    const std::uint8_t* in = grey.ptr<std::uint8_t>(y);
    std::uint8_t* out = frame.data() + static_cast<std::size_t>(y) * kFrameWidth * 3;
    for (int x = 0; x < kFrameWidth; ++x) {
      out[3 * x + 0] = static_cast<std::uint8_t>(std::max(0, in[x] - 4));
      out[3 * x + 1] = in[x];
      out[3 * x + 2] = static_cast<std::uint8_t>(std::min(255, in[x] + 3));
    }
  }
  return frame;
}

}  // namespace ceilinggen
