// Writes the sample ceiling of the localisation loop:
//
//   ceilinggen DIRECTORY
//
// makes DIRECTORY/rotMarveskCeiling.BMP (the ceiling map), DIRECTORY/ceiling.avi
// (what the upward camera sees along the drive, Motion-JPEG) and
// DIRECTORY/ceiling_trajectory.txt (the drive, one line per frame). The
// committed copy lives in deploy/ceiling/.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "CeilingScene.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " DIRECTORY" << std::endl;
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    std::cerr << "ceilinggen: cannot make " << folder.string() << ": " << error.message() << std::endl;
    return 1;
  }

  const ceilinggen::GreyMap map = ceilinggen::makeCeilingMap();
  const std::string map_path = (folder / ceilinggen::kMapFile).string();
  const cv::Mat map_image(map.height, map.width, CV_8UC1, const_cast<std::uint8_t*>(map.pixels.data()));
  if (!cv::imwrite(map_path, map_image)) {
    std::cerr << "ceilinggen: cannot write " << map_path << std::endl;
    return 1;
  }
  std::cout << map_path << " (" << map.width << " x " << map.height << " pixels)" << std::endl;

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
