// The simulated ceiling camera: what the robot's upward camera would see
// from the true pose of the simulated base. The simulated servo controller
// shares that pose in its true pose file (platform/servo_sim, --pose-file);
// each frame reads the newest pose and draws the ceiling map's view from it
// with the sample ceiling's camera model (units/ceiling), the one under
// which the overhead locator, at its default settings, finds its block at
// the map pose of that robot pose.
//
// Setting text (after the frame source's "ceiling:"): MAP,POSE_FILE, the
// ceiling map image and the true pose file, relative to the working
// directory unless they start with "/"; neither may hold a comma. The kind
// "ceiling" is registered with the frame sources by registerFrameSourceKind,
// which the module CeilingCamera calls when a deployment loads it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "CameraFrame.h"
#include "CeilingScene.h"
#include "FrameSource.h"

namespace ceiling_camera {

struct CameraSetting {
  std::string map_path;
  std::string pose_path;
};

// Reads "MAP,POSE_FILE". False, with the reason in `message`, for anything
// else (an empty path, no comma or more than one).
bool parseCameraSetting(const std::string& text, CameraSetting* setting, std::string* message);

// The frame of a robot pose (world metres and radians, the overhead
// locator's world frame): kFrameWidth x kFrameHeight, blue-green-red, as
// the camera gives it (before the grabber's flip).
std::vector<std::uint8_t> renderFrame(const ceilinggen::GreyMap& map, double x_m, double y_m, double heading_rad);

class CeilingCamera {
 public:
  // 25 frames a second, the sample ceiling video's rate.
  static constexpr double kFramePeriod_s = 0.04;

  // Loads the ceiling map as grey. False, with the file named in `message`,
  // when the map is missing or unreadable. The pose file is read at each
  // frame; it need not exist yet.
  bool open(const CameraSetting& setting, std::string* message);
  bool isOpen() const { return open_; }

  // Waits for the camera's next frame time (a frame every kFramePeriod_s
  // after the one before; at once when the caller is late), then draws the
  // frame of the newest true pose into a buffer that stays valid until the
  // next read or release. False, with the pose file named in `message`,
  // when it holds no pose: that frame is missing, as with a camera that
  // gives nothing.
  bool read(frame_grabber::FrameView* frame, std::string* message);

  void release();

 private:
  bool open_ = false;
  CameraSetting setting_;
  ceilinggen::GreyMap map_;
  std::vector<std::uint8_t> frame_;
  std::chrono::steady_clock::time_point next_frame_{};
};

// The frame source kind "ceiling": "ceiling:MAP,POSE_FILE" opens a
// CeilingCamera, "simulated ceiling camera 'MAP,POSE_FILE'" in messages,
// frames of kFrameWidth x kFrameHeight only.
constexpr const char* kSourceKind = "ceiling";
// Registers it for the process. False, with the reason in `message`, when
// the kind is registered already.
bool registerFrameSourceKind(std::string* message);

}  // namespace ceiling_camera
