// Follows one wheel's 32-bit encoder count in 64 bits, so that the wheel
// angle goes on smoothly when the count wraps (after about 2.5 km of travel
// with the default gearing) instead of jumping by 2^32 counts.
#pragma once

#include <cstdint>

namespace vemmet {

class EncoderFollower {
 public:
  // Takes a reading and returns the followed count. The first reading is
  // taken as it is, and so is every later one until the count wraps: up to
  // then the result equals the reading.
  std::int64_t update(std::int32_t reading);
  std::int64_t count() const { return total_; }

 private:
  bool started_ = false;
  std::int32_t last_ = 0;
  std::int64_t total_ = 0;
};

// Wheel angle in radians from a followed count.
double wheelAngle(std::int64_t counts, double counts_per_rad, double encoder_constant);

}  // namespace vemmet
