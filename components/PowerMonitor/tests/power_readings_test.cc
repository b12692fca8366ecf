// One cycle's output: the console line at its widths and the alert rule at
// the threshold, with the raw counts of the supply on either side of it.
#include "PowerReadings.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>

using power_monitor::diagnosticsLine;
using power_monitor::inputVoltageAlert;

namespace {

float vinOfCount(std::uint8_t count) {
  std::array<std::uint8_t, 24> r{};
  r[0] = 0x21;
  r[2] = count;
  m4DiagValues v{};
  EXPECT_EQ(m4DecodeDiag(r.data(), 24, &v), 0);
  return v.vin;
}

}  // namespace

TEST(DiagnosticsLine, prints_the_example_supply) {
  // 23.994 V, 3.311 V, 4.988 V, 12.030 V and 31 degrees, as decoded from
  // the counts 155, 176, 133, 157 and 31.
  std::array<std::uint8_t, 24> r{};
  r[0] = 0x21;
  r[2] = 155;
  r[4] = 176;
  r[5] = 133;
  r[6] = 157;
  r[12] = 31;
  m4DiagValues v{};
  ASSERT_EQ(m4DecodeDiag(r.data(), 24, &v), 0);
  EXPECT_EQ(diagnosticsLine(v), "\t23.99\t3.31\t4.99\t12.03\t31\n");
}

TEST(DiagnosticsLine, prints_the_temperature_whole_and_signed) {
  EXPECT_EQ(diagnosticsLine({20.898f, 3.3f, 5.0f, 12.0f, -10}), "\t20.90\t3.30\t5.00\t12.00\t-10\n");
  EXPECT_EQ(diagnosticsLine({0.0f, 0.0f, 0.0f, 0.0f, -128}), "\t0.00\t0.00\t0.00\t0.00\t-128\n");
  EXPECT_EQ(diagnosticsLine({39.474f, 4.8f, 9.5f, 19.5f, 127}), "\t39.47\t4.80\t9.50\t19.50\t127\n");
}

struct AlertCase {
  const char* name;
  float threshold_v;
  float vin_v;
  bool alert;
};

class AlertRule : public ::testing::TestWithParam<AlertCase> {};

TEST_P(AlertRule, alerts_at_or_below_the_threshold) {
  EXPECT_EQ(inputVoltageAlert(GetParam().threshold_v, GetParam().vin_v), GetParam().alert);
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(Cases, AlertRule,
                         ::testing::Values(AlertCase{"count_135_is_20_898_V_and_alerts", 21.0f, vinOfCount(135), true},
                                           AlertCase{"count_136_is_21_0528_V_and_does_not", 21.0f, vinOfCount(136),
                                                     false},
                                           AlertCase{"count_0_alerts", 21.0f, vinOfCount(0), true},
                                           AlertCase{"count_155_does_not", 21.0f, vinOfCount(155), false},
                                           AlertCase{"equal_to_the_threshold_alerts", 21.0f, 21.0f, true},
                                           AlertCase{"threshold_not_a_number_never_alerts", kNaN, 0.0f, false},
                                           AlertCase{"voltage_not_a_number_never_alerts", 21.0f, kNaN, false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(AlertRule, the_counts_on_either_side_of_the_default_threshold) {
  // The default threshold as the configuration gives it, and every count
  // of the input voltage: the alert holds for 135 and below only.
  const float threshold_v = std::stof(power_monitor::kThresholdDefault);
  for (int count = 0; count <= 255; ++count) {
    EXPECT_EQ(inputVoltageAlert(threshold_v, vinOfCount(static_cast<std::uint8_t>(count))), count <= 135) << count;
  }
}
