/*
 * Connects the two servants and the terminal consumer to the component's ports and drives the
 * battery latch once per cycle. Tasks learn of an alert through a callback that the constructor
 * gives the task servant: it reads the flag in the alert servant's latch at the moment of each
 * check. onExecute is what moves an alert from the latch into that flag, so with no cycles running
 * a new alert refuses nothing.
 */
#include "PlatformSupervisor.h"

#include <utility>

#include "TaskTable.h"
#include "morlet/Manager.h"

// clang-format off
const char* const platformsupervisor_spec[] = {
    "implementation_id", "PlatformSupervisor",
    "type_name", "PlatformSupervisor",
    "description", "Generalization Control of Vemmet",
    "version", "1.0.0",
    "vendor", "Marvesk ",
    "category", "Controller",
    "activity_type", "PERIODIC",
    "kind", "DataFlowComponent",
    "max_instance", "1",
    "language", "C++",
    "lang_type", "compile",
    ""};
// clang-format on

PlatformSupervisor::PlatformSupervisor(RTC::Manager* manager)
    : RTC::DataFlowComponentBase(manager),
      m_VemmetCtrlProvPort("VemmetCtrlProv"),
      m_ControlTerminalConsPort("ControlTerminalCons"),
      m_BatteryCtrlProvPort("BatteryCtrlProv"),
      m_vemmetCtrl([this] { return m_batteryAlert.latch().batteryFlagSet(); }),
      alert_script_(supervisor::timedScriptRunner(supervisor::kAlertScriptTimeout_s)) {}

PlatformSupervisor::~PlatformSupervisor() {
  // No call may reach a servant once the members start going.
  m_BatteryCtrlProvPort.deactivate();
  m_ControlTerminalConsPort.deactivate();
  m_VemmetCtrlProvPort.deactivate();
}

// Takes no lock, so swap the runner while no cycle is executing.
void PlatformSupervisor::useAlertScriptRunner(supervisor::ScriptRunner run) { alert_script_ = std::move(run); }

RTC::ReturnCode_t PlatformSupervisor::onInitialize() {
  m_VemmetCtrlProvPort.registerProvider("VemmetCtrl", "VemmetCtrl", m_vemmetCtrl);
  m_BatteryCtrlProvPort.registerProvider("BatteryAlert", "BatteryAlert", m_batteryAlert);
  m_ControlTerminalConsPort.registerConsumer("StateChangeFromVT", "StateChangeFromVT", m_stateChangeFromVT);
  addPort(m_VemmetCtrlProvPort);
  addPort(m_ControlTerminalConsPort);
  addPort(m_BatteryCtrlProvPort);
  // The servant keeps the address, so a terminal connected later is found through the same
  // consumer.
  m_vemmetCtrl.setConsumers(&m_stateChangeFromVT);
  return RTC::RTC_OK;
}

RTC::ReturnCode_t PlatformSupervisor::onActivated(RTC::UniqueId) {
  m_batteryAlert.latch().activate();
  return RTC::RTC_OK;
}

// step() has to run in each cycle even when no script is due, since it also updates the flag that
// tasks read.
RTC::ReturnCode_t PlatformSupervisor::onExecute(RTC::UniqueId) {
  // The script's outcome changes nothing: the schedule goes on either way.
  if (m_batteryAlert.latch().step()) alert_script_(supervisor::scriptCommand(supervisor::kAlertScript));
  return RTC::RTC_OK;
}

extern "C" void PlatformSupervisorInit(RTC::Manager* manager) {
  manager->registerFactory(quarn::Properties(platformsupervisor_spec), RTC::Create<PlatformSupervisor>,
                           RTC::Delete<PlatformSupervisor>);
}
