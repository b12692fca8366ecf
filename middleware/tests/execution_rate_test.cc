// Execution-context rates: the period each one gives, in whole nanoseconds,
// and the refusal of every rate whose period is not from 1 microsecond to a
// day.
#include "morlet/ExecutionContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

// One row of text input. The test hands text to periodOfRate() and takes the refusal branch when
// period_ns is 0; why is read only there and may be just a part of the full reason.
struct RateCase {
  // Becomes the end of the test's name, so it must differ from row to row and hold only letters,
  // digits and underscores.
  const char* name;
  const char* text;
  long long period_ns;  // 0: refused
  const char* why;
};

class Rates : public ::testing::TestWithParam<RateCase> {};

TEST_P(Rates, give_their_period_or_are_refused_with_the_reason) {
  const RateCase& c = GetParam();
  double rate = 0;
  // No rate gives a period of -1, so a refused call that still wrote its result would show below.
  std::chrono::nanoseconds period{-1};
  std::string why;
  const bool taken = morlet::periodOfRate(c.text, &rate, &period, &why);
  if (c.period_ns > 0) {
    // Stops here on a refusal, since period would then still hold the -1 and the comparison would
    // only add noise.
    ASSERT_TRUE(taken) << why;
    EXPECT_EQ(period.count(), c.period_ns);
  } else {
    EXPECT_FALSE(taken);
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    EXPECT_EQ(period.count(), -1) << "left as it was";
  }
}

// The period is 1e9 / rate: 3 Hz gives 333333333.33 and comes out as 333333333. The limits apply
// to the period before it is made whole: 1000001 Hz gives 999.999 ns, which rounding would lift to
// an acceptable 1000.
INSTANTIATE_TEST_SUITE_P(
    ExecutionContext, Rates,
    ::testing::Values(
        RateCase{"kilohertz", "1000", 1000000, ""}, RateCase{"megahertz", "1e6", 1000, ""},
        RateCase{"three_hertz", "3", 333333333, ""}, RateCase{"half_a_hertz", "0.5", 2000000000, ""},
        RateCase{"blanks_around", " 50 ", 20000000, ""},
        // one tick a day, written as 1/86400 Hz
        RateCase{"one_tick_a_day", "1.1574074074074073e-05", 86400000000000LL, ""},
        RateCase{"two_megahertz", "2e6", 0, "shorter than 1 microsecond"},
        // one tick a second more than the limit: 999.999 ns
        RateCase{"one_hertz_over_a_megahertz", "1000001", 0, "999.999 ns is shorter than 1 microsecond"},
        RateCase{"half_a_hertz_over_a_megahertz", "1000000.5", 0, "shorter than 1 microsecond"},
        // 999 ns, a nanosecond short
        RateCase{"a_nanosecond_short", "1001001.001001001", 0, "shorter than 1 microsecond"},
        RateCase{"huge", "1e308", 0, "shorter than 1 microsecond"}, RateCase{"tiny", "1e-12", 0, "longer than a day"},
        // 86400.55 s
        RateCase{"a_little_over_a_day", "1.1574e-05", 0, "longer than a day"},
        RateCase{"smallest_double", "4.9e-324", 0, "longer than a day"},
        RateCase{"zero", "0", 0, "not a positive number"}, RateCase{"negative", "-5", 0, "not a positive number"},
        RateCase{"beyond_double", "1e400", 0, "not a number of Hz"},
        RateCase{"a_word", "fast", 0, "not a number of Hz"}, RateCase{"empty", "", 0, "not a number of Hz"},
        RateCase{"with_a_unit", "100Hz", 0, "not a number of Hz"}),
    [](const ::testing::TestParamInfo<RateCase>& p) { return std::string(p.param.name); });

// Rates as numbers, the edges of the range and what no text gives.
struct RateValueCase {
  const char* name;
  double rate_hz;
  bool taken;
};

// Goes past the text parser, so that values no text row reaches, such as NaN and the doubles next
// to a limit, are tried directly.
class RateValues : public ::testing::TestWithParam<RateValueCase> {};

TEST_P(RateValues, make_a_context_only_within_one_tick_a_day_to_1_mhz) {
  const RateValueCase& c = GetParam();
  RTC::DataFlowComponentBase component(nullptr);
  std::string why;
  // The period is not wanted here, and a null pointer for it is allowed.
  EXPECT_EQ(morlet::periodOfRate(c.rate_hz, nullptr, &why), c.taken) << why;
  if (c.taken) {
    // Builds a temporary that is destroyed at once; only the constructor's own check of the rate
    // matters. It must agree with periodOfRate() on each row.
    EXPECT_NO_THROW(morlet::PeriodicExecutionContext(component, c.rate_hz));
  } else {
    EXPECT_FALSE(why.empty());
    EXPECT_THROW(morlet::PeriodicExecutionContext(component, c.rate_hz), std::invalid_argument);
  }
}

// The nextafter rows lie one double outside each limit, so a comparison with any tolerance would
// fail them. NaN compares false with everything, so a check for rate <= 0 alone would let it
// through.
INSTANTIATE_TEST_SUITE_P(
    ExecutionContext, RateValues,
    ::testing::Values(RateValueCase{"one_megahertz", 1e6, true}, RateValueCase{"one_hertz_more", 1000001.0, false},
                      RateValueCase{"next_double_above_one_megahertz", std::nextafter(1e6, 2e6), false},
                      RateValueCase{"one_tick_a_day", 1.0 / 86400, true},
                      RateValueCase{"shortest_rate_below_a_tick_a_day", std::nextafter(1.0 / 86400, 0.0), false},
                      RateValueCase{"huge", 1e308, false}, RateValueCase{"tiny", 1e-12, false},
                      RateValueCase{"zero", 0.0, false}, RateValueCase{"negative", -1000.0, false},
                      RateValueCase{"not_a_number", std::numeric_limits<double>::quiet_NaN(), false},
                      RateValueCase{"infinite", std::numeric_limits<double>::infinity(), false},
                      RateValueCase{"minus_infinite", -std::numeric_limits<double>::infinity(), false}),
    [](const ::testing::TestParamInfo<RateValueCase>& param) { return std::string(param.param.name); });

}  // namespace
