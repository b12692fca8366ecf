/*
 * Turns wheel angle samples into planar poses, one step per execution cycle at most. A cycle first
 * takes over the waiting localised poses, then reads one wheel sample, integrates it, commits the
 * step and writes the pose. The steps share the port records, integrator_ and current_stamp_, so
 * they rely on being called in that order. A step that returns false ends the cycle before the
 * commit and the output. The geometry reaches the integrator only at activation.
 */
#include "Odometry.h"

#include <iostream>
#include <string>
#include <thread>

#include "morlet/Manager.h"

// clang-format off
const char* const odometry_spec[] = {
    "implementation_id", "Odometry",
    "type_name", "Odometry",
    "description", "detect position by Odometry",
    "version", "4.0.0",
    "vendor", "Holmra Pexlor",
    "category", "Localization",
    "activity_type", "PERIODIC",
    "kind", "DataFlowComponent",
    "max_instance", "10",
    "language", "C++",
    "lang_type", "compile",
    "exec_cxt.periodic.rate", "1000.0",
    ""};
// clang-format on

const morlet::Parameter<Odometry> Odometry::kParameters[] = {
    {"leftWheelID", "0", &Odometry::m_leftWheelID, ""},
    {"rightWheelID", "1", &Odometry::m_rightWheelID, ""},
    {"radiusOfLeftWheel", "0.1", &Odometry::m_radiusOfLeftWheel, "m"},
    {"radiusOfRightWheel", "0.1", &Odometry::m_radiusOfRightWheel, "m"},
    {"lengthOfAxle", "0.441", &Odometry::m_lengthOfAxle, "m"},
    {"radiusOfBodyArea", "0.45", &Odometry::m_radiusOfBodyArea, "m"},
};

// The same table gives the defaults here and the bindings in onInitialize, so a parameter needs
// one entry for both.
quarn::Properties Odometry::profile() { return morlet::profileWith(odometry_spec, kParameters); }

// Each port is built on the record it works with: read() fills the in-port's record and write()
// sends the out-port's. The header declares the records before the ports, so they are constructed
// first.
Odometry::Odometry(RTC::Manager* manager)
    : RTC::DataFlowComponentBase(manager),
      m_CurrentWheelAngleIn("CurrentWheelAngle", m_CurrentWheelAngle),
      m_LocalizedPositionIn("LocalizedPosition", m_LocalizedPosition),
      m_OdometryPositionOut("OdometryPosition", m_OdometryPosition) {
  // Generated records leave their numbers unset.
  current_stamp_.sec = 0;
  current_stamp_.nsec = 0;
}

Odometry::~Odometry() = default;

RTC::ReturnCode_t Odometry::onInitialize() {
  registerInPort("CurrentWheelAngle", m_CurrentWheelAngleIn);
  registerInPort("LocalizedPosition", m_LocalizedPositionIn);
  registerOutPort("OdometryPosition", m_OdometryPositionOut);

  // From here on the configuration values land in the m_ members; their initial zeros in the
  // header are only placeholders until the binding.
  morlet::bindParameters(*this, *this, kParameters);

  std::cout << "OnInitialize()" << std::endl;
  return RTC::RTC_OK;
}

// Copies the parameters into the integrator and starts the run afresh. Unusable wheel ids are
// logged but do not fail the activation: the result is RTC_OK either way.
RTC::ReturnCode_t Odometry::onActivated(RTC::UniqueId) {
  std::cout << "on Activated" << std::endl;

  // Parameters changed while active take effect here, at the next activation.
  odometry::WheelGeometry geometry;
  geometry.left_id = m_leftWheelID;
  geometry.right_id = m_rightWheelID;
  geometry.left_radius_m = m_radiusOfLeftWheel;
  geometry.right_radius_m = m_radiusOfRightWheel;
  geometry.axle_length_m = m_lengthOfAxle;
  radius_of_body_area_m_ = m_radiusOfBodyArea;
  integrator_.reset(geometry);
  current_stamp_.sec = 0;
  current_stamp_.nsec = 0;
  const morlet::ConfigCheck check = validate();
  for (const std::string& refusal : check.refusals()) {
    RTC_ERROR(("%s; no wheel sample will be integrated until the component is activated with the ids 0 and 1",
               refusal.c_str()));
  }

  // A sample waiting in each in-port belongs to the previous run: one of
  // each is dropped unused.
  m_CurrentWheelAngleIn.read();
  m_LocalizedPositionIn.read();
  return RTC::RTC_OK;
}

morlet::ConfigCheck Odometry::validate() const {
  // Each id indexes the sample and one of the two wheel slots.
  morlet::ConfigCheck check;
  const bool left_ok =
      check.require(m_leftWheelID == 0 || m_leftWheelID == 1, "leftWheelID", m_leftWheelID, "must be 0 or 1");
  const bool right_ok =
      check.require(m_rightWheelID == 0 || m_rightWheelID == 1, "rightWheelID", m_rightWheelID, "must be 0 or 1");
  // The ids are compared only when each is valid by itself, which avoids a misleading extra
  // refusal. Ids 2 and 2 give two range refusals, 1 and 1 give one under rightWheelID, and 0 and 1
  // give none.
  if (left_ok && right_ok) {
    check.require(m_leftWheelID != m_rightWheelID, "rightWheelID", m_rightWheelID,
                  "must differ from leftWheelID, so that each wheel has a slot of its own");
  }
  return check;
}

RTC::ReturnCode_t Odometry::onDeactivated(RTC::UniqueId) {
  std::cout << "on Deactivated" << std::endl;
  return RTC::RTC_OK;
}

// Localised poses come before the wheel sample, so that the step starts from the latest base. Each
// early return is RTC_OK: a cycle without a usable sample is normal and must not put the component
// into its error state.
RTC::ReturnCode_t Odometry::onExecute(RTC::UniqueId) {
  // The newest localised pose wins.
  while (!m_LocalizedPositionIn.isEmpty()) getLocalizedPosition();

  // Until a localised pose has come, wheel samples wait in the port.
  if (!integrator_.localized()) return RTC::RTC_OK;
  if (!m_CurrentWheelAngleIn.isNew()) return RTC::RTC_OK;
  if (!getWheelAngleData()) return RTC::RTC_OK;
  if (!calcOdometry()) return RTC::RTC_OK;
  // The commit has to follow a successful integration; after a failed one the previous base stays
  // in force for the next sample.
  setCurrentToOld();
  // The sleep runs inside onExecute and holds up its return, so it also delays the next cycle. A
  // pause of zero skips it.
  if (pause_before_output_.count() > 0) std::this_thread::sleep_for(pause_before_output_);
  outputData();
  return RTC::RTC_OK;
}

void Odometry::getLocalizedPosition() {
  if (!m_LocalizedPositionIn.read()) return;
  const RTC::Pose2D& data = m_LocalizedPosition.data;
  const odometry::Pose2D pose{data.position.x, data.position.y, data.heading};
  // Only the first pose is announced on the console; later ones rebase silently. A pose with a NaN
  // or an infinity is logged and ignored.
  switch (integrator_.setLocalizedPose(pose)) {
    case odometry::PoseStatus::First:
      std::cout << " [INITIALIZED] X = " << pose.x_m << " , Y = " << pose.y_m << " , THETA =" << pose.heading_rad
                << std::endl;
      break;
    case odometry::PoseStatus::Rebased: break;
    case odometry::PoseStatus::NotFinite:
      RTC_ERROR(("LocalizedPosition: pose (%g, %g, %g) is not finite; ignored", pose.x_m, pose.y_m, pose.heading_rad));
      break;
  }
}

// Reads into m_CurrentWheelAngle and lets the integrator judge the sample. First and Accepted lead
// to true; the other statuses report their reason and return false, which ends the cycle.
bool Odometry::getWheelAngleData() {
  if (!m_CurrentWheelAngleIn.read()) return false;
  const RTC::TimedDoubleSeq& sample = m_CurrentWheelAngle;
  const std::size_t count = sample.data.length();
  // An empty sequence is passed as a null pointer with count 0, so its buffer is not asked for.
  const double* angles = count > 0 ? sample.data.get_buffer() : nullptr;
  const double t_s = odometry::stampSeconds(sample.tm.sec, sample.tm.nsec);

  switch (integrator_.takeWheelSample(angles, count, t_s)) {
    case odometry::SampleStatus::First:
      std::cout << " [INITIALIZED] Angle[L] = " << integrator_.leftAngle_rad()
                << " , Angle[R] = " << integrator_.rightAngle_rad() << std::endl;
      break;
    case odometry::SampleStatus::Accepted: break;
    case odometry::SampleStatus::StaleStamp:
      std::cout << "== [ERROR(timeStep)] [Old or Same] timestamp's data were send, so couldn't calculate Odometry "
                   "position values. "
                << std::endl;
      return false;
    case odometry::SampleStatus::BadWheelIndex:
      RTC_ERROR(
          ("CurrentWheelAngle: leftWheelID %d and rightWheelID %d do not name the two angles of a sample of %u "
           "values; not integrated",
           integrator_.geometry().left_id, integrator_.geometry().right_id, static_cast<unsigned>(count)));
      return false;
    case odometry::SampleStatus::NonFiniteAngle:
      RTC_ERROR(("CurrentWheelAngle: a wheel angle is not finite; sample not integrated"));
      return false;
  }
  // Reached only by samples that will be integrated, so a rejected sample leaves the stamp of the
  // last good one.
  current_stamp_ = sample.tm;
  return true;
}

// On failure the log names the radii and the axle length, the configured values that enter the
// step, and onExecute then skips both commit and output.
bool Odometry::calcOdometry() {
  if (integrator_.integrate()) return true;
  const odometry::WheelGeometry& g = integrator_.geometry();
  RTC_ERROR(("the odometry step is not finite (wheel radii %g, %g m, lengthOfAxle %g m); no pose written",
             g.left_radius_m, g.right_radius_m, g.axle_length_m));
  return false;
}

void Odometry::setCurrentToOld() { integrator_.commit(); }

// The stamp is the wheel sample's own time and not the time of writing, so the pause before the
// output does not shift it.
void Odometry::outputData() {
  const odometry::Pose2D& pose = integrator_.pose();
  m_OdometryPosition.tm = current_stamp_;
  m_OdometryPosition.data.position.x = pose.x_m;
  m_OdometryPosition.data.position.y = pose.y_m;
  m_OdometryPosition.data.heading = pose.heading_rad;
  m_OdometryPositionOut.write();
}

// The manager gets the create and delete functions as a pair, so instances are destroyed by the
// counterpart of what made them.
extern "C" void OdometryInit(RTC::Manager* manager) {
  manager->registerFactory(Odometry::profile(), RTC::Create<Odometry>, RTC::Delete<Odometry>);
}
