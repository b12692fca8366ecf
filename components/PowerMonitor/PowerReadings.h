// What the power monitor does with one cycle's diagnostics: the console
// line it prints and the battery-alert rule.
#pragma once

#include <string>

#include "m4api.h"

namespace power_monitor {

constexpr const char* kThresholdKey = "ThresholdVoltage";
constexpr const char* kThresholdDefault = "21.0";  // volts

// Printed, with a newline, when no supply could be found and set up, and
// when a cycle's diagnostics exchange fails.
constexpr const char* kDeviceNotFoundMessage = "電源デバイスが見つかりませんでした。";
constexpr const char* kQueryFailedMessage = "電源状態の問い合わせに失敗しました。";

// "\t<vin>\t<3.3 V>\t<5 V>\t<12 V>\t<temp>\n": the voltages with two
// decimals, the temperature as a whole number.
std::string diagnosticsLine(const m4DiagValues& values);

// True when the alert is due in this cycle: the threshold is greater than
// or equal to the input voltage. A comparison with NaN on either side is
// false, so a threshold that is not a number never alerts.
bool inputVoltageAlert(float threshold_v, float vin_v);

}  // namespace power_monitor
