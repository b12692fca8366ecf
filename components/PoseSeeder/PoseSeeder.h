// PoseSeeder: publishes the configured start pose, stamped with the host
// clock, once at each activation.
#pragma once

#include "Records.h"

#include <functional>

#include "PoseStamp.h"
#include "morlet/ConfigTable.h"
#include "morlet/DataFlowComponentBase.h"

namespace RTC {
class Manager;
}

// The component's profile, ending with an empty key; the configuration's
// defaults are added from the component's parameter table
// (PoseSeeder::profile()).
extern const char* const poseseeder_spec[];

// Registers the component type "PoseSeeder" with the manager; the manager
// finds it by this unmangled name when it loads the module.
extern "C" void PoseSeederInit(RTC::Manager* manager);

class PoseSeeder : public RTC::DataFlowComponentBase {
 public:
  // Where the host's time of day comes from; gettimeofday by default.
  using Clock = std::function<pose_seeder::HostTime()>;

  explicit PoseSeeder(RTC::Manager* manager);
  ~PoseSeeder() override;

  // poseseeder_spec with a "conf.default.<key>" entry for every parameter:
  // the profile the component type is registered with.
  static quarn::Properties profile();

  RTC::ReturnCode_t onInitialize() override;
  RTC::ReturnCode_t onActivated(RTC::UniqueId ec_id) override;

  // Test seam: a clock that the test sets.
  void setClock(Clock clock);

 private:
  // Port record; `id` and `error` stay empty.
  Ulx::TimedPosition m_Position;
  RTC::OutPort<Ulx::TimedPosition> m_PositionOut;

  // Key, default, member and unit of each parameter, in binding order.
  static const morlet::Parameter<PoseSeeder> kParameters[];

  // Configuration: the start pose, read at each activation. The values come
  // from the binding; kParameters holds the defaults.
  double m_x = 0.0;   // "01_x", metres
  double m_y = 0.0;   // "02_y", metres
  double m_th = 0.0;  // "03_th", radians

  Clock clock_;
};
