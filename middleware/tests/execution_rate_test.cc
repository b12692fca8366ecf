// Execution-context rates: the period each one gives, in whole nanoseconds,
// and the refusal of every rate whose period is not from 1 microsecond to a
// day.
#include "morlet/ExecutionContext.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct RateCase {
  const char* text;
  long long period_ns;  // 0: refused
  const char* why;
};

class Rates : public ::testing::TestWithParam<RateCase> {};

TEST_P(Rates, give_their_period_or_are_refused_with_the_reason) {
  const RateCase& c = GetParam();
  double rate = 0;
  std::chrono::nanoseconds period{-1};
  std::string why;
  const bool taken = morlet::periodOfRate(c.text, &rate, &period, &why);
  if (c.period_ns > 0) {
    ASSERT_TRUE(taken) << why;
    EXPECT_EQ(period.count(), c.period_ns);
  } else {
    EXPECT_FALSE(taken);
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    EXPECT_EQ(period.count(), -1) << "left as it was";
  }
}

INSTANTIATE_TEST_SUITE_P(
    ExecutionContext, Rates,
    ::testing::Values(RateCase{"1000", 1000000, ""}, RateCase{"1e6", 1000, ""}, RateCase{"3", 333333333, ""},
                      RateCase{"0.5", 2000000000, ""}, RateCase{" 50 ", 20000000, ""},
                      // one tick a day, written as 1/86400 Hz
                      RateCase{"1.1574074074074073e-05", 86400000000000LL, ""},
                      RateCase{"2e6", 0, "shorter than 1 microsecond"},
                      // 999 ns, a nanosecond short
                      RateCase{"1001001.001001001", 0, "shorter than 1 microsecond"},
                      RateCase{"1e308", 0, "shorter than 1 microsecond"},
                      RateCase{"1e-12", 0, "longer than a day"},
                      // 86400.55 s
                      RateCase{"1.1574e-05", 0, "longer than a day"},
                      RateCase{"4.9e-324", 0, "longer than a day"}, RateCase{"0", 0, "not a positive number"},
                      RateCase{"-5", 0, "not a positive number"}, RateCase{"1e400", 0, "not a number of Hz"},
                      RateCase{"fast", 0, "not a number of Hz"}, RateCase{"", 0, "not a number of Hz"},
                      RateCase{"100Hz", 0, "not a number of Hz"}));

TEST(PeriodicExecutionContext, refuses_a_rate_whose_period_is_out_of_range) {
  RTC::DataFlowComponentBase component(nullptr);
  EXPECT_THROW(morlet::PeriodicExecutionContext(component, 1e308), std::invalid_argument);
  EXPECT_THROW(morlet::PeriodicExecutionContext(component, 1e-12), std::invalid_argument);
  EXPECT_NO_THROW(morlet::PeriodicExecutionContext(component, 1e6));
}

}  // namespace
