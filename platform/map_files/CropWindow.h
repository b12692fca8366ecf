// The part of a raster map that an ordered region covers: the window of
// pixel columns and rows that the region atlas replies with and the map
// viewer outlines.
#pragma once

#include <cstdint>

namespace mapfiles {

// Pixel columns [x0, x1) and pixel rows [y0, y1) counted from the bottom of
// the image.
struct CropWindow {
  std::int64_t x0 = 0;
  std::int64_t x1 = 0;
  std::int64_t y0 = 0;
  std::int64_t y1 = 0;
  std::int64_t cells() const { return (x1 - x0) * (y1 - y0); }
};

// The window of the region (origin ox, oy; size sx, sy; mm) over a map
// whose image of width x height pixels has its lower left corner at
// (map_x, map_y) and pixels of pixel_x by pixel_y mm (both positive). All
// arithmetic is 64-bit, so no sum wraps; a region that misses the map, or
// of size 0, gives the empty window (0, 0, 0, 0).
CropWindow cropWindow(std::int32_t ox, std::int32_t oy, std::uint32_t sx, std::uint32_t sy, std::int32_t map_x,
                      std::int32_t map_y, std::int32_t pixel_x, std::int32_t pixel_y, std::int32_t width,
                      std::int32_t height);

}  // namespace mapfiles
