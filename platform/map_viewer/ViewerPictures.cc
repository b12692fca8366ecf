#include "ViewerPictures.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>

namespace mapviewer {

namespace {

int scaleFor(long width, long height) {
  const long longer = std::max(width, height);
  return static_cast<int>(std::clamp<long>(1000 / std::max(longer, 1L), 1, 32));
}

}  // namespace

cv::Vec3b meshColour(std::uint8_t value) {
  switch (value) {
    case 1: return {225, 235, 225};  // safe: pale
    case 2: return {40, 40, 40};     // hazardous: dark
    case 3: return {30, 30, 220};    // start and goal: red
    case 4: return {220, 120, 30};   // route: blue
    default: return {200, 0, 200};   // unknown: magenta
  }
}

cv::Mat drawMesh(const MeshHeader& header, const std::vector<std::uint8_t>& cells) {
  const int scale = scaleFor(header.columns, header.rows);
  cv::Mat picture(static_cast<int>(header.rows) * scale, static_cast<int>(header.columns) * scale, CV_8UC3);
  for (long r = 0; r < header.rows; ++r) {
    for (long c = 0; c < header.columns; ++c) {
      const std::size_t i = static_cast<std::size_t>(r * header.columns + c);
      const cv::Vec3b colour = i < cells.size() ? meshColour(cells[i]) : cv::Vec3b(200, 0, 200);
      picture(cv::Rect(static_cast<int>(c) * scale, static_cast<int>(r) * scale, scale, scale)).setTo(colour);
    }
  }
  return picture;
}

cv::Mat drawRasterOrder(const mapfiles::RasterMap& map, const mapfiles::CropWindow& window) {
  const mapfiles::Picture& p = *map.picture;
  const int scale = scaleFor(p.width, p.height);
  cv::Mat image(p.height, p.width, CV_8UC3);
  for (int r = 0; r < p.height; ++r) {
    for (int c = 0; c < p.width; ++c) {
      const std::size_t i =
          static_cast<std::size_t>(r) * static_cast<std::size_t>(p.width) + static_cast<std::size_t>(c);
      image.at<cv::Vec3b>(r, c) = cv::Vec3b(p.blue[i], p.green[i], p.red[i]);
    }
  }
  cv::Mat picture;
  cv::resize(image, picture, cv::Size(), scale, scale, cv::INTER_NEAREST);
  if (window.cells() > 0) {
    // Window rows count from the bottom; picture rows from the top.
    const int left = static_cast<int>(window.x0) * scale;
    const int right = static_cast<int>(window.x1) * scale - 1;
    const int top = static_cast<int>(p.height - window.y1) * scale;
    const int bottom = static_cast<int>(p.height - window.y0) * scale - 1;
    cv::rectangle(picture, cv::Point(left, top), cv::Point(right, bottom), cv::Scalar(0, 0, 255),
                  std::max(1, scale / 2));
  }
  return picture;
}

bool writePng(const cv::Mat& picture, const std::string& path, std::string* message) {
  const std::string temporary = path + ".part.png";
  bool written = false;
  try {
    written = cv::imwrite(temporary, picture);
  } catch (const cv::Exception& e) {
    *message = e.what();
    return false;
  }
  if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    *message = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace mapviewer
