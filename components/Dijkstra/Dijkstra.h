// Dijkstra: the route planner. On every goal inside its configured region it
// orders the region's mesh from the risk grid (two mesh orders, trigger 0
// then 1, carrying the goal's stamp); on every mesh it plans the shortest
// route of safe cells from the robot's cell to the goal's cell and writes the
// route's corners, ending in the goal pose, as a path that carries the mesh's
// (so the goal's) stamp. With its viewer on it shows each planned mesh with
// the start, goal and route marked. The search, the geometry and the texts
// are the units' (RoutePlanner and the units under it); this class moves data
// between the ports, the configuration, the viewer link and them.
#pragma once

#include "Records.h"

#include <string>

#include "RoutePlanner.h"
#include "ViewerLink.h"
#include "morlet/DataFlowComponentBase.h"

namespace RTC {
class Manager;
}

// The component's profile, ending with an empty key.
extern const char* const dijkstra_spec[];

// Registers the component type "Dijkstra" with the manager.
extern "C" void DijkstraInit(RTC::Manager* manager);

class Dijkstra : public RTC::DataFlowComponentBase {
 public:
  explicit Dijkstra(RTC::Manager* manager);
  ~Dijkstra() override;

  RTC::ReturnCode_t onInitialize() override;
  RTC::ReturnCode_t onActivated(RTC::UniqueId ec_id) override;
  RTC::ReturnCode_t onDeactivated(RTC::UniqueId ec_id) override;
  RTC::ReturnCode_t onExecute(RTC::UniqueId ec_id) override;

  // The wait for the viewer program to start when the link opens, 1 s by
  // default; tests that wait for the viewer themselves set it to zero.
  void setViewerStartWait(double seconds) { viewer_start_wait_s_ = seconds; }
  // The viewer link, for tests that look at its viewer process.
  const mapunit::ViewerLink& viewerLink() const { return link_; }

 private:
  // A position sample in whole millimetres, checked against the region.
  // False, after logging "error [<what>_x:outside range]" (or _y), when a
  // coordinate is outside the region or not a number that fits.
  bool takePosition(const Ulx::TimedPosition& sample, const char* what, std::int32_t* x_mm, std::int32_t* y_mm);
  void writeMeshOrder(CORBA::UShort trigger);
  // The planning pass over the mesh just read.
  RTC::ReturnCode_t plan();
  RTC::ReturnCode_t showOnViewer(const route::Mesh& mesh);
  void writePath();
  RTC::ReturnCode_t configurationError(const char* key, const std::string& value);
  RTC::ReturnCode_t openLink();

  // Port records.
  Ulx::TimedPosition m_RobotPosition;
  Ulx::TimedPosition m_GoalPosition;
  RTC::TimedMapData m_MeshData;
  RTC::PathSeq m_Path;
  RTC::TimedMeshOrder m_MeshOrder;
  RTC::InPort<Ulx::TimedPosition> m_RobotPositionIn;
  RTC::InPort<Ulx::TimedPosition> m_GoalPositionIn;
  RTC::InPort<RTC::TimedMapData> m_MeshDataIn;
  RTC::OutPort<RTC::PathSeq> m_PathOut;
  RTC::OutPort<RTC::TimedMeshOrder> m_MeshOrderOut;

  // Bound configuration.
  std::string m_location;
  std::string m_mapset;
  std::string m_type;
  CORBA::Long m_originx = 0;
  CORBA::Long m_originy = 0;
  CORBA::ULong m_sizex = 0;
  CORBA::ULong m_sizey = 0;
  CORBA::ULong m_pixelsizex = 0;
  CORBA::ULong m_pixelsizey = 0;
  std::string m_gui;
  std::string m_guiaddress;
  std::string m_ip;
  std::string m_sendport;
  std::string m_receiveport;

  // The activation copy of the configuration; everything that runs while
  // active uses it.
  std::string location_;
  std::string mapset_;
  std::string type_;
  std::int32_t origin_x_ = 0;
  std::int32_t origin_y_ = 0;
  std::uint32_t size_x_ = 0;
  std::uint32_t size_y_ = 0;
  std::uint32_t pixel_size_x_ = 0;
  std::uint32_t pixel_size_y_ = 0;
  std::string gui_;
  mapunit::ViewerSettings viewer_;
  bool viewer_on_ = false;

  // The latest accepted positions, whole millimetres.
  route::Position robot_;
  RTC::Time robot_tm_{};
  route::Position goal_;
  double goal_heading_ = 0.0;
  RTC::Time goal_tm_{};

  route::RoutePlanner planner_;
  std::string marked_cells_;
  mapunit::ViewerLink link_{256};
  double viewer_start_wait_s_ = 1.0;
};
