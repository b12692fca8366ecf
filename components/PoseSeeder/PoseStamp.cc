/*
 * Rules out seconds that 32 bits cannot hold while they are still 64-bit numbers, so the later
 * narrowing casts lose nothing; the microseconds are clamped only for a time that is in range.
 */
#include "PoseStamp.h"

#include <algorithm>
#include <limits>

namespace pose_seeder {

Stamp stampOf(const HostTime& time) {
  constexpr std::int64_t kLastSecond = std::numeric_limits<std::uint32_t>::max();
  constexpr std::int64_t kLastMicrosecond = 999999;
  Stamp stamp;
  if (time.sec < 0) return stamp;
  if (time.sec > kLastSecond) {
    stamp.sec = static_cast<std::uint32_t>(kLastSecond);
    stamp.nsec = static_cast<std::uint32_t>(kLastMicrosecond * 1000);
    return stamp;
  }
  stamp.sec = static_cast<std::uint32_t>(time.sec);
  stamp.nsec = static_cast<std::uint32_t>(std::clamp<std::int64_t>(time.usec, 0, kLastMicrosecond) * 1000);
  return stamp;
}

}  // namespace pose_seeder
