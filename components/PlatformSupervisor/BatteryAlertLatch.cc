/*
 * Turns a latched alert into one true result per kAlertScriptPeriodCycles calls of step(); the
 * latch set by alert() holds until activate() clears it.
 */
#include "BatteryAlertLatch.h"

#include <sstream>

namespace supervisor {

void BatteryAlertLatch::alert() { latch_.store(1); }

void BatteryAlertLatch::activate() {
  latch_.store(0);
  flag_.store(0);
  counter_ = 0;
}

bool BatteryAlertLatch::step() {
  const int latch = latch_.load();
  flag_.store(latch);
  if (latch != 1) return false;
  if (counter_ == 0) {
    counter_ = 1;
    return true;
  }
  // With a period of 5, the fifth step resets the count without firing, so steps 1, 6 and 11
  // return true.
  if (counter_ > kAlertScriptPeriodCycles - 2) {
    counter_ = 0;
  } else {
    ++counter_;
  }
  return false;
}

std::string alertLine(float voltage_v) {
  std::ostringstream s;
  s << "---VT_InVoltageAlert[" << static_cast<double>(voltage_v) << "]---";
  return s.str();
}

}  // namespace supervisor
