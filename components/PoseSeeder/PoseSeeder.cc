#include "PoseSeeder.h"

#include <utility>

#include "morlet/Manager.h"
#include "quarn/TimeValue.h"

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
    "conf.default.01_x", "1.5",
    "conf.default.02_y", "2.0",
    "conf.default.03_th", "0.0",
    ""};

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

void PoseSeeder::setClock(Clock clock) { clock_ = clock ? std::move(clock) : Clock(hostTimeOfDay); }

RTC::ReturnCode_t PoseSeeder::onInitialize() {
  addOutPort("Position", m_PositionOut);
  bindParameter("01_x", m_x, "1.5");
  bindParameter("02_y", m_y, "2.0");
  bindParameter("03_th", m_th, "0.0");
  return RTC::RTC_OK;
}

RTC::ReturnCode_t PoseSeeder::onActivated(RTC::UniqueId) {
  const pose_seeder::Stamp stamp = pose_seeder::stampOf(clock_());
  m_Position.tm.sec = stamp.sec;
  m_Position.tm.nsec = stamp.nsec;

  RTC_INFO(("[configuration]"));
  RTC_INFO(("01_x  = %lf", m_x));
  RTC_INFO(("02_y  = %lf", m_y));
  RTC_INFO(("03_th = %lf", m_th));

  // The configuration as it stands now: a change made while active shows
  // at the next activation.
  m_Position.x = m_x;
  m_Position.y = m_y;
  m_Position.theta = m_th;
  m_PositionOut.write();
  return RTC::RTC_OK;
}

extern "C" void PoseSeederInit(RTC::Manager* manager) {
  manager->registerFactory(quarn::Properties(poseseeder_spec), RTC::Create<PoseSeeder>, RTC::Delete<PoseSeeder>);
}
