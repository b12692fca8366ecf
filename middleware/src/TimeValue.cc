/*
 * Keeps a time as seconds plus microseconds from 0 to 999999, negative times included. Sums,
 * differences and conversions from double go through the two-argument constructor, which restores
 * that range. The comparisons rely on it, since they look at seconds first.
 */
#include "quarn/TimeValue.h"

#include <sys/time.h>

#include <cmath>

namespace quarn {

namespace {

constexpr long kMicrosPerSecond = 1000000;

}  // namespace

// Division truncates towards zero, so a negative remainder borrows a second: (1, -1500000) becomes
// 0 and -500000, then -1 and 500000, which is -0.5 s.
TimeValue::TimeValue(long sec, long usec) : sec_(sec + usec / kMicrosPerSecond), usec_(usec % kMicrosPerSecond) {
  if (usec_ < 0) {
    usec_ += kMicrosPerSecond;
    --sec_;
  }
}

TimeValue::TimeValue(double seconds) : TimeValue() {
  // floor, not truncation, keeps the fraction from being negative: -0.25 gives -1 and 750000.
  const double whole = std::floor(seconds);
  // Rounding may give a full million microseconds; the delegated
  // normalisation carries it into the seconds.
  *this = TimeValue(static_cast<long>(whole), std::lround((seconds - whole) * 1e6));
}

TimeValue& TimeValue::operator+=(const TimeValue& other) {
  *this = TimeValue(sec_ + other.sec_, usec_ + other.usec_);
  return *this;
}

TimeValue& TimeValue::operator-=(const TimeValue& other) {
  *this = TimeValue(sec_ - other.sec_, usec_ - other.usec_);
  return *this;
}

TimeValue TimeValue::now() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return TimeValue(static_cast<long>(tv.tv_sec), static_cast<long>(tv.tv_usec));
}

TimeValue operator+(TimeValue a, const TimeValue& b) { return a += b; }

TimeValue operator-(TimeValue a, const TimeValue& b) { return a -= b; }

bool operator==(const TimeValue& a, const TimeValue& b) { return a.sec() == b.sec() && a.usec() == b.usec(); }

bool operator!=(const TimeValue& a, const TimeValue& b) { return !(a == b); }

bool operator<(const TimeValue& a, const TimeValue& b) {
  return a.sec() < b.sec() || (a.sec() == b.sec() && a.usec() < b.usec());
}

bool operator<=(const TimeValue& a, const TimeValue& b) { return !(b < a); }

bool operator>(const TimeValue& a, const TimeValue& b) { return b < a; }

bool operator>=(const TimeValue& a, const TimeValue& b) { return !(a < b); }

}  // namespace quarn
