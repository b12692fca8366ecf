// The raster reply of the region atlas: the part of a raster map that an
// ordered region covers, as one category id per pixel, northernmost row
// first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Bitmap.h"
#include "MapFiles.h"

namespace regionatlas {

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

// The colour key of a pixel: red * 65536 + green * 256 + blue.
std::uint32_t colourKey(unsigned char red, unsigned char green, unsigned char blue);

// The cell values of the window: rows from y1 - 1 down to y0, columns x0 to
// x1 - 1; each the id of the last category of the pixel's colour, or the
// colour key when no category has it.
std::vector<std::uint32_t> cellValues(const Picture& picture, const CropWindow& window,
                                      const std::vector<Category>& categories);

// "id,name,id,name": each category as "%ld,%s," in file order, the final
// comma dropped.
std::string categoryText(const std::vector<Category>& categories);

// The reply's region in mm, saturated to the record's 32-bit members.
struct ReplyGeometry {
  std::int32_t origin_x = 0;
  std::int32_t origin_y = 0;
  std::uint32_t size_x = 0;
  std::uint32_t size_y = 0;
  std::uint32_t map_size_x = 0;
  std::uint32_t map_size_y = 0;
};
ReplyGeometry replyGeometry(const CropWindow& window, const RasterMap& map);

}  // namespace regionatlas
