// VelocitySelector: passes joystick velocity commands always, and
// autonomous ones only after more than half a second of joystick silence.
// The decision is SourceSelector's; this class moves the commands between
// the ports and it, with the host clock as it reads each command.
#pragma once

#include "Records.h"

#include <chrono>
#include <functional>

#include "SourceSelector.h"
#include "morlet/DataFlowComponentBase.h"

namespace RTC {
class Manager;
}

// The component's profile, ending with an empty key.
extern const char* const velocityselector_spec[];

// Registers the component type "VelocitySelector" with the manager; the
// manager finds it by this unmangled name when it loads the module.
extern "C" void VelocitySelectorInit(RTC::Manager* manager);

class VelocitySelector : public RTC::DataFlowComponentBase {
 public:
  // Where the host's time of day comes from; gettimeofday by default.
  using Clock = std::function<velocity_selector::HostTime()>;
  // How the end-of-cycle pause is taken; usleep by default.
  using Pause = std::function<void(std::chrono::microseconds)>;

  // The pause at the end of every cycle. It bounds the component to about a
  // thousand cycles a second whatever the execution-context rate.
  static constexpr std::chrono::microseconds kCyclePause{1000};

  explicit VelocitySelector(RTC::Manager* manager);
  ~VelocitySelector() override;

  RTC::ReturnCode_t onInitialize() override;
  RTC::ReturnCode_t onExecute(RTC::UniqueId ec_id) override;

  // Test seams: a clock that the test sets, a pause that does not sleep.
  void setClock(Clock clock);
  void setPause(Pause pause);

 private:
  // One joystick command taken and passed on.
  void takeJoystick();
  // One autonomous command taken, and passed on or dropped.
  void takeAutonomous();
  // False, with a warning, when a command holds a number that is not finite:
  // such a command is never forwarded.
  bool usable(const Ulx::TimedVelocity& command, const char* port);
  void forward(const Ulx::TimedVelocity& command);

  // Port records; sequences start empty.
  Ulx::TimedVelocity m_inVelJoy;
  Ulx::TimedVelocity m_inVelAuto;
  Ulx::TimedVelocity m_outVel;
  RTC::InPort<Ulx::TimedVelocity> m_inVelJoyIn;
  RTC::InPort<Ulx::TimedVelocity> m_inVelAutoIn;
  RTC::OutPort<Ulx::TimedVelocity> m_outVelOut;

  velocity_selector::SourceSelector selector_;
  Clock clock_;
  Pause pause_;
};
