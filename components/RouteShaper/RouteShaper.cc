/*
 * Each cycle takes at most one path from the in-port, copies its points into plain numbers, lets
 * shapeRoute fill a scratch route, and copies that into the out-port's record, which is logged and
 * then written. The records and scratch buffers are members that each shaped path overwrites; a
 * refused path returns before the output record is touched. The constructor registers the ports,
 * and the factory function at the end lets a manager create the component by type name.
 */
#include "RouteShaper.h"

#include "morlet/Manager.h"

// clang-format off
const char* const pathplanning_spec[] = {
    "implementation_id", "RouteShaper",
    "type_name", "RouteShaper",
    "description", "compornent",
    "version", "1.0",
    "vendor", "Trundel",
    "category", "example",
    "activity_type", "DataFlowComponent",
    "max_instance", "10",
    "language", "C++",
    "lang_type", "compile",
    ""};
// clang-format on

void printpath(RTC::PathSeq* path) {
  // RTC_INFO writes through whatever is named rtclog in scope, so this local must keep that name.
  RTC::Logger rtclog("");
  for (CORBA::ULong i = 0; i < path->path_list.length(); ++i) {
    const RTC::Path& p = path->path_list[i];
    RTC_INFO(("PathSeq(x,y,theta) = %f %f %f", p.x, p.y, p.theta));
  }
}

// Each port is bound to its record: read() fills m_Path and write() sends m_min_path. The class
// declares the records before the ports, so they are constructed first.
RouteShaper::RouteShaper(RTC::Manager* manager)
    : RTC::DataFlowComponentBase(manager), m_PathIn("Path", m_Path), m_min_pathOut("min_path", m_min_path) {
  // The way-points carry no stamp of their own: zero, not whatever a
  // generated record starts with.
  m_min_path.tm.sec = 0;
  m_min_path.tm.nsec = 0;
  registerInPort("Path", m_PathIn);
  registerOutPort("min_path", m_min_pathOut);
}

RouteShaper::~RouteShaper() = default;

RTC::ReturnCode_t RouteShaper::onInitialize() { return RTC::RTC_OK; }

RTC::ReturnCode_t RouteShaper::onActivated(RTC::UniqueId) { return RTC::RTC_OK; }

RTC::ReturnCode_t RouteShaper::onDeactivated(RTC::UniqueId) { return RTC::RTC_OK; }

RTC::ReturnCode_t RouteShaper::onExecute(RTC::UniqueId) {
  // A cycle without input is normal and returns OK, as do refused paths, so the component stays
  // active.
  if (m_PathIn.isEmpty()) return RTC::RTC_OK;
  if (!m_PathIn.read()) return RTC::RTC_OK;

  const CORBA::ULong n = m_Path.path_list.length();
  points_.resize(n);
  for (CORBA::ULong i = 0; i < n; ++i) {
    const RTC::Path& p = m_Path.path_list[i];
    points_[i] = routeshaper::PathPoint{p.x, p.y, p.theta};
  }

  const routeshaper::ShapeResult result = routeshaper::shapeRoute(points_, shaped_);
  switch (result.status) {
    case routeshaper::ShapeStatus::Ok: break;
    case routeshaper::ShapeStatus::Empty:
      RTC_WARN(("Path: a path without points has no last point to close the route with; nothing written"));
      return RTC::RTC_OK;
    case routeshaper::ShapeStatus::NotFinite: {
      // points_ still holds this cycle's input in the path's own order, so the zero-based
      // bad_index fits it directly; shaped_ has been emptied by now.
      const routeshaper::PathPoint& p = points_[result.bad_index];
      RTC_ERROR(("Path: point %u of %u (x %f, y %f, theta %f) is not finite; nothing written",
                 static_cast<unsigned>(result.bad_index), static_cast<unsigned>(n), p.x_m, p.y_m, p.theta_rad));
      return RTC::RTC_OK;
    }
    case routeshaper::ShapeStatus::OutOfRange: {
      const routeshaper::PathPoint& p = points_[result.bad_index];
      // %g keeps the line short: coordinates that get here can be near 1e308, which %f would print
      // with some 300 digits.
      RTC_ERROR(
          ("Path: point %u of %u (x %g, y %g) is too far from the first point (x %g, y %g) for its offset to "
           "be a number; nothing written",
           static_cast<unsigned>(result.bad_index), static_cast<unsigned>(n), p.x_m, p.y_m, points_[0].x_m,
           points_[0].y_m));
      return RTC::RTC_OK;
    }
  }

  // One more than the input, for the closing point: 3 corners give 4 records. Setting the length
  // for every path also drops the tail of a longer one before it.
  m_min_path.path_list.length(n + 1);
  for (CORBA::ULong i = 0; i <= n; ++i) {
    const routeshaper::WayPoint& wp = shaped_.way_points[i];
    // There are n offsets but n + 1 way-points, so the closing point has no offset to log and
    // appears only in printpath's lines.
    if (i < n) {
      const routeshaper::Offset& d = shaped_.offsets[i];
      RTC_INFO((" (%f %f - %d \t%f %f %f %f)", wp.x_m, wp.y_m, static_cast<int>(wp.type), d.dx_m, d.dy_m, wp.theta_rad,
                wp.v_mps));
    }
    RTC::Path& out = m_min_path.path_list[i];
    out.type = wp.type;
    out.coordinate = wp.coordinate;
    out.x = wp.x_m;
    out.y = wp.y_m;
    out.theta = wp.theta_rad;
    out.v = wp.v_mps;
    out.w = wp.w;
    out.r = wp.r;
    out.tm.sec = 0;
    out.tm.nsec = 0;
  }
  printpath(&m_min_path);
  m_min_pathOut.write();
  return RTC::RTC_OK;
}

extern "C" void RouteShaperInit(RTC::Manager* manager) {
  manager->registerFactory(quarn::Properties(pathplanning_spec), RTC::Create<RouteShaper>, RTC::Delete<RouteShaper>);
}
