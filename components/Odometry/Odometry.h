// Odometry: integrates the drive unit's two wheel angles into a planar pose,
// starting from each localised pose it receives. The integration itself is
// OdometryIntegrator's; this class moves data between the ports, the
// configuration and it.
#pragma once

#include "Records.h"

#include <chrono>

#include "OdometryIntegrator.h"
#include "morlet/ConfigTable.h"
#include "morlet/DataFlowComponentBase.h"

namespace RTC {
class Manager;
}

// The component's profile, ending with an empty key; the configuration's
// defaults are added from the component's parameter table
// (Odometry::profile()).
extern const char* const odometry_spec[];

// Registers the component type "Odometry" with the manager; the manager
// finds it by this unmangled name when it loads the module.
extern "C" void OdometryInit(RTC::Manager* manager);

class Odometry : public RTC::DataFlowComponentBase {
 public:
  explicit Odometry(RTC::Manager* manager);
  ~Odometry() override;

  // odometry_spec with a "conf.default.<key>" entry for every parameter:
  // the profile the component type is registered with.
  static quarn::Properties profile();

  RTC::ReturnCode_t onInitialize() override;
  RTC::ReturnCode_t onActivated(RTC::UniqueId ec_id) override;
  RTC::ReturnCode_t onDeactivated(RTC::UniqueId ec_id) override;
  RTC::ReturnCode_t onExecute(RTC::UniqueId ec_id) override;

  // Reads one localised pose and makes it the base of the next step.
  virtual void getLocalizedPosition();
  // Reads one wheel sample; true when it is to be integrated.
  virtual bool getWheelAngleData();
  // One integration step from the base pose; false when the step is not
  // finite and so is not taken.
  virtual bool calcOdometry();
  // The step just taken becomes the base of the next one.
  virtual void setCurrentToOld();
  // Writes the current pose, stamped with the wheel sample's time.
  virtual void outputData();

  // The pause between integrating a sample and writing its pose, 10 ms by
  // default. It bounds the rate of written poses to about 100 per second,
  // which the pose's readers are paced for; tests set it to zero.
  void setPauseBeforeOutput(std::chrono::microseconds pause) { pause_before_output_ = pause; }

  // The configuration in force, checked: one "key = value: reason" per
  // value that cannot be used. Wheel ids other than the pair 0 and 1 are
  // the only such values; the component stays active with them but
  // integrates nothing.
  morlet::ConfigCheck validate() const;

 private:
  // Port records; sequences start empty.
  RTC::TimedDoubleSeq m_CurrentWheelAngle;
  Ulx::TimedPose2D m_LocalizedPosition;
  Ulx::TimedPose2D m_OdometryPosition;
  RTC::InPort<RTC::TimedDoubleSeq> m_CurrentWheelAngleIn;
  RTC::InPort<Ulx::TimedPose2D> m_LocalizedPositionIn;
  RTC::OutPort<Ulx::TimedPose2D> m_OdometryPositionOut;

  // Key, default, member and unit of each parameter, in binding order.
  static const morlet::Parameter<Odometry> kParameters[];

  // Configuration, copied into the integrator at activation. The values
  // come from the binding; kParameters holds the defaults.
  int m_leftWheelID = 0;
  int m_rightWheelID = 0;
  double m_radiusOfLeftWheel = 0.0;
  double m_radiusOfRightWheel = 0.0;
  double m_lengthOfAxle = 0.0;
  double m_radiusOfBodyArea = 0.0;
  double radius_of_body_area_m_ = 0.0;  // copied at activation; nothing uses it

  odometry::OdometryIntegrator integrator_;
  RTC::Time current_stamp_;  // of the last wheel sample taken
  std::chrono::microseconds pause_before_output_{10000};
};
