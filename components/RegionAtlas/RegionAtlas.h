// RegionAtlas: answers map orders from the stored map files of a region,
// with raster map data, a graph of arcs and nodes, or landmarks, and shows
// each processed order on its viewer when the viewer link is on. The file
// formats, the crop and the trigger rule are the units' (MapFiles, Bitmap,
// RasterReply, OrderRule, MapOrder); this class moves data between the ports, the
// configuration, the viewer link and them.
#pragma once

#include "Records.h"

#include <string>

#include "MapFiles.h"
#include "MapOrder.h"
#include "OrderRule.h"
#include "ViewerLifecycle.h"
#include "morlet/ConfigTable.h"
#include "morlet/DataFlowComponentBase.h"

namespace RTC {
class Manager;
}

// The component's profile, ending with an empty key; the configuration's
// defaults are added from the component's parameter table
// (RegionAtlas::profile()).
extern const char* const regionatlas_spec[];

// Registers the component type "RegionAtlas" with the manager; the manager
// finds it by this unmangled name when it loads the module.
extern "C" void RegionAtlasInit(RTC::Manager* manager);

class RegionAtlas : public RTC::DataFlowComponentBase {
 public:
  // The configuration parameters, all text, as bound and as copied at
  // activation: the map directory and the viewer link's settings.
  struct Configuration : mapunit::ViewerSettings {
    std::string robotmapaddress;  // map directory, with its trailing "/"
  };

  explicit RegionAtlas(RTC::Manager* manager);
  ~RegionAtlas() override;

  // regionatlas_spec with a "conf.default.<key>" entry for every parameter: the
  // profile the component type is registered with.
  static quarn::Properties profile();

  RTC::ReturnCode_t onInitialize() override;
  RTC::ReturnCode_t onActivated(RTC::UniqueId ec_id) override;
  RTC::ReturnCode_t onDeactivated(RTC::UniqueId ec_id) override;
  RTC::ReturnCode_t onExecute(RTC::UniqueId ec_id) override;

  // The refusals of the configuration in force: the viewer link's switch
  // and, with the link on, its settings.
  morlet::ConfigCheck validate() const;

  // The wait for the viewer program to start when the link opens, 1 s by
  // default; tests that wait for the viewer themselves set it to zero.
  void setViewerStartWait(double seconds) { viewer_.setStartWait(seconds); }
  // The viewer link, for tests that look at its viewer process.
  const mapunit::ViewerLink& viewerLink() const { return viewer_.link(); }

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

  // Port records; sequences start empty.
  RTC::TimedMapOrder map_order_;
  RTC::TimedMapData map_data_;
  RTC::TimedArcNode arc_node_;
  RTC::TimedLandmark landmark_;
  RTC::InPort<RTC::TimedMapOrder> map_order_in_;
  RTC::OutPort<RTC::TimedMapData> map_data_out_;
  RTC::OutPort<RTC::TimedArcNode> arc_node_out_;
  RTC::OutPort<RTC::TimedLandmark> landmark_out_;

  // One row per parameter, in binding order: key, default, member, unit;
  // the viewer link's rows made from its scheme.
  static const mapunit::ParameterTable<Configuration, 6> kParameters;
  // The same rows as bound: the viewer switch's binding default is "on".
  static const mapunit::ParameterTable<Configuration, 6> kBindings;

  Configuration bound_;   // the bound parameters
  Configuration active_;  // their copy taken at activation

  mapunit::MapOrder order_;
  int trigger_state_ = regionatlas::kTriggerIdle;
  mapunit::ViewerLifecycle viewer_;
};
