/*
 * Builds a mesh of safe and hazardous cells from a raster of category ids. The build checks its
 * input in stages, and a refusal returns the result as filled so far, so the caller can report the
 * figures known by then. The raster is checked before the category text is parsed, and cells are
 * allocated only after their count and the mesh's size in mm have passed. Nothing is kept between
 * calls; the cell size to remember travels in the result.
 */
#include "MeshBuilder.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>

namespace riskgrid {

bool findHazardAndSafety(const std::string& text, CategoryIds* ids) {
  std::string id_token;
  std::string name_token;
  bool reading_name = false;
  int found = 0;  // 0 none yet, 1 "hazard" first, 2 "safety" first
  CategoryIds seen;
  // The terminating NUL ends the last token like a comma does.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : '\0';
    if (c != ',' && c != '\0') {
      (reading_name ? name_token : id_token).push_back(c);
      continue;
    }
    if (reading_name) {
      const std::int64_t id = std::strtoll(id_token.c_str(), nullptr, 10);
      if (name_token == "hazard") {
        seen.hazard = id;
        if (found == 2) {
          *ids = seen;
          return true;
        }
        // With "1,hazard,2,hazard,3,safety" the second hazard comes here again, so the result is
        // hazard 2, safety 3.
        found = 1;
      } else if (name_token == "safety") {
        seen.safety = id;
        if (found == 1) {
          *ids = seen;
          return true;
        }
        found = 2;
      }
      reading_name = false;
      id_token.clear();
    } else {
      reading_name = true;
      name_token.clear();
    }
  }
  return false;
}

namespace {

// 170000 mm in cells of 300 mm gives 567, the last cell reaching past the raster. The 64-bit sum
// cannot wrap for 32-bit inputs; `cell` must not be 0.
std::uint64_t roundedUpQuotient(std::uint64_t size, std::uint64_t cell) { return (size + cell - 1) / cell; }

}  // namespace

MeshBuild buildMesh(const RasterView& raster, const std::string& category, CellSize kept) {
  MeshBuild b;
  b.cell = kept;
  if (raster.pixel_x == 0 || raster.pixel_y == 0) {
    b.status = MeshStatus::ZeroPixelSize;
    return b;
  }
  const std::uint64_t width = raster.size_x / raster.pixel_x;
  const std::uint64_t height = raster.size_y / raster.pixel_y;
  b.raster_columns = width;
  b.raster_rows = height;
  // Both are below 2^32, so the product cannot wrap.
  if (width * height > raster.id_count) {
    b.status = MeshStatus::ShortRaster;
    return b;
  }

  b.cell.x = std::max(kept.x, raster.pixel_x);
  b.cell.y = std::max(kept.y, raster.pixel_y);

  CategoryIds ids;
  if (!findHazardAndSafety(category, &ids)) {
    b.status = MeshStatus::CategoryError;
    return b;
  }

  b.columns = roundedUpQuotient(raster.size_x, b.cell.x);
  b.rows = roundedUpQuotient(raster.size_y, b.cell.y);
  if (b.columns * b.rows > kMaxMeshCells) {
    b.status = MeshStatus::TooLarge;
    return b;
  }
  constexpr std::uint64_t kMaxSize = std::numeric_limits<std::uint32_t>::max();
  if (b.sizeX() > kMaxSize || b.sizeY() > kMaxSize) {
    b.status = MeshStatus::SizeOverflow;
    return b;
  }

  try {
    b.values.assign(b.columns * b.rows + 1, kSafeCell);
  } catch (const std::bad_alloc&) {
    b.status = MeshStatus::NoMemory;
    return b;
  }
  b.values.back() = 0;

  // Without the width test, a raster narrower than one pixel could spin through billions of empty
  // rows.
  for (std::uint64_t i = 0; width > 0 && i < height; ++i) {
    const std::uint32_t* row = raster.ids + i * width;
    // With pixels of 100 mm and cells of 250 mm, row 2 ends at millimetre 299 and falls into mesh
    // row 1. Whole pixels end within the raster, so the index stays below b.rows.
    const std::uint64_t mesh_row = ((i + 1) * raster.pixel_y - 1) / b.cell.y;
    for (std::uint64_t j = 0; j < width; ++j) {
      if (static_cast<std::int64_t>(row[j]) != ids.hazard) continue;
      const std::uint64_t mesh_column = ((j + 1) * raster.pixel_x - 1) / b.cell.x;
      b.values[mesh_row * b.columns + mesh_column] = kHazardCell;
    }
  }
  return b;
}

}  // namespace riskgrid
