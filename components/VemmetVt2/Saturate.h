// Conversions into the servo controller's 16-bit fields that saturate at
// the field's range instead of wrapping: a wrapped wheel command would
// reverse the wheel, a wrapped gain or limit would shrink it.
#pragma once

#include <cstdint>

namespace vemmet {

// Truncates toward zero into [-32768, 32767]; NaN gives 0.
std::int16_t saturateInt16(double value);

// Truncates toward zero into [0, 65535]; NaN gives 0.
std::uint16_t saturateUint16(double value);

// Clamps into [0, 65535].
std::uint16_t saturateUint16(long long value);

}  // namespace vemmet
