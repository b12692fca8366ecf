/*
 * Answers map orders arriving on one port with raster, arc and node, or landmark data read from
 * map files. Each cycle takes at most one new order, and a rising trigger makes it due once: its
 * line goes to the viewer if that is on, then the mode picks the reply, which is read, converted,
 * written to its port and emptied again. Activation resets the order and trigger state, copies the
 * bound configuration and opens the viewer link; deactivation closes it. The reply methods work on
 * the stored order and the configuration copy, and a failure in either ends the cycle with an
 * error.
 */
#include "RegionAtlas.h"

#include <algorithm>
#include <iostream>
#include <limits>
#include <new>

#include "RasterReply.h"
#include "morlet/Manager.h"
#include "morlet/TextMember.h"

// clang-format off
const char* const regionatlas_spec[] = {
    "implementation_id", "RegionAtlas",
    "type_name", "RegionAtlas",
    "description", "RegionAtlas",
    "version", "0.1.0",
    "vendor", "Varnok",
    "category", "Map",
    "activity_type", "DataFlowComponent",
    "max_instance", "1",
    "language", "C++",
    "lang_type", "compile",
    ""};
// clang-format on

namespace {

// Length given to the fixed text members of the replies; the category text gets this much per
// category.
constexpr CORBA::ULong kTextLength = 256;

// The viewer link's keys and defaults, one line per setting.
const mapunit::ViewerScheme kViewerScheme = {
    {{"02_gui", "off"},
     {"03_guiaddress", "../gui/regionatlas"},
     {"04_ip", "127.0.0.1"},
     {"05_sendport", "10004"},
     {"06_receiveport", "10003"}},
    512,
    mapunit::SignalReset::EveryActivation,
};

// The component's own parameters, before the viewer link's.
const morlet::Parameter<RegionAtlas::Configuration> kOwnParameters[] = {
    {"01_robotmapaddress", "../../etc/data/mapdata/robot/", &RegionAtlas::Configuration::robotmapaddress, ""},
};

// Clamps ids to the record's unsigned range: -5 becomes 0 rather than a huge number.
CORBA::ULong toULong(long v) {
  return static_cast<CORBA::ULong>(std::clamp<long>(v, 0, std::numeric_limits<CORBA::ULong>::max()));
}

}  // namespace

// Each default serves as the profile's and as the binding's.
const mapunit::ParameterTable<RegionAtlas::Configuration, 6> RegionAtlas::kParameters =
    mapunit::viewerTable(kOwnParameters, kViewerScheme.parameters);

// The bindings: the table's defaults, but for the viewer switch, whose
// binding passes "on". The profile's "off" stands wherever the
// configuration set has the key; the binding's counts only without it.
const mapunit::ParameterTable<RegionAtlas::Configuration, 6> RegionAtlas::kBindings = [] {
  // Copies kParameters, which must therefore be defined earlier in this file: static objects of
  // one file are initialized in order of definition.
  mapunit::ParameterTable<Configuration, 6> table = kParameters;
  for (auto& row : table.rows)
    if (std::string(row.key) == "02_gui") row.default_value = "on";
  return table;
}();

// Uses kParameters and not kBindings, so the profile carries "off" for the viewer switch.
quarn::Properties RegionAtlas::profile() { return morlet::profileWith(regionatlas_spec, kParameters.rows); }

// Each port is tied to a data member: read() fills map_order_, and write() sends what the reply
// methods have put in the matching output member.
RegionAtlas::RegionAtlas(RTC::Manager* manager)
    : RTC::DataFlowComponentBase(manager),
      map_order_in_("MapOrder", map_order_),
      map_data_out_("MapData", map_data_),
      arc_node_out_("ArcNode", arc_node_),
      landmark_out_("Landmark", landmark_),
      viewer_(*this, rtclog, kViewerScheme) {
  registerInPort("MapOrder", map_order_in_);
  registerOutPort("MapData", map_data_out_);
  registerOutPort("ArcNode", arc_node_out_);
  registerOutPort("Landmark", landmark_out_);
}

// The link's own destructor sends "quit" to a viewer still shown (a
// component destroyed in the error state) and collects the viewers.
RegionAtlas::~RegionAtlas() = default;

// Binds the parameters to bound_, not to active_, which changes only on activation.
RTC::ReturnCode_t RegionAtlas::onInitialize() {
  morlet::bindParameters(*this, bound_, kBindings.rows);
  map_data_.location.length(kTextLength);
  map_data_.mapset.length(kTextLength);
  map_data_.type.length(kTextLength);
  map_data_.explanation.length(kTextLength);
  return RTC::RTC_OK;
}

morlet::ConfigCheck RegionAtlas::validate() const {
  morlet::ConfigCheck check;
  viewer_.check(check, bound_);
  return check;
}

// Clears what an earlier activation left behind, then checks the configuration before the viewer
// is opened, so a refused configuration starts no viewer.
RTC::ReturnCode_t RegionAtlas::onActivated(RTC::UniqueId) {
  viewer_.reset();
  order_ = mapunit::MapOrder();
  // Starting from idle lets a first order with trigger 1 count as a rise, even if the last
  // activation ended blocked.
  trigger_state_ = regionatlas::kTriggerIdle;
  // Replies read this copy, so a configuration change while active takes effect at the next
  // activation.
  active_ = bound_;

  RTC_DEBUG(("\n[configuration]"));
  for (const std::string& line : morlet::parameterLines(active_, kParameters.rows)) RTC_DEBUG(("%s", line.c_str()));
  RTC_DEBUG(("%s", ""));
  const morlet::ConfigCheck check = validate();
  if (!check.ok()) return mapunit::refuseConfiguration(rtclog, check);
  return viewer_.open(active_);
}

RTC::ReturnCode_t RegionAtlas::onDeactivated(RTC::UniqueId) { return viewer_.close(); }

RTC::ReturnCode_t RegionAtlas::onExecute(RTC::UniqueId) {
  // Without a new order the stored one and the trigger state stay as they are.
  if (map_order_in_.isNew() && map_order_in_.read()) takeOrder();

  if (trigger_state_ == regionatlas::kTriggerRise) {
    // Blocked before any work is done, so the same order is not processed again in the next cycle,
    // whether or not its reply succeeds.
    trigger_state_ = regionatlas::kTriggerBlocked;
    // A failed send ends the cycle before any map is read. With the viewer off, the order is still
    // answered on the ports.
    if (viewer_.isOn() && viewer_.send(mapunit::orderLine(active_.robotmapaddress, order_)) != RTC::RTC_OK) {
      return RTC::RTC_ERROR;
    }
    RTC::ReturnCode_t rc = RTC::RTC_OK;
    switch (regionatlas::replyFor(order_.mode)) {
      case regionatlas::Reply::Raster: rc = rasterReply(); break;
      case regionatlas::Reply::Vector: rc = vectorReply(); break;
      case regionatlas::Reply::None: break;
    }
    if (rc != RTC::RTC_OK) return rc;
  }

  // Reached in idle cycles too, so viewer answers are collected without waiting for an order. Its
  // result becomes that of the cycle.
  return viewer_.takeAnswer();
}

// Copies the record into order_, so that later steps use plain strings and numbers, and then
// advances the trigger state. Every order overwrites the stored one, even one whose trigger starts
// nothing.
void RegionAtlas::takeOrder() {
  order_.sec = map_order_.tm.sec;
  order_.nsec = map_order_.tm.nsec;
  order_.trigger = map_order_.trigger;
  order_.mode = map_order_.mode;
  order_.location = morlet::textOf(map_order_.location);
  order_.mapset = morlet::textOf(map_order_.mapset);
  order_.type = morlet::textOf(map_order_.type);
  order_.origin_x = map_order_.origin_x;
  order_.origin_y = map_order_.origin_y;
  order_.size_x = map_order_.size_x;
  order_.size_y = map_order_.size_y;
  trigger_state_ = regionatlas::nextTriggerState(trigger_state_, order_.trigger);

  RTC_DEBUG(("[inport]"));
  RTC_DEBUG(("timestamp = %ld.%ld", static_cast<long>(order_.sec), static_cast<long>(order_.nsec)));
  RTC_DEBUG(("trigger   = %d", static_cast<int>(order_.trigger)));
  RTC_DEBUG(("mode      = %d", static_cast<int>(order_.mode)));
  RTC_DEBUG(("location  = %s", order_.location.c_str()));
  RTC_DEBUG(("mapset    = %s", order_.mapset.c_str()));
  RTC_DEBUG(("type      = %s", order_.type.c_str()));
  RTC_DEBUG(("origin_x  = %ld", static_cast<long>(order_.origin_x)));
  RTC_DEBUG(("origin_y  = %ld", static_cast<long>(order_.origin_y)));
  RTC_DEBUG(("size_x    = %ld", static_cast<long>(order_.size_x)));
  RTC_DEBUG(("size_y    = %ld", static_cast<long>(order_.size_y)));
  RTC_DEBUG(("%s", ""));
}

// Reports a failed read on the channel the result asks for, and returns RTC_ERROR in every case so
// callers can pass it straight on.
RTC::ReturnCode_t RegionAtlas::readFailed(const mapfiles::ReadResult& result) {
  if (result.on_stdout) {
    std::cout << result.message << std::flush;
  } else if (!result.message.empty()) {
    RTC_ERROR(("%s", result.message.c_str()));
    if (!result.detail.empty()) RTC_ERROR(("%s", result.detail.c_str()));
  } else if (!result.detail.empty()) {
    // Failures that carry no message of their own.
    RTC_DEBUG(("%s", result.detail.c_str()));
  }
  return RTC::RTC_ERROR;
}

// Reads the map, crops it to the ordered region and fills map_data_ for one write. Stamp, mode and
// names are echoed from the order, so a receiver can match the reply to it.
RTC::ReturnCode_t RegionAtlas::rasterReply() {
  try {
    mapfiles::RasterMap map;
    const mapfiles::ReadResult result =
        mapfiles::readRaster(active_.robotmapaddress, order_.location, order_.mapset, order_.type, &map);
    if (!result.ok) return readFailed(result);
    // Relies on readRaster having set the picture whenever it reports ok.
    const mapfiles::Picture& picture = *map.picture;
    const mapfiles::CropWindow window =
        mapfiles::cropWindow(order_.origin_x, order_.origin_y, order_.size_x, order_.size_y, map.origin_x, map.origin_y,
                             map.pixel_x, map.pixel_y, picture.width, picture.height);
    const std::vector<std::uint32_t> cells = regionatlas::cellValues(picture, window, map.categories);
    const regionatlas::ReplyGeometry g = regionatlas::replyGeometry(window, map);

    map_data_.tm.sec = order_.sec;
    map_data_.tm.nsec = order_.nsec;
    map_data_.mode = order_.mode;
    morlet::setText(map_data_.location, order_.location, kTextLength);
    morlet::setText(map_data_.mapset, order_.mapset, kTextLength);
    morlet::setText(map_data_.type, order_.type, kTextLength);
    map_data_.origin_x = g.origin_x;
    map_data_.origin_y = g.origin_y;
    map_data_.size_x = g.size_x;
    map_data_.size_y = g.size_y;
    morlet::setText(map_data_.explanation, map.explanation, kTextLength);
    map_data_.map_origin_x = map.origin_x;
    map_data_.map_origin_y = map.origin_y;
    map_data_.map_size_x = g.map_size_x;
    map_data_.map_size_y = g.map_size_y;
    map_data_.pixel_size_x = static_cast<CORBA::ULong>(map.pixel_x);
    map_data_.pixel_size_y = static_cast<CORBA::ULong>(map.pixel_y);
    // The limit grows with the list: three categories give 768.
    morlet::setText(map_data_.category, regionatlas::categoryText(map.categories),
                    static_cast<CORBA::ULong>(kTextLength * map.categories.size()));
    // The sequence needs its length before elements are assigned. A window of 40 by 30 pixels
    // gives 1200 cells.
    map_data_.mapdata.length(static_cast<CORBA::ULong>(cells.size()));
    for (CORBA::ULong i = 0; i < cells.size(); ++i) map_data_.mapdata[i] = cells[i];

    map_data_out_.write();
  } catch (const std::bad_alloc&) {
    // The two members that grow with the map are emptied on this path as well as after a write, so
    // none of their content is held until the next order.
    map_data_.category.length(0);
    map_data_.mapdata.length(0);
    RTC_ERROR(("memory securing error!!"));
    return RTC::RTC_ERROR;
  }
  map_data_.category.length(0);
  map_data_.mapdata.length(0);
  return RTC::RTC_OK;
}

// The try block also covers the conversion into the output record, so running out of memory there
// ends in the same error as in the reader.
RTC::ReturnCode_t RegionAtlas::vectorReply() {
  try {
    mapfiles::VectorMap map;
    const mapfiles::ReadResult result =
        mapfiles::readVector(active_.robotmapaddress, order_.location, order_.mapset, order_.type, &map);
    if (!result.ok) return readFailed(result);
    // Only the exact type "landmark" goes to the Landmark port; other types that were read
    // successfully go out as arcs and nodes.
    return order_.type == "landmark" ? landmarkReply(map) : arcNodeReply(map);
  } catch (const std::bad_alloc&) {
    RTC_ERROR(("memory securing error!!"));
    return RTC::RTC_ERROR;
  }
}

RTC::ReturnCode_t RegionAtlas::arcNodeReply(const mapfiles::VectorMap& map) {
  arc_node_.tm.sec = order_.sec;
  arc_node_.tm.nsec = order_.nsec;
  arc_node_.arc_data.length(static_cast<CORBA::ULong>(map.arcs.size()));
  for (CORBA::ULong i = 0; i < map.arcs.size(); ++i) {
    arc_node_.arc_data[i].start_id = toULong(map.arcs[i].start_id);
    arc_node_.arc_data[i].end_id = toULong(map.arcs[i].end_id);
    arc_node_.arc_data[i].cost = map.arcs[i].cost;
  }
  arc_node_.node_data.length(static_cast<CORBA::ULong>(map.nodes.size()));
  for (CORBA::ULong i = 0; i < map.nodes.size(); ++i) {
    RTC::Node& node = arc_node_.node_data[i];
    // Node ids are positions counted from 1, so the first node read has id 1.
    node.id = i + 1;
    // Coordinates are divided by 1000, so 1500 goes out as 1.5; theta is passed on unscaled.
    node.x = static_cast<double>(map.nodes[i].x) / 1000.0;
    node.y = static_cast<double>(map.nodes[i].y) / 1000.0;
    node.theta = map.nodes[i].theta;
    morlet::setText(node.explanation, map.nodes[i].explanation, kTextLength);
  }
  arc_node_out_.write();
  arc_node_.arc_data.length(0);
  // The texts are emptied while the nodes are still within the sequence's length; after length(0)
  // they may no longer be accessed.
  for (CORBA::ULong i = 0; i < arc_node_.node_data.length(); ++i) arc_node_.node_data[i].explanation.length(0);
  arc_node_.node_data.length(0);
  return RTC::RTC_OK;
}

// Fills lines and circles independently, so either list may be empty. Positions and r are divided
// by 1000 as for nodes, while a line's theta is kept.
RTC::ReturnCode_t RegionAtlas::landmarkReply(const mapfiles::VectorMap& map) {
  landmark_.tm.sec = order_.sec;
  landmark_.tm.nsec = order_.nsec;
  landmark_.line_data.length(static_cast<CORBA::ULong>(map.lines.size()));
  for (CORBA::ULong i = 0; i < map.lines.size(); ++i) {
    RTC::Line& line = landmark_.line_data[i];
    line.x = static_cast<double>(map.lines[i].x) / 1000.0;
    line.y = static_cast<double>(map.lines[i].y) / 1000.0;
    line.theta = map.lines[i].theta;
    line.r = static_cast<double>(map.lines[i].r) / 1000.0;
  }
  landmark_.circle_data.length(static_cast<CORBA::ULong>(map.circles.size()));
  for (CORBA::ULong i = 0; i < map.circles.size(); ++i) {
    RTC::Circle& circle = landmark_.circle_data[i];
    circle.x = static_cast<double>(map.circles[i].x) / 1000.0;
    circle.y = static_cast<double>(map.circles[i].y) / 1000.0;
    circle.r = static_cast<double>(map.circles[i].r) / 1000.0;
  }
  landmark_out_.write();
  // Emptied only after the write, which sends these same members.
  landmark_.line_data.length(0);
  landmark_.circle_data.length(0);
  return RTC::RTC_OK;
}

// C linkage keeps the symbol name unmangled, so a module loader can look it up by name. It only
// registers the factory; instances are created later through the manager.
extern "C" void RegionAtlasInit(RTC::Manager* manager) {
  manager->registerFactory(RegionAtlas::profile(), RTC::Create<RegionAtlas>, RTC::Delete<RegionAtlas>);
}
