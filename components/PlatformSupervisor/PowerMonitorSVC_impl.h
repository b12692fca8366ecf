// The battery alert's servant: every call prints its line and sets the
// latch, which the supervisor's cycle acts on. Calls arrive on the ORB's
// threads at any time, also while the supervisor is inactive.
#pragma once

#include "BatteryAlertLatch.h"
#include "PowerMonitor.hh"

class BatteryAlertSVC_impl : public virtual POA_BatteryAlert, public virtual PortableServer::RefCountServantBase {
 public:
  BatteryAlertSVC_impl();
  virtual ~BatteryAlertSVC_impl();

  void VT_InVoltageAlert(CORBA::Float voltage) override;

  // The latch with the battery flag and the alert script's schedule.
  supervisor::BatteryAlertLatch& latch() { return m_latch; }

 private:
  supervisor::BatteryAlertLatch m_latch;
};
