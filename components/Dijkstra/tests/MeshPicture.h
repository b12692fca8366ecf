// Small meshes drawn as character pictures, the northernmost row first:
//   '.' safe (1)   '#' hazard (2)   '0' a cell of value 0   'o' another category (3)
//   'S' the robot's cell and 'G' the goal's cell, both safe.
// Routes come back in the same form, with '*' on route cells and '+' on the
// route's corners. The pictures are read and drawn by the map tests' one
// picture helper (units/map_unit/testing/grid_picture.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "MeshGrid.h"
#include "grid_picture.h"

namespace meshtest {

constexpr std::uint32_t kSafe = 1;
constexpr std::uint32_t kHazard = 2;
constexpr std::uint32_t kOther = 3;
constexpr const char* kCategory = "1,safety,2,hazard";

struct Picture {
  std::vector<std::uint32_t> cells;
  std::uint32_t columns = 0;
  std::uint32_t rows = 0;
  std::size_t start = 0;  // 'S', or 0 when none is drawn
  std::size_t goal = 0;   // 'G', or 0 when none is drawn
};

// Throws std::invalid_argument for ragged rows or unknown characters.
Picture parse(const std::vector<std::string>& rows);

// The picture again, with '*' on `route` cells (the start excepted) and '+' on
// `corners`; one line per row, each ended by "\n".
std::string draw(const Picture& picture, const std::vector<std::uint32_t>& route,
                 const std::vector<std::uint32_t>& corners);

// A mesh geometry for the picture: cells of `cell_mm` from (origin_x, origin_y).
route::MeshGeometry geometryOf(const Picture& picture, std::uint32_t cell_mm = 1000, std::int32_t origin_x = 0,
                               std::int32_t origin_y = 0);

// The centre of a cell of that geometry, in whole millimetres.
std::int32_t centreX(std::size_t cell, const Picture& picture, std::uint32_t cell_mm = 1000, std::int32_t origin_x = 0);
std::int32_t centreY(std::size_t cell, const Picture& picture, std::uint32_t cell_mm = 1000, std::int32_t origin_y = 0);

}  // namespace meshtest
