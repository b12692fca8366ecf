/*
 * Runs a simulated arm as a periodic component. Each tick reads the clock once, takes the newest
 * waiting command, lets the arm model integrate it, logs the outcome and writes the positions out.
 * The model in arm_ keeps positions and the last command between ticks, while the port records
 * only carry data in and out. Initialization has to come first because it sizes the output record,
 * and activation has to precede ticking because it sets the time from which the first step is
 * measured.
 */
#include "ArmSimulator.h"

#include <chrono>
#include <utility>

#include "morlet/Manager.h"

// clang-format off
const char* const armsimulator_spec[] = {
    "implementation_id", "ArmSimulator",
    "type_name", "ArmSimulator",
    "description", "ArmSimulator",
    "version", "1.0.0",
    "vendor", "Zanvor",
    "category", "ArmSimulator",
    "activity_type", "PERIODIC",
    "kind", "DataFlowComponent",
    "max_instance", "1",
    "language", "C++",
    "lang_type", "compile",
    ""};
// clang-format on

namespace {

// Only differences between two readings mean anything, as the steady clock's epoch is unspecified.
double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

ArmSimulator::ArmSimulator(RTC::Manager* manager)
    : RTC::DataFlowComponentBase(manager),
      m_joint_gripIn("joint_grip", m_joint_grip),
      m_th_posOut("th_pos", m_th_pos),
      clock_(steadySeconds) {
  // Generated records leave their stamps unset.
  m_joint_grip.tm.sec = 0;
  m_joint_grip.tm.nsec = 0;
  m_th_pos.tm.sec = 0;
  m_th_pos.tm.nsec = 0;
}

ArmSimulator::~ArmSimulator() = default;

// An empty std::function would throw when called, so it is replaced by the default. Set the clock
// before activation: otherwise the next tick subtracts a reading of the old clock from one of the
// new.
void ArmSimulator::setClock(Clock clock) { clock_ = clock ? std::move(clock) : Clock(steadySeconds); }

RTC::ReturnCode_t ArmSimulator::onInitialize() {
  addInPort("joint_grip", m_joint_gripIn);
  addOutPort("th_pos", m_th_posOut);
  // Sized once here; publish() assigns by index and relies on this length.
  m_th_pos.data.length(armsimulator::kChannels);
  for (int i = 0; i < armsimulator::kChannels; ++i) m_th_pos.data[i] = 0.0;
  return RTC::RTC_OK;
}

// Restamping keeps inactive time out of the motion: stopped at 10 s and re-activated at 60 s, a
// tick at 60.01 s integrates 0.01 s.
RTC::ReturnCode_t ArmSimulator::onActivated(RTC::UniqueId) {
  // A re-activated arm starts where it stopped, without a command.
  arm_.activate(clock_());
  publish();
  return RTC::RTC_OK;
}

RTC::ReturnCode_t ArmSimulator::onDeactivated(RTC::UniqueId) { return RTC::RTC_OK; }

RTC::ReturnCode_t ArmSimulator::onExecute(RTC::UniqueId) {
  const double now_s = clock_();
  const double* sample = nullptr;
  unsigned long length = 0;
  // The newest sample: commands that piled up behind it are stale and
  // dropped with a warning, never carried out over the ticks after.
  if (m_newestCommand.take(m_joint_gripIn, now_s, rtclog)) {
    length = m_joint_grip.data.length();
    sample = length > 0 ? m_joint_grip.data.get_buffer() : nullptr;
    // An empty sample is a sample all the same: refused as too short.
    static const double kNone = 0.0;
    // tick() takes a null pointer to mean no command, so an empty sample needs a non-null one;
    // with length 0 the value is never read.
    if (sample == nullptr) sample = &kNone;
  }
  // Runs without a new sample too, so the last command keeps acting and decays with age.
  const armsimulator::TickResult result = arm_.tick(now_s, sample, length);
  logTick(result, length);
  publish();
  return RTC::RTC_OK;
}

void ArmSimulator::publish() {
  const auto& positions = arm_.positions();
  for (int i = 0; i < armsimulator::kChannels; ++i) m_th_pos.data[i] = static_cast<double>(positions[i]);
  m_th_posOut.write();
}

void ArmSimulator::logTick(const armsimulator::TickResult& result, unsigned long sample_length) {
  switch (result.command) {
    case armsimulator::CommandStatus::too_short:
      RTC_WARN(("joint_grip sample of %lu values refused: %d needed; the last command stays in force", sample_length,
                armsimulator::kChannels));
      break;
    case armsimulator::CommandStatus::not_finite:
      RTC_WARN(("joint_grip sample refused: a velocity is not a finite number; the last command stays in force"));
      break;
    case armsimulator::CommandStatus::none:
    case armsimulator::CommandStatus::taken: break;
  }
  if (result.clock_backwards) RTC_WARN(("the clock went back: no joint moved in this tick"));
  // Skips formatting the lines on every tick when nobody would see them; the warnings above do not
  // depend on this level.
  if (!rtclog.isEnabled(RTC::Logger::RTL_INFO)) return;
  armsimulator::format_tick_lines(result, lines_);
  for (const auto& line : lines_) rtclog.write(RTC::Logger::RTL_INFO, line.data());
}

extern "C" void ArmSimulatorInit(RTC::Manager* manager) {
  manager->registerFactory(quarn::Properties(armsimulator_spec), RTC::Create<ArmSimulator>, RTC::Delete<ArmSimulator>);
}
