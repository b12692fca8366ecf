/*
 * Checks quarn::TimeValue, which holds a time as seconds plus microseconds from 0 to 999999, with
 * the sign carried by the seconds alone. So half a second before zero is -1 s and 500000 us. The
 * tests take this form through construction, conversion to and from double, arithmetic and
 * comparison, and finally compare now() with the system clock.
 */
#include "quarn/TimeValue.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <vector>

namespace {

// A plain pair that keeps its numbers as given, so the tables can hold inputs out of range.
struct SecUsec {
  long sec;
  long usec;
};

// Compares the two fields directly, so these checks do not depend on TimeValue's own comparison
// operators.
void expectSecUsec(const quarn::TimeValue& tv, SecUsec want) {
  EXPECT_EQ(tv.sec(), want.sec);
  EXPECT_EQ(tv.usec(), want.usec);
}

}  // namespace

TEST(TimeValue, normalises_microseconds_into_range) {
  // Negative microseconds borrow whole seconds: 0 s and -2500000 us borrow 3 s, giving -3 s and
  // 500000 us.
  const struct {
    SecUsec in;
    SecUsec out;
  } cases[] = {
      {{0, 0}, {0, 0}},       {{5, 999999}, {5, 999999}}, {{1, 1000000}, {2, 0}},        {{1, 2500000}, {3, 500000}},
      {{1, -1}, {0, 999999}}, {{0, -1000000}, {-1, 0}},   {{0, -2500000}, {-3, 500000}}, {{-2, 300}, {-2, 300}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in.sec << " s " << c.in.usec << " us");
    expectSecUsec(quarn::TimeValue(c.in.sec, c.in.usec), c.out);
  }
  expectSecUsec(quarn::TimeValue(), {0, 0});
}

TEST(TimeValue, converts_from_and_to_seconds) {
  // Seconds round to the nearest microsecond: 2.9999999 becomes 3 s exactly, where cutting off
  // would give 2 s and 999999 us.
  const struct {
    double seconds;
    SecUsec out;
  } cases[] = {
      {1.25, {1, 250000}}, {-0.5, {-1, 500000}}, {0.000001, {0, 1}}, {2.9999999, {3, 0}}, {-1.0, {-1, 0}}, {5, {5, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.seconds << " s");
    const quarn::TimeValue tv(c.seconds);
    expectSecUsec(tv, c.out);
    // The tolerance covers that rounding; 2.9999999 comes back as 3.0.
    EXPECT_NEAR(static_cast<double>(tv), c.seconds, 1e-6);
  }
  EXPECT_DOUBLE_EQ(static_cast<double>(quarn::TimeValue(-3, 250000)), -2.75);
}

TEST(TimeValue, adds_and_subtracts_with_carry) {
  expectSecUsec(quarn::TimeValue(1, 700000) + quarn::TimeValue(0, 400000), {2, 100000});
  expectSecUsec(quarn::TimeValue(1, 200000) - quarn::TimeValue(0, 400000), {0, 800000});
  expectSecUsec(quarn::TimeValue(0, 100000) - quarn::TimeValue(1, 0), {-1, 100000});

  quarn::TimeValue tv(10, 0);
  tv += quarn::TimeValue(0, 999999);
  tv += quarn::TimeValue(0, 1);
  expectSecUsec(tv, {11, 0});
  // 11 s less 11.000001 s is one microsecond below zero, held as -1 s and 999999 us.
  tv -= quarn::TimeValue(11, 1);
  expectSecUsec(tv, {-1, 999999});
}

TEST(TimeValue, compares_seconds_then_microseconds) {
  // Ordered, strictly increasing.
  const std::vector<quarn::TimeValue> ordered = {quarn::TimeValue(-1, 0), quarn::TimeValue(-1, 999999),
                                                 quarn::TimeValue(0, 0),  quarn::TimeValue(0, 1),
                                                 quarn::TimeValue(1, 0),  quarn::TimeValue(1, 500000)};
  // Each pair is tried both ways round, and each value against itself, with the index order as the
  // expected answer.
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    for (std::size_t j = 0; j < ordered.size(); ++j) {
      const auto& a = ordered[i];
      const auto& b = ordered[j];
      SCOPED_TRACE(testing::Message() << i << " vs " << j);
      EXPECT_EQ(a == b, i == j);
      EXPECT_EQ(a != b, i != j);
      EXPECT_EQ(a < b, i < j);
      EXPECT_EQ(a <= b, i <= j);
      EXPECT_EQ(a > b, i > j);
      EXPECT_EQ(a >= b, i >= j);
    }
  }
  // Normalised values compare equal however they were given.
  EXPECT_TRUE(quarn::TimeValue(1, 1500000) == quarn::TimeValue(2, 500000));
}

TEST(TimeValue, now_reads_the_time_of_day) {
  timeval before{};
  // Two clock readings bracket now(), so the test needs no tolerance but relies on the wall clock
  // not being set back meanwhile.
  gettimeofday(&before, nullptr);
  const quarn::TimeValue now = quarn::TimeValue::now();
  timeval after{};
  gettimeofday(&after, nullptr);
  EXPECT_GE(now, quarn::TimeValue(before.tv_sec, before.tv_usec));
  EXPECT_LE(now, quarn::TimeValue(after.tv_sec, after.tv_usec));
  EXPECT_GE(now.usec(), 0);
  EXPECT_LT(now.usec(), 1000000);
}
