#include "RiskGrid.h"

#include <chrono>
#include <cstring>
#include <new>
#include <thread>
#include <type_traits>

#include "MeshMessages.h"
#include "morlet/Manager.h"
#include "morlet/TextMember.h"

const char* const riskgrid_spec[] = {
    "implementation_id", "RiskGrid",
    "type_name", "RiskGrid",
    "description", "Mesh Map of Hazard",
    "version", "1.0.0",
    "vendor", "Varnok",
    "category", "Map",
    "activity_type", "DataFlowComponent",
    "max_instance", "1",
    "language", "C++",
    "lang_type", "compile",
    "conf.default.01_gui", "off",
    "conf.default.02_guiaddress", "../gui/riskgrid",
    "conf.default.03_ip", "127.0.0.1",
    "conf.default.04_sendport", "10006",
    "conf.default.05_receiveport", "10005",
    ""};

namespace {

// Texts of the records: sequences of 256 characters, the text and its NUL
// included, so at most 255 characters of text.
constexpr CORBA::ULong kTextLength = 256;
constexpr std::size_t kMaxTextLength = kTextLength - 1;
constexpr std::size_t kMaxSwitchLength = 3;

// The pause after each mesh row sent to the viewer, so that it keeps up.
constexpr auto kRowPause = std::chrono::microseconds(1000);

// The map's ids are handed to the mesh building in place.
static_assert(std::is_same_v<CORBA::ULong, std::uint32_t>, "cell ids are viewed as 32-bit values");

}  // namespace

RiskGrid::RiskGrid(RTC::Manager* manager)
    : RTC::DataFlowComponentBase(manager),
      m_MapDataIn("MapData", m_MapData),
      m_MeshOrderIn("MeshOrder", m_MeshOrder),
      m_MapOrderOut("MapOrder", m_MapOrder),
      m_MeshDataOut("MeshData", m_MeshData) {
  registerInPort("MapData", m_MapDataIn);
  registerInPort("MeshOrder", m_MeshOrderIn);
  registerOutPort("MapOrder", m_MapOrderOut);
  registerOutPort("MeshData", m_MeshDataOut);
}

// The link's own destructor sends "quit" to a viewer still shown (a
// component destroyed in the error state) and collects the viewers.
RiskGrid::~RiskGrid() = default;

RTC::ReturnCode_t RiskGrid::onInitialize() {
  bindParameter("01_gui", m_gui, "on");
  bindParameter("02_guiaddress", m_guiaddress, "../gui/riskgrid");
  bindParameter("03_ip", m_ip, "127.0.0.1");
  bindParameter("04_sendport", m_sendport, "10006");
  bindParameter("05_receiveport", m_receiveport, "10005");
  m_MapOrder.location.length(kTextLength);
  m_MapOrder.mapset.length(kTextLength);
  m_MapOrder.type.length(kTextLength);
  m_MeshData.location.length(kTextLength);
  m_MeshData.mapset.length(kTextLength);
  m_MeshData.type.length(kTextLength);
  m_MeshData.explanation.length(kTextLength);
  m_MeshData.category.length(sizeof riskgrid::kMeshCategoryText);
  return RTC::RTC_OK;
}

RTC::ReturnCode_t RiskGrid::onActivated(RTC::UniqueId) {
  // A cycle that failed left the component in the error state with its link
  // open; close it now, so that the old viewer gets its "quit" and the new
  // one a free receive port.
  link_.close(0.0);
  viewer_on_ = false;
  order_ = riskgrid::MeshOrder();
  relay_state_ = riskgrid::kRelayOpen;
  cell_size_ = riskgrid::CellSize();
  m_MapOrder.tm.sec = 0;
  m_MapOrder.tm.nsec = 0;
  m_MapOrder.trigger = 0;
  m_MapOrder.mode = 0;
  morlet::setText(m_MapOrder.location, "");
  morlet::setText(m_MapOrder.mapset, "");
  morlet::setText(m_MapOrder.type, "");
  m_MapOrder.origin_x = 0;
  m_MapOrder.origin_y = 0;
  m_MapOrder.size_x = 0;
  m_MapOrder.size_y = 0;

  const struct {
    const char* key;
    const std::string& value;
    std::size_t max_length;
  } settings[] = {{"01_gui", m_gui, kMaxSwitchLength},
                  {"02_guiaddress", m_guiaddress, mapunit::kMaxProgramLength},
                  {"03_ip", m_ip, mapunit::kMaxAddressLength},
                  {"04_sendport", m_sendport, mapunit::kMaxPortLength},
                  {"05_receiveport", m_receiveport, mapunit::kMaxPortLength}};
  for (const auto& s : settings) {
    if (s.value.size() > s.max_length) return configurationError(s.key, s.value);
  }
  gui_ = m_gui;
  viewer_ = mapunit::ViewerSettings{m_guiaddress, m_ip, m_sendport, m_receiveport};

  RTC_DEBUG(("[configuration]"));
  RTC_DEBUG(("01_gui         = %s", gui_.c_str()));
  RTC_DEBUG(("02_guiaddress  = %s", viewer_.program.c_str()));
  RTC_DEBUG(("03_ip          = %s", viewer_.address.c_str()));
  RTC_DEBUG(("04_sendport    = %s", viewer_.send_port.c_str()));
  RTC_DEBUG(("05_receiveport = %s", viewer_.receive_port.c_str()));
  RTC_DEBUG(("%s", ""));
  return openLink();
}

RTC::ReturnCode_t RiskGrid::configurationError(const char* key, const std::string& value) {
  RTC_ERROR(("configuration error:%s = %s", key, value.c_str()));
  return RTC::RTC_ERROR;
}

RTC::ReturnCode_t RiskGrid::openLink() {
  if (gui_ == "off") return RTC::RTC_OK;
  if (gui_ != "on") return configurationError("01_gui", gui_);
  viewer_on_ = true;
  const mapunit::BadSetting bad = mapunit::badSetting(viewer_, {"02_guiaddress", "03_ip", "04_sendport", "05_receiveport"});
  if (bad.key) return configurationError(bad.key, bad.value);
  // A program set at run time is looked up by plain name only.
  std::string refused;
  const std::string program = programFor("02_guiaddress", viewer_.program, &refused);
  if (program.empty()) {
    RTC_ERROR(("%s", refused.c_str()));
    return configurationError("02_guiaddress", viewer_.program);
  }
  viewer_.program = program;
  // A datagram signalled to a link closed since then is gone with its
  // socket; waiting for it would fail the first cycle.
  wait_flag = 1;
  const mapunit::LinkStatus status = link_.open(viewer_, viewer_start_wait_s_);
  for (const std::string& warning : link_.warnings()) RTC_WARN(("%s", warning.c_str()));
  if (status != mapunit::LinkStatus::Ok) {
    RTC_ERROR(("%s", link_.failure().c_str()));
    return RTC::RTC_ERROR;
  }
  return RTC::RTC_OK;
}

RTC::ReturnCode_t RiskGrid::onDeactivated(RTC::UniqueId) {
  if (!viewer_on_) return RTC::RTC_OK;
  // The link closes its sockets even when "quit" cannot be sent, so that the
  // next activation can bind the receive port again.
  if (link_.close() != mapunit::LinkStatus::Ok) {
    RTC_ERROR(("send error!!"));
    return RTC::RTC_ERROR;
  }
  return RTC::RTC_OK;
}

RTC::ReturnCode_t RiskGrid::onExecute(RTC::UniqueId) {
  RTC::ReturnCode_t rc = RTC::RTC_OK;
  if (m_MeshOrderIn.isNew()) {
    m_MeshOrderIn.read();
    rc = relayOrder();
  } else if (m_MapDataIn.isNew()) {
    m_MapDataIn.read();
    rc = meshReply();
  }
  if (rc != RTC::RTC_OK) return rc;

  if (viewer_on_ && link_.takeDatagram() == mapunit::LinkStatus::ReceiveError) {
    RTC_ERROR(("receive error!!"));
    return RTC::RTC_ERROR;
  }
  return RTC::RTC_OK;
}

bool RiskGrid::takeText(const morlet::TextMember& seq, const char* member, std::string* text) {
  *text = morlet::textOf(seq);
  if (text->size() <= kMaxTextLength) return true;
  RTC_ERROR(("text error!! [%s: %lu characters, at most %lu]", member, static_cast<unsigned long>(text->size()),
             static_cast<unsigned long>(kMaxTextLength)));
  return false;
}

RTC::ReturnCode_t RiskGrid::relayOrder() {
  riskgrid::MeshOrder order;
  if (!takeText(m_MeshOrder.location, "MeshOrder.location", &order.location) ||
      !takeText(m_MeshOrder.mapset, "MeshOrder.mapset", &order.mapset) ||
      !takeText(m_MeshOrder.type, "MeshOrder.type", &order.type)) {
    return RTC::RTC_ERROR;
  }
  order.sec = m_MeshOrder.tm.sec;
  order.nsec = m_MeshOrder.tm.nsec;
  order.trigger = m_MeshOrder.trigger;
  order.mode = m_MeshOrder.mode;
  order.origin_x = m_MeshOrder.origin_x;
  order.origin_y = m_MeshOrder.origin_y;
  order.size_x = m_MeshOrder.size_x;
  order.size_y = m_MeshOrder.size_y;
  order.pixel_size_x = m_MeshOrder.pixel_size_x;
  order.pixel_size_y = m_MeshOrder.pixel_size_y;
  order_ = order;
  // Every order read sets the cell size, relayed or not.
  cell_size_ = riskgrid::CellSize{order_.pixel_size_x, order_.pixel_size_y};
  const riskgrid::RelayDecision decision = riskgrid::relayOrder(relay_state_, order_.trigger);
  relay_state_ = decision.state;

  RTC_DEBUG(("[inport]"));
  RTC_DEBUG(("timestamp    = %ld.%ld", static_cast<long>(order_.sec), static_cast<long>(order_.nsec)));
  RTC_DEBUG(("trigger      = %d", static_cast<int>(order_.trigger)));
  RTC_DEBUG(("mode         = %d", static_cast<int>(order_.mode)));
  RTC_DEBUG(("location     = %s", order_.location.c_str()));
  RTC_DEBUG(("mapset       = %s", order_.mapset.c_str()));
  RTC_DEBUG(("type         = %s", order_.type.c_str()));
  RTC_DEBUG(("origin_x     = %ld", static_cast<long>(order_.origin_x)));
  RTC_DEBUG(("origin_y     = %ld", static_cast<long>(order_.origin_y)));
  RTC_DEBUG(("size_x       = %ld", static_cast<long>(order_.size_x)));
  RTC_DEBUG(("size_y       = %ld", static_cast<long>(order_.size_y)));
  RTC_DEBUG(("pixel_size_x = %ld", static_cast<long>(cell_size_.x)));
  RTC_DEBUG(("pixel_size_y = %ld", static_cast<long>(cell_size_.y)));
  RTC_DEBUG(("%s", ""));

  if (!decision.relay) return RTC::RTC_OK;
  m_MapOrder.tm.sec = order_.sec;
  m_MapOrder.tm.nsec = order_.nsec;
  m_MapOrder.trigger = order_.trigger;
  m_MapOrder.mode = order_.mode;
  morlet::setText(m_MapOrder.location, order_.location);
  morlet::setText(m_MapOrder.mapset, order_.mapset);
  morlet::setText(m_MapOrder.type, order_.type);
  m_MapOrder.origin_x = order_.origin_x;
  m_MapOrder.origin_y = order_.origin_y;
  m_MapOrder.size_x = order_.size_x;
  m_MapOrder.size_y = order_.size_y;
  m_MapOrderOut.write();
  return RTC::RTC_OK;
}

RTC::ReturnCode_t RiskGrid::meshReply() {
  try {
    std::string location;
    std::string mapset;
    std::string type;
    std::string explanation;
    if (!takeText(m_MapData.location, "MapData.location", &location) ||
        !takeText(m_MapData.mapset, "MapData.mapset", &mapset) || !takeText(m_MapData.type, "MapData.type", &type) ||
        !takeText(m_MapData.explanation, "MapData.explanation", &explanation)) {
      return RTC::RTC_ERROR;
    }
    // The category text is read whole: the atlas writes one of 256
    // characters per category, so maps with many categories exceed 256.
    const std::string category = morlet::textOf(m_MapData.category);
    riskgrid::RasterView raster;
    raster.size_x = m_MapData.size_x;
    raster.size_y = m_MapData.size_y;
    raster.pixel_x = m_MapData.pixel_size_x;
    raster.pixel_y = m_MapData.pixel_size_y;
    raster.ids = static_cast<const RTC::TimedMapData&>(m_MapData).mapdata.get_buffer();
    raster.id_count = m_MapData.mapdata.length();

    const riskgrid::MeshBuild build = riskgrid::buildMesh(raster, category, cell_size_);
    cell_size_ = build.cell;
    if (build.status != riskgrid::MeshStatus::Ok) return meshRefused(build);

    m_MeshData.tm = m_MapData.tm;
    m_MeshData.mode = m_MapData.mode;
    morlet::setText(m_MeshData.location, location);
    morlet::setText(m_MeshData.mapset, mapset);
    morlet::setText(m_MeshData.type, type);
    m_MeshData.origin_x = m_MapData.origin_x;
    m_MeshData.origin_y = m_MapData.origin_y;
    m_MeshData.size_x = static_cast<CORBA::ULong>(build.sizeX());
    m_MeshData.size_y = static_cast<CORBA::ULong>(build.sizeY());
    morlet::setText(m_MeshData.explanation, explanation);
    m_MeshData.map_origin_x = m_MapData.map_origin_x;
    m_MeshData.map_origin_y = m_MapData.map_origin_y;
    m_MeshData.map_size_x = m_MapData.map_size_x;
    m_MeshData.map_size_y = m_MapData.map_size_y;
    m_MeshData.pixel_size_x = build.cell.x;
    m_MeshData.pixel_size_y = build.cell.y;
    morlet::setText(m_MeshData.category, riskgrid::kMeshCategoryText);

    if (viewer_on_) {
      const RTC::ReturnCode_t shown = showMesh(build);
      if (shown != RTC::RTC_OK) return shown;
    }

    m_MeshData.mapdata.length(static_cast<CORBA::ULong>(build.values.size()));
    std::memcpy(m_MeshData.mapdata.get_buffer(), build.values.data(), build.values.size() * sizeof(std::uint32_t));
    m_MeshDataOut.write();
    m_MeshData.mapdata.length(0);
  } catch (const std::bad_alloc&) {
    m_MeshData.mapdata.length(0);
    RTC_ERROR(("memory securing error!!"));
    return RTC::RTC_ERROR;
  }
  return RTC::RTC_OK;
}

RTC::ReturnCode_t RiskGrid::meshRefused(const riskgrid::MeshBuild& build) {
  switch (build.status) {
    case riskgrid::MeshStatus::ZeroPixelSize:
      RTC_ERROR(("pixel size error!! [pixel_size_x = %lu, pixel_size_y = %lu]",
                 static_cast<unsigned long>(m_MapData.pixel_size_x),
                 static_cast<unsigned long>(m_MapData.pixel_size_y)));
      break;
    case riskgrid::MeshStatus::ShortRaster:
      RTC_ERROR(("map data error!! [%lu ids for %lu x %lu pixels]",
                 static_cast<unsigned long>(m_MapData.mapdata.length()),
                 static_cast<unsigned long>(build.raster_columns), static_cast<unsigned long>(build.raster_rows)));
      break;
    case riskgrid::MeshStatus::CategoryError:
      RTC_ERROR(("category error!! [hazard]"));
      break;
    case riskgrid::MeshStatus::TooLarge:
      RTC_ERROR(("mesh size error!! [%lu x %lu cells, at most %lu]", static_cast<unsigned long>(build.columns),
                 static_cast<unsigned long>(build.rows), static_cast<unsigned long>(riskgrid::kMaxMeshCells)));
      break;
    case riskgrid::MeshStatus::SizeOverflow:
      RTC_ERROR(("mesh size error!! [%lu x %lu mm, at most 4294967295 each way]",
                 static_cast<unsigned long>(build.sizeX()), static_cast<unsigned long>(build.sizeY())));
      break;
    case riskgrid::MeshStatus::NoMemory:
      RTC_ERROR(("memory securing error!!"));
      break;
    case riskgrid::MeshStatus::Ok:
      return RTC::RTC_OK;
  }
  return RTC::RTC_ERROR;
}

RTC::ReturnCode_t RiskGrid::showMesh(const riskgrid::MeshBuild& build) {
  const mapunit::MeshHeader header = mapunit::meshHeaderOf(m_MeshData, build.values.size(),
                                                                   [](const morlet::TextMember& seq) { return morlet::textOf(seq); });

  std::string rows;
  try {
    rows = mapunit::meshRowText(build.values, build.columns, build.rows);
  } catch (const std::bad_alloc&) {
    RTC_ERROR(("memory securing error!!"));
    return RTC::RTC_ERROR;
  }
  const mapunit::MeshSendStatus sent = mapunit::sendMesh(
      mapunit::meshHeaderLine(header), rows, build.columns, build.rows,
      [this](const std::string& text) { return link_.send(text) == mapunit::LinkStatus::Ok; },
      [] { std::this_thread::sleep_for(kRowPause); });
  switch (sent) {
    case mapunit::MeshSendStatus::HeaderFailed:
      RTC_ERROR(("send error!!"));
      return RTC::RTC_ERROR;
    case mapunit::MeshSendStatus::RowFailed:
      RTC_ERROR(("send error!!\n"));
      return RTC::RTC_ERROR;
    case mapunit::MeshSendStatus::Ok:
      break;
  }
  return RTC::RTC_OK;
}

extern "C" void RiskGridInit(RTC::Manager* manager) {
  quarn::Properties profile(riskgrid_spec);
  manager->registerFactory(profile, RTC::Create<RiskGrid>, RTC::Delete<RiskGrid>);
}
