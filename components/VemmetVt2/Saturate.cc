/*
 * Clamps before casting, because converting a NaN or an out-of-range double to an integer type is
 * undefined behaviour.
 */
#include "Saturate.h"

#include <cmath>

namespace vemmet {

std::int16_t saturateInt16(double value) {
  if (std::isnan(value)) return 0;
  const double t = std::trunc(value);
  // 40000.7 gives 32767, while -1.9 truncates to -1.
  if (t >= 32767.0) return 32767;
  if (t <= -32768.0) return -32768;
  return static_cast<std::int16_t>(t);
}

std::uint16_t saturateUint16(double value) {
  if (std::isnan(value)) return 0;
  const double t = std::trunc(value);
  if (t >= 65535.0) return 65535;
  if (t <= 0.0) return 0;
  return static_cast<std::uint16_t>(t);
}

std::uint16_t saturateUint16(long long value) {
  if (value >= 65535) return 65535;
  if (value <= 0) return 0;
  return static_cast<std::uint16_t>(value);
}

}  // namespace vemmet
