// The true pose file: how the simulated servo controller shares the true
// pose of the simulated base with the simulated ceiling camera.
//
// One line of text, "<x_m> <y_m> <heading_rad> <time_s>\n": the base's
// position in metres, its heading in radians and the simulator's clock in
// seconds, each a decimal number with 9 digits after the point. The writer
// replaces the whole file at once (it writes a file beside it and renames
// it over the old one), so a reader sees either the old line or the new
// one, never part of one.
#pragma once

#include <optional>
#include <string>

namespace true_pose {

struct TruePose {
  double x_m = 0.0;
  double y_m = 0.0;
  double heading_rad = 0.0;
  double time_s = 0.0;
};

// Replaces `path` with the pose's line. False when it cannot be written,
// with one line in `message` that names the file and the reason:
// "cannot write the true pose to PATH: No space left on device" (a failure
// to make the file beside it ends with " (at PATH.new)").
bool writeTruePose(const std::string& path, const TruePose& pose, std::string* message);

// The pose that `path` holds. Nothing, with the reason naming the file in
// `message`, when it is missing, unreadable or not one such line.
std::optional<TruePose> readTruePose(const std::string& path, std::string* message);

}  // namespace true_pose
