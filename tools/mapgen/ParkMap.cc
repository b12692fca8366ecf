/*
 * Draws a fixed park into a raster of cells, records the same park as walls, trees, nodes and arcs
 * in mm, and turns both into map files. makePark paints through Painter, whose wall methods fill
 * cells and store a line in one step so that the two forms agree. The painting order matters:
 * paths cover only safe ground, walls and obstacles overwrite them, and trees come last because
 * they look for free room in the finished raster. finerPark can then split the cells, and
 * parkFiles writes the result out, using bitmapOf for the raster.
 */
#include "ParkMap.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <random>
#include <stdexcept>

namespace mapgen {

namespace {

constexpr double kPi = 3.14159265358979323846;

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The buffer holds 511 characters and a NUL, and vsnprintf cuts longer output, so callers format a
// line or a short header at a time and join the pieces. The attribute on the declaration lets the
// compiler check the arguments against fmt.
std::string format(const char* fmt, ...) {
  char buf[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  return buf;
}

// Draws into a Park it holds by reference, so the park must outlive it and have its size and cells
// set before the first call. Positions are in cells, column before row; xOf and yOf turn them into
// mm.
class Painter {
 public:
  explicit Painter(Park& park) : p_(park) {}

  void set(int i, int j, Cell c) {
    // Cells outside the raster are skipped, so a shape may hang over the edge. The index must stay
    // the same as in Park::at.
    if (i >= 0 && j >= 0 && i < p_.width && j < p_.height) p_.cells[static_cast<std::size_t>(j * p_.width + i)] = c;
  }
  // A wall along row j from column i0 to i1 (both included), kept as a line.
  void wallEast(int j, int i0, int i1) {
    for (int i = i0; i <= i1; ++i) set(i, j, kHazard);
    // The line joins the centres of the end cells, so it is one pixel shorter than the painted
    // strip: columns 0 to 59 fill 60 cells but give a line of 59 * 500 = 29500 mm.
    p_.walls.push_back({xOf(i0), yOf(j), 0.0, static_cast<long>(i1 - i0) * p_.pixel_mm});
  }
  // A wall along column i from row j0 to j1.
  void wallNorth(int i, int j0, int j1) {
    for (int j = j0; j <= j1; ++j) set(i, j, kHazard);
    p_.walls.push_back({xOf(i), yOf(j0), kPi / 2, static_cast<long>(j1 - j0) * p_.pixel_mm});
  }
  // A path of width 3 centred on row j or column i, only over open ground.
  void pathEast(int j, int i0, int i1) {
    for (int i = i0; i <= i1; ++i) {
      for (int d = -1; d <= 1; ++d) pave(i, j + d);
    }
  }
  void pathNorth(int i, int j0, int j1) {
    for (int j = j0; j <= j1; ++j) {
      for (int d = -1; d <= 1; ++d) pave(i + d, j);
    }
  }
  void rectangle(int i0, int j0, int i1, int j1) {
    for (int j = j0; j <= j1; ++j) {
      for (int i = i0; i <= i1; ++i) set(i, j, kHazard);
    }
  }
  void ellipse(int ci, int cj, int ri, int rj) {
    for (int j = cj - rj; j <= cj + rj; ++j) {
      for (int i = ci - ri; i <= ci + ri; ++i) {
        // The cast keeps the fraction that integer division would drop; ri and rj must be above 0.
        // A cell exactly 28 columns from the centre of a shape with ri 28 gives u = 1 and is still
        // painted on the centre row.
        const double u = static_cast<double>(i - ci) / ri;
        const double v = static_cast<double>(j - cj) / rj;
        if (u * u + v * v <= 1.0) set(i, j, kHazard);
      }
    }
  }
  // True when every cell within `margin` of (i, j) is plain safe ground.
  bool clear(int i, int j, int margin) const {
    for (int y = j - margin; y <= j + margin; ++y) {
      for (int x = i - margin; x <= i + margin; ++x) {
        // The bounds are tested before at(), which does not check its index. Cells beyond the edge
        // count as not clear.
        if (x < 0 || y < 0 || x >= p_.width || y >= p_.height || p_.at(x, y) != kSafety) return false;
      }
    }
    return true;
  }
  void disc(int ci, int cj, int r) {
    for (int j = cj - r; j <= cj + r; ++j) {
      for (int i = ci - r; i <= ci + r; ++i) {
        // Integer arithmetic keeps the shape exact: r = 1 paints a plus of 5 cells, r = 2 paints
        // 13.
        if ((i - ci) * (i - ci) + (j - cj) * (j - cj) <= r * r) set(i, j, kHazard);
      }
    }
  }

  // Gives the centre of a column, not its left edge: column 63 lies at 100000 + 31500 + 250 =
  // 131750 mm.
  long xOf(int i) const { return p_.origin_x_mm + i * p_.pixel_mm + p_.pixel_mm / 2; }
  long yOf(int j) const { return p_.origin_y_mm + j * p_.pixel_mm + p_.pixel_mm / 2; }

 private:
  void pave(int i, int j) {
    if (i >= 0 && j >= 0 && i < p_.width && j < p_.height && p_.at(i, j) == kSafety) set(i, j, kPath);
  }
  Park& p_;
};

}  // namespace

// Used for both the bitmap and the colour table in parkFiles, so the two cannot disagree. A value
// outside the enum gets the colour of safe ground.
Rgb colourOf(Cell cell) {
  switch (cell) {
    case kHazard: return {40, 40, 40};
    case kPath: return {210, 190, 150};
    case kSafety:
    default: return {150, 200, 120};
  }
}

Park makePark() {
  Park park;
  park.origin_x_mm = 100000;
  park.origin_y_mm = -100000;
  park.pixel_mm = 500;
  park.width = 340;
  park.height = 160;
  park.cells.assign(static_cast<std::size_t>(park.width * park.height), kSafety);
  Painter paint(park);
  const int east = park.width - 1;
  const int north = park.height - 1;

  // Gravel paths first; walls and obstacles are drawn over them.
  paint.pathNorth(63, 0, 24);     // south gate to the south-west junction
  paint.pathEast(24, 63, 253);    // along the south, through the inner wall's gap
  paint.pathNorth(253, 24, 140);  // north through the gap of the cross wall
  paint.pathEast(33, 253, east);  // to the east gate
  paint.pathEast(140, 253, 283);
  paint.pathNorth(283, 140, north);  // to the north gate
  paint.pathEast(123, 0, 140);       // west gate, through the inner wall's upper gap
  paint.pathNorth(140, 24, 123);

  // The fence, with a gate on each side.
  paint.wallEast(0, 0, 59);
  // The fence leaves columns 60 to 67 open, a gate of 8 cells or 4 m around the path on columns 62
  // to 64. The other gates are gaps of the same width, so moving a path means moving its gap too.
  paint.wallEast(0, 68, east);
  paint.wallEast(north, 0, 279);
  paint.wallEast(north, 288, east);
  // The side walls start at row 1 and stop at north - 1 because the corner cells already belong to
  // the south and north walls.
  paint.wallNorth(0, 1, 119);
  paint.wallNorth(0, 128, north - 1);
  paint.wallNorth(east, 1, 29);
  paint.wallNorth(east, 38, north - 1);

  // Inner walls with gaps: one across the whole park from south to north,
  // one across the east part from west to east.
  paint.wallNorth(120, 1, 19);
  // Leaves rows 20 to 27 open for the path on rows 23 to 25; the next wall starts at 128 for the
  // path centred on row 123.
  paint.wallNorth(120, 28, 119);
  paint.wallNorth(120, 128, north - 1);
  paint.wallEast(80, 160, 249);
  paint.wallEast(80, 258, east - 1);

  paint.ellipse(195, 50, 28, 16);    // the pond
  paint.rectangle(40, 85, 75, 110);  // the pavilion

  // Trees on open ground, each with room around it, so that no pocket of
  // ground is ever closed off.
  std::mt19937 random(20240501u);
  // The engine's sequence is fixed by the C++ standard and is reduced with %, since the results of
  // the library's distributions differ between implementations. A rejected try also uses up three
  // numbers, so any change to the painting above can move the trees. The limit on tries ends the
  // loop when room runs out, possibly with fewer than 40 trees.
  for (int attempt = 0; attempt < 20000 && park.trees.size() < 40; ++attempt) {
    // Gives columns 3 to 336 of 0 to 339.
    const int i = 3 + static_cast<int>(random() % static_cast<unsigned>(park.width - 6));
    const int j = 3 + static_cast<int>(random() % static_cast<unsigned>(park.height - 6));
    const int r = 1 + static_cast<int>(random() % 2u);
    // The disc reaches r cells from its centre, so 4 more cells, or 2 m, stay free around it. Path
    // cells are not safe ground either, so trees keep off the paths.
    if (!paint.clear(i, j, r + 4)) continue;
    paint.disc(i, j, r);
    // The extra half pixel takes the circle to the outer edge of its outermost cells: r = 1 gives
    // 750 mm, r = 2 gives 1250 mm.
    park.trees.push_back({paint.xOf(i), paint.yOf(j), r * park.pixel_mm + park.pixel_mm / 2});
  }

  // The path graph: gates and junctions, joined both ways.
  struct Place {
    int i, j;
    const char* name;
  };
  // The position in this list, counted from 1, is the node number used in edges below and written
  // by parkFiles. Inserting a place in the middle renumbers those after it.
  const Place places[] = {
      {63, 0, "south_gate"},          {63, 24, "south_west_corner"},   {140, 24, "south_crossing"},
      {253, 24, "south_east_corner"}, {253, 33, "east_crossing"},      {east, 33, "east_gate"},
      {253, 140, "north_crossing"},   {283, 140, "north_east_corner"}, {283, north, "north_gate"},
      {0, 123, "west_gate"},          {140, 123, "west_crossing"},
  };
  for (const Place& place : places) park.nodes.push_back({paint.xOf(place.i), paint.yOf(place.j), place.name});
  const int edges[][2] = {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {5, 7}, {7, 8}, {8, 9}, {10, 11}, {11, 3}};
  for (const auto& e : edges) {
    // The references stay valid because this loop grows arcs, not nodes.
    const Node& a = park.nodes[static_cast<std::size_t>(e[0] - 1)];
    const Node& b = park.nodes[static_cast<std::size_t>(e[1] - 1)];
    // The straight distance in metres: south_gate to south_west_corner spans 24 rows, 12000 mm, so
    // it costs 12.
    const double cost = std::hypot(static_cast<double>(a.x_mm - b.x_mm), static_cast<double>(a.y_mm - b.y_mm)) / 1000.0;
    park.arcs.push_back({e[0], e[1], cost});
    park.arcs.push_back({e[1], e[0], cost});
  }
  return park;
}

Park finerPark(const Park& park, long pixel_mm) {
  // The test for 0 must come first, as the remainder would divide by it. The park's own size
  // passes and gives factor 1.
  if (pixel_mm <= 0 || pixel_mm > park.pixel_mm || park.pixel_mm % pixel_mm != 0) {
    throw std::invalid_argument("pixel size " + std::to_string(pixel_mm) + " mm does not divide the park's " +
                                std::to_string(park.pixel_mm) + " mm pixels");
  }
  const long factor = park.pixel_mm / pixel_mm;
  const long width = park.width * factor;
  const long height = park.height * factor;
  // The limits are tested in long, before the sizes are narrowed to int. At 10 mm the factor is 50
  // and 17000 x 8000 = 136 million pixels are refused; at 20 mm, 8500 x 4000 pass.
  if (width > 32768 || height > 32768 || width * height > 64L * 1024 * 1024) {
    throw std::invalid_argument("pixel size " + std::to_string(pixel_mm) + " mm makes " + std::to_string(width) +
                                " x " + std::to_string(height) + " pixels, more than the region atlas reads");
  }
  Park fine = park;
  fine.pixel_mm = pixel_mm;
  fine.width = static_cast<int>(width);
  fine.height = static_cast<int>(height);
  fine.cells.resize(static_cast<std::size_t>(width * height));
  for (int j = 0; j < fine.height; ++j) {
    for (int i = 0; i < fine.width; ++i) {
      // Reads from the coarse park while writing the copy. Integer division picks the source cell:
      // with factor 5, columns 0 to 4 all take column 0.
      fine.cells[static_cast<std::size_t>(j * fine.width + i)] =
          park.at(static_cast<int>(i / factor), static_cast<int>(j / factor));
    }
  }
  return fine;
}

std::string bitmapOf(const Park& park) {
  // Bitmap rows are padded to a multiple of 4 bytes. A width of 340 takes 1020 bytes and needs
  // none, 341 would take 1023 and need 1; the outer % 4 turns a filler of 4 into 0.
  const std::size_t filler = (4 - (3 * static_cast<std::size_t>(park.width)) % 4) % 4;
  std::string data;
  for (int j = 0; j < park.height; ++j) {  // bottom row first
    for (int i = 0; i < park.width; ++i) {
      const Rgb c = colourOf(park.at(i, j));
      // A 24-bit bitmap stores blue first, then green, then red.
      data.push_back(static_cast<char>(c.b));
      data.push_back(static_cast<char>(c.g));
      data.push_back(static_cast<char>(c.r));
    }
    data.append(filler, '\0');
  }
  // Shifts write the low byte first on any host, as the bitmap header requires.
  auto put16 = [](std::string& s, unsigned v) {
    s.push_back(static_cast<char>(v & 0xff));
    s.push_back(static_cast<char>((v >> 8) & 0xff));
  };
  auto put32 = [](std::string& s, unsigned v) {
    for (int k = 0; k < 4; ++k) s.push_back(static_cast<char>((v >> (8 * k)) & 0xff));
  };
  std::string s = "BM";
  // The pixels start after a file header of 14 bytes and an info header of 40, hence 54. The
  // fields must stay in this order; at 340 x 160 the size is 54 + 163200 = 163254.
  put32(s, static_cast<unsigned>(54 + data.size()));
  put16(s, 0);
  put16(s, 0);
  put32(s, 54);
  put32(s, 40);
  put32(s, static_cast<unsigned>(park.width));
  // A positive height declares the bottom row first, which matches row 0 being the southernmost,
  // so no flip is needed.
  put32(s, static_cast<unsigned>(park.height));
  put16(s, 1);
  put16(s, 24);
  put32(s, 0);
  put32(s, static_cast<unsigned>(data.size()));
  // Pixels per metre, rounded down: 2 for pixels of 500 mm.
  const auto per_metre = static_cast<unsigned>(1000 / park.pixel_mm);
  put32(s, per_metre);
  put32(s, per_metre);
  put32(s, 0);
  put32(s, 0);
  return s + data;
}

std::vector<MapFile> parkFiles(const Park& park) {
  std::vector<MapFile> files;
  files.push_back({"hazard0000r.ini", format("explanation:Sarnby green space park (varnok survey) hazards\n"
                                             "origin_x:%ld\norigin_y:%ld\nsize_x:%ld\nsize_y:%ld\n",
                                             park.origin_x_mm, park.origin_y_mm, park.pixel_mm, park.pixel_mm)});
  files.push_back({"hazard0000r.cat", "1:safety\n2:hazard\n3:path\n"});
  std::string colours;
  for (Cell c : {kSafety, kHazard, kPath}) {
    const Rgb rgb = colourOf(c);
    colours += format("%d:%d:%d:%d\n", static_cast<int>(c), rgb.r, rgb.g, rgb.b);
  }
  files.push_back({"hazard0000r.col", colours});
  files.push_back({"hazard0000r.bmp", bitmapOf(park)});

  files.push_back({"roads0000v.ini", "explanation:Sarnby green space park paths and gates\n"});
  std::string nodes;
  for (std::size_t n = 0; n < park.nodes.size(); ++n) {
    const Node& node = park.nodes[n];
    // Numbered from 1 to match the from and to of the arcs.
    nodes += format("%zu:%ld:%ld:%.6f:%s\n", n + 1, node.x_mm, node.y_mm, 0.0, node.name.c_str());
  }
  files.push_back({"roads0000v.nod", nodes});
  std::string arcs;
  for (const Arc& a : park.arcs) arcs += format("%d:%d:%.3f\n", a.from, a.to, a.cost_m);
  files.push_back({"roads0000v.arc", arcs});

  files.push_back({"landmark0000v.ini", "explanation:Sarnby green space park trees and walls\n"});
  std::string circles;
  for (std::size_t n = 0; n < park.trees.size(); ++n) {
    const Tree& t = park.trees[n];
    circles += format("%zu:%ld:%ld:%ld\n", n + 1, t.x_mm, t.y_mm, t.r_mm);
  }
  files.push_back({"landmark0000v.nod", circles});
  std::string lines;
  for (std::size_t n = 0; n < park.walls.size(); ++n) {
    const Wall& w = park.walls[n];
    lines += format("%zu:%ld:%ld:%.6f:%ld\n", n + 1, w.x_mm, w.y_mm, w.theta, w.length_mm);
  }
  files.push_back({"landmark0000v.arc", lines});
  return files;
}

}  // namespace mapgen
