// TimeValue: a point or span of time in seconds and microseconds, as
// gettimeofday gives it.
#pragma once

namespace quarn {

class TimeValue {
 public:
  // Zero.
  TimeValue() : sec_(0), usec_(0) {}

  // `sec` seconds plus `usec` microseconds. The value is normalised so that
  // 0 <= usec() < 1000000: whole seconds in `usec` are carried into sec(),
  // and a negative `usec` borrows from it, so TimeValue(1, -1) is 0 s and
  // 999999 us, and TimeValue(0, -2500000) is -3 s and 500000 us.
  TimeValue(long sec, long usec);

  // `seconds` as seconds and microseconds, rounded to the nearest
  // microsecond: TimeValue(-0.5) is -1 s and 500000 us. A whole number of
  // seconds, TimeValue(5), comes here too and is exact.
  explicit TimeValue(double seconds);

  // Whole seconds; negative for a negative time, with usec() counted up from it.
  long sec() const { return sec_; }

  // Microseconds in [0, 1000000).
  long usec() const { return usec_; }

  // The value in seconds.
  operator double() const { return static_cast<double>(sec_) + static_cast<double>(usec_) * 1e-6; }

  TimeValue& operator+=(const TimeValue& other);
  TimeValue& operator-=(const TimeValue& other);

  // The current time of day (gettimeofday): seconds and microseconds since
  // 1970-01-01 00:00:00 UTC.
  static TimeValue now();

 private:
  long sec_;
  long usec_;
};

TimeValue operator+(TimeValue a, const TimeValue& b);
TimeValue operator-(TimeValue a, const TimeValue& b);

// Comparisons of the exact values (seconds, then microseconds).
bool operator==(const TimeValue& a, const TimeValue& b);
bool operator!=(const TimeValue& a, const TimeValue& b);
bool operator<(const TimeValue& a, const TimeValue& b);
bool operator<=(const TimeValue& a, const TimeValue& b);
bool operator>(const TimeValue& a, const TimeValue& b);
bool operator>=(const TimeValue& a, const TimeValue& b);

}  // namespace quarn
