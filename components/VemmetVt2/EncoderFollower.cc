#include "EncoderFollower.h"

namespace vemmet {

std::int64_t EncoderFollower::update(std::int32_t reading) {
  if (!started_) {
    started_ = true;
    total_ = reading;
  } else {
    // The difference modulo 2^32, as a signed step: exact as long as a wheel
    // moves less than 2^31 counts between two readings.
    const auto step =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(reading) - static_cast<std::uint32_t>(last_));
    total_ += step;
  }
  last_ = reading;
  return total_;
}

double wheelAngle(std::int64_t counts, double counts_per_rad, double encoder_constant) {
  return static_cast<double>(counts) / counts_per_rad * encoder_constant;
}

}  // namespace vemmet
