// RegionAtlas: answers map orders from the stored map files of a region,
// with raster map data, a graph of arcs and nodes, or landmarks, and shows
// each processed order on its viewer when the viewer link is on. The file
// formats, the crop and the trigger rule are the units' (MapFiles, Bitmap,
// RasterReply, MapOrder); this class moves data between the ports, the
// configuration, the viewer link and them.
#pragma once

#include "Records.h"

#include <string>

#include "MapFiles.h"
#include "MapOrder.h"
#include "ViewerLink.h"
#include "morlet/DataFlowComponentBase.h"

namespace RTC {
class Manager;
}

// The component's profile, ending with an empty key.
extern const char* const regionatlas_spec[];

// Registers the component type "RegionAtlas" with the manager; the manager
// finds it by this unmangled name when it loads the module.
extern "C" void RegionAtlasInit(RTC::Manager* manager);

class RegionAtlas : public RTC::DataFlowComponentBase {
 public:
  explicit RegionAtlas(RTC::Manager* manager);
  ~RegionAtlas() override;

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
  // Copies the in-port's record into the current order and updates the
  // trigger state.
  void takeOrder();
  RTC::ReturnCode_t rasterReply();
  RTC::ReturnCode_t arcNodeReply(const mapfiles::VectorMap& map);
  RTC::ReturnCode_t landmarkReply(const mapfiles::VectorMap& map);
  RTC::ReturnCode_t vectorReply();
  // Logs a failed read and gives RTC_ERROR.
  RTC::ReturnCode_t readFailed(const mapfiles::ReadResult& result);
  RTC::ReturnCode_t openLink();
  RTC::ReturnCode_t configurationError(const char* key, const std::string& value);

  // Port records; sequences start empty.
  RTC::TimedMapOrder m_MapOrder;
  RTC::TimedMapData m_MapData;
  RTC::TimedArcNode m_ArcNode;
  RTC::TimedLandmark m_Landmark;
  RTC::InPort<RTC::TimedMapOrder> m_MapOrderIn;
  RTC::OutPort<RTC::TimedMapData> m_MapDataOut;
  RTC::OutPort<RTC::TimedArcNode> m_ArcNodeOut;
  RTC::OutPort<RTC::TimedLandmark> m_LandmarkOut;

  // Bound configuration.
  std::string m_robotmapaddress;
  std::string m_gui;
  std::string m_guiaddress;
  std::string m_ip;
  std::string m_sendport;
  std::string m_receiveport;

  // Copies taken at activation.
  std::string map_dir_;
  std::string gui_;
  mapunit::ViewerSettings viewer_;

  regionatlas::MapOrder order_;
  int trigger_state_ = regionatlas::kTriggerIdle;
  mapunit::ViewerLink link_{512};
  double viewer_start_wait_s_ = 1.0;
};
