// Host times of day turned into record time stamps, within and beyond the
// range of the record's 32-bit fields.
#include "PoseStamp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using pose_seeder::HostTime;
using pose_seeder::Stamp;
using pose_seeder::stampOf;

// One row of the table below: the host time put in, and the seconds and nanoseconds expected out.
struct StampCase {
  std::string name;
  HostTime time;
  std::uint32_t sec;
  std::uint32_t nsec;
};

// Lets the test framework print a failing case by its name instead of as raw bytes.
std::ostream& operator<<(std::ostream& os, const StampCase& c) { return os << c.name; }

class PoseStamp : public ::testing::TestWithParam<StampCase> {};

TEST_P(PoseStamp, gives_whole_seconds_and_microseconds_as_nanoseconds) {
  const StampCase& c = GetParam();
  const Stamp s = stampOf(c.time);
  EXPECT_EQ(s.sec, c.sec);
  EXPECT_EQ(s.nsec, c.nsec);
  // Holds for every case, the saturated and clamped ones included: the largest result is 999999 *
  // 1000 = 999,999,000.
  EXPECT_LT(s.nsec, 1000000000u);
}

// The two cases around the 32-bit limit differ: second 4294967295 keeps its own 5 microseconds,
// one second more saturates both fields. Case names become test names, so they must be unique and
// use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, PoseStamp,
    ::testing::Values(StampCase{"epoch", {0, 0}, 0, 0},
                      StampCase{"a_time_of_day", {1700000000, 123456}, 1700000000, 123456000},
                      StampCase{"last_microsecond_of_a_second", {1700000000, 999999}, 1700000000, 999999000},
                      StampCase{"last_second_of_32_bits", {4294967295LL, 5}, 4294967295u, 5000},
                      StampCase{"beyond_32_bits_saturates", {4294967296LL, 0}, 4294967295u, 999999000},
                      StampCase{"before_the_epoch_saturates", {-1, 999999}, 0, 0},
                      StampCase{"microseconds_over_a_second_clamped", {10, 1000000}, 10, 999999000},
                      StampCase{"negative_microseconds_clamped", {10, -1}, 10, 0}),
    [](const auto& p) { return p.param.name; });

}  // namespace
