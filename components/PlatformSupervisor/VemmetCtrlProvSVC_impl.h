// The task service's servant: each task prints its request, runs its fixed
// script and reports progress and result to the operator terminal through
// StateChangeFromVT; stop always runs, the five tasks are refused while
// the battery flag is set. Calls run on the ORB's threads and share
// nothing, so two requests that arrive together run at the same time. A
// report that cannot reach the terminal ends its request, logged.
#pragma once

#include "ControlTerminal.hh"
#include "TaskProcedure.h"
#include "VemmetCtrlProv.hh"
#include "morlet/CorbaPort.h"
#include "morlet/Logger.h"

class VemmetCtrlSVC_impl : public virtual POA_VemmetCtrl, public virtual PortableServer::ServantBase {
 public:
  // `battery_set` tells whether the battery flag is set; it is read before
  // and after each task's script.
  explicit VemmetCtrlSVC_impl(supervisor::BatteryFlag battery_set);
  virtual ~VemmetCtrlSVC_impl();

  // The component's consumer of the terminal (not owned): reports go to
  // whatever terminal it holds at the time of each report.
  void setConsumers(RTC::CorbaConsumer<StateChangeFromVT>* terminal);
  // For tests: how scripts are run (by default through the process runner
  // with the task time-out).
  void useScriptRunner(supervisor::ScriptRunner run);

  void VTMoveTo(const Position2D& pos, CORBA::Short mode) override;
  void VTStop() override;
  void VTReturn(const Position2D& base) override;
  CORBA::Short VTGetStatus() override;
  Position3D VTGetArmPosition() override;
  Position2D VTGetLocalizePosition() override;
  void VTGuideReq(const Position2D& from, const Position2D& to, const char* name) override;
  void VTDrinkServeReq(const Position2D& visitor, const Position2D& warehouse, const char* name) override;
  void VTDrinkTransportReq(const Position2D& dist, const char* name) override;
  void VTGarbageCollectReq(const Position2D& dist, const char* name) override;
  void VTGarbageDumpReq(const Position2D& dumpsite, const char* name) override;

 private:
  void task(supervisor::Task task, const std::vector<std::string>& argument_lines);
  void notSupported(const char* operation);

  supervisor::BatteryFlag battery_set_;
  RTC::CorbaConsumer<StateChangeFromVT>* m_terminal = nullptr;
  supervisor::ScriptRunner run_;
  RTC::Logger log_{"VemmetCtrl"};
};
