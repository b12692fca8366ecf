// The raster reply of the region atlas: the part of a raster map that an
// ordered region covers (its crop window, mapfiles::cropWindow), as one
// category id per pixel, northernmost row first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Bitmap.h"
#include "CropWindow.h"
#include "MapFiles.h"

namespace regionatlas {

// The colour key of a pixel: red * 65536 + green * 256 + blue.
std::uint32_t colourKey(unsigned char red, unsigned char green, unsigned char blue);

// The cell values of the window: rows from y1 - 1 down to y0, columns x0 to
// x1 - 1; each the id of the last category of the pixel's colour, or the
// colour key when no category has it.
std::vector<std::uint32_t> cellValues(const mapfiles::Picture& picture, const mapfiles::CropWindow& window,
                                      const std::vector<mapfiles::Category>& categories);

// "id,name,id,name": each category as "%ld,%s," in file order, the final
// comma dropped.
std::string categoryText(const std::vector<mapfiles::Category>& categories);

// The reply's region in mm, saturated to the record's 32-bit members.
struct ReplyGeometry {
  std::int32_t origin_x = 0;
  std::int32_t origin_y = 0;
  std::uint32_t size_x = 0;
  std::uint32_t size_y = 0;
  std::uint32_t map_size_x = 0;
  std::uint32_t map_size_y = 0;
};
ReplyGeometry replyGeometry(const mapfiles::CropWindow& window, const mapfiles::RasterMap& map);

}  // namespace regionatlas
