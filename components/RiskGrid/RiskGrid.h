// RiskGrid: stands between the route planner and the region atlas. It relays
// mesh orders as map orders (one per rise of the trigger), turns the raster
// map that comes back into a mesh of safe and hazardous cells, and mirrors
// each mesh to its viewer when the viewer link is on. The relay rule, the
// mesh building and the mesh messages are the units' (OrderRelay,
// MeshBuilder, MeshMessages); this class moves data between the ports, the
// configuration, the viewer link and them.
#pragma once

#include "Records.h"

#include <string>

#include "MeshBuilder.h"
#include "OrderRelay.h"
#include "ViewerLifecycle.h"
#include "morlet/ConfigTable.h"
#include "morlet/DataFlowComponentBase.h"

namespace RTC {
class Manager;
}

// The component's profile, ending with an empty key; the configuration's
// defaults are added from the component's parameter table
// (RiskGrid::profile()).
extern const char* const riskgrid_spec[];

// Registers the component type "RiskGrid" with the manager; the manager
// finds it by this unmangled name when it loads the module.
extern "C" void RiskGridInit(RTC::Manager* manager);

class RiskGrid : public RTC::DataFlowComponentBase {
 public:
  // The configuration parameters, all text, as bound and as copied at
  // activation: the viewer link's settings.
  struct Configuration : mapunit::ViewerSettings {};

  explicit RiskGrid(RTC::Manager* manager);
  ~RiskGrid() override;

  // riskgrid_spec with a "conf.default.<key>" entry for every parameter: the
  // profile the component type is registered with.
  static quarn::Properties profile();

  RTC::ReturnCode_t onInitialize() override;
  RTC::ReturnCode_t onActivated(RTC::UniqueId ec_id) override;
  RTC::ReturnCode_t onDeactivated(RTC::UniqueId ec_id) override;
  RTC::ReturnCode_t onExecute(RTC::UniqueId ec_id) override;

  // The refusals of the configuration in force: a value longer than the
  // component holds (also with the viewer off), the viewer switch and, with
  // the viewer on, the link's settings.
  morlet::ConfigCheck validate() const;

  // The wait for the viewer program to start when the link opens, 1 s by
  // default; tests that wait for the viewer themselves set it to zero.
  void setViewerStartWait(double seconds) { viewer_.setStartWait(seconds); }
  // The viewer link, for tests that look at its viewer process.
  const mapunit::ViewerLink& viewerLink() const { return viewer_.link(); }
  // The cell size kept for the next map (mm).
  riskgrid::CellSize cellSize() const { return cell_size_; }

 private:
  // One mesh order from the in-port: kept, and relayed by the relay rule.
  RTC::ReturnCode_t relayOrder();
  // One raster map from the in-port: built into a mesh, shown, written.
  RTC::ReturnCode_t meshReply();
  RTC::ReturnCode_t meshRefused(const riskgrid::MeshBuild& build);
  RTC::ReturnCode_t showMesh(const riskgrid::MeshBuild& build);
  // Copies a received text into `text`; logs and returns false when it is
  // longer than the component keeps.
  bool takeText(const morlet::TextMember& seq, const char* member, std::string* text);

  // One row per parameter, in binding order: key, default, member, unit;
  // made from the viewer link's scheme.
  static const mapunit::ParameterTable<Configuration, 5> kParameters;

  Configuration bound_;  // the bound parameters

  // Port records; sequences start empty.
  RTC::TimedMapData map_data_;
  RTC::TimedMeshOrder mesh_order_;
  RTC::TimedMapOrder map_order_;
  RTC::TimedMapData mesh_data_;
  RTC::InPort<RTC::TimedMapData> map_data_in_;
  RTC::InPort<RTC::TimedMeshOrder> mesh_order_in_;
  RTC::OutPort<RTC::TimedMapOrder> map_order_out_;
  RTC::OutPort<RTC::TimedMapData> mesh_data_out_;

  int relay_state_ = riskgrid::kRelayOpen;
  riskgrid::MeshOrder order_;
  riskgrid::CellSize cell_size_;

  Configuration active_;  // the copy taken at activation
  mapunit::ViewerLifecycle viewer_;
};
