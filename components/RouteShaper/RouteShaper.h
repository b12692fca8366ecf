// RouteShaper: the last step of the route-planning chain. It turns each path
// of corner points it reads on "Path" into way-points with headings, a fixed
// speed and a closing point with the goal's heading, and writes them on
// "min_path" for a path follower. The shaping is RouteShaping's; this class
// moves records between the ports and it.
#pragma once

#include "Records.h"

#include <vector>

#include "RouteShaping.h"
#include "morlet/DataFlowComponentBase.h"

namespace RTC {
class Manager;
}

// The component's profile, ending with an empty key.
extern const char* const pathplanning_spec[];

// Registers the component type "RouteShaper" with the manager; the manager
// finds it by this unmangled name when it loads the module.
extern "C" void RouteShaperInit(RTC::Manager* manager);

// Logs every way-point of `path` at information level, one line each,
// through a logger of its own.
void printpath(RTC::PathSeq* path);

class RouteShaper : public RTC::DataFlowComponentBase {
 public:
  explicit RouteShaper(RTC::Manager* manager);
  ~RouteShaper() override;

  RTC::ReturnCode_t onInitialize() override;
  RTC::ReturnCode_t onActivated(RTC::UniqueId ec_id) override;
  RTC::ReturnCode_t onDeactivated(RTC::UniqueId ec_id) override;
  RTC::ReturnCode_t onExecute(RTC::UniqueId ec_id) override;

 private:
  // Port records; sequences start empty.
  RTC::PathSeq m_Path;
  RTC::PathSeq m_min_path;
  RTC::InPort<RTC::PathSeq> m_PathIn;
  RTC::OutPort<RTC::PathSeq> m_min_pathOut;

  // Kept between paths so that their storage is reused.
  std::vector<routeshaper::PathPoint> points_;
  routeshaper::ShapedRoute shaped_;
};
