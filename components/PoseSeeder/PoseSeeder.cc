/*
 * Publishes one time-stamped pose per activation, built from three configured numbers. The factory
 * registers the component with its profile, onInitialize adds the port and binds the parameters,
 * and onActivated then stamps the record, copies the parameters into it and writes it. The port is
 * tied to that record at construction, so the fields must be filled before write() is called.
 */
#include "PoseSeeder.h"

#include <utility>
#include <variant>

#include "morlet/Manager.h"
#include "quarn/TimeValue.h"

// clang-format off
const char* const poseseeder_spec[] = {
    "implementation_id", "PoseSeeder",
    "type_name", "PoseSeeder",
    "description", "PoseSeeder",
    "version", "1.0.0",
    "vendor", "Marvesk",
    "category", "Localization",
    "activity_type", "SPORADIC",
    "kind", "DataFlowComponent",
    "max_instance", "2",
    "language", "C++",
    "lang_type", "compile",
    ""};
// clang-format on

const morlet::Parameter<PoseSeeder> PoseSeeder::kParameters[] = {
    {"01_x", "1.5", &PoseSeeder::m_x, "m"},
    {"02_y", "2.0", &PoseSeeder::m_y, "m"},
    {"03_th", "0.0", &PoseSeeder::m_th, "rad"},
};

quarn::Properties PoseSeeder::profile() { return morlet::profileWith(poseseeder_spec, kParameters); }

namespace {

pose_seeder::HostTime hostTimeOfDay() {
  const quarn::TimeValue now = quarn::TimeValue::now();
  return pose_seeder::HostTime{now.sec(), now.usec()};
}

}  // namespace

PoseSeeder::PoseSeeder(RTC::Manager* manager)
    : RTC::DataFlowComponentBase(manager), m_PositionOut("Position", m_Position), clock_(hostTimeOfDay) {
  // Generated records leave their numbers unset.
  m_Position.tm.sec = 0;
  m_Position.tm.nsec = 0;
  m_Position.x = 0.0;
  m_Position.y = 0.0;
  m_Position.theta = 0.0;
}

PoseSeeder::~PoseSeeder() = default;

// An empty clock falls back to the host's time, so onActivated can call clock_ without a check.
void PoseSeeder::setClock(Clock clock) { clock_ = clock ? std::move(clock) : Clock(hostTimeOfDay); }

RTC::ReturnCode_t PoseSeeder::onInitialize() {
  addOutPort("Position", m_PositionOut);
  morlet::bindParameters(*this, *this, kParameters);
  return RTC::RTC_OK;
}

RTC::ReturnCode_t PoseSeeder::onActivated(RTC::UniqueId) {
  const pose_seeder::Stamp stamp = pose_seeder::stampOf(clock_());
  m_Position.tm.sec = stamp.sec;
  m_Position.tm.nsec = stamp.nsec;

  // Every parameter is a double: "01_x  = 1.500000", keys padded to five.
  RTC_INFO(("[configuration]"));
  for (const morlet::Parameter<PoseSeeder>& row : kParameters) {
    // std::get throws if a row points to a member that is not a double, so a parameter of another
    // type needs a change here too.
    RTC_INFO(("%-5s = %lf", row.key, this->*std::get<double PoseSeeder::*>(row.member)));
  }

  // The configuration as it stands now: a change made while active shows
  // at the next activation.
  m_Position.x = m_x;
  m_Position.y = m_y;
  m_Position.theta = m_th;
  m_PositionOut.write();
  return RTC::RTC_OK;
}

// C linkage keeps the name unmangled, so it can be looked up by its plain name.
extern "C" void PoseSeederInit(RTC::Manager* manager) {
  manager->registerFactory(PoseSeeder::profile(), RTC::Create<PoseSeeder>, RTC::Delete<PoseSeeder>);
}
