/*
 * Draws a mesh or a raster map into an OpenCV image and stores it as a PNG file. Both drawings
 * enlarge every cell or pixel by the whole factor from scaleFor, so a position in the picture is
 * an index times that factor. drawMesh first works out the canvas from the mesh, the axis margins
 * and the longest legend text, then paints cells, ticks and legend. drawRasterOrder copies the
 * map's colour planes, enlarges them and outlines the window last, so that the outline is not
 * scaled.
 */
#include "ViewerPictures.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace mapviewer {

namespace {

int scaleFor(long width, long height) {
  const long longer = std::max(width, height);
  // The inner max keeps an empty mesh from dividing by zero. A 4 x 3 mesh gives 250, cut to 32; a
  // longer edge of 300 gives 3; one of 2000 gives 0, raised to 1.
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

int meshCellSide(long columns, long rows) { return scaleFor(columns, rows); }

namespace {

constexpr double kFont = 0.5;
const cv::Scalar kInk(0, 0, 0);

void text(cv::Mat& picture, const std::string& what, cv::Point at) {
  cv::putText(picture, what, at, cv::FONT_HERSHEY_SIMPLEX, kFont, kInk, 1, cv::LINE_AA);
}

int textWidth(const std::string& what) {
  int baseline = 0;
  return cv::getTextSize(what, cv::FONT_HERSHEY_SIMPLEX, kFont, 1, &baseline).width;
}

std::string number(double v) {
  std::ostringstream out;
  // Default stream formatting keeps six significant digits and drops trailing zeros, so the
  // rounding error of repeatedly added steps stays out of the labels.
  out << v;
  return out.str();
}

// Round numbers of metres at least 60 pixels apart.
double tickStep(double pixels_a_metre) {
  for (const double s : {0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 10.0, 20.0, 50.0, 100.0, 200.0, 500.0, 1000.0}) {
    // At 32 pixels a metre, a step of 1 m spans only 32 pixels, so 2 m with 64 is chosen.
    if (s * pixels_a_metre >= 60.0) return s;
  }
  return 1000.0;
}

}  // namespace

cv::Mat drawMesh(const MeshHeader& header, const std::vector<std::uint8_t>& cells) {
  const int scale = scaleFor(header.columns, header.rows);
  const int mesh_width = static_cast<int>(header.columns) * scale;
  const int mesh_height = static_cast<int>(header.rows) * scale;
  // The y values right of the mesh, the x values below it, the legend
  // under them.
  constexpr int kRight = 70, kBelow = 44, kRow = 24;
  const std::vector<std::pair<std::uint8_t, std::string>> entries = {
      {1, "safe cell"},
      {2, "hazard cell: a hazard of the map lies in it; no route enters it"},
      {3, "start and goal cells"},
      {4, "route cells"},
  };
  const std::string cell_text = "cells of " + number(header.pixel_size_x / 1000.0) + " x " +
                                number(header.pixel_size_y / 1000.0) + " m; x east and y north in metres";
  int legend_width = textWidth(cell_text);
  // The 40 is the x at which the legend texts start, to the right of their colour boxes.
  for (const auto& entry : entries) legend_width = std::max(legend_width, 40 + textWidth(entry.second));
  const int width = std::max(mesh_width + kRight, legend_width + 8);
  // One row more than there are entries, for the line about the cell size.
  const int height = mesh_height + kBelow + kRow * static_cast<int>(entries.size() + 1) + 8;
  cv::Mat picture(height, width, CV_8UC3, cv::Scalar(255, 255, 255));
  for (long r = 0; r < header.rows; ++r) {
    for (long c = 0; c < header.columns; ++c) {
      const std::size_t i = static_cast<std::size_t>(r * header.columns + c);
      // Cells missing from a short vector get the colour meshColour gives to unknown values.
      const cv::Vec3b colour = i < cells.size() ? meshColour(cells[i]) : cv::Vec3b(200, 0, 200);
      picture(cv::Rect(static_cast<int>(c) * scale, static_cast<int>(r) * scale, scale, scale)).setTo(colour);
    }
  }

  // Axes in metres: the mesh's south-west corner is its origin (mm), its
  // cells pixel_size mm wide; row 0 is the northernmost.
  if (header.pixel_size_x > 0 && header.pixel_size_y > 0) {
    const double west = header.origin_x / 1000.0;
    const double south = header.origin_y / 1000.0;
    const double x_scale = scale * 1000.0 / static_cast<double>(header.pixel_size_x);
    const double y_scale = scale * 1000.0 / static_cast<double>(header.pixel_size_y);
    const double east = west + mesh_width / x_scale;
    const double north = south + mesh_height / y_scale;
    const double x_step = tickStep(x_scale);
    // Starts at the first multiple of the step at or east of the west edge: west 1.5 with step 2
    // starts at 2. The small tolerance keeps a tick that falls on the east edge despite rounding.
    for (double x = std::ceil(west / x_step) * x_step; x <= east + 1e-9; x += x_step) {
      const int c = static_cast<int>(std::lround((x - west) * x_scale));
      cv::line(picture, cv::Point(c, mesh_height), cv::Point(c, mesh_height + 5), kInk, 1);
      const std::string value = number(x);
      // Centred under its tick, but pushed inwards where it would run over the picture's edge.
      text(picture, value,
           cv::Point(std::clamp(c - textWidth(value) / 2, 0, width - textWidth(value)), mesh_height + 20));
    }
    const double y_step = tickStep(y_scale);
    for (double y = std::ceil(south / y_step) * y_step; y <= north + 1e-9; y += y_step) {
      // Picture rows grow downwards, so the distance is taken from the north edge; y equal to
      // south lands on mesh_height.
      const int r = static_cast<int>(std::lround((north - y) * y_scale));
      cv::line(picture, cv::Point(mesh_width, r), cv::Point(mesh_width + 5, r), kInk, 1);
      text(picture, number(y), cv::Point(mesh_width + 8, std::clamp(r + 5, 12, mesh_height + 5)));
    }
  }

  // The legend: each value's colour and what it means.
  int y = mesh_height + kBelow;
  // Here y is the baseline of the text, which is why each colour box starts 13 pixels above it.
  for (const auto& [value, meaning] : entries) {
    const cv::Vec3b c = meshColour(value);
    cv::rectangle(picture, cv::Rect(4, y - 13, 26, 16), cv::Scalar(c[0], c[1], c[2]), cv::FILLED);
    cv::rectangle(picture, cv::Rect(4, y - 13, 26, 16), kInk, 1);
    text(picture, meaning, cv::Point(40, y));
    y += kRow;
  }
  text(picture, cell_text, cv::Point(4, y));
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
      // The planes are separate arrays in row order; OpenCV's pixels hold the three values
      // together, blue first.
      image.at<cv::Vec3b>(r, c) = cv::Vec3b(p.blue[i], p.green[i], p.red[i]);
    }
  }
  cv::Mat picture;
  // Nearest neighbour keeps every map pixel a block of one plain colour; the empty size makes
  // resize use the two factors.
  cv::resize(image, picture, cv::Size(), scale, scale, cv::INTER_NEAREST);
  if (window.cells() > 0) {
    // Window rows count from the bottom; picture rows from the top.
    const int left = static_cast<int>(window.x0) * scale;
    // x1 and y1 count as one past the window, hence the -1. On a 4 x 2 map at scale 32, a window
    // over columns 0 and 1 and both rows runs from (0, 0) to (63, 63).
    const int right = static_cast<int>(window.x1) * scale - 1;
    const int top = static_cast<int>(p.height - window.y1) * scale;
    const int bottom = static_cast<int>(p.height - window.y0) * scale - 1;
    cv::rectangle(picture, cv::Point(left, top), cv::Point(right, bottom), cv::Scalar(0, 0, 255),
                  std::max(1, scale / 2));
  }
  return picture;
}

bool writePng(const cv::Mat& picture, const std::string& path, std::string* message) {
  // The name must still end in .png because imwrite picks the format from the extension. Staying
  // in the target's directory lets the rename replace the old picture in one step.
  const std::string temporary = path + ".part.png";
  bool written = false;
  // imwrite can fail by throwing as well as by returning false; both end in a message and false.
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
