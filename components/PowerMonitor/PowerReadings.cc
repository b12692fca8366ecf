#include "PowerReadings.h"

#include <cstdio>

namespace power_monitor {

std::string diagnosticsLine(const m4DiagValues& values) {
  char line[512];
  // The temperature is an int and is printed as one: a wider conversion
  // would read past it on this 64-bit host.
  const int n = std::snprintf(line, sizeof line, "\t%0.2f\t%0.2f\t%0.2f\t%0.2f\t%d\n", static_cast<double>(values.vin),
                              static_cast<double>(values.rail33), static_cast<double>(values.rail5),
                              static_cast<double>(values.rail12), values.temp);
  if (n < 0) return std::string();
  return std::string(line, static_cast<std::size_t>(n) < sizeof line ? static_cast<std::size_t>(n) : sizeof line - 1);
}

bool inputVoltageAlert(float threshold_v, float vin_v) { return threshold_v >= vin_v; }

}  // namespace power_monitor
