// The sample park that the map generator draws: one layout, given as a
// raster of categories and as the vector maps that describe the same park
// (a graph of paths and gates, and landmarks: trees as circles, walls as
// lines). Deterministic: the same park every time, on every machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mapgen {

// Category ids of the raster.
enum Cell : std::uint8_t { kSafety = 1, kHazard = 2, kPath = 3 };

struct Rgb {
  unsigned char r, g, b;
};
Rgb colourOf(Cell cell);

struct Tree {
  long x_mm, y_mm, r_mm;
};

// A straight wall from (x, y) along theta (radians) for length mm.
struct Wall {
  long x_mm, y_mm;
  double theta;
  long length_mm;
};

struct Node {
  long x_mm, y_mm;
  std::string name;
};

struct Arc {
  int from, to;  // node numbers from 1
  double cost_m;
};

struct Park {
  // The raster: map origin (lower left corner) and pixel size in mm, and
  // width x height cells, row 0 the southernmost.
  long origin_x_mm = 0;
  long origin_y_mm = 0;
  long pixel_mm = 0;
  int width = 0;
  int height = 0;
  std::vector<Cell> cells;  // index row * width + column

  std::vector<Tree> trees;
  std::vector<Wall> walls;
  std::vector<Node> nodes;
  std::vector<Arc> arcs;

  Cell at(int column, int row) const { return cells[static_cast<std::size_t>(row * width + column)]; }
};

// The sample park "sarnby_green_space_park": 170 x 80 m from (100000,
// -100000) mm in pixels of 500 mm, fenced, with gates, two inner walls with
// gaps, a pond, a pavilion, trees and gravel paths.
Park makePark();

// The same park in square pixels of `pixel_mm`, which must divide the park's
// pixel size: every pixel is split into (park.pixel_mm / pixel_mm)^2 pixels
// of its category, and the vector maps, already in mm, stay as they are.
// So a finer raster shows exactly the park the committed maps show.
// Throws std::invalid_argument for a size that does not divide it or that
// the region atlas could not read (more than 32768 pixels along an edge or
// 64 Mi pixels in all).
Park finerPark(const Park& park, long pixel_mm);

// The files of the park, by name ("hazard0000r.ini" and the rest), their
// contents exactly as committed.
struct MapFile {
  std::string name;
  std::string content;
};
std::vector<MapFile> parkFiles(const Park& park);

// A bitmap of the kind the region atlas reads: 24 bits, rows bottom first.
std::string bitmapOf(const Park& park);

}  // namespace mapgen
