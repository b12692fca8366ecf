#include "VelocitySelector.h"

#include <unistd.h>

#include <cmath>
#include <utility>

#include "morlet/Manager.h"
#include "quarn/TimeValue.h"

// clang-format off
const char* const velocityselector_spec[] = {
    "implementation_id", "VelocitySelector",
    "type_name", "VelocitySelector",
    "description", "VelocitySelector component",
    "version", "1.0",
    "vendor", "Holmra",
    "category", "example",
    "activity_type", "SPORADIC",
    "kind", "DataFlowComponent",
    "max_instance", "10",
    "language", "C++",
    "lang_type", "compile",
    ""};
// clang-format on

namespace {

velocity_selector::HostTime hostTimeOfDay() {
  const quarn::TimeValue now = quarn::TimeValue::now();
  return velocity_selector::HostTime{now.sec(), now.usec()};
}

void sleepFor(std::chrono::microseconds pause) { usleep(static_cast<useconds_t>(pause.count())); }

void zeroValues(Ulx::TimedVelocity& record) {
  record.tm.sec = 0;
  record.tm.nsec = 0;
  record.vx = 0.0;
  record.vy = 0.0;
  record.w = 0.0;
}

}  // namespace

VelocitySelector::VelocitySelector(RTC::Manager* manager)
    : RTC::DataFlowComponentBase(manager),
      m_inVelJoyIn("inVelJoy", m_inVelJoy),
      m_inVelAutoIn("inVelAuto", m_inVelAuto),
      m_outVelOut("outVel", m_outVel),
      clock_(hostTimeOfDay),
      pause_(sleepFor) {
  // Generated records leave their numbers unset; the output's time stamp is
  // never set by the cycle, so it goes out as zero.
  zeroValues(m_inVelJoy);
  zeroValues(m_inVelAuto);
  zeroValues(m_outVel);
}

VelocitySelector::~VelocitySelector() = default;

void VelocitySelector::setClock(Clock clock) { clock_ = clock ? std::move(clock) : Clock(hostTimeOfDay); }

void VelocitySelector::setPause(Pause pause) { pause_ = pause ? std::move(pause) : Pause(sleepFor); }

RTC::ReturnCode_t VelocitySelector::onInitialize() {
  addInPort("inVelJoy", m_inVelJoyIn);
  addInPort("inVelAuto", m_inVelAutoIn);
  addOutPort("outVel", m_outVelOut);
  selector_.reset();
  return RTC::RTC_OK;
}

RTC::ReturnCode_t VelocitySelector::onExecute(RTC::UniqueId) {
  // A joystick command waiting wins the cycle; autonomous commands wait in
  // their buffer meanwhile.
  if (m_inVelJoyIn.isNew()) {
    takeJoystick();
  } else if (m_inVelAutoIn.isNew()) {
    takeAutonomous();
  }
  pause_(kCyclePause);
  return RTC::RTC_OK;
}

void VelocitySelector::takeJoystick() {
  if (!m_inVelJoyIn.read()) return;
  // Whatever its values, a joystick command shows that the operator is
  // driving: it holds the autonomous commands off even when it cannot be
  // forwarded itself.
  selector_.joystickRead(clock_());
  if (!usable(m_inVelJoy, "inVelJoy")) return;
  const velocity_selector::HostTime& at = selector_.joystickTime();
  RTC_INFO(("JoyStick vx:%f vy:%f TimeStamp: %ld[s] %ld[usec]", m_inVelJoy.vx, m_inVelJoy.vy, static_cast<long>(at.sec),
            static_cast<long>(at.usec)));
  forward(m_inVelJoy);
}

void VelocitySelector::takeAutonomous() {
  if (!m_inVelAutoIn.read()) return;
  if (!usable(m_inVelAuto, "inVelAuto")) return;
  // Judged by when it is read, not by when it arrived: one that waited while
  // joystick commands went out is dropped like a fresh one.
  if (!selector_.autonomousRead(clock_())) return;
  const velocity_selector::HostTime& at = selector_.autonomousTime();
  RTC_INFO(("AUTO  vx:%f vy:%f TimeStamp: %ld[s] %ld[usec]", m_inVelAuto.vx, m_inVelAuto.vy, static_cast<long>(at.sec),
            static_cast<long>(at.usec)));
  forward(m_inVelAuto);
}

bool VelocitySelector::usable(const Ulx::TimedVelocity& command, const char* port) {
  if (std::isfinite(command.vx) && std::isfinite(command.vy) && std::isfinite(command.w)) return true;
  RTC_WARN(
      ("%s: command vx:%f vy:%f w:%f is not a finite number; not forwarded", port, command.vx, command.vy, command.w));
  return false;
}

void VelocitySelector::forward(const Ulx::TimedVelocity& command) {
  m_outVel.vx = command.vx;
  m_outVel.vy = command.vy;
  m_outVel.w = command.w;
  m_outVelOut.write();
}

extern "C" void VelocitySelectorInit(RTC::Manager* manager) {
  manager->registerFactory(quarn::Properties(velocityselector_spec), RTC::Create<VelocitySelector>,
                           RTC::Delete<VelocitySelector>);
}
