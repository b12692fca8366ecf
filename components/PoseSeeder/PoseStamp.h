// The time stamp of a published pose, made from the host's time of day:
// plain integers in, the record's two unsigned 32-bit fields out.
#pragma once

#include <cstdint>

namespace pose_seeder {

// A time of day as gettimeofday gives it: seconds and microseconds since
// 1970-01-01 00:00:00 UTC.
struct HostTime {
  std::int64_t sec = 0;
  std::int64_t usec = 0;
};

// A record time stamp: whole seconds and the rest of the second in
// nanoseconds, below 1,000,000,000.
struct Stamp {
  std::uint32_t sec = 0;
  std::uint32_t nsec = 0;
};

// The stamp of `time`: its seconds, and its microseconds times 1000. A time
// the record cannot hold saturates: before the epoch gives 0 s 0 ns, after
// the last second of 32 bits gives that second and 999,999,000 ns.
// Microseconds outside 0..999,999 are clamped into that range.
Stamp stampOf(const HostTime& time);

}  // namespace pose_seeder
