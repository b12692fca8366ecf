// Block matching: the camera's half-size grey image turned into a square,
// binarised block, rotated and scaled through a lookup table, and searched
// for over a small window of map positions and angles around the tracked
// pose, where it fits the ceiling map best.
//
// The table is built for one frame size. It is never built for an empty
// frame: the settings are kept, and the first tracking step on a frame
// builds it; a frame of another size rebuilds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "CeilingMap.h"
#include "ImageData.h"

namespace overhead_locator {

// What the table is built from: the locator's configuration (its defaults).
struct BlockSettings {
  std::int32_t centerX = 160;     // block centre in the half image; -1: frame width / 4
  std::int32_t centerY = 120;     // -1: frame height / 4
  std::uint16_t blockSize = 96;   // side B of the block, pixels
  double coefficient = 0.414;     // block pixels per half-image pixel
  std::uint16_t resolution = 1;   // degrees per angle step: n = 180 / resolution
  std::uint16_t threshold = 220;  // a sample above it is white (255), others black (0)
};

// The numbers derived from the settings and a frame size.
struct BlockGeometry {
  std::int32_t halfWidth = 0;   // hW = width / 2
  std::int32_t halfHeight = 0;  // hH = height / 2
  std::int32_t centerX = 0;     // Cx
  std::int32_t centerY = 0;     // Cy
  std::int32_t halfBlock = 0;   // hB = B / 2
  std::int64_t originX = 0;     // ox = Cx - trunc(hB / coefficient)
  std::int64_t originY = 0;     // oy
  std::int32_t angleSteps = 0;  // n: angle index a stands for pi (a - n) / n
};
BlockGeometry blockGeometry(const BlockSettings& settings, std::uint32_t width, std::uint32_t height);

// Where a sample computed at (px, py) (truncated toward zero) is read in a
// half image of hW x hH: columns clamped to the image; a sample above it
// reads column 0 of the top row, one below it column 0 of the bottom row.
// Returns row * hW + column.
std::int32_t samplePosition(double px, double py, std::int32_t hW, std::int32_t hH);

enum class TableStatus {
  Built,           // the table fits frames of the given size
  Deferred,        // settings kept; no frame yet (0 x 0), built at the first one
  BadResolution,   // resolution 0 or above 180: no angle step
  BadCoefficient,  // not a finite number above 0, or so small that the block spans no half image
  BadFrameSize,    // under 2 x 2 pixels, or too large for 32-bit positions
  TooLarge,        // the table would pass kMaxTableEntries
  OutOfMemory,
};

enum class TrackStatus {
  Tracked,  // the pose moved by the best candidate (possibly by nothing)
  NoFrame,  // the frame has no pixels; nothing changed
  NoMap,    // no ceiling map; nothing changed
  NoTable,  // the settings were refused or never given; nothing changed
  OffMap,   // no window of the search lies inside the map; nothing changed
};

// What one search saw.
struct MatchInfo {
  std::int64_t bestScore = -1;  // -1: no window inside the map
  int windowsSkipped = 0;       // windows (of 1 + 729 at the defaults) leaving the map
};

class BlockMatching {
 public:
  // The largest table built: 2^28 entries (1 GiB); the defaults need
  // 3,326,976.
  static constexpr std::size_t kMaxTableEntries = std::size_t{1} << 28;

  // Keeps the settings and builds the table for frames of width x height
  // (the full camera frame). A refused setting removes the table, and
  // tracking then does nothing until a good one is given.
  TableStatus CreateBlockMap(std::int32_t centerX, std::int32_t centerY, std::uint32_t width, std::uint32_t height,
                             std::uint16_t blockSize, double coefficient, std::uint16_t resolution,
                             std::uint16_t threshold, std::string* message = nullptr);
  TableStatus CreateBlockMap(const BlockSettings& settings, std::uint32_t width, std::uint32_t height,
                             std::string* message = nullptr);
  void DeleteBlockTable();

  bool hasTable() const { return has_table_; }
  std::uint32_t frameWidth() const { return frame_width_; }
  std::uint32_t frameHeight() const { return frame_height_; }
  std::uint16_t blockSize() const { return settings_.blockSize; }
  std::int32_t angleSteps() const { return geometry_.angleSteps; }
  const BlockGeometry& geometry() const { return geometry_; }
  // The table's entry for angle index a (0 to 2n), block column c and row r.
  std::int32_t entry(int a, int c, int r) const;

  // The angle index for an angle: n + angle / (pi / n) truncated toward
  // zero, after the angle is brought into [-pi, pi]; a quotient within 1e-9
  // of a whole step counts as that step, however it was rounded. A
  // non-finite angle gives n (unrotated).
  int angleIndex(double angle_rad) const;

  // Fills `block` (made B x B) from the half image at `angle_rad`, each
  // sample binarised; a table position outside `half` samples 0.
  void Packing(const ImageData& half, ImageData* block, double angle_rad) const;

  // The score of `block` with its top-left corner at (x, y) on `map`: the
  // sum of block - map over the pixels where the block is brighter. -1 when
  // the block does not lie wholly inside the map.
  static std::int64_t SumOfAbsoluteDifference(const ImageData& map, const ImageData& block, std::int64_t x,
                                              std::int64_t y);

  // Searches the window of angle steps, x and y offsets from -(4 + extra)
  // to 4 + extra around the map pose for the placement with the lowest
  // score, and returns the offsets (zero when none beats the unmoved pose).
  // Windows that leave the map are skipped, never read. The map pose's x
  // and y are taken as signed 32-bit values.
  SignedOdometry Matching(const CeilingMap& map, const ImageData& half, int extra, MatchInfo* info = nullptr);

  // One tracking step on a full-size grey frame: halve and mirror it,
  // search, move the map pose by the result and sample the unrotated block
  // (sharedBlock()). Builds or rebuilds the table when the frame's size is
  // not the one it was built for, saying so in `message`. Anything but
  // Tracked leaves the pose unchanged, with the reason in `message`.
  TrackStatus MapTracking(CeilingMap* map, const ImageData& frame, std::string* message = nullptr,
                          MatchInfo* info = nullptr);

  // The binarised, unrotated block of the last tracking step, B x B.
  const ImageData& sharedBlock() const { return shared_block_; }
  // The half image of the last tracking step.
  const ImageData& halfImage() const { return half_; }

 private:
  TableStatus build(std::uint32_t width, std::uint32_t height, std::string* message);

  BlockSettings settings_;
  bool has_settings_ = false;
  bool has_table_ = false;
  std::uint32_t frame_width_ = 0;
  std::uint32_t frame_height_ = 0;
  BlockGeometry geometry_;
  // Index ((a * B) + r) * B + c: one angle's block row by row, in the order
  // Packing writes it.
  std::vector<std::int32_t> table_;
  ImageData half_;
  ImageData block_;
  ImageData shared_block_;
};

}  // namespace overhead_locator
