// What the map viewer understands of the viewer link: the region atlas's
// order line, the mesh header and rows of the risk grid and the route
// planner, and "quit".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mapviewer {

// "%s,%ld.%ld,%d,%d,%s,%s,%s,%ld,%ld,%ld,%ld": the map directory (which may
// hold commas: it is everything before the last ten fields), the stamp,
// trigger, mode, location, map set, type, region origin and size.
struct OrderLine {
  std::string map_dir;
  std::uint32_t sec = 0;
  std::uint32_t nsec = 0;
  long trigger = 0;
  long mode = 0;
  std::string location;
  std::string mapset;
  std::string type;
  long origin_x = 0;
  long origin_y = 0;
  long size_x = 0;
  long size_y = 0;
};
bool parseOrderLine(const std::string& text, OrderLine* line);

// "%ld,%ld,%d,%s,%s,%s,%ld,%ld,%ld,%ld,%s,%ld,%ld,%ld,%ld,%ld,%ld,%ld": the
// mesh record's members without category and cells, then the number of
// values (cells plus one). The explanation may hold commas: it is everything
// between the first ten and the last seven fields.
struct MeshHeader {
  std::uint32_t sec = 0;
  std::uint32_t nsec = 0;
  long mode = 0;
  std::string location;
  std::string mapset;
  std::string type;
  long origin_x = 0;
  long origin_y = 0;
  long size_x = 0;
  long size_y = 0;
  std::string explanation;
  long map_origin_x = 0;
  long map_origin_y = 0;
  long map_size_x = 0;
  long map_size_y = 0;
  long pixel_size_x = 0;
  long pixel_size_y = 0;
  long values = 0;
  // Derived: columns and rows of the mesh.
  long columns = 0;
  long rows = 0;
};
// False for text that is not a header, or whose sizes do not give a mesh of
// at most kMaxMeshCells cells matching its count of values.
bool parseMeshHeader(const std::string& text, MeshHeader* header);
constexpr long kMaxMeshCells = 4L * 1024 * 1024;

// Collects one mesh: a header, then one datagram per row, the northernmost
// first, each holding one character per cell ('0' plus the cell's value).
class MeshAssembler {
 public:
  void start(const MeshHeader& header);
  // Takes `text` as the next row if a mesh is being collected and it has
  // the mesh's width; false otherwise.
  bool addRow(const std::string& text);
  bool collecting() const { return collecting_; }
  bool complete() const { return !collecting_ && !cells_.empty(); }
  const MeshHeader& header() const { return header_; }
  // Cell values, row by row, northernmost first.
  const std::vector<std::uint8_t>& cells() const { return cells_; }
  long rowsReceived() const { return rows_; }

 private:
  MeshHeader header_;
  std::vector<std::uint8_t> cells_;
  long rows_ = 0;
  bool collecting_ = false;
};

}  // namespace mapviewer
