#include "MeshPicture.h"

#include <stdexcept>

namespace meshtest {

Picture parse(const std::vector<std::string>& rows) {
  Picture p;
  p.rows = static_cast<std::uint32_t>(rows.size());
  p.columns = rows.empty() ? 0 : static_cast<std::uint32_t>(rows[0].size());
  for (const std::string& row : rows) {
    if (row.size() != p.columns) throw std::invalid_argument("ragged picture row: " + row);
    for (const char c : row) {
      switch (c) {
        case '.':
          p.cells.push_back(kSafe);
          break;
        case '#':
          p.cells.push_back(kHazard);
          break;
        case '0':
          p.cells.push_back(0);
          break;
        case 'o':
          p.cells.push_back(kOther);
          break;
        case 'S':
          p.start = p.cells.size();
          p.cells.push_back(kSafe);
          break;
        case 'G':
          p.goal = p.cells.size();
          p.cells.push_back(kSafe);
          break;
        default:
          throw std::invalid_argument(std::string("unknown picture character '") + c + "'");
      }
    }
  }
  return p;
}

std::string draw(const Picture& picture, const std::vector<std::uint32_t>& route,
                 const std::vector<std::uint32_t>& corners) {
  std::string cells;
  for (const std::uint32_t v : picture.cells) {
    switch (v) {
      case kSafe:
        cells.push_back('.');
        break;
      case kHazard:
        cells.push_back('#');
        break;
      case 0:
        cells.push_back('0');
        break;
      default:
        cells.push_back('o');
        break;
    }
  }
  for (const std::uint32_t c : route) cells[c] = '*';
  for (const std::uint32_t c : corners) cells[c] = '+';
  cells[picture.start] = 'S';
  cells[picture.goal] = 'G';
  std::string out;
  for (std::uint32_t r = 0; r < picture.rows; ++r) out += cells.substr(r * picture.columns, picture.columns) + "\n";
  return out;
}

std::string joined(const std::vector<std::string>& rows) {
  std::string out;
  for (const std::string& r : rows) out += r + "\n";
  return out;
}

route::MeshGeometry geometryOf(const Picture& picture, std::uint32_t cell_mm, std::int32_t origin_x,
                               std::int32_t origin_y) {
  route::MeshGeometry g;
  g.origin_x = origin_x;
  g.origin_y = origin_y;
  g.size_x = picture.columns * cell_mm;
  g.size_y = picture.rows * cell_mm;
  g.pixel_size_x = cell_mm;
  g.pixel_size_y = cell_mm;
  return g;
}

std::int32_t centreX(std::size_t cell, const Picture& picture, std::uint32_t cell_mm, std::int32_t origin_x) {
  return origin_x + static_cast<std::int32_t>((cell % picture.columns) * cell_mm + cell_mm / 2);
}

std::int32_t centreY(std::size_t cell, const Picture& picture, std::uint32_t cell_mm, std::int32_t origin_y) {
  const std::size_t row = cell / picture.columns;
  return origin_y + static_cast<std::int32_t>((picture.rows - 1 - row) * cell_mm + cell_mm / 2);
}

}  // namespace meshtest
