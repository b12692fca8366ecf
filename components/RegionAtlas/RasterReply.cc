#include "RasterReply.h"

#include <algorithm>
#include <limits>

namespace regionatlas {

namespace {

std::int32_t toInt32(std::int64_t v) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

std::uint32_t toUint32(std::int64_t v) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

CropWindow cropWindow(std::int32_t ox, std::int32_t oy, std::uint32_t sx, std::uint32_t sy, std::int32_t map_x,
                      std::int32_t map_y, std::int32_t pixel_x, std::int32_t pixel_y, std::int32_t width,
                      std::int32_t height) {
  CropWindow w;
  if (pixel_x <= 0 || pixel_y <= 0 || width <= 0 || height <= 0) return w;
  const std::int64_t east = static_cast<std::int64_t>(map_x) + static_cast<std::int64_t>(width) * pixel_x;
  const std::int64_t north = static_cast<std::int64_t>(map_y) + static_cast<std::int64_t>(height) * pixel_y;
  const std::int64_t region_east = static_cast<std::int64_t>(ox) + sx;
  const std::int64_t region_north = static_cast<std::int64_t>(oy) + sy;
  if (sx == 0 || sy == 0 || east < ox || north < oy || region_east < map_x || region_north < map_y) return w;
  w.x0 = ox < map_x ? 0 : (ox - static_cast<std::int64_t>(map_x)) / pixel_x;
  w.y0 = oy < map_y ? 0 : (oy - static_cast<std::int64_t>(map_y)) / pixel_y;
  w.x1 = region_east >= east ? width : (region_east - map_x) / pixel_x;
  w.y1 = region_north >= north ? height : (region_north - map_y) / pixel_y;
  // Never reach outside the image, and never run a window backwards.
  w.x0 = std::clamp<std::int64_t>(w.x0, 0, width);
  w.x1 = std::clamp<std::int64_t>(w.x1, w.x0, width);
  w.y0 = std::clamp<std::int64_t>(w.y0, 0, height);
  w.y1 = std::clamp<std::int64_t>(w.y1, w.y0, height);
  return w;
}

std::uint32_t colourKey(unsigned char red, unsigned char green, unsigned char blue) {
  return (static_cast<std::uint32_t>(red) * 256 + green) * 256 + blue;
}

std::vector<std::uint32_t> cellValues(const Picture& picture, const CropWindow& window,
                                      const std::vector<Category>& categories) {
  std::vector<std::uint32_t> cells;
  cells.reserve(static_cast<std::size_t>(window.cells()));
  const std::int64_t width = picture.width;
  const std::int64_t height = picture.height;
  for (std::int64_t y = window.y1 - 1; y >= window.y0; --y) {
    const std::int64_t row = height - 1 - y;  // counted from the top
    for (std::int64_t x = window.x0; x < window.x1; ++x) {
      const std::size_t i = static_cast<std::size_t>(row * width + x);
      std::uint32_t value = colourKey(picture.red[i], picture.green[i], picture.blue[i]);
      const std::uint32_t key = value;
      for (const Category& c : categories) {
        if (c.colour == key) value = c.id;
      }
      cells.push_back(value);
    }
  }
  return cells;
}

std::string categoryText(const std::vector<Category>& categories) {
  std::string text;
  for (const Category& c : categories) text += std::to_string(c.id) + "," + c.name + ",";
  if (!text.empty()) text.pop_back();
  return text;
}

ReplyGeometry replyGeometry(const CropWindow& w, const RasterMap& map) {
  const std::int64_t px = map.pixel_x;
  const std::int64_t py = map.pixel_y;
  const std::int64_t width = map.picture ? map.picture->width : 0;
  const std::int64_t height = map.picture ? map.picture->height : 0;
  ReplyGeometry g;
  g.origin_x = toInt32(w.x0 * px + map.origin_x);
  g.origin_y = toInt32(w.y0 * py + map.origin_y);
  g.size_x = toUint32((w.x1 - w.x0) * px);
  g.size_y = toUint32((w.y1 - w.y0) * py);
  g.map_size_x = toUint32(width * px);
  g.map_size_y = toUint32(height * py);
  return g;
}

}  // namespace regionatlas
