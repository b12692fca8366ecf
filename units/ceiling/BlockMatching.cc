/*
 * Turns table positions into block pixels and scores those blocks against the ceiling map.
 * Settings pass through CreateBlockMap into build, which computes one half-image position per
 * angle step and block pixel; Packing then fills a block by plain lookups, with no trigonometry
 * while searching. MapTracking drives a frame through this: it makes sure the table fits, halves
 * the frame, lets Matching try the placements around the pose, and adds the winning step to the
 * map's pose. The table, geometry and remembered frame size belong together, so a new frame size
 * means a new build before Packing gives meaningful blocks.
 */
#include "BlockMatching.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace overhead_locator {

namespace {

// The block may not span more half-image pixels than this from its centre:
// beyond it the offsets of the table no longer fit 32 bits.
constexpr double kMaxBlockSpan = 1e9;

// In angle steps: how far short of a whole step an angle may fall and still
// count as that step.
constexpr double kWholeStepTolerance = 1e-9;

// The sum of block - map over the pixels where the block is brighter: a
// saturating subtraction leaves exactly those differences and zeroes the
// rest, and the sum of absolute differences against zero adds them up, 16
// pixels at a time. A row's last pixels past a multiple of 16 go one by one.
std::int64_t brighterSum(const std::uint8_t* block, std::size_t width, std::size_t rows, const std::uint8_t* map,
                         std::size_t map_stride) {
  // Rounds down to a multiple of 16 by clearing the low four bits: 96 stays 96, 100 gives 96 and
  // leaves 4 pixels to the scalar loop.
  const std::size_t whole = width & ~std::size_t{15};
  std::int64_t sum = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  __m128i lanes = _mm_setzero_si128();
  for (std::size_t r = 0; r < rows; ++r, block += width, map += map_stride) {
    for (std::size_t c = 0; c < whole; c += 16) {
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + c));
      const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(map + c));
      // The sum of absolute differences yields two 64-bit lanes, each the total of 8 bytes (at
      // most 2040), so adding in 64 bits cannot carry between lanes or overflow for any real
      // image.
      lanes = _mm_add_epi64(lanes, _mm_sad_epu8(_mm_subs_epu8(b, m), zero));
    }
    for (std::size_t c = whole; c < width; ++c) {
      if (block[c] > map[c]) sum += block[c] - map[c];
    }
  }
  // Folds the two lanes into one total: the low lane directly, the high one after moving it down.
  sum += _mm_cvtsi128_si64(lanes) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(lanes, lanes));
#else
  (void)whole;
  for (std::size_t r = 0; r < rows; ++r, block += width, map += map_stride) {
    for (std::size_t c = 0; c < width; ++c) {
      if (block[c] > map[c]) sum += block[c] - map[c];
    }
  }
#endif
  return sum;
}

}  // namespace

// Also works on settings that CreateBlockMap would refuse: a bad coefficient leaves the origin at
// 0 and resolution 0 gives 0 steps, so neither divides by zero. With the defaults hB is 48 and 48
// / 0.414 = 115.9 truncates to 115, which puts the origin at (45, 5).
BlockGeometry blockGeometry(const BlockSettings& settings, std::uint32_t width, std::uint32_t height) {
  BlockGeometry g;
  g.halfWidth = static_cast<std::int32_t>(width / 2 > 0x7fffffffu ? 0x7fffffffu : width / 2);
  g.halfHeight = static_cast<std::int32_t>(height / 2 > 0x7fffffffu ? 0x7fffffffu : height / 2);
  // A quarter of the full frame is the middle of the half image: width 640 gives a half width of
  // 320 and centre 160.
  g.centerX = settings.centerX == -1 ? static_cast<std::int32_t>(width / 4) : settings.centerX;
  g.centerY = settings.centerY == -1 ? static_cast<std::int32_t>(height / 4) : settings.centerY;
  g.halfBlock = settings.blockSize / 2;
  if (std::isfinite(settings.coefficient) && settings.coefficient > 0.0 &&
      g.halfBlock / settings.coefficient <= kMaxBlockSpan) {
    const auto q = static_cast<std::int64_t>(g.halfBlock / settings.coefficient);
    g.originX = g.centerX - q;
    g.originY = g.centerY - q;
  }
  // Integer division, so the real step is pi / n and not always the resolution: 7 degrees gives n
  // = 25, steps of 7.2 degrees.
  g.angleSteps = settings.resolution == 0 ? 0 : 180 / settings.resolution;
  return g;
}

// Needs hW and hH of at least 1 and a product that fits 32 bits, which build checks before
// calling. In a 320 x 240 half image, (400, 10) reads 10 * 320 + 319 = 3519, while (50, 300) reads
// 239 * 320 = 76480.
std::int32_t samplePosition(double px, double py, std::int32_t hW, std::int32_t hH) {
  // Truncated first, as the position's integer conversion would, then
  // clamped while still a double, so that no value outside the 32-bit range
  // is ever converted.
  double x = std::isfinite(px) ? std::trunc(px) : 0.0;
  double y = std::isfinite(py) ? std::trunc(py) : 0.0;
  if (x < 0.0) x = 0.0;
  if (x > hW - 1) x = hW - 1;
  // Tested after truncation, so a py of -0.5 counts as row 0 and keeps its column; from -1 up the
  // column is dropped too.
  if (y < 0.0) {
    x = 0.0;
    y = 0.0;
  } else if (y > hH - 1) {
    x = 0.0;
    y = hH - 1;
  }
  return static_cast<std::int32_t>(y) * hW + static_cast<std::int32_t>(x);
}

TableStatus BlockMatching::CreateBlockMap(std::int32_t centerX, std::int32_t centerY, std::uint32_t width,
                                          std::uint32_t height, std::uint16_t blockSize, double coefficient,
                                          std::uint16_t resolution, std::uint16_t threshold, std::string* message) {
  BlockSettings settings;
  settings.centerX = centerX;
  settings.centerY = centerY;
  settings.blockSize = blockSize;
  settings.coefficient = coefficient;
  settings.resolution = resolution;
  settings.threshold = threshold;
  return CreateBlockMap(settings, width, height, message);
}

// The old table and settings go first, so a refusal leaves nothing for tracking to use. Once the
// settings pass they are kept even if build fails, which lets MapTracking try again with the size
// of a real frame.
TableStatus BlockMatching::CreateBlockMap(const BlockSettings& settings, std::uint32_t width, std::uint32_t height,
                                          std::string* message) {
  DeleteBlockTable();
  has_settings_ = false;
  if (settings.resolution == 0 || settings.resolution > 180) {
    if (message) {
      *message =
          "BlockResolution = " + std::to_string(settings.resolution) + ": must be 1 to 180 (degrees per angle step)";
    }
    return TableStatus::BadResolution;
  }
  // Halved as an integer, as blockGeometry does, so both apply the span limit to the same number.
  const double half_block = settings.blockSize / 2;
  if (!std::isfinite(settings.coefficient) || settings.coefficient <= 0.0 ||
      half_block / settings.coefficient > kMaxBlockSpan) {
    if (message) {
      *message = "BlockCoefficient = " + std::to_string(settings.coefficient) + ": must be a number above 0";
    }
    return TableStatus::BadCoefficient;
  }
  const std::size_t angles = 2 * static_cast<std::size_t>(180 / settings.resolution) + 1;
  // Starting from angles keeps the whole product in size_t; blockSize * blockSize alone would be
  // computed as int and overflow at 65535. The defaults give 361 * 96 * 96 = 3,326,976.
  const std::size_t entries = angles * settings.blockSize * settings.blockSize;
  if (entries > kMaxTableEntries) {
    if (message) {
      *message = "BlockSize = " + std::to_string(settings.blockSize) +
                 " with BlockResolution = " + std::to_string(settings.resolution) + " needs a table of " +
                 std::to_string(entries * 4 >> 20) + " MiB, more than " + std::to_string(kMaxTableEntries * 4 >> 20) +
                 " MiB";
    }
    return TableStatus::TooLarge;
  }
  settings_ = settings;
  has_settings_ = true;
  return build(width, height, message);
}

// Expects settings_ to have been checked already, since it divides by the step count and the
// coefficient. The frame size and geometry are updated even when it fails, so has_table_ is what
// tells whether a table exists.
TableStatus BlockMatching::build(std::uint32_t width, std::uint32_t height, std::string* message) {
  DeleteBlockTable();
  frame_width_ = width;
  frame_height_ = height;
  geometry_ = blockGeometry(settings_, width, height);
  if (width == 0 && height == 0) {
    if (message) *message = "no camera frame yet: the lookup table is built at the first one";
    return TableStatus::Deferred;
  }
  // Widened before multiplying, because the product of two halves can pass 32 bits. The limit is
  // what lets samplePosition compute its result as a signed 32-bit value.
  const std::uint64_t half_pixels = static_cast<std::uint64_t>(width / 2) * (height / 2);
  if (width < 2 || height < 2 || half_pixels > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
    if (message) {
      *message = "no lookup table for frames of " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
    }
    return TableStatus::BadFrameSize;
  }
  const int n = geometry_.angleSteps;
  const int B = settings_.blockSize;
  const std::size_t per_angle = static_cast<std::size_t>(B) * B;
  try {
    table_.assign((2 * static_cast<std::size_t>(n) + 1) * per_angle, 0);
  } catch (const std::bad_alloc&) {
    table_.clear();
    table_.shrink_to_fit();
    if (message) *message = "no memory for the lookup table";
    return TableStatus::OutOfMemory;
  }
  const double hB = geometry_.halfBlock;
  const double coefficient = settings_.coefficient;
  const double ox = static_cast<double>(geometry_.originX);
  const double oy = static_cast<double>(geometry_.originY);
  // Index 0 stands for -pi, n for no rotation and 2n for +pi. Both half turns have their own
  // slice, so angleIndex needs no wrapping.
  for (int a = 0; a <= 2 * n; ++a) {
    const double t = kPi * (a - n) / n;
    const double ct = std::cos(t);
    const double st = std::sin(t);
    std::int32_t* out = table_.data() + a * per_angle;
    for (int r = 0; r < B; ++r) {
      const double v = r - hB;
      for (int c = 0; c < B; ++c) {
        const double u = c - hB;
        // Rotates about the block centre, moves back to corner-based coordinates, then scales to
        // half-image pixels. With the defaults the centre pixel (48, 48) has u = v = 0 at each
        // angle, giving 48 / 0.414 + 45 = 160.9 and 48 / 0.414 + 5 = 120.9, which truncate to the
        // centre (160, 120).
        const double px = (u * ct - v * st + hB) / coefficient + ox;
        const double py = (u * st + v * ct + hB) / coefficient + oy;
        out[static_cast<std::size_t>(r) * B + c] = samplePosition(px, py, geometry_.halfWidth, geometry_.halfHeight);
      }
    }
  }
  // Set last, so that each earlier return leaves the table marked as absent.
  has_table_ = true;
  return TableStatus::Built;
}

// Leaves the settings alone: if they were accepted, the next MapTracking call with a usable frame
// builds the table again.
void BlockMatching::DeleteBlockTable() {
  table_.clear();
  table_.shrink_to_fit();
  has_table_ = false;
}

// Does no range check: the table must exist and a, c and r must lie within it.
std::int32_t BlockMatching::entry(int a, int c, int r) const {
  const std::size_t B = settings_.blockSize;
  return table_[(static_cast<std::size_t>(a) * B + r) * B + c];
}

int BlockMatching::angleIndex(double angle_rad) const {
  const int n = geometry_.angleSteps;
  if (n <= 0 || !std::isfinite(angle_rad)) return n;
  // Truncated toward zero, so half a step either way stays unrotated; but an
  // angle of whole steps, summed and normalised in floating point, may come
  // out a hair short of its step (2.9999999999999996 for 3), and would then
  // sample the step before. A nudge far below any angle the search makes
  // keeps whole steps whole.
  const double quotient = normaliseAngle(angle_rad) / (kPi / n);
  // The nudge takes the sign of the quotient, so it pushes away from zero on both sides: just
  // short of -3 becomes -3, as just short of 3 becomes 3.
  const double step = std::trunc(quotient + std::copysign(kWholeStepTolerance, quotient));
  // A quotient of exactly +-n (an angle of +-pi) is the last index; nothing
  // past it exists.
  if (step <= -n) return 0;
  if (step >= n) return 2 * n;
  return n + static_cast<int>(step);
}

void BlockMatching::Packing(const ImageData& half, ImageData* block, double angle_rad) const {
  const std::uint32_t B = settings_.blockSize;
  if (!block->Allocate(B, B)) return;
  std::uint8_t* out = block->pixels();
  const std::size_t count = static_cast<std::size_t>(B) * B;
  // Without a table or a source the block is still B x B but black, so callers can score it like
  // any other.
  if (!has_table_ || !half.hasPixels()) {
    std::fill(out, out + count, std::uint8_t{0});
    return;
  }
  const std::int32_t* positions = table_.data() + static_cast<std::size_t>(angleIndex(angle_rad)) * count;
  const std::uint64_t limit = static_cast<std::uint64_t>(half.width()) * half.height();
  const std::uint8_t* source = half.pixels();
  const unsigned threshold = settings_.threshold;
  for (std::size_t i = 0; i < count; ++i) {
    const std::int32_t p = positions[i];
    // The sign test comes first because a negative p cast to unsigned would be a huge number. The
    // upper limit covers a half image smaller than the one the table was built for.
    const unsigned sample = (p < 0 || static_cast<std::uint64_t>(p) >= limit) ? 0u : source[p];
    // Strictly above: at the default threshold a sample of 220 turns black and 221 white.
    out[i] = sample > threshold ? 255 : 0;
  }
}

// One-sided on binarised blocks: a black pixel costs nothing wherever it lies, and a white one
// costs 255 minus the map's grey, so 55 over a map pixel of 200. Lower is better, and an all-black
// block scores 0 at each position inside the map.
std::int64_t BlockMatching::SumOfAbsoluteDifference(const ImageData& map, const ImageData& block, std::int64_t x,
                                                    std::int64_t y) {
  const std::int64_t B = block.width();
  // Compared as signed 64-bit values, so a corner left of or above the map stays negative instead
  // of wrapping. On a map 360 wide, a block of 96 fits up to x = 264.
  if (x < 0 || y < 0 || x + B > static_cast<std::int64_t>(map.width()) ||
      y + static_cast<std::int64_t>(block.height()) > static_cast<std::int64_t>(map.height())) {
    return -1;
  }
  if (B == 0 || block.height() == 0) return 0;
  const std::size_t stride = map.width();
  return brighterSum(block.pixels(), static_cast<std::size_t>(B), block.height(),
                     map.pixels() + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x), stride);
}

// Overwrites block_ as scratch space, but leaves the map and its pose alone; the caller applies
// the returned step.
SignedOdometry BlockMatching::Matching(const CeilingMap& map, const ImageData& half, int extra, MatchInfo* info) {
  SignedOdometry result;
  MatchInfo seen;
  const CeilingOdometry pose = map.GetLocation();
  const std::int64_t x = static_cast<std::int32_t>(pose.x);
  const std::int64_t y = static_cast<std::int32_t>(pose.y);
  const int n = geometry_.angleSteps;

  Packing(half, &block_, pose.theta);
  // The unmoved pose is scored first as the one to beat. On a featureless patch where the scores
  // tie, the result therefore stays zero and the pose does not drift.
  std::int64_t best = SumOfAbsoluteDifference(map.image(), block_, x, y);
  if (best < 0) ++seen.windowsSkipped;
  // The defaults try 9 angles by 9 x by 9 y offsets, 729 windows; each increase of extra widens
  // all three ranges, so the work grows with the cube.
  const int m = 4 + extra;
  int best_k = 0;
  for (int k = -m; k <= m && n > 0; ++k) {
    // Packed once per angle, outside the offset loops, since shifting the window changes the map
    // side alone. Angles past a half turn are brought back into range by angleIndex.
    Packing(half, &block_, pose.theta + kPi * k / n);
    for (int dx = -m; dx <= m; ++dx) {
      for (int dy = -m; dy <= m; ++dy) {
        const std::int64_t score = SumOfAbsoluteDifference(map.image(), block_, x + dx, y + dy);
        if (score < 0) {
          ++seen.windowsSkipped;
          continue;
        }
        // A negative best means no window has fitted yet, so the first valid score is taken
        // whatever it is. After that only a strictly lower score wins, and among equals the
        // earliest stays.
        if (best < 0 || score < best) {
          best = score;
          result.x = dx;
          result.y = dy;
          best_k = k;
        }
      }
    }
  }
  if (n > 0) result.theta = best_k * kPi / n;
  seen.bestScore = best;
  if (info) *info = seen;
  return result;
}

// The checks run from cheapest to dearest, and the pose is changed in a single place, after the
// search has found a window inside the map. That is why each failure return leaves it as it was.
TrackStatus BlockMatching::MapTracking(CeilingMap* map, const ImageData& frame, std::string* message, MatchInfo* info) {
  if (message) message->clear();
  if (!frame.hasPixels()) {
    if (message) *message = "no camera frame";
    return TrackStatus::NoFrame;
  }
  if (!map->hasMap()) {
    if (message) *message = "no ceiling map";
    return TrackStatus::NoMap;
  }
  if (!has_settings_) {
    if (message) *message = "no usable lookup table settings";
    return TrackStatus::NoTable;
  }
  // A failed build leaves no table, so this condition holds again on the next frame and the build
  // is retried.
  if (!has_table_ || frame.width() != frame_width_ || frame.height() != frame_height_) {
    std::string why;
    if (build(frame.width(), frame.height(), &why) != TableStatus::Built) {
      if (message) *message = why;
      return TrackStatus::NoTable;
    }
    if (message) {
      *message = "lookup table built for frames of " + std::to_string(frame.width()) + " x " +
                 std::to_string(frame.height()) + " pixels";
    }
  }
  if (!frame.PyrDown(&half_)) {
    if (message) *message = "no memory for the half image";
    return TrackStatus::NoFrame;
  }
  MatchInfo seen;
  const SignedOdometry step = Matching(*map, half_, 0, &seen);
  if (info) *info = seen;
  // The score stays -1 when the starting window and all candidates were skipped; a step of zero
  // alone would look the same as a good match that did not move.
  if (seen.bestScore < 0) {
    const CeilingOdometry pose = map->GetLocation();
    if (message) {
      *message = "the search window around (" + std::to_string(static_cast<std::int32_t>(pose.x)) + ", " +
                 std::to_string(static_cast<std::int32_t>(pose.y)) + ") lies outside the ceiling map of " +
                 std::to_string(map->image().width()) + " x " + std::to_string(map->image().height()) + " pixels";
    }
    return TrackStatus::OffMap;
  }
  map->IncrementOdometry(step);
  // Packed at angle 0, not at the tracked angle, and into its own image, because block_ still
  // holds the last angle searched.
  Packing(half_, &shared_block_, 0.0);
  return TrackStatus::Tracked;
}

}  // namespace overhead_locator
