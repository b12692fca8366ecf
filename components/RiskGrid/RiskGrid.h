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
#include "ViewerLink.h"
#include "morlet/DataFlowComponentBase.h"

namespace RTC {
class Manager;
}

// The component's profile, ending with an empty key.
extern const char* const riskgrid_spec[];

// Registers the component type "RiskGrid" with the manager; the manager
// finds it by this unmangled name when it loads the module.
extern "C" void RiskGridInit(RTC::Manager* manager);

class RiskGrid : public RTC::DataFlowComponentBase {
 public:
  explicit RiskGrid(RTC::Manager* manager);
  ~RiskGrid() override;

  RTC::ReturnCode_t onInitialize() override;
  RTC::ReturnCode_t onActivated(RTC::UniqueId ec_id) override;
  RTC::ReturnCode_t onDeactivated(RTC::UniqueId ec_id) override;
  RTC::ReturnCode_t onExecute(RTC::UniqueId ec_id) override;

  // The wait for the viewer program to start when the link opens, 1 s by
  // default; tests that wait for the viewer themselves set it to zero.
  void setViewerStartWait(double seconds) { viewer_start_wait_s_ = seconds; }
  // The viewer link, for tests that look at its viewer process.
  const mapunit::ViewerLink& viewerLink() const { return link_; }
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
  RTC::ReturnCode_t openLink();
  RTC::ReturnCode_t configurationError(const char* key, const std::string& value);

  // Bound configuration.
  std::string m_gui;
  std::string m_guiaddress;
  std::string m_ip;
  std::string m_sendport;
  std::string m_receiveport;

  // Port records; sequences start empty.
  RTC::TimedMapData m_MapData;
  RTC::TimedMeshOrder m_MeshOrder;
  RTC::TimedMapOrder m_MapOrder;
  RTC::TimedMapData m_MeshData;
  RTC::InPort<RTC::TimedMapData> m_MapDataIn;
  RTC::InPort<RTC::TimedMeshOrder> m_MeshOrderIn;
  RTC::OutPort<RTC::TimedMapOrder> m_MapOrderOut;
  RTC::OutPort<RTC::TimedMapData> m_MeshDataOut;

  int relay_state_ = riskgrid::kRelayOpen;
  riskgrid::MeshOrder order_;
  riskgrid::CellSize cell_size_;

  // Copies taken at activation.
  std::string gui_;
  mapunit::ViewerSettings viewer_;
  bool viewer_on_ = false;
  mapunit::ViewerLink link_{256};
  double viewer_start_wait_s_ = 1.0;
};
