// The stored map files that the region atlas answers map orders from and
// the map viewer draws: where they lie, and the raster read (header,
// category, colour and bitmap files) and vector read (header, node and arc
// files; circles and lines for the map type "landmark").
//
// Every file of a map lies in D + L + "/" + S + "/" and is named T plus a
// suffix, D being the map directory (with its own trailing "/"), L, S and T
// the location, map set and type of the order. L, S and T must be plain
// names; anything else is refused before a file is opened.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Bitmap.h"

namespace mapfiles {

constexpr std::size_t kMaxPathLength = 256;
constexpr std::size_t kMaxHeaderText = 255;  // header key, value, explanation
constexpr std::size_t kMaxWord = 255;        // category name, node explanation
// Lines are read in pieces of at most this many characters, line feed
// included; a longer line counts as several records.
constexpr std::size_t kRecordPiece = 511;
constexpr std::size_t kColourPiece = 255;

// The outcome of a read. `message` is the fixed failure message (empty for
// the failures that carry none); `detail` names the file concerned, when
// there is one; `on_stdout` marks the landmark header message, which is
// printed rather than logged.
struct ReadResult {
  bool ok = true;
  std::string message;
  std::string detail;
  bool on_stdout = false;

  static ReadResult success() { return {}; }
  static ReadResult failure(std::string message, std::string detail = "", bool on_stdout = false) {
    return {false, std::move(message), std::move(detail), on_stdout};
  }
};

// Empty, ".", ".." and anything holding "/" are not plain names.
bool isPlainName(const std::string& name);

// The path of one map file, or "" when a name is not plain or the path would
// be longer than kMaxPathLength.
std::string mapFilePath(const std::string& dir, const std::string& location, const std::string& mapset,
                        const std::string& type, const char* suffix);

// Records in a text file: pieces of at most `piece` characters, each ending
// at a line feed or where the piece is full; an empty line counts, and so
// does a last line without a line feed.
std::vector<std::string> splitPieces(const std::string& content, std::size_t piece);

struct Category {
  std::uint32_t id = 0;
  std::uint32_t colour = 0;  // red * 65536 + green * 256 + blue
  std::string name;
};

struct RasterMap {
  std::string explanation;
  std::int32_t origin_x = 0;  // lower left corner of the image, mm
  std::int32_t origin_y = 0;
  std::int32_t pixel_x = 0;  // pixel width and height, mm (positive)
  std::int32_t pixel_y = 0;
  std::vector<Category> categories;  // in file order
  PicturePtr picture;
};

struct NodeRecord {
  long x = 0;  // mm
  long y = 0;
  double theta = 0;
  std::string explanation;
};

struct ArcRecord {
  long start_id = 0;
  long end_id = 0;
  double cost = 0;
};

struct CircleRecord {
  long x = 0;  // mm
  long y = 0;
  long r = 0;
};

struct LineRecord {
  long x = 0;  // mm
  long y = 0;
  double theta = 0;
  long r = 0;  // mm
};

struct VectorMap {
  std::vector<NodeRecord> nodes;      // node file, map types other than "landmark"
  std::vector<ArcRecord> arcs;        // arc file, likewise
  std::vector<CircleRecord> circles;  // node file of a landmark map
  std::vector<LineRecord> lines;      // arc file of a landmark map
};

// Reads the raster map of type `type` (header, category and colour files,
// bitmap). On failure `map` holds nothing of it.
ReadResult readRaster(const std::string& dir, const std::string& location, const std::string& mapset,
                      const std::string& type, RasterMap* map);

// Reads the vector map of type `type`: nodes and arcs, or circles and lines
// when `type` is exactly "landmark".
ReadResult readVector(const std::string& dir, const std::string& location, const std::string& mapset,
                      const std::string& type, VectorMap* map);

}  // namespace mapfiles
