/*
 * Measures the time between two host times and decides from it whether an autonomous command may
 * pass. The selector stores the time of each read; an autonomous read then takes the gap since the
 * last joystick read and hands it to the threshold rule. The arithmetic clamps instead of
 * wrapping, because the rule depends on the sign of the gap.
 */
#include "SourceSelector.h"

#include <limits>

namespace velocity_selector {

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// The caller supplies the sign of the true result, since a wrapped value no longer shows it.
std::int64_t saturate(bool overflowed, std::int64_t value, bool negative) {
  if (!overflowed) return value;
  return negative ? kMin : kMax;
}

// a - b, saturating.
std::int64_t subtract(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  const bool over = __builtin_sub_overflow(a, b, &r);
  // The exact difference is negative just when a < b, so kMin - 1 gives kMin.
  return saturate(over, r, a < b);
}

}  // namespace

std::int64_t elapsedMicroseconds(const HostTime& from, const HostTime& to) {
  const std::int64_t seconds = subtract(to.sec, from.sec);
  const std::int64_t micros = subtract(to.usec, from.usec);
  std::int64_t scaled = 0;
  const bool over = __builtin_mul_overflow(seconds, std::int64_t{1000000}, &scaled);
  // The factor is positive, so the product has the sign of seconds.
  scaled = saturate(over, scaled, seconds < 0);
  std::int64_t sum = 0;
  const bool sum_over = __builtin_add_overflow(scaled, micros, &sum);
  // Both addends share a sign when the sum overflows.
  return saturate(sum_over, sum, scaled < 0);
}

// The limit itself is excluded: 500000 is dropped, 500001 passes.
bool autonomousPasses(std::int64_t elapsed_us) { return elapsed_us > kJoystickHold_us || elapsed_us < 0; }

// Stores the time before judging, so a dropped command updates it as well.
bool SourceSelector::autonomousRead(const HostTime& now) {
  autonomous_ = now;
  return autonomousPasses(elapsedMicroseconds(joystick_, autonomous_));
}

void SourceSelector::reset() {
  joystick_ = HostTime{};
  autonomous_ = HostTime{};
}

}  // namespace velocity_selector
