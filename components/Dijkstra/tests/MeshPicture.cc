/*
 * Converts between character pictures, cell ids and millimetre positions, so that a test can state
 * a mesh and its route as text. parse fixes the column and row counts by which the other functions
 * split a cell index into row and column. Row 0 is the north row while y grows northwards, so the
 * y conversion flips the rows.
 */
#include "MeshPicture.h"

#include <map>

#include "grid_picture.h"

namespace meshtest {

Picture parse(const std::vector<std::string>& rows) {
  static const std::map<char, std::uint32_t> legend = {{'.', kSafe},  {'#', kHazard}, {'0', 0},
                                                       {'o', kOther}, {'S', kSafe},   {'G', kSafe}};
  Picture p;
  p.cells = gridpicture::idsOf(rows, legend);
  p.rows = static_cast<std::uint32_t>(rows.size());
  p.columns = rows.empty() ? 0 : static_cast<std::uint32_t>(rows[0].size());
  // The ids cannot tell 'S' and 'G' from '.', so a second pass finds them; of a repeated letter
  // the last one counts.
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      if (rows[r][c] == 'S') p.start = r * p.columns + c;
      if (rows[r][c] == 'G') p.goal = r * p.columns + c;
    }
  }
  return p;
}

std::string draw(const Picture& picture, const std::vector<std::uint32_t>& route,
                 const std::vector<std::uint32_t>& corners) {
  std::string out = gridpicture::draw(picture.cells, picture.columns, {{kSafe, '.'}, {kHazard, '#'}, {0, '0'}}, 'o');
  // Each row's line ends in "\n": a cell's character is one further per row.
  const auto at = [&](std::size_t cell) -> char& { return out[cell + cell / picture.columns]; };
  // Later marks replace earlier ones: corners overwrite route cells, and the start and goal
  // letters go on last.
  for (const std::uint32_t c : route) at(c) = '*';
  for (const std::uint32_t c : corners) at(c) = '+';
  at(picture.start) = 'S';
  at(picture.goal) = 'G';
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
  // With 3 rows and 5 columns of 1000 mm cells from -2000, cell 14 is in row 2: -2000 + 0 + 500 =
  // -1500.
  return origin_y + static_cast<std::int32_t>((picture.rows - 1 - row) * cell_mm + cell_mm / 2);
}

}  // namespace meshtest
