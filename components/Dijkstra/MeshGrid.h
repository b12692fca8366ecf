// Where positions fall on the mesh: metres to whole millimetres, the
// planner's range check over its region, the cell that holds a position and
// the centre of a cell. All lengths in millimetres unless a name says
// otherwise; every sum is taken in 64 bits, so that no origin, size or
// position near the ends of the 32-bit ranges wraps.
#pragma once

#include <cstddef>
#include <cstdint>

namespace route {

// Metres times 1000, truncated toward zero (0.0019 m is 1 mm, -0.0019 m is
// -1 mm). False, leaving `mm` alone, for a value that is not finite or whose
// millimetres do not fit a signed 32-bit integer.
bool toMillimetres(double metres, std::int32_t* mm);

// True when `value_mm` lies in [origin_mm, origin_mm + size_mm], both ends
// included.
bool inRange(std::int32_t value_mm, std::int32_t origin_mm, std::uint32_t size_mm);

// The geometry of a mesh record: the region's south-west corner, its size and
// the cell size. Row 0 is the northernmost row, column 0 the westernmost.
struct MeshGeometry {
  std::int32_t origin_x = 0;
  std::int32_t origin_y = 0;
  std::uint32_t size_x = 0;
  std::uint32_t size_y = 0;
  std::uint32_t pixel_size_x = 0;
  std::uint32_t pixel_size_y = 0;

  // Whole cells only: a remainder of the size is left out of the grid.
  // Zero when a cell size is zero.
  std::uint32_t columns() const { return pixel_size_x == 0 ? 0 : size_x / pixel_size_x; }
  std::uint32_t rows() const { return pixel_size_y == 0 ? 0 : size_y / pixel_size_y; }
  std::uint64_t cells() const { return static_cast<std::uint64_t>(columns()) * rows(); }
};

// The index (row × columns + column) of the cell that holds (x_mm, y_mm).
// Column (x − origin_x) / cell width and row (rows − 1) − (y − origin_y) /
// cell height, quotients truncated. False for a position outside the grid
// (west or south of the origin, on or beyond the far edge of the last whole
// cell) and for a grid without cells.
bool cellOf(const MeshGeometry& mesh, std::int32_t x_mm, std::int32_t y_mm, std::size_t* index);

struct PointM {
  double x = 0.0;  // metres
  double y = 0.0;  // metres
};

// The centre of cell `index` in metres: whole millimetres, the half cell by
// integer division, then divided by 1000.
PointM cellCentre(const MeshGeometry& mesh, std::size_t index);

}  // namespace route
