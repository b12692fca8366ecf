/*
 * Finds the block's best step by trying every shift and angle in a small cube around the map's
 * pose. tracking halves the frame, matching packs a block per angle and scores it at each shift,
 * and the winning step goes to the map's odometry.
 */
#include "LiteralMatching.h"

namespace overhead_locator::literal {

std::int64_t score(const ImageData& map, const ImageData& block, std::int64_t x, std::int64_t y) {
  const std::int64_t B = block.width();
  if (x < 0 || y < 0 || x + B > map.width() || y + B > map.height()) return -1;
  std::int64_t sum = 0;
  for (std::int64_t r = 0; r < B; ++r) {
    for (std::int64_t c = 0; c < B; ++c) {
      const int d = block.at(static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(r)) -
                    map.at(static_cast<std::uint32_t>(x + c), static_cast<std::uint32_t>(y + r));
      // Only pixels brighter in the block than on the map count: 200 over 150 adds 50, 100 over
      // 150 adds nothing.
      if (d > 0) sum += d;
    }
  }
  return sum;
}

SignedOdometry matching(const BlockMatching& matcher, const CeilingMap& map, const ImageData& half, int extra,
                        std::int64_t* best) {
  SignedOdometry result;
  const CeilingOdometry pose = map.GetLocation();
  const std::int64_t x = static_cast<std::int32_t>(pose.x);
  const std::int64_t y = static_cast<std::int32_t>(pose.y);
  const int n = matcher.angleSteps();
  ImageData block;
  matcher.Packing(half, &block, pose.theta);
  // The unmoved pose is scored first and the comparison below is strict, so it wins ties.
  std::int64_t lowest = score(map.image(), block, x, y);
  const int m = 4 + extra;
  for (int k = -m; k <= m; ++k) {
    matcher.Packing(half, &block, pose.theta + kPi * k / n);
    for (int dx = -m; dx <= m; ++dx) {
      for (int dy = -m; dy <= m; ++dy) {
        const std::int64_t s = score(map.image(), block, x + dx, y + dy);
        // An off-map start scores -1, so the first candidate that fits replaces it whatever its
        // score.
        if (s >= 0 && (lowest < 0 || s < lowest)) {
          lowest = s;
          result.x = dx;
          result.y = dy;
          result.theta = k * kPi / n;
        }
      }
    }
  }
  *best = lowest;
  return result;
}

bool tracking(const BlockMatching& matcher, CeilingMap* map, const ImageData& frame, ImageData* half) {
  if (!frame.PyrDown(half)) return false;
  std::int64_t best = -1;
  const SignedOdometry step = matching(matcher, *map, *half, 0, &best);
  // No candidate fitted on the map: the pose stays, though `half` has been overwritten.
  if (best < 0) return false;
  map->IncrementOdometry(step);
  return true;
}

}  // namespace overhead_locator::literal
