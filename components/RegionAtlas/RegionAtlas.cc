#include "RegionAtlas.h"

#include <algorithm>
#include <iostream>
#include <limits>
#include <new>

#include "RasterReply.h"
#include "morlet/Manager.h"
#include "morlet/TextMember.h"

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
    "conf.default.01_robotmapaddress", "../../etc/data/mapdata/robot/",
    "conf.default.02_gui", "off",
    "conf.default.03_guiaddress", "../gui/regionatlas",
    "conf.default.04_ip", "127.0.0.1",
    "conf.default.05_sendport", "10004",
    "conf.default.06_receiveport", "10003",
    ""};

namespace {

constexpr CORBA::ULong kTextLength = 256;


CORBA::ULong toULong(long v) {
  return static_cast<CORBA::ULong>(std::clamp<long>(v, 0, std::numeric_limits<CORBA::ULong>::max()));
}

}  // namespace

RegionAtlas::RegionAtlas(RTC::Manager* manager)
    : RTC::DataFlowComponentBase(manager),
      m_MapOrderIn("MapOrder", m_MapOrder),
      m_MapDataOut("MapData", m_MapData),
      m_ArcNodeOut("ArcNode", m_ArcNode),
      m_LandmarkOut("Landmark", m_Landmark) {
  registerInPort("MapOrder", m_MapOrderIn);
  registerOutPort("MapData", m_MapDataOut);
  registerOutPort("ArcNode", m_ArcNodeOut);
  registerOutPort("Landmark", m_LandmarkOut);
}

// The link's own destructor sends "quit" to a viewer still shown (a
// component destroyed in the error state) and collects the viewers.
RegionAtlas::~RegionAtlas() = default;

RTC::ReturnCode_t RegionAtlas::onInitialize() {
  bindParameter("01_robotmapaddress", m_robotmapaddress, "../../etc/data/mapdata/robot/");
  bindParameter("02_gui", m_gui, "on");
  bindParameter("03_guiaddress", m_guiaddress, "../gui/regionatlas");
  bindParameter("04_ip", m_ip, "127.0.0.1");
  bindParameter("05_sendport", m_sendport, "10004");
  bindParameter("06_receiveport", m_receiveport, "10003");
  m_MapData.location.length(kTextLength);
  m_MapData.mapset.length(kTextLength);
  m_MapData.type.length(kTextLength);
  m_MapData.explanation.length(kTextLength);
  return RTC::RTC_OK;
}

RTC::ReturnCode_t RegionAtlas::onActivated(RTC::UniqueId) {
  // A cycle that failed left the component in the error state with its link
  // open; close it now, so that the new viewer gets a free receive port and
  // the old one its "quit". The flag is cleared after that: an answer of
  // the old viewer signalled until the close went with the old socket.
  link_.close(0.0);
  wait_flag = 1;
  order_ = regionatlas::MapOrder();
  trigger_state_ = regionatlas::kTriggerIdle;

  map_dir_ = m_robotmapaddress;
  gui_ = m_gui;
  viewer_ = mapunit::ViewerSettings{m_guiaddress, m_ip, m_sendport, m_receiveport};

  RTC_DEBUG(("\n[configuration]"));
  RTC_DEBUG(("01_robotmapaddress = %s", map_dir_.c_str()));
  RTC_DEBUG(("02_gui             = %s", gui_.c_str()));
  RTC_DEBUG(("03_guiaddress      = %s", viewer_.program.c_str()));
  RTC_DEBUG(("04_ip              = %s", viewer_.address.c_str()));
  RTC_DEBUG(("05_sendport        = %s", viewer_.send_port.c_str()));
  RTC_DEBUG(("06_receiveport     = %s", viewer_.receive_port.c_str()));
  RTC_DEBUG(("%s", ""));
  return openLink();
}

RTC::ReturnCode_t RegionAtlas::configurationError(const char* key, const std::string& value) {
  RTC_ERROR(("configuration error:%s = %s", key, value.c_str()));
  return RTC::RTC_ERROR;
}

RTC::ReturnCode_t RegionAtlas::openLink() {
  if (gui_ == "off") return RTC::RTC_OK;
  if (gui_ != "on") return configurationError("02_gui", gui_);
  const mapunit::BadSetting bad = mapunit::badSetting(viewer_, {"03_guiaddress", "04_ip", "05_sendport", "06_receiveport"});
  if (bad.key) return configurationError(bad.key, bad.value);
  // A program set at run time is looked up by plain name only.
  std::string refused;
  const std::string program = programFor("03_guiaddress", viewer_.program, &refused);
  if (program.empty()) {
    RTC_ERROR(("%s", refused.c_str()));
    return configurationError("03_guiaddress", viewer_.program);
  }
  viewer_.program = program;
  const mapunit::LinkStatus status = link_.open(viewer_, viewer_start_wait_s_);
  for (const std::string& warning : link_.warnings()) RTC_WARN(("%s", warning.c_str()));
  if (status != mapunit::LinkStatus::Ok) {
    RTC_ERROR(("%s", link_.failure().c_str()));
    return RTC::RTC_ERROR;
  }
  return RTC::RTC_OK;
}

RTC::ReturnCode_t RegionAtlas::onDeactivated(RTC::UniqueId) {
  if (link_.close() != mapunit::LinkStatus::Ok) {
    RTC_ERROR(("send error!!"));
    return RTC::RTC_ERROR;
  }
  return RTC::RTC_OK;
}

RTC::ReturnCode_t RegionAtlas::onExecute(RTC::UniqueId) {
  if (m_MapOrderIn.isNew() && m_MapOrderIn.read()) takeOrder();

  if (trigger_state_ == regionatlas::kTriggerRise) {
    trigger_state_ = regionatlas::kTriggerBlocked;
    if (link_.isOpen() && link_.send(regionatlas::orderLine(map_dir_, order_)) != mapunit::LinkStatus::Ok) {
      RTC_ERROR(("send error!!"));
      return RTC::RTC_ERROR;
    }
    RTC::ReturnCode_t rc = RTC::RTC_OK;
    switch (regionatlas::replyFor(order_.mode)) {
      case regionatlas::Reply::Raster:
        rc = rasterReply();
        break;
      case regionatlas::Reply::Vector:
        rc = vectorReply();
        break;
      case regionatlas::Reply::None:
        break;
    }
    if (rc != RTC::RTC_OK) return rc;
  }

  if (link_.takeDatagram() == mapunit::LinkStatus::ReceiveError) {
    RTC_ERROR(("receive error!!"));
    return RTC::RTC_ERROR;
  }
  return RTC::RTC_OK;
}

void RegionAtlas::takeOrder() {
  order_.sec = m_MapOrder.tm.sec;
  order_.nsec = m_MapOrder.tm.nsec;
  order_.trigger = m_MapOrder.trigger;
  order_.mode = m_MapOrder.mode;
  order_.location = morlet::textOf(m_MapOrder.location);
  order_.mapset = morlet::textOf(m_MapOrder.mapset);
  order_.type = morlet::textOf(m_MapOrder.type);
  order_.origin_x = m_MapOrder.origin_x;
  order_.origin_y = m_MapOrder.origin_y;
  order_.size_x = m_MapOrder.size_x;
  order_.size_y = m_MapOrder.size_y;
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

RTC::ReturnCode_t RegionAtlas::readFailed(const regionatlas::ReadResult& result) {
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

RTC::ReturnCode_t RegionAtlas::rasterReply() {
  try {
    regionatlas::RasterMap map;
    const regionatlas::ReadResult result =
        regionatlas::readRaster(map_dir_, order_.location, order_.mapset, order_.type, &map);
    if (!result.ok) return readFailed(result);
    const regionatlas::Picture& picture = *map.picture;
    const regionatlas::CropWindow window =
        regionatlas::cropWindow(order_.origin_x, order_.origin_y, order_.size_x, order_.size_y, map.origin_x,
                                map.origin_y, map.pixel_x, map.pixel_y, picture.width, picture.height);
    const std::vector<std::uint32_t> cells = regionatlas::cellValues(picture, window, map.categories);
    const regionatlas::ReplyGeometry g = regionatlas::replyGeometry(window, map);

    m_MapData.tm.sec = order_.sec;
    m_MapData.tm.nsec = order_.nsec;
    m_MapData.mode = order_.mode;
    morlet::setText(m_MapData.location, order_.location, kTextLength);
    morlet::setText(m_MapData.mapset, order_.mapset, kTextLength);
    morlet::setText(m_MapData.type, order_.type, kTextLength);
    m_MapData.origin_x = g.origin_x;
    m_MapData.origin_y = g.origin_y;
    m_MapData.size_x = g.size_x;
    m_MapData.size_y = g.size_y;
    morlet::setText(m_MapData.explanation, map.explanation, kTextLength);
    m_MapData.map_origin_x = map.origin_x;
    m_MapData.map_origin_y = map.origin_y;
    m_MapData.map_size_x = g.map_size_x;
    m_MapData.map_size_y = g.map_size_y;
    m_MapData.pixel_size_x = static_cast<CORBA::ULong>(map.pixel_x);
    m_MapData.pixel_size_y = static_cast<CORBA::ULong>(map.pixel_y);
    morlet::setText(m_MapData.category, regionatlas::categoryText(map.categories),
            static_cast<CORBA::ULong>(kTextLength * map.categories.size()));
    m_MapData.mapdata.length(static_cast<CORBA::ULong>(cells.size()));
    for (CORBA::ULong i = 0; i < cells.size(); ++i) m_MapData.mapdata[i] = cells[i];

    m_MapDataOut.write();
  } catch (const std::bad_alloc&) {
    m_MapData.category.length(0);
    m_MapData.mapdata.length(0);
    RTC_ERROR(("memory securing error!!"));
    return RTC::RTC_ERROR;
  }
  m_MapData.category.length(0);
  m_MapData.mapdata.length(0);
  return RTC::RTC_OK;
}

RTC::ReturnCode_t RegionAtlas::vectorReply() {
  try {
    regionatlas::VectorMap map;
    const regionatlas::ReadResult result =
        regionatlas::readVector(map_dir_, order_.location, order_.mapset, order_.type, &map);
    if (!result.ok) return readFailed(result);
    return order_.type == "landmark" ? landmarkReply(map) : arcNodeReply(map);
  } catch (const std::bad_alloc&) {
    RTC_ERROR(("memory securing error!!"));
    return RTC::RTC_ERROR;
  }
}

RTC::ReturnCode_t RegionAtlas::arcNodeReply(const regionatlas::VectorMap& map) {
  m_ArcNode.tm.sec = order_.sec;
  m_ArcNode.tm.nsec = order_.nsec;
  m_ArcNode.arc_data.length(static_cast<CORBA::ULong>(map.arcs.size()));
  for (CORBA::ULong i = 0; i < map.arcs.size(); ++i) {
    m_ArcNode.arc_data[i].start_id = toULong(map.arcs[i].start_id);
    m_ArcNode.arc_data[i].end_id = toULong(map.arcs[i].end_id);
    m_ArcNode.arc_data[i].cost = map.arcs[i].cost;
  }
  m_ArcNode.node_data.length(static_cast<CORBA::ULong>(map.nodes.size()));
  for (CORBA::ULong i = 0; i < map.nodes.size(); ++i) {
    RTC::Node& node = m_ArcNode.node_data[i];
    node.id = i + 1;
    node.x = static_cast<double>(map.nodes[i].x) / 1000.0;
    node.y = static_cast<double>(map.nodes[i].y) / 1000.0;
    node.theta = map.nodes[i].theta;
    morlet::setText(node.explanation, map.nodes[i].explanation, kTextLength);
  }
  m_ArcNodeOut.write();
  m_ArcNode.arc_data.length(0);
  for (CORBA::ULong i = 0; i < m_ArcNode.node_data.length(); ++i) m_ArcNode.node_data[i].explanation.length(0);
  m_ArcNode.node_data.length(0);
  return RTC::RTC_OK;
}

RTC::ReturnCode_t RegionAtlas::landmarkReply(const regionatlas::VectorMap& map) {
  m_Landmark.tm.sec = order_.sec;
  m_Landmark.tm.nsec = order_.nsec;
  m_Landmark.line_data.length(static_cast<CORBA::ULong>(map.lines.size()));
  for (CORBA::ULong i = 0; i < map.lines.size(); ++i) {
    RTC::Line& line = m_Landmark.line_data[i];
    line.x = static_cast<double>(map.lines[i].x) / 1000.0;
    line.y = static_cast<double>(map.lines[i].y) / 1000.0;
    line.theta = map.lines[i].theta;
    line.r = static_cast<double>(map.lines[i].r) / 1000.0;
  }
  m_Landmark.circle_data.length(static_cast<CORBA::ULong>(map.circles.size()));
  for (CORBA::ULong i = 0; i < map.circles.size(); ++i) {
    RTC::Circle& circle = m_Landmark.circle_data[i];
    circle.x = static_cast<double>(map.circles[i].x) / 1000.0;
    circle.y = static_cast<double>(map.circles[i].y) / 1000.0;
    circle.r = static_cast<double>(map.circles[i].r) / 1000.0;
  }
  m_LandmarkOut.write();
  m_Landmark.line_data.length(0);
  m_Landmark.circle_data.length(0);
  return RTC::RTC_OK;
}

extern "C" void RegionAtlasInit(RTC::Manager* manager) {
  quarn::Properties profile(regionatlas_spec);
  manager->registerFactory(profile, RTC::Create<RegionAtlas>, RTC::Delete<RegionAtlas>);
}
