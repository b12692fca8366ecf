// VemmetVt2: the drive unit. Every cycle it reads both wheel encoders
// through the servo library, publishes the wheel angles, takes at most one
// body velocity command (the newest), turns it into ramped wheel speeds and sends them to
// the servo controller. Stop and go requests arrive on two service ports.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "CycleWatch.h"
#include "DriveControl.h"
#include "DriveParameters.h"
#include "EncoderFollower.h"
#include "LogSink.h"
#include "MorletDataTypes.hh"
#include "ServoApi.h"
#include "Records.h"
#include "VemmetSVC_impl.h"
#include "morlet/ConfigTable.h"
#include "morlet/CorbaPort.h"
#include "morlet/DataFlowComponentBase.h"
#include "morlet/Manager.h"
#include "morlet/NewestCommand.h"
#include "svm.h"

// The component's profile, ending with an empty key; the configuration's
// defaults are added from the component's parameter table
// (VemmetVt2::profile()).
extern const char* const vemmetvt2_spec[];

class VemmetVt2 : public RTC::DataFlowComponentBase {
 public:
  explicit VemmetVt2(RTC::Manager* manager);
  ~VemmetVt2() override;

  // vemmetvt2_spec with a "conf.default.<key>" entry for every parameter:
  // the profile the component type is registered with.
  static quarn::Properties profile();

  RTC::ReturnCode_t onInitialize() override;
  RTC::ReturnCode_t onShutdown(RTC::UniqueId ec_id) override;
  RTC::ReturnCode_t onActivated(RTC::UniqueId ec_id) override;
  RTC::ReturnCode_t onDeactivated(RTC::UniqueId ec_id) override;
  RTC::ReturnCode_t onExecute(RTC::UniqueId ec_id) override;

  // Runs setserial on `device`, checks that it exists and opens the servo
  // link on it. True when the link is open.
  virtual bool OpenDev(std::string device, int baud);
  // The servo set-up: configuration, the two parameter records ([0] left,
  // [1] right) and `mode`, read back and logged. On failure the link is
  // closed. True when the servo accepted it all.
  virtual bool ParameterSet(svm_mode_t mode, svm_param_t* records);
  // The host clock as a record time stamp.
  virtual RTC::Time GetTime();

  // For tests: the servo library to use instead of svm itself; set it
  // before the component is initialised.
  void useServoApi(vemmet::ServoApi& servo) { m_servo = &servo; }
  VemmetSVC_impl& bumperServant() { return m_bumper; }
  VemmetSVC_impl& panelServant() { return m_panel; }
  // The open flag: the link is usable by the cycle.
  bool linkUsable() const { return m_open; }
  // For tests: where the cycle's start times come from (seconds on a
  // steady clock); std::chrono::steady_clock by default.
  void setCycleClock(std::function<double()> clock);

  // The configuration in force, checked: one "key = value: reason" per
  // value that the servo's 16-bit parameter fields cannot hold. Such a
  // value is still sent, as the field's nearest end; activation logs each
  // of these at warning level.
  morlet::ConfigCheck validate() const;

 private:
  // Routes the units' log lines to the component's logger.
  class LogAdapter : public vemmet::LogSink {
   public:
    explicit LogAdapter(RTC::Logger& log) : log_(log) {}
    bool enabled(int level) const override { return log_.isEnabled(level); }
    void write(int level, const std::string& text) override { log_.write(level, text); }

   private:
    RTC::Logger& log_;
  };

  // One zero velocity command on a link that is open, whatever became of
  // the open flag, so that a lost link does not leave the wheels running.
  bool sendZero();
  void logCycle(const std::array<std::int32_t, 2>& counts);
  // The execution context's period in seconds (0 when unknown).
  double cyclePeriod();

  Ulx::TimedVelocity m_TargetVelocity;
  RTC::InPort<Ulx::TimedVelocity> m_TargetVelocityIn;
  morlet::NewestCommand m_newestCommand;
  RTC::TimedDoubleSeq m_WheelAngle;
  RTC::OutPort<RTC::TimedDoubleSeq> m_WheelAngleOut;
  RTC::CorbaPort m_BumpProvPort;
  RTC::CorbaPort m_PexlorGUIProvPort;
  VemmetSVC_impl m_bumper;
  VemmetSVC_impl m_panel;

  vemmet::DriveParameters m_conf;

  vemmet::ServoApi* m_servo;
  svm_handle_t m_handle = nullptr;
  svm_handle_t m_handleCopy = nullptr;  // taken at open, closed at shutdown
  bool m_open = false;                  // the link is usable by the cycle
  bool m_linkOpen = false;              // opened and not closed since

  std::array<vemmet::WheelRecord, 2> m_wheels{};
  vemmet::DriveControl m_control;
  std::array<std::int32_t, 2> m_counts{};
  std::array<vemmet::EncoderFollower, 2> m_followers;
  vemmet::CycleWatch m_watch;
  std::function<double()> m_cycleClock;
  LogAdapter m_log;
};

extern "C" {
void VemmetVt2Init(RTC::Manager* manager);
}
