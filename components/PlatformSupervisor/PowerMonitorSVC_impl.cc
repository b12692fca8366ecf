/*
 * Prints each reported voltage, then sets the latch that the supervisor's next cycle picks up.
 */
#include "PowerMonitorSVC_impl.h"

#include <iostream>

BatteryAlertSVC_impl::BatteryAlertSVC_impl() = default;

BatteryAlertSVC_impl::~BatteryAlertSVC_impl() = default;

void BatteryAlertSVC_impl::VT_InVoltageAlert(CORBA::Float voltage) {
  std::cout << supervisor::alertLine(voltage) << std::endl;
  m_latch.alert();
}
