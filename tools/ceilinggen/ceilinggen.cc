// Writes the sample ceiling of the localisation loop:
//
//   ceilinggen DIRECTORY
//   ceilinggen --map WIDTHxHEIGHT DIRECTORY
//
// makes DIRECTORY/rotMarveskCeiling.BMP (the ceiling map), DIRECTORY/ceiling.avi
// (what the upward camera sees along the drive, Motion-JPEG) and
// DIRECTORY/ceiling_trajectory.txt (the drive, one line per frame). The
// committed copy lives in deploy/ceiling/. With --map only the ceiling map
// is made, WIDTH x HEIGHT map pixels of 0.05 m from the map frame's corner,
// so that a deployment can drive anywhere under it (the whole robot's).

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "CeilingScene.h"

namespace {

// "WIDTHxHEIGHT", each from 1 to 20000 map pixels (1 km).
bool parseSize(const std::string& text, int* width, int* height) {
  const auto x = text.find('x');
  if (x == std::string::npos) return false;
  try {
    std::size_t used = 0;
    const std::string w = text.substr(0, x), h = text.substr(x + 1);
    *width = std::stoi(w, &used);
    if (used != w.size()) return false;
    *height = std::stoi(h, &used);
    if (used != h.size()) return false;
  } catch (const std::exception&) {
    return false;
  }
  return *width >= 1 && *width <= 20000 && *height >= 1 && *height <= 20000;
}

}  // namespace

int main(int argc, char** argv) {
  int width = ceilinggen::kMapWidth, height = ceilinggen::kMapHeight;
  const bool map_only = argc == 4 && std::string(argv[1]) == "--map";
  if (map_only && !parseSize(argv[2], &width, &height)) {
    std::cerr << "ceilinggen: '" << argv[2] << "' is not a map size WIDTHxHEIGHT (1 to 20000 pixels each)" << std::endl;
    return 2;
  }
  if (argc != 2 && !map_only) {
    std::cerr << "usage: " << argv[0] << " DIRECTORY\n       " << argv[0] << " --map WIDTHxHEIGHT DIRECTORY"
              << std::endl;
    return 2;
  }
  const std::filesystem::path folder = argv[argc - 1];
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    std::cerr << "ceilinggen: cannot make " << folder.string() << ": " << error.message() << std::endl;
    return 1;
  }

  const ceilinggen::GreyMap map = ceilinggen::makeCeilingMap(width, height);
  const std::string map_path = (folder / ceilinggen::kMapFile).string();
  const cv::Mat map_image(map.height, map.width, CV_8UC1, const_cast<std::uint8_t*>(map.pixels.data()));
  if (!cv::imwrite(map_path, map_image)) {
    std::cerr << "ceilinggen: cannot write " << map_path << std::endl;
    return 1;
  }
  std::cout << map_path << " (" << map.width << " x " << map.height << " pixels)" << std::endl;
  if (map_only) return 0;

  const std::vector<ceilinggen::TrajectoryPoint> trajectory = ceilinggen::makeTrajectory();
  const std::string trajectory_path = (folder / ceilinggen::kTrajectoryFile).string();
  {
    std::ofstream out(trajectory_path, std::ios::binary | std::ios::trunc);
    out << ceilinggen::trajectoryText(trajectory);
    out.close();
    if (!out) {
      std::cerr << "ceilinggen: cannot write " << trajectory_path << std::endl;
      return 1;
    }
  }
  std::cout << trajectory_path << " (" << trajectory.size() << " poses)" << std::endl;

  const std::string video_path = (folder / ceilinggen::kVideoFile).string();
  // Motion-JPEG through FFmpeg: each frame stands alone (no frame depends
  // on another, so any reader of AVI files reads every frame the same), and
  // the file is less than half the size of the library's own writer's.
  cv::VideoWriter writer(video_path, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'),
                         ceilinggen::kFramesPerSecond, cv::Size(ceilinggen::kFrameWidth, ceilinggen::kFrameHeight),
                         true);
  if (!writer.isOpened()) {
    std::cerr << "ceilinggen: cannot write " << video_path << std::endl;
    return 1;
  }
  for (const ceilinggen::TrajectoryPoint& point : trajectory) {
    std::vector<std::uint8_t> frame = ceilinggen::renderCameraFrame(map, point.map_x, point.map_y, point.map_theta);
    writer.write(cv::Mat(ceilinggen::kFrameHeight, ceilinggen::kFrameWidth, CV_8UC3, frame.data()));
  }
  writer.release();
  std::cout << video_path << " (" << trajectory.size() << " frames of " << ceilinggen::kFrameWidth << " x "
            << ceilinggen::kFrameHeight << ")" << std::endl;
  return 0;
}
