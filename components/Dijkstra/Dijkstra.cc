#include "Dijkstra.h"

#include <chrono>
#include <cmath>
#include <new>
#include <thread>

#include "MeshMessages.h"
#include "morlet/Manager.h"
#include "morlet/TextMember.h"

const char* const dijkstra_spec[] = {
    "implementation_id", "Dijkstra",
    "type_name", "Dijkstra",
    "description", "Path Planning",
    "version", "1.0.0",
    "vendor", "Varnok",
    "category", "Map",
    "activity_type", "DataFlowComponent",
    "max_instance", "1",
    "language", "C++",
    "lang_type", "compile",
    "conf.default.01_location", "sarnby_green_space_park",
    "conf.default.02_mapset", "varnok",
    "conf.default.03_type", "hazard",
    "conf.default.04_originx", "100000",
    "conf.default.05_originy", "-100000",
    "conf.default.06_sizex", "170000",
    "conf.default.07_sizey", "80000",
    "conf.default.08_pixelsizex", "1000",
    "conf.default.09_pixelsizey", "1000",
    "conf.default.10_gui", "on",
    "conf.default.11_guiaddress", "../gui/dijkstra",
    "conf.default.12_ip", "127.0.0.1",
    "conf.default.13_sendport", "10008",
    "conf.default.14_receiveport", "10007",
    ""};

namespace {

// The mesh order's texts are sequences of this many characters: the text, a
// NUL, and NULs after it.
constexpr CORBA::ULong kOrderTextLength = 512;
// The longest text held from configuration or from a mesh record.
constexpr std::size_t kMaxText = kOrderTextLength - 1;

// A text member up to its NUL, never past the sequence's length, and at most
// kMaxText characters.
std::string boundedText(const morlet::TextMember& seq) { return morlet::textOf(seq, kMaxText); }

// The received mesh as the planner takes it: the one place where the mesh
// record becomes plain data.
route::Mesh meshOf(const RTC::TimedMapData& record) {
  route::Mesh mesh;
  mesh.geometry.origin_x = record.origin_x;
  mesh.geometry.origin_y = record.origin_y;
  mesh.geometry.size_x = record.size_x;
  mesh.geometry.size_y = record.size_y;
  mesh.geometry.pixel_size_x = record.pixel_size_x;
  mesh.geometry.pixel_size_y = record.pixel_size_y;
  mesh.category = boundedText(record.category);
  static_assert(sizeof(CORBA::ULong) == sizeof(std::uint32_t), "cell values are 32-bit");
  mesh.values = reinterpret_cast<const std::uint32_t*>(record.mapdata.get_buffer());
  mesh.value_count = record.mapdata.length();
  return mesh;
}

}  // namespace

Dijkstra::Dijkstra(RTC::Manager* manager)
    : RTC::DataFlowComponentBase(manager),
      m_RobotPositionIn("RobotPosition", m_RobotPosition),
      m_GoalPositionIn("GoalPosition", m_GoalPosition),
      m_MeshDataIn("MeshData", m_MeshData),
      m_PathOut("Path", m_Path),
      m_MeshOrderOut("MeshOrder", m_MeshOrder) {
  registerInPort("RobotPosition", m_RobotPositionIn);
  registerInPort("GoalPosition", m_GoalPositionIn);
  registerInPort("MeshData", m_MeshDataIn);
  registerOutPort("Path", m_PathOut);
  registerOutPort("MeshOrder", m_MeshOrderOut);
  m_Path.tm.sec = 0;
  m_Path.tm.nsec = 0;
  m_MeshOrder.tm.sec = 0;
  m_MeshOrder.tm.nsec = 0;
  m_MeshOrder.trigger = 0;
  m_MeshOrder.mode = 0;
  m_MeshOrder.origin_x = 0;
  m_MeshOrder.origin_y = 0;
  m_MeshOrder.size_x = 0;
  m_MeshOrder.size_y = 0;
  m_MeshOrder.pixel_size_x = 0;
  m_MeshOrder.pixel_size_y = 0;
}

// The link's own destructor sends "quit" to a viewer still shown (a
// component destroyed in the error state) and collects the viewers.
Dijkstra::~Dijkstra() = default;

RTC::ReturnCode_t Dijkstra::onInitialize() {
  bindParameter("01_location", m_location, "sarnby_green_space_park");
  bindParameter("02_mapset", m_mapset, "varnok");
  bindParameter("03_type", m_type, "hazard");
  bindParameter("04_originx", m_originx, "100000");
  bindParameter("05_originy", m_originy, "-100000");
  bindParameter("06_sizex", m_sizex, "170000");
  bindParameter("07_sizey", m_sizey, "80000");
  bindParameter("08_pixelsizex", m_pixelsizex, "1000");
  bindParameter("09_pixelsizey", m_pixelsizey, "1000");
  bindParameter("10_gui", m_gui, "on");
  bindParameter("11_guiaddress", m_guiaddress, "../gui/dijkstra");
  bindParameter("12_ip", m_ip, "127.0.0.1");
  bindParameter("13_sendport", m_sendport, "10008");
  bindParameter("14_receiveport", m_receiveport, "10007");
  morlet::setText(m_MeshOrder.location, "", kOrderTextLength);
  morlet::setText(m_MeshOrder.mapset, "", kOrderTextLength);
  morlet::setText(m_MeshOrder.type, "", kOrderTextLength);
  return RTC::RTC_OK;
}

RTC::ReturnCode_t Dijkstra::onActivated(RTC::UniqueId) {
  // A cycle that failed left the component in the error state with its link
  // open; close it now, so that the old viewer gets its "quit" and the new
  // one a free receive port.
  link_.close(0.0);
  viewer_on_ = false;
  robot_ = route::Position{};
  robot_tm_ = RTC::Time{0, 0};
  goal_ = route::Position{};
  goal_heading_ = 0.0;
  goal_tm_ = RTC::Time{0, 0};
  m_MeshData = RTC::TimedMapData();
  m_MeshData.tm = RTC::Time{0, 0};
  m_MeshData.mode = 0;
  m_MeshData.origin_x = m_MeshData.origin_y = 0;
  m_MeshData.size_x = m_MeshData.size_y = 0;
  m_MeshData.map_origin_x = m_MeshData.map_origin_y = 0;
  m_MeshData.map_size_x = m_MeshData.map_size_y = 0;
  m_MeshData.pixel_size_x = m_MeshData.pixel_size_y = 0;

  location_ = m_location;
  mapset_ = m_mapset;
  type_ = m_type;
  origin_x_ = m_originx;
  origin_y_ = m_originy;
  size_x_ = m_sizex;
  size_y_ = m_sizey;
  pixel_size_x_ = m_pixelsizex;
  pixel_size_y_ = m_pixelsizey;
  gui_ = m_gui;
  viewer_ = mapunit::ViewerSettings{m_guiaddress, m_ip, m_sendport, m_receiveport};

  RTC_DEBUG(("[configuration]"));
  RTC_DEBUG(("01_location    = %s", location_.c_str()));
  RTC_DEBUG(("02_mapset      = %s", mapset_.c_str()));
  RTC_DEBUG(("03_type        = %s", type_.c_str()));
  RTC_DEBUG(("04_originx     = %ld", static_cast<long>(origin_x_)));
  RTC_DEBUG(("05_originy     = %ld", static_cast<long>(origin_y_)));
  RTC_DEBUG(("06_sizex       = %ld", static_cast<long>(size_x_)));
  RTC_DEBUG(("07_sizey       = %ld", static_cast<long>(size_y_)));
  RTC_DEBUG(("08_pixelsizex  = %ld", static_cast<long>(pixel_size_x_)));
  RTC_DEBUG(("09_pixelsizey  = %ld", static_cast<long>(pixel_size_y_)));
  RTC_DEBUG(("10_gui         = %s", gui_.c_str()));
  RTC_DEBUG(("11_guiaddress  = %s", viewer_.program.c_str()));
  RTC_DEBUG(("12_ip          = %s", viewer_.address.c_str()));
  RTC_DEBUG(("13_sendport    = %s", viewer_.send_port.c_str()));
  RTC_DEBUG(("14_receiveport = %s", viewer_.receive_port.c_str()));
  RTC_DEBUG(("%s", ""));

  if (gui_ != "on" && gui_ != "off") return configurationError("10_gui", gui_);
  // The order's texts hold at most 511 characters and their NUL.
  if (location_.size() > kMaxText) return configurationError("01_location", location_);
  if (mapset_.size() > kMaxText) return configurationError("02_mapset", mapset_);
  if (type_.size() > kMaxText) return configurationError("03_type", type_);

  m_MeshOrder.mode = 0;
  morlet::setText(m_MeshOrder.location, location_, kOrderTextLength);
  morlet::setText(m_MeshOrder.mapset, mapset_, kOrderTextLength);
  morlet::setText(m_MeshOrder.type, type_, kOrderTextLength);
  m_MeshOrder.origin_x = origin_x_;
  m_MeshOrder.origin_y = origin_y_;
  m_MeshOrder.size_x = size_x_;
  m_MeshOrder.size_y = size_y_;
  m_MeshOrder.pixel_size_x = pixel_size_x_;
  m_MeshOrder.pixel_size_y = pixel_size_y_;

  if (gui_ == "off") return RTC::RTC_OK;
  return openLink();
}

RTC::ReturnCode_t Dijkstra::configurationError(const char* key, const std::string& value) {
  RTC_ERROR(("configuration error:%s = %s", key, value.c_str()));
  return RTC::RTC_ERROR;
}

RTC::ReturnCode_t Dijkstra::openLink() {
  const mapunit::BadSetting bad = mapunit::badSetting(viewer_, {"11_guiaddress", "12_ip", "13_sendport", "14_receiveport"});
  if (bad.key) return configurationError(bad.key, bad.value);
  // A program set at run time is looked up by plain name only.
  std::string refused;
  const std::string program = programFor("11_guiaddress", viewer_.program, &refused);
  if (program.empty()) {
    RTC_ERROR(("%s", refused.c_str()));
    return configurationError("11_guiaddress", viewer_.program);
  }
  viewer_.program = program;
  viewer_on_ = true;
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

RTC::ReturnCode_t Dijkstra::onDeactivated(RTC::UniqueId) {
  if (!viewer_on_) return RTC::RTC_OK;
  viewer_on_ = false;
  // The sockets are closed whether or not "quit" went out.
  if (link_.close() != mapunit::LinkStatus::Ok) {
    RTC_ERROR(("send error!!"));
    return RTC::RTC_ERROR;
  }
  return RTC::RTC_OK;
}

RTC::ReturnCode_t Dijkstra::onExecute(RTC::UniqueId) {
  if (m_RobotPositionIn.isNew() && m_RobotPositionIn.read()) {
    std::int32_t x = 0;
    std::int32_t y = 0;
    if (!takePosition(m_RobotPosition, "robot", &x, &y)) return RTC::RTC_ERROR;
    robot_ = route::Position{x, y};
    robot_tm_ = m_RobotPosition.tm;
    RTC_DEBUG(("[inport - robot]"));
    RTC_DEBUG(("timestamp = %ld.%ld", static_cast<long>(robot_tm_.sec), static_cast<long>(robot_tm_.nsec)));
    RTC_DEBUG(("robot_x   = %lf", robot_.x_mm / 1000.0));
    RTC_DEBUG(("robot_y   = %lf", robot_.y_mm / 1000.0));
    RTC_DEBUG(("%s", ""));
  }

  if (m_GoalPositionIn.isNew() && m_GoalPositionIn.read()) {
    std::int32_t x = 0;
    std::int32_t y = 0;
    if (!takePosition(m_GoalPosition, "goal", &x, &y)) return RTC::RTC_ERROR;
    // The heading travels on to the route's last point: a heading that is not
    // a number is as unusable as a position outside the region.
    if (!std::isfinite(m_GoalPosition.theta)) {
      RTC_ERROR(("error [goal_theta:outside range]"));
      return RTC::RTC_ERROR;
    }
    goal_ = route::Position{x, y};
    goal_heading_ = m_GoalPosition.theta;
    goal_tm_ = m_GoalPosition.tm;
    RTC_DEBUG(("[inport - goal]"));
    RTC_DEBUG(("timestamp = %ld.%ld", static_cast<long>(goal_tm_.sec), static_cast<long>(goal_tm_.nsec)));
    RTC_DEBUG(("goal_x   = %lf", goal_.x_mm / 1000.0));
    RTC_DEBUG(("goal_y   = %lf", goal_.y_mm / 1000.0));
    RTC_DEBUG(("%s", ""));
    writeMeshOrder(0);
    writeMeshOrder(1);
  } else if (m_MeshDataIn.isNew() && m_MeshDataIn.read()) {
    const RTC::ReturnCode_t rc = plan();
    if (rc != RTC::RTC_OK) return rc;
  }

  if (link_.takeDatagram() == mapunit::LinkStatus::ReceiveError) {
    RTC_ERROR(("receive error!!"));
    return RTC::RTC_ERROR;
  }
  return RTC::RTC_OK;
}

bool Dijkstra::takePosition(const Ulx::TimedPosition& sample, const char* what, std::int32_t* x_mm,
                            std::int32_t* y_mm) {
  if (!route::toMillimetres(sample.x, x_mm) || !route::inRange(*x_mm, origin_x_, size_x_)) {
    RTC_ERROR(("error [%s_x:outside range]", what));
    return false;
  }
  if (!route::toMillimetres(sample.y, y_mm) || !route::inRange(*y_mm, origin_y_, size_y_)) {
    RTC_ERROR(("error [%s_y:outside range]", what));
    return false;
  }
  return true;
}

void Dijkstra::writeMeshOrder(CORBA::UShort trigger) {
  m_MeshOrder.tm = goal_tm_;
  m_MeshOrder.trigger = trigger;
  RTC_DEBUG(("[outport]"));
  RTC_DEBUG(("timestamp    = %ld,%ld", static_cast<long>(goal_tm_.sec), static_cast<long>(goal_tm_.nsec)));
  RTC_DEBUG(("trigger      = %d", static_cast<int>(trigger)));
  RTC_DEBUG(("mode         = 0"));
  RTC_DEBUG(("location     = %s", location_.c_str()));
  RTC_DEBUG(("mapset       = %s", mapset_.c_str()));
  RTC_DEBUG(("type         = %s", type_.c_str()));
  RTC_DEBUG(("origin_x     = %ld", static_cast<long>(origin_x_)));
  RTC_DEBUG(("origin_y     = %ld", static_cast<long>(origin_y_)));
  RTC_DEBUG(("size_x       = %ld", static_cast<long>(size_x_)));
  RTC_DEBUG(("size_y       = %ld", static_cast<long>(size_y_)));
  RTC_DEBUG(("pixel_size_x = %ld", static_cast<long>(pixel_size_x_)));
  RTC_DEBUG(("pixel_size_y = %ld", static_cast<long>(pixel_size_y_)));
  RTC_DEBUG(("%s", ""));
  m_MeshOrderOut.write();
}

RTC::ReturnCode_t Dijkstra::plan() {
  const route::Mesh mesh = meshOf(m_MeshData);
  const route::PlanStatus status = planner_.plan(mesh, robot_, goal_, goal_heading_);
  if (status != route::PlanStatus::Ok) {
    RTC_ERROR(("%s", route::planMessage(status)));
    return RTC::RTC_ERROR;
  }
  if (viewer_on_) {
    const RTC::ReturnCode_t rc = showOnViewer(mesh);
    if (rc != RTC::RTC_OK) return rc;
  }
  writePath();
  return RTC::RTC_OK;
}

RTC::ReturnCode_t Dijkstra::showOnViewer(const route::Mesh& mesh) {
  try {
    if (link_.send(mapunit::meshHeaderLine(mapunit::meshHeaderOf(m_MeshData, mesh.geometry.cells() + 1, boundedText))) != mapunit::LinkStatus::Ok) {
      RTC_ERROR(("send error!!"));
      return RTC::RTC_ERROR;
    }
    planner_.markedCells(mesh, &marked_cells_);
  } catch (const std::bad_alloc&) {
    RTC_ERROR(("memory securing error!!"));
    return RTC::RTC_ERROR;
  }
  const std::size_t columns = mesh.geometry.columns();
  for (std::size_t at = 0; at < marked_cells_.size(); at += columns) {
    if (link_.send(marked_cells_.substr(at, columns)) != mapunit::LinkStatus::Ok) {
      RTC_ERROR(("send error!!"));
      return RTC::RTC_ERROR;
    }
    // The viewer takes one row per millisecond.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return RTC::RTC_OK;
}

void Dijkstra::writePath() {
  const std::vector<route::Waypoint>& path = planner_.path();
  m_Path.path_list.length(static_cast<CORBA::ULong>(path.size()));
  for (CORBA::ULong i = 0; i < path.size(); ++i) {
    RTC::Path& p = m_Path.path_list[i];
    // Only x, y and the last point's heading mean anything; the rest is
    // zero rather than left to chance.
    p.type = 0;
    p.coordinate = 0;
    p.x = path[i].x;
    p.y = path[i].y;
    p.theta = path[i].theta;
    p.v = 0.0;
    p.w = 0.0;
    p.r = 0.0;
    p.tm = RTC::Time{0, 0};
  }
  m_Path.tm = m_MeshData.tm;
  m_PathOut.write();
}

extern "C" void DijkstraInit(RTC::Manager* manager) {
  quarn::Properties profile(dijkstra_spec);
  manager->registerFactory(profile, RTC::Create<Dijkstra>, RTC::Delete<Dijkstra>);
}
