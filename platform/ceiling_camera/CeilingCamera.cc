/*
 * Produces paced camera frames by drawing a ceiling map as seen from a pose that is read afresh
 * for each frame. CeilingCamera loads the map once in open, and read then waits, fetches the pose
 * and renders. The classes in the unnamed namespace fit it to the frame grabber: CeilingKind
 * parses the setting text and hands out an OpenedCamera, which passes reads on. A read succeeds
 * only between a successful open and the next release.
 */
#include "CeilingCamera.h"

#include <memory>
#include <thread>

#include "CeilingMap.h"
#include "MapFrame.h"
#include "TruePoseFile.h"

namespace ceiling_camera {

// `setting` is written only on success, and `message` may be null. Blanks are kept, so "a, b"
// gives the pose path " b".
bool parseCameraSetting(const std::string& text, CameraSetting* setting, std::string* message) {
  const auto comma = text.find(',');
  if (comma == std::string::npos || text.find(',', comma + 1) != std::string::npos || comma == 0 ||
      comma + 1 == text.size()) {
    if (message) {
      *message = "simulated ceiling camera '" + text +
                 "': expected MAP,POSE_FILE (the ceiling map image and "
                 "the true pose file, neither holding a comma)";
    }
    return false;
  }
  setting->map_path = text.substr(0, comma);
  setting->pose_path = text.substr(comma + 1);
  return true;
}

// The renderer works in map coordinates, so the world pose is converted first.
std::vector<std::uint8_t> renderFrame(const ceilinggen::GreyMap& map, double x_m, double y_m, double heading_rad) {
  const ceilinggen::TrajectoryPoint at = ceilinggen::poseOf(overhead_locator::WorldPose{x_m, y_m, heading_rad});
  return ceilinggen::renderCameraFrame(map, at.map_x, at.map_y, at.map_theta);
}

bool CeilingCamera::open(const CameraSetting& setting, std::string* message) {
  // Closing first means a failed open leaves the camera closed instead of still showing the
  // previous map.
  release();
  overhead_locator::CeilingMap map;
  std::string why;
  if (!map.ReadNavigationMap(setting.map_path, &why)) {
    if (message) *message = "simulated ceiling camera: " + why;
    return false;
  }
  const overhead_locator::ImageData& image = map.image();
  map_.width = static_cast<int>(image.width());
  map_.height = static_cast<int>(image.height());
  map_.pixels.resize(static_cast<std::size_t>(map_.width) * map_.height);
  for (std::uint32_t r = 0; r < image.height(); ++r) {
    // Pixels are stored row by row: in a map 640 wide, column 5 of row 2 lands at index 1285. The
    // copy is needed because `image` belongs to the local `map`, which goes when open returns.
    for (std::uint32_t c = 0; c < image.width(); ++c) map_.pixels[r * image.width() + c] = image.at(c, r);
  }
  setting_ = setting;
  // Makes the first frame due at once.
  next_frame_ = std::chrono::steady_clock::now();
  open_ = true;
  return true;
}

bool CeilingCamera::read(frame_grabber::FrameView* frame, std::string* message) {
  if (!open_) {
    if (message) *message = "simulated ceiling camera: not open";
    return false;
  }
  const auto now = std::chrono::steady_clock::now();
  if (now < next_frame_) std::this_thread::sleep_until(next_frame_);
  const auto period =
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(kFramePeriod_s));
  // A caller more than a frame late starts a new beat rather than catching up.
  next_frame_ = std::max(next_frame_ + period, now);

  // Read after the wait, so the pose is as fresh as possible. The beat has already moved on, so a
  // missing pose uses up its frame time and retries stay paced.
  const std::optional<true_pose::TruePose> pose = true_pose::readTruePose(setting_.pose_path, message);
  if (!pose) return false;
  frame_ = renderFrame(map_, pose->x_m, pose->y_m, pose->heading_rad);
  frame->width = ceilinggen::kFrameWidth;
  frame->height = ceilinggen::kFrameHeight;
  frame->channels = 3;
  frame->stride = static_cast<std::size_t>(ceilinggen::kFrameWidth) * 3;
  // The view points into `frame_` and owns nothing.
  frame->pixels = frame_.data();
  return true;
}

void CeilingCamera::release() {
  open_ = false;
  map_ = ceilinggen::GreyMap{};
  frame_.clear();
  // clear alone would keep the buffer's capacity; this asks for the memory back.
  frame_.shrink_to_fit();
}

namespace {

// `open` is not part of the grabber's interface; CeilingKind calls it before handing the source
// over.
class OpenedCamera : public frame_grabber::OpenedSource {
 public:
  bool open(const CameraSetting& setting, std::string* message) { return camera_.open(setting, message); }
  // The caller learns only that a frame is missing; the null message drops the reason.
  bool read(frame_grabber::FrameView* frame) override { return camera_.read(frame, nullptr); }
  int frameWidth() const override { return ceilinggen::kFrameWidth; }
  int frameHeight() const override { return ceilinggen::kFrameHeight; }

 private:
  CeilingCamera camera_;
};

class CeilingKind : public frame_grabber::RegisteredKind {
 public:
  std::string describe(const std::string& text) const override { return "simulated ceiling camera '" + text + "'"; }
  // Checks the form of the text only; a missing map shows up in open.
  bool check(const std::string& text, std::string* message) const override {
    CameraSetting setting;
    return parseCameraSetting(text, &setting, message);
  }
  std::unique_ptr<frame_grabber::OpenedSource> open(const std::string& text, std::string* message) const override {
    CameraSetting setting;
    auto camera = std::make_unique<OpenedCamera>();
    // The camera is opened only with a setting that parsed. On either failure it is destroyed
    // here, and the step that failed has given the reason.
    if (!parseCameraSetting(text, &setting, message) || !camera->open(setting, message)) return nullptr;
    return camera;
  }
};

}  // namespace

bool registerFrameSourceKind(std::string* message) {
  return frame_grabber::registerSourceKind(kSourceKind, std::make_unique<CeilingKind>(), message);
}

}  // namespace ceiling_camera
