// PlatformSupervisor: the operator terminal's way of giving the robot its
// tasks. It offers the task service (each task an outside script, its
// progress reported back to the terminal) and the battery alert, which
// latches: from the next cycle on tasks are refused (stop still runs) and
// the alert script runs at once and then every 20001 cycles, until the
// component is activated again.
#pragma once

#include "ControlTerminal.hh"
#include "PowerMonitorSVC_impl.h"
#include "TaskProcedure.h"
#include "VemmetCtrlProvSVC_impl.h"
#include "morlet/CorbaPort.h"
#include "morlet/DataFlowComponentBase.h"

namespace RTC {
class Manager;
}

// The component's profile, ending with an empty key. It has no
// configuration.
extern const char* const platformsupervisor_spec[];

// Registers the component type "PlatformSupervisor" with the manager.
extern "C" void PlatformSupervisorInit(RTC::Manager* manager);

class PlatformSupervisor : public RTC::DataFlowComponentBase {
 public:
  explicit PlatformSupervisor(RTC::Manager* manager);
  ~PlatformSupervisor() override;

  RTC::ReturnCode_t onInitialize() override;
  RTC::ReturnCode_t onActivated(RTC::UniqueId ec_id) override;
  RTC::ReturnCode_t onExecute(RTC::UniqueId ec_id) override;

  // For tests: the servants, and how the alert script is run (by default
  // through the process runner with the alert time-out).
  VemmetCtrlSVC_impl& taskServant() { return m_vemmetCtrl; }
  BatteryAlertSVC_impl& alertServant() { return m_batteryAlert; }
  void useAlertScriptRunner(supervisor::ScriptRunner run);

 private:
  RTC::CorbaPort m_VemmetCtrlProvPort;
  RTC::CorbaPort m_ControlTerminalConsPort;
  RTC::CorbaPort m_BatteryCtrlProvPort;
  VemmetCtrlSVC_impl m_vemmetCtrl;
  BatteryAlertSVC_impl m_batteryAlert;
  RTC::CorbaConsumer<StateChangeFromVT> m_stateChangeFromVT;
  supervisor::ScriptRunner alert_script_;
};
