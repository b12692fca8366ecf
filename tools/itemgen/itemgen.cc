// Writes the item finder's sample data:
//
//   itemgen DIRECTORY
//
// makes DIRECTORY/photo1.bmp ... photo4.bmp (the templates, colour, as a
// camera photographed the items), DIRECTORY/frames/frame_01.png ...
// frame_10.png (640 x 480 camera frames with known items in them) and
// DIRECTORY/items.txt (which items each frame shows, and where). The
// committed copy lives in deploy/items/.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "ItemScene.h"

namespace {

// OpenCV reports a failed write in two ways, by returning false or by throwing (for instance when
// no encoder fits the extension). Both come out as false here, so main has one failure path.
bool write(const std::string& path, const itemgen::Picture& picture, const std::vector<int>& parameters) {
  // The Mat wraps the picture's own bytes without copying, so `picture` must outlive it. With no
  // step given, rows are taken as packed at 3 x width bytes, which is how Picture lays them out.
  // The const_cast is there because the constructor takes a non-const pointer; imwrite only reads.
  const cv::Mat image(picture.height, picture.width, CV_8UC3, const_cast<std::uint8_t*>(picture.bgr.data()));
  try {
    return cv::imwrite(path, image, parameters);
  } catch (const cv::Exception&) {
    return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " DIRECTORY" << std::endl;
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::error_code error;
  // Makes DIRECTORY itself too, which the templates written next need. A directory that already
  // exists is no error, so a second run overwrites the files in place.
  std::filesystem::create_directories(folder / itemgen::kFrameDirectory, error);
  if (error) {
    std::cerr << "itemgen: cannot make " << (folder / itemgen::kFrameDirectory).string() << ": " << error.message()
              << std::endl;
    return 1;
  }

  for (int k = 0; k < itemgen::kItemCount; ++k) {
    const itemgen::Picture item = itemgen::makeItem(k);
    const std::string path = (folder / itemgen::templateFileName(k)).string();
    if (!write(path, item, {})) {
      std::cerr << "itemgen: cannot write " << path << std::endl;
      return 1;
    }
    std::cout << path << " (" << item.width << " x " << item.height << ")" << std::endl;
  }

  const std::vector<itemgen::SceneFrame> frames = itemgen::makeFrames();
  for (const itemgen::SceneFrame& frame : frames) {
    const std::string path = (folder / itemgen::frameFileName(frame.number)).string();
    // PNG is lossless at every level: 9 costs time and saves space, and leaves the pixels
    // unchanged.
    if (!write(path, itemgen::renderFrame(frame), {cv::IMWRITE_PNG_COMPRESSION, 9})) {
      std::cerr << "itemgen: cannot write " << path << std::endl;
      return 1;
    }
  }
  std::cout << (folder / itemgen::kFrameDirectory).string() << " (" << frames.size() << " frames of "
            << itemgen::kFrameWidth << " x " << itemgen::kFrameHeight << ")" << std::endl;

  const std::string manifest = (folder / itemgen::kManifestFile).string();
  // Binary mode keeps line ends as manifestText made them on every platform.
  std::ofstream out(manifest, std::ios::binary | std::ios::trunc);
  out << itemgen::manifestText(frames);
  // Closed before the test: buffered text may reach the disk only now, and a failure then shows in
  // the stream's state.
  out.close();
  if (!out) {
    std::cerr << "itemgen: cannot write " << manifest << std::endl;
    return 1;
  }
  std::cout << manifest << std::endl;
  return 0;
}
