/*
 * Turns a region in mm into pixel indexes by comparing the edges of region and image, dividing the
 * distance from the image's corner by the pixel size, and clamping the result to the image.
 */
#include "CropWindow.h"

#include <algorithm>

namespace mapfiles {

CropWindow cropWindow(std::int32_t ox, std::int32_t oy, std::uint32_t sx, std::uint32_t sy, std::int32_t map_x,
                      std::int32_t map_y, std::int32_t pixel_x, std::int32_t pixel_y, std::int32_t width,
                      std::int32_t height) {
  CropWindow w;
  if (pixel_x <= 0 || pixel_y <= 0 || width <= 0 || height <= 0) return w;
  const std::int64_t east = static_cast<std::int64_t>(map_x) + static_cast<std::int64_t>(width) * pixel_x;
  const std::int64_t north = static_cast<std::int64_t>(map_y) + static_cast<std::int64_t>(height) * pixel_y;
  const std::int64_t region_east = static_cast<std::int64_t>(ox) + sx;
  const std::int64_t region_north = static_cast<std::int64_t>(oy) + sy;
  // Edges that merely touch pass this test and end as a window without cells.
  if (sx == 0 || sy == 0 || east < ox || north < oy || region_east < map_x || region_north < map_y) return w;
  w.x0 = ox < map_x ? 0 : (ox - static_cast<std::int64_t>(map_x)) / pixel_x;
  w.y0 = oy < map_y ? 0 : (oy - static_cast<std::int64_t>(map_y)) / pixel_y;
  // Division rounds down, so a partly covered last pixel is left out: corner 0, pixel 100, region
  // 250 to 550 gives x0 = 2 and x1 = 5, columns 2 to 4.
  w.x1 = region_east >= east ? width : (region_east - map_x) / pixel_x;
  w.y1 = region_north >= north ? height : (region_north - map_y) / pixel_y;
  // Never reach outside the image, and never run a window backwards.
  w.x0 = std::clamp<std::int64_t>(w.x0, 0, width);
  // Needs x0 already clamped, as it is the lower bound here.
  w.x1 = std::clamp<std::int64_t>(w.x1, w.x0, width);
  w.y0 = std::clamp<std::int64_t>(w.y0, 0, height);
  w.y1 = std::clamp<std::int64_t>(w.y1, w.y0, height);
  return w;
}

}  // namespace mapfiles
