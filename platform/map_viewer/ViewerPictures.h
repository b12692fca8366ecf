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

// The side in picture pixels of a mesh cell: the longer edge of the mesh
// about 1000 pixels (1 to 32 a cell).
int meshCellSide(long columns, long rows);

// The collected cells from the picture's top-left corner, northernmost row
// at the top, each a square block of meshCellSide pixels; right of them and
// below them axes in metres (from the header's origin, its south-west
// corner, and cell sizes), and under those a legend of the colours.
cv::Mat drawMesh(const MeshHeader& header, const std::vector<std::uint8_t>& cells);

// The map's image as stored, enlarged likewise, with the ordered window
// outlined in red (nothing outlined for an empty window).
cv::Mat drawRasterOrder(const mapfiles::RasterMap& map, const mapfiles::CropWindow& window);

// Writes `picture` as a PNG file at `path`, through a temporary file and a
// rename, so that a reader never sees half a picture.
bool writePng(const cv::Mat& picture, const std::string& path, std::string* message);

}  // namespace mapviewer
