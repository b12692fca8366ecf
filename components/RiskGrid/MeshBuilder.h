// Mesh building: a raster map of category ids becomes a mesh of safe and
// hazardous cells of a requested size. Plain inputs, no middleware.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace riskgrid {

// Cell values of every mesh, whatever ids the map uses, and the category
// text that says so.
constexpr std::uint32_t kSafeCell = 1;
constexpr std::uint32_t kHazardCell = 2;
constexpr char kMeshCategoryText[] = "1,safety,2,hazard";

// The largest mesh built, in cells: one cell per pixel of the largest raster
// that fits in one message of the system (64 MiB of 4-byte ids).
constexpr std::uint64_t kMaxMeshCells = std::uint64_t{1} << 24;

// The ids that a category text gives the names "hazard" and "safety".
struct CategoryIds {
  std::int64_t hazard = 0;
  std::int64_t safety = 0;
};

// Reads "id,name,id,name,..." (tokens separated by ",", the first an id)
// until both names have been seen, each exactly as written; an id is its
// token's leading decimal number as strtol reads it (0 without digits). A
// name seen again before the other one replaces its id. False, with `ids`
// unchanged, when the text ends before both are found.
bool findHazardAndSafety(const std::string& text, CategoryIds* ids);

// A raster map as received: a view over the caller's ids.
struct RasterView {
  std::uint32_t size_x = 0;   // mm
  std::uint32_t size_y = 0;   // mm
  std::uint32_t pixel_x = 0;  // mm per pixel
  std::uint32_t pixel_y = 0;
  const std::uint32_t* ids = nullptr;  // row by row, northernmost row first
  std::size_t id_count = 0;
};

// Width and height of a cell in mm.
struct CellSize {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
};

enum class MeshStatus {
  Ok,
  ZeroPixelSize,  // a pixel size of 0
  ShortRaster,    // fewer ids than size_x / pixel_x times size_y / pixel_y
  CategoryError,  // no "hazard" or no "safety" in the category text
  TooLarge,       // more than kMaxMeshCells cells
  SizeOverflow,   // the mesh's width or height in mm beyond 32 bits
  NoMemory,       // the mesh could not be allocated
};

struct MeshBuild {
  MeshStatus status = MeshStatus::Ok;
  // The cell size to keep after this map: unchanged when the raster is
  // refused (ZeroPixelSize, ShortRaster), else raised axis by axis to at
  // least the pixel size, whether or not the mesh is then built.
  CellSize cell;
  std::uint64_t raster_columns = 0;  // W = size_x / pixel_x
  std::uint64_t raster_rows = 0;     // H = size_y / pixel_y
  std::uint64_t columns = 0;         // nx = size_x / cell width, rounded up
  std::uint64_t rows = 0;            // ny
  // Ok only: columns x rows cell values, northernmost row first, then a
  // closing 0.
  std::vector<std::uint32_t> values;

  std::uint64_t sizeX() const { return columns * cell.x; }  // mm
  std::uint64_t sizeY() const { return rows * cell.y; }
};

// Builds the mesh of `raster` in cells of `kept` raised to the pixel size.
// Every cell is safe unless a pixel whose id is the hazard id falls into
// it; a pixel belongs to the cell that holds its last millimetre along each
// axis, so a pixel straddling two cells marks only one. Ids that are no
// hazard, unknown ones included, leave cells safe. Columns and rows beyond
// the raster's whole pixels stay safe.
MeshBuild buildMesh(const RasterView& raster, const std::string& category, CellSize kept);

}  // namespace riskgrid
