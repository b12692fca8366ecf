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
#include "ViewerLifecycle.h"
#include "morlet/ConfigTable.h"
#include "morlet/DataFlowComponentBase.h"

namespace RTC {
class Manager;
}

// The component's profile, ending with an empty key; the configuration's
// defaults are added from the component's parameter table
// (Dijkstra::profile()).
extern const char* const dijkstra_spec[];

// Registers the component type "Dijkstra" with the manager.
extern "C" void DijkstraInit(RTC::Manager* manager);

class Dijkstra : public RTC::DataFlowComponentBase {
 public:
  // The configuration parameters, as bound and as copied at activation,
  // and the viewer link's settings; lengths in millimetres.
  struct Configuration : mapunit::ViewerSettings {
    std::string location;  // put into every mesh order
    std::string mapset;
    std::string type;
    std::int32_t originx = 0;  // the region: origin, east (x) and north (y)
    std::int32_t originy = 0;
    std::uint32_t sizex = 0;  // its width along x and height along y
    std::uint32_t sizey = 0;
    std::uint32_t pixelsizex = 0;  // the cell size ordered
    std::uint32_t pixelsizey = 0;
  };

  explicit Dijkstra(RTC::Manager* manager);
  ~Dijkstra() override;

  // dijkstra_spec with a "conf.default.<key>" entry for every parameter: the
  // profile the component type is registered with.
  static quarn::Properties profile();

  RTC::ReturnCode_t onInitialize() override;
  RTC::ReturnCode_t onActivated(RTC::UniqueId ec_id) override;
  RTC::ReturnCode_t onDeactivated(RTC::UniqueId ec_id) override;
  RTC::ReturnCode_t onExecute(RTC::UniqueId ec_id) override;

  // The refusals of the configuration in force: the viewer switch, an
  // order text longer than the mesh order holds and, with the viewer on,
  // the link's settings.
  morlet::ConfigCheck validate() const;

  // The wait for the viewer program to start when the link opens, 1 s by
  // default; tests that wait for the viewer themselves set it to zero.
  void setViewerStartWait(double seconds) { viewer_.setStartWait(seconds); }
  // The viewer link, for tests that look at its viewer process.
  const mapunit::ViewerLink& viewerLink() const { return viewer_.link(); }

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

  // Port records.
  Ulx::TimedPosition robot_position_;
  Ulx::TimedPosition goal_position_;
  RTC::TimedMapData mesh_data_;
  RTC::PathSeq path_;
  RTC::TimedMeshOrder mesh_order_;
  RTC::InPort<Ulx::TimedPosition> robot_position_in_;
  RTC::InPort<Ulx::TimedPosition> goal_position_in_;
  RTC::InPort<RTC::TimedMapData> mesh_data_in_;
  RTC::OutPort<RTC::PathSeq> path_out_;
  RTC::OutPort<RTC::TimedMeshOrder> mesh_order_out_;

  // One row per parameter, in binding order: key, default, member, unit;
  // the viewer link's rows made from its scheme.
  static const mapunit::ParameterTable<Configuration, 14> kParameters;

  Configuration bound_;  // the bound parameters
  // Their copy taken at activation; everything that runs while active uses
  // it.
  Configuration active_;

  // The latest accepted positions, whole millimetres.
  route::Position robot_;
  RTC::Time robot_tm_{};
  route::Position goal_;
  double goal_heading_ = 0.0;
  RTC::Time goal_tm_{};

  route::RoutePlanner planner_;
  std::string marked_cells_;
  mapunit::ViewerLifecycle viewer_;
};
