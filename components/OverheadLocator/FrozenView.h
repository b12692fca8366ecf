// Whether a camera frame that repeats the one before is still a
// measurement. A frame whose pixels equal the previous frame's shows what
// that frame showed; it contradicts nothing while the base stands, but
// while the odometry says the base moved on since those pixels came, the
// camera is frozen (a stalled driver, a renderer that lost its pose) and
// the frame is no measurement: a pose matched in it would pull the
// estimate back to where the image was taken. The camera's stamps cannot
// tell: the grabber stamps each frame when it grabs it.
//
// The odometry's motion since the pixels came is summed from its poses.
// The odometry restarts from each pose the locator publishes, so a pose of
// the odometry steps either from its previous pose or from the last
// published one; the shorter of the two steps is counted (never more than
// the base moved). Plain numbers only: metres and radians in the world
// frame of the published poses.
#pragma once

#include <cstdint>
#include <vector>

namespace overhead_locator {

struct PlanarPose {
  double x_m = 0.0;
  double y_m = 0.0;
  double heading_rad = 0.0;
};

// How far the odometry may move, and turn, with one unchanged image before
// the camera counts as frozen.
struct FrozenLimits {
  double distance_m = 0.05;
  double angle_rad = 0.05;
};

enum class ViewVerdict {
  Live,    // the pixels changed with the frame in use (or it is the first)
  Still,   // the same pixels, and the odometry has not moved beyond the limits since they came
  Frozen,  // the same pixels while the odometry moved beyond a limit: no measurement until they change
};

class FrozenView {
 public:
  // Forgets every frame and pose.
  void start();

  // A new frame's grey pixels, `width` x `height`, row after row. True
  // when they equal the previous frame's (size included).
  bool frameTaken(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height);
  // The odometry's newest pose.
  void odometryPose(const PlanarPose& pose);
  // A pose was published; the odometry restarts from it.
  void published(const PlanarPose& pose);

  ViewVerdict verdict(const FrozenLimits& limits) const;
  // Frames in a row with the same pixels, after the first of them.
  std::uint64_t repeats() const { return repeats_; }
  // The odometry's motion since the pixels in use came.
  double travelled_m() const { return travelled_m_; }
  double turned_rad() const { return turned_rad_; }

 private:
  std::vector<std::uint8_t> pixels_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  bool have_frame_ = false;
  std::uint64_t repeats_ = 0;
  double travelled_m_ = 0.0;
  double turned_rad_ = 0.0;
  bool have_odometry_ = false;
  PlanarPose odometry_;
  bool have_published_ = false;
  PlanarPose published_;
};

}  // namespace overhead_locator
