/*
 * Converts between positions and cell indices, entirely in integers except at the metre boundary.
 * cellOf counts rows from the south and flips the count to reach the stored order, and cellCentre
 * undoes that flip, so a centre's millimetres lead back to the same index. No state is kept
 * between calls.
 */
#include "MeshGrid.h"

#include <cmath>
#include <limits>

namespace route {

bool toMillimetres(double metres, std::int32_t* mm) {
  const double scaled = std::trunc(metres * 1000.0);
  // NaN compares false with both limits below, so it has to be stopped here, before the cast.
  if (!std::isfinite(scaled)) return false;
  if (scaled < static_cast<double>(std::numeric_limits<std::int32_t>::min()) ||
      scaled > static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return false;
  }
  *mm = static_cast<std::int32_t>(scaled);
  return true;
}

bool inRange(std::int32_t value_mm, std::int32_t origin_mm, std::uint32_t size_mm) {
  const std::int64_t value = value_mm;
  const std::int64_t low = origin_mm;
  const std::int64_t high = low + static_cast<std::int64_t>(size_mm);
  return value >= low && value <= high;
}

bool cellOf(const MeshGeometry& mesh, std::int32_t x_mm, std::int32_t y_mm, std::size_t* index) {
  const std::uint32_t columns = mesh.columns();
  const std::uint32_t rows = mesh.rows();
  if (columns == 0 || rows == 0) return false;
  const std::int64_t dx = static_cast<std::int64_t>(x_mm) - mesh.origin_x;
  const std::int64_t dy = static_cast<std::int64_t>(y_mm) - mesh.origin_y;
  // Tested before dividing, because division truncates toward zero: with 100 mm cells, dx = -5
  // would otherwise land in column 0.
  if (dx < 0 || dy < 0) return false;
  const std::int64_t column = dx / mesh.pixel_size_x;
  const std::int64_t from_south = dy / mesh.pixel_size_y;
  if (column >= columns || from_south >= rows) return false;
  const std::int64_t row = static_cast<std::int64_t>(rows) - 1 - from_south;
  *index = static_cast<std::size_t>(row) * columns + static_cast<std::size_t>(column);
  return true;
}

// Needs a grid with at least one column, since the index is divided by the column count. With
// three rows and columns of 100 mm cells at origin 0, index 0 gives x = 50 mm and y = 2 * 100 + 50
// = 250 mm.
PointM cellCentre(const MeshGeometry& mesh, std::size_t index) {
  const std::uint32_t columns = mesh.columns();
  const std::uint32_t rows = mesh.rows();
  const std::int64_t column = static_cast<std::int64_t>(index % columns);
  const std::int64_t row = static_cast<std::int64_t>(index / columns);
  const std::int64_t x_mm = column * mesh.pixel_size_x + mesh.pixel_size_x / 2 + mesh.origin_x;
  const std::int64_t y_mm =
      (static_cast<std::int64_t>(rows) - 1 - row) * mesh.pixel_size_y + mesh.pixel_size_y / 2 + mesh.origin_y;
  return PointM{static_cast<double>(x_mm) / 1000.0, static_cast<double>(y_mm) / 1000.0};
}

}  // namespace route
