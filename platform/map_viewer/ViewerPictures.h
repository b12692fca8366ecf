// The map viewer's pictures: a mesh with its marks, or the raster map that
// an order names with the ordered region outlined, written as PNG files.
#pragma once

#include <opencv2/core.hpp>

#include <string>

#include "CropWindow.h"
#include "MapFiles.h"
#include "ViewerMessages.h"

namespace mapviewer {

// Colours (blue, green, red) of the mesh values: 1 safe, 2 hazardous,
// 3 start and goal, 4 route; anything else is drawn as unknown.
cv::Vec3b meshColour(std::uint8_t value);

// The collected cells, northernmost row at the top, each a square block
// whose side makes the longer edge of the picture about 1000 pixels.
cv::Mat drawMesh(const MeshHeader& header, const std::vector<std::uint8_t>& cells);

// The map's image as stored, enlarged likewise, with the ordered window
// outlined in red (nothing outlined for an empty window).
cv::Mat drawRasterOrder(const mapfiles::RasterMap& map, const mapfiles::CropWindow& window);

// Writes `picture` as a PNG file at `path`, through a temporary file and a
// rename, so that a reader never sees half a picture.
bool writePng(const cv::Mat& picture, const std::string& path, std::string* message);

}  // namespace mapviewer
