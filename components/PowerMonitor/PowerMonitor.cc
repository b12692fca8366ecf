/*
 * Runs one diagnostics exchange with the power supply per cycle and hands the values to the ports,
 * the console and the battery alert. onInitialize binds the threshold, opens the USB layer and
 * looks for the supply; it fails without one, so onExecute can use device_ without a check. In a
 * cycle the threshold is checked first, then the same set of values is published, printed and
 * compared. The records are members that the ports write from, so publish fills each one just
 * before its write.
 */
#include "PowerMonitor.h"

#include <sys/time.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include "PowerReadings.h"
#include "UsbSelection.h"
#include "morlet/Manager.h"

// clang-format off
const char* const powermonitor_spec[] = {
    "implementation_id", "PowerMonitor",
    "type_name", "PowerMonitor",
    "description", "VTのバッテリー監視コンポーネント",
    "version", "1.0.0",
    "vendor", "Marvesk",
    "category", "Battery",
    "activity_type", "DataFlowComponent",
    "max_instance", "1",
    "language", "C++",
    "lang_type", "compile",
    ""};
// clang-format on

const morlet::Parameter<PowerMonitor> PowerMonitor::kParameters[] = {
    {power_monitor::kThresholdKey, power_monitor::kThresholdDefault, &PowerMonitor::m_ThresholdVoltage, "V"},
};

quarn::Properties PowerMonitor::profile() { return morlet::profileWith(powermonitor_spec, kParameters); }

namespace {

// gettimeofday gives at most 999999 microseconds, so the product stays below 1,000,000,000 and
// fits 32 bits: 123456 becomes 123456000 ns.
RTC::Time hostTime() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  RTC::Time stamp;
  stamp.sec = static_cast<CORBA::ULong>(tv.tv_sec);
  stamp.nsec = static_cast<CORBA::ULong>(tv.tv_usec) * 1000u;
  return stamp;
}

// Flushed at once, so that the line appears in its own cycle even when stdout is a pipe or a file,
// which would otherwise be buffered.
void printLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

// The ports are bound to the record members, which the class declares before them so that they are
// constructed first.
PowerMonitor::PowerMonitor(RTC::Manager* manager)
    : RTC::DataFlowComponentBase(manager),
      m_VT_VINOut("VT_VIN", m_VT_VIN),
      m_Voltage3Out("Voltage3", m_Voltage3),
      m_Voltage5Out("Voltage5", m_Voltage5),
      m_Voltage12Out("Voltage12", m_Voltage12),
      m_TemperatureOut("Temperature", m_Temperature),
      m_BatteryAlertPort("BatteryAlert") {
  // Gives the records defined contents before the first publish.
  for (RTC::TimedFloat* record : {&m_VT_VIN, &m_Voltage3, &m_Voltage5, &m_Voltage12}) {
    record->tm.sec = 0;
    record->tm.nsec = 0;
    record->data = 0.0f;
  }
  m_Temperature.tm.sec = 0;
  m_Temperature.tm.nsec = 0;
  m_Temperature.data = 0;

  registerOutPort("VT_VIN", m_VT_VINOut);
  registerOutPort("Voltage3", m_Voltage3Out);
  registerOutPort("Voltage5", m_Voltage5Out);
  registerOutPort("Voltage12", m_Voltage12Out);
  registerOutPort("Temperature", m_TemperatureOut);
  m_BatteryAlertPort.registerConsumer("BatteryAlert", "BatteryAlert", m_BatteryAlert);
  registerPort(m_BatteryAlertPort);
}

// The alert port is shut down while its consumer member still exists.
PowerMonitor::~PowerMonitor() {
  m_BatteryAlertPort.deactivate();
  // Releases the interface and closes the device before the context goes.
  device_.reset();
}

// `message` may be null. On failure the layer's reason gets the configuration key in front, so
// that the log names the setting to look at.
std::unique_ptr<usb::Context> PowerMonitor::openConfiguredUsb(std::string* message) const {
  std::string setting;
  if (RTC::Manager* manager = getManager()) setting = manager->configuration().getProperty(kUsbSettingKey);
  std::unique_ptr<usb::Context> context = usb::openUsbContext(setting, message);
  if (!context && message) *message = std::string(kUsbSettingKey) + ": " + *message;
  return context;
}

// A context set through useUsbContext is kept, and the manager's setting is then not read. A
// refused setting and a supply that is not found both end in the same console message and
// RTC_ERROR; the refused setting is also logged with its reason.
RTC::ReturnCode_t PowerMonitor::onInitialize() {
  morlet::bindParameters(*this, *this, kParameters);

  if (!usb_context_) {
    std::string error;
    usb_context_ = openConfiguredUsb(&error);
    if (!usb_context_) RTC_ERROR(("%s", error.c_str()));
  }
  if (usb_context_) device_ = m4Init(*usb_context_);
  if (!device_) {
    printLine(std::string(power_monitor::kDeviceNotFoundMessage) + "\n");
    return RTC::RTC_ERROR;
  }
  return RTC::RTC_OK;
}

// A NaN is the only value unequal to itself. It would fail the second test too, so the && stops at
// the first refusal and gives one warning, not two. A threshold of exactly 0 V passes.
morlet::ConfigCheck PowerMonitor::validate() const {
  morlet::ConfigCheck check;
  // The input voltage is a count times a positive factor: never below 0 V.
  check.require(m_ThresholdVoltage == m_ThresholdVoltage, power_monitor::kThresholdKey, m_ThresholdVoltage,
                "not a number, the battery alert is never raised") &&
      check.require(m_ThresholdVoltage >= 0.0f, power_monitor::kThresholdKey, m_ThresholdVoltage,
                    "below 0 V, the battery alert is never raised");
  return check;
}

// Only the last checked value is remembered: a bad threshold that is changed and later set again
// is warned about again. The flag is needed for the first cycle, when checked_threshold_ holds no
// checked value yet.
void PowerMonitor::warnOnceAboutThreshold() {
  // Compared bit for bit, so that a NaN is checked once, not every cycle.
  if (threshold_checked_ && std::memcmp(&checked_threshold_, &m_ThresholdVoltage, sizeof(float)) == 0) return;
  threshold_checked_ = true;
  checked_threshold_ = m_ThresholdVoltage;
  const morlet::ConfigCheck check = validate();
  for (const std::string& warning : check.refusals()) RTC_WARN(("%s", warning.c_str()));
}

void PowerMonitor::publish(const m4DiagValues& values) {
  // One clock reading for all five records, so that a receiver can match the values of a cycle by
  // their stamp.
  const RTC::Time stamp = hostTime();
  m_VT_VIN.tm = stamp;
  m_VT_VIN.data = values.vin;
  m_VT_VINOut.write();
  m_Voltage3.tm = stamp;
  m_Voltage3.data = values.rail33;
  m_Voltage3Out.write();
  m_Voltage5.tm = stamp;
  m_Voltage5.data = values.rail5;
  m_Voltage5Out.write();
  m_Voltage12.tm = stamp;
  m_Voltage12.data = values.rail12;
  m_Voltage12Out.write();
  m_Temperature.tm = stamp;
  m_Temperature.data = values.temp;
  m_TemperatureOut.write();
}

RTC::ReturnCode_t PowerMonitor::onExecute(RTC::UniqueId) {
  warnOnceAboutThreshold();

  m4DiagValues values{};
  if (m4GetDiagnostics(*device_, &values) != 0) {
    printLine(std::string(power_monitor::kQueryFailedMessage) + "\n");
    // A failed exchange skips the ports and the alert but returns RTC_OK, so the component stays
    // active and asks again in the next cycle.
    return RTC::RTC_OK;
  }
  publish(values);
  printLine(power_monitor::diagnosticsLine(values));

  // A call that fails (the supervisor has gone) leaves this callback as
  // its exception: the middleware puts the component into the error state.
  if (power_monitor::inputVoltageAlert(m_ThresholdVoltage, values.vin) && !CORBA::is_nil(m_BatteryAlert.getObject())) {
    // With the default of 21.0 V, an input count of 135 reads 20.90 V and gets here, while 136
    // reads 21.05 V and does not. No earlier alert is remembered, so a voltage that stays low
    // calls again each cycle.
    m_BatteryAlert->VT_InVoltageAlert(values.vin);
  }
  return RTC::RTC_OK;
}

extern "C" void PowerMonitorInit(RTC::Manager* manager) {
  manager->registerFactory(PowerMonitor::profile(), RTC::Create<PowerMonitor>, RTC::Delete<PowerMonitor>);
}
