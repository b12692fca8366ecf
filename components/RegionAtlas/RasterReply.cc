/*
 * Turns a crop window of a raster map into the reply's cell values, category text and millimetre
 * geometry. The functions share no state; the same window must go to cellValues and replyGeometry
 * so that cells and region agree.
 */
#include "RasterReply.h"

#include <algorithm>
#include <limits>

namespace regionatlas {

namespace {

// Clamps before narrowing, so 3000000000 becomes 2147483647 instead of wrapping to a negative
// origin.
std::int32_t toInt32(std::int64_t v) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

std::uint32_t toUint32(std::int64_t v) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

std::uint32_t colourKey(unsigned char red, unsigned char green, unsigned char blue) {
  return (static_cast<std::uint32_t>(red) * 256 + green) * 256 + blue;
}

std::vector<std::uint32_t> cellValues(const mapfiles::Picture& picture, const mapfiles::CropWindow& window,
                                      const std::vector<mapfiles::Category>& categories) {
  std::vector<std::uint32_t> cells;
  cells.reserve(static_cast<std::size_t>(window.cells()));
  const std::int64_t width = picture.width;
  const std::int64_t height = picture.height;
  for (std::int64_t y = window.y1 - 1; y >= window.y0; --y) {
    // Window rows count from the bottom, picture rows from the top: with height 100, y = 9 reads
    // row 90.
    const std::int64_t row = height - 1 - y;  // counted from the top
    for (std::int64_t x = window.x0; x < window.x1; ++x) {
      const std::size_t i = static_cast<std::size_t>(row * width + x);
      std::uint32_t value = colourKey(picture.red[i], picture.green[i], picture.blue[i]);
      // The key stays apart from value, so an id already assigned is never compared as a colour.
      // Without a break, the last match wins.
      const std::uint32_t key = value;
      for (const mapfiles::Category& c : categories) {
        if (c.colour == key) value = c.id;
      }
      cells.push_back(value);
    }
  }
  return cells;
}

std::string categoryText(const std::vector<mapfiles::Category>& categories) {
  std::string text;
  for (const mapfiles::Category& c : categories) text += std::to_string(c.id) + "," + c.name + ",";
  // An empty category list has no comma to drop.
  if (!text.empty()) text.pop_back();
  return text;
}

ReplyGeometry replyGeometry(const mapfiles::CropWindow& w, const mapfiles::RasterMap& map) {
  const std::int64_t px = map.pixel_x;
  const std::int64_t py = map.pixel_y;
  const std::int64_t width = map.picture ? map.picture->width : 0;
  const std::int64_t height = map.picture ? map.picture->height : 0;
  ReplyGeometry g;
  // With x0 = 2, 50 mm pixels and a map origin of -1000, the result is -900.
  g.origin_x = toInt32(w.x0 * px + map.origin_x);
  g.origin_y = toInt32(w.y0 * py + map.origin_y);
  g.size_x = toUint32((w.x1 - w.x0) * px);
  g.size_y = toUint32((w.y1 - w.y0) * py);
  g.map_size_x = toUint32(width * px);
  g.map_size_y = toUint32(height * py);
  return g;
}

}  // namespace regionatlas
