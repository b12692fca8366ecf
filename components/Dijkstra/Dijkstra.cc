/*
 * Plans a route across a received mesh from the last accepted robot position to the last accepted
 * goal. Activation clears what an earlier run left, copies the bound configuration and opens the
 * viewer link. In each cycle, new positions are checked against the configured region. An accepted
 * goal sends out two mesh orders; in a cycle without a new goal, a new mesh is planned on, shown
 * on the viewer if that is on, and answered with a path. A refused position, a failed plan or a
 * failed display ends the cycle with an error.
 */
#include "Dijkstra.h"

#include <cmath>
#include <new>

#include "MeshMessages.h"
#include "morlet/Manager.h"
#include "morlet/TextMember.h"

// clang-format off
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
    ""};
// clang-format on

namespace {

// The mesh order's texts are sequences of this many characters: the text, a
// NUL, and NULs after it.
constexpr CORBA::ULong kOrderTextLength = 512;
// The longest text held from configuration or from a mesh record.
constexpr std::size_t kMaxText = kOrderTextLength - 1;

// The viewer link's keys and defaults, one line per setting.
const mapunit::ViewerScheme kViewerScheme = {
    {{"10_gui", "on"},
     {"11_guiaddress", "../gui/dijkstra"},
     {"12_ip", "127.0.0.1"},
     {"13_sendport", "10008"},
     {"14_receiveport", "10007"}},
    256,
    mapunit::SignalReset::LinkOpen,
};

// The component's own parameters, before the viewer link's.
const morlet::Parameter<Dijkstra::Configuration> kOwnParameters[] = {
    {"01_location", "sarnby_green_space_park", &Dijkstra::Configuration::location, ""},
    {"02_mapset", "varnok", &Dijkstra::Configuration::mapset, ""},
    {"03_type", "hazard", &Dijkstra::Configuration::type, ""},
    {"04_originx", "100000", &Dijkstra::Configuration::originx, "mm"},
    {"05_originy", "-100000", &Dijkstra::Configuration::originy, "mm"},
    {"06_sizex", "170000", &Dijkstra::Configuration::sizex, "mm"},
    {"07_sizey", "80000", &Dijkstra::Configuration::sizey, "mm"},
    {"08_pixelsizex", "1000", &Dijkstra::Configuration::pixelsizex, "mm"},
    {"09_pixelsizey", "1000", &Dijkstra::Configuration::pixelsizey, "mm"},
};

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
  // The cast below reads CORBA::ULong cells as std::uint32_t, which may be a different type of the
  // same width. A platform where the widths differ must fail to compile here.
  static_assert(sizeof(CORBA::ULong) == sizeof(std::uint32_t), "cell values are 32-bit");
  // The cells are not copied: this points into the record's own buffer, so the mesh is usable only
  // while the record lives and is not overwritten. plan() stays within that, since it finishes
  // before the port is read again.
  mesh.values = reinterpret_cast<const std::uint32_t*>(record.mapdata.get_buffer());
  mesh.value_count = record.mapdata.length();
  return mesh;
}

}  // namespace

// The 14 rows are the nine of kOwnParameters followed by the viewer's five, so a setting added to
// either list changes this size. Both lists must stay defined above, as objects in one file are
// initialised in the order of their definitions.
const mapunit::ParameterTable<Dijkstra::Configuration, 14> Dijkstra::kParameters =
    mapunit::viewerTable(kOwnParameters, kViewerScheme.parameters);

quarn::Properties Dijkstra::profile() { return morlet::profileWith(dijkstra_spec, kParameters.rows); }

Dijkstra::Dijkstra(RTC::Manager* manager)
    : RTC::DataFlowComponentBase(manager),
      robot_position_in_("RobotPosition", robot_position_),
      goal_position_in_("GoalPosition", goal_position_),
      mesh_data_in_("MeshData", mesh_data_),
      path_out_("Path", path_),
      mesh_order_out_("MeshOrder", mesh_order_),
      viewer_(*this, rtclog, kViewerScheme) {
  registerInPort("RobotPosition", robot_position_in_);
  registerInPort("GoalPosition", goal_position_in_);
  registerInPort("MeshData", mesh_data_in_);
  registerOutPort("Path", path_out_);
  registerOutPort("MeshOrder", mesh_order_out_);
  // The numeric members of these records may start out with no defined value, so both outgoing
  // records are zeroed before anything can be written from them.
  path_.tm.sec = 0;
  path_.tm.nsec = 0;
  mesh_order_.tm.sec = 0;
  mesh_order_.tm.nsec = 0;
  mesh_order_.trigger = 0;
  mesh_order_.mode = 0;
  mesh_order_.origin_x = 0;
  mesh_order_.origin_y = 0;
  mesh_order_.size_x = 0;
  mesh_order_.size_y = 0;
  mesh_order_.pixel_size_x = 0;
  mesh_order_.pixel_size_y = 0;
}

// The link's own destructor sends "quit" to a viewer still shown (a
// component destroyed in the error state) and collects the viewers.
Dijkstra::~Dijkstra() = default;

RTC::ReturnCode_t Dijkstra::onInitialize() {
  // Configuration values land in bound_, while the running component works from active_, the copy
  // taken at activation.
  morlet::bindParameters(*this, bound_, kParameters.rows);
  morlet::setText(mesh_order_.location, "", kOrderTextLength);
  morlet::setText(mesh_order_.mapset, "", kOrderTextLength);
  morlet::setText(mesh_order_.type, "", kOrderTextLength);
  return RTC::RTC_OK;
}

// Judges bound_ and not the active_ copy, so it can be asked before the first activation too.
// onActivated() calls it just after making the copy, so its verdict concerns the values about to
// be used.
morlet::ConfigCheck Dijkstra::validate() const {
  morlet::ConfigCheck check;
  viewer_.check(check, bound_);
  // The order's texts hold at most 511 characters and their NUL.
  const std::string reason = "must be at most " + std::to_string(kMaxText) + " characters";
  check.require(bound_.location.size() <= kMaxText, "01_location", bound_.location, reason);
  check.require(bound_.mapset.size() <= kMaxText, "02_mapset", bound_.mapset, reason);
  check.require(bound_.type.size() <= kMaxText, "03_type", bound_.type, reason);
  return check;
}

RTC::ReturnCode_t Dijkstra::onActivated(RTC::UniqueId) {
  viewer_.reset();
  robot_ = route::Position{};
  robot_tm_ = RTC::Time{0, 0};
  goal_ = route::Position{};
  goal_heading_ = 0.0;
  goal_tm_ = RTC::Time{0, 0};
  // A fresh record drops the cells of an earlier run; its plain numbers are then set one by one,
  // because construction need not zero them.
  mesh_data_ = RTC::TimedMapData();
  mesh_data_.tm = RTC::Time{0, 0};
  mesh_data_.mode = 0;
  mesh_data_.origin_x = mesh_data_.origin_y = 0;
  mesh_data_.size_x = mesh_data_.size_y = 0;
  mesh_data_.map_origin_x = mesh_data_.map_origin_y = 0;
  mesh_data_.map_size_x = mesh_data_.map_size_y = 0;
  mesh_data_.pixel_size_x = mesh_data_.pixel_size_y = 0;
  // From here on the region check, the mesh orders and the viewer use this copy, so a setting
  // changed while the component is active takes effect at the next activation.
  active_ = bound_;

  RTC_DEBUG(("[configuration]"));
  for (const std::string& line : morlet::parameterLines(active_, kParameters.rows)) RTC_DEBUG(("%s", line.c_str()));
  RTC_DEBUG(("%s", ""));
  // A refusal leaves the mesh-order record and the viewer untouched.
  const morlet::ConfigCheck check = validate();
  if (!check.ok()) return mapunit::refuseConfiguration(rtclog, check);

  // The fields set from here on stay fixed for the whole activation; writeMeshOrder() changes only
  // the time stamp and the trigger.
  mesh_order_.mode = 0;
  morlet::setText(mesh_order_.location, active_.location, kOrderTextLength);
  morlet::setText(mesh_order_.mapset, active_.mapset, kOrderTextLength);
  morlet::setText(mesh_order_.type, active_.type, kOrderTextLength);
  mesh_order_.origin_x = active_.originx;
  mesh_order_.origin_y = active_.originy;
  mesh_order_.size_x = active_.sizex;
  mesh_order_.size_y = active_.sizey;
  mesh_order_.pixel_size_x = active_.pixelsizex;
  mesh_order_.pixel_size_y = active_.pixelsizey;
  return viewer_.open(active_);
}

RTC::ReturnCode_t Dijkstra::onDeactivated(RTC::UniqueId) { return viewer_.close(); }

RTC::ReturnCode_t Dijkstra::onExecute(RTC::UniqueId) {
  // The robot comes first, so that a mesh planned in the same cycle starts from the newest
  // position. The sample goes through local variables, and robot_ changes only after both
  // coordinates have passed.
  if (robot_position_in_.isNew() && robot_position_in_.read()) {
    std::int32_t x = 0;
    std::int32_t y = 0;
    if (!takePosition(robot_position_, "robot", &x, &y)) return RTC::RTC_ERROR;
    robot_ = route::Position{x, y};
    robot_tm_ = robot_position_.tm;
    RTC_DEBUG(("[inport - robot]"));
    RTC_DEBUG(("timestamp = %ld.%ld", static_cast<long>(robot_tm_.sec), static_cast<long>(robot_tm_.nsec)));
    RTC_DEBUG(("robot_x   = %lf", robot_.x_mm / 1000.0));
    RTC_DEBUG(("robot_y   = %lf", robot_.y_mm / 1000.0));
    RTC_DEBUG(("%s", ""));
  }

  if (goal_position_in_.isNew() && goal_position_in_.read()) {
    std::int32_t x = 0;
    std::int32_t y = 0;
    if (!takePosition(goal_position_, "goal", &x, &y)) return RTC::RTC_ERROR;
    // The heading travels on to the route's last point: a heading that is not
    // a number is as unusable as a position outside the region.
    if (!std::isfinite(goal_position_.theta)) {
      RTC_ERROR(("error [goal_theta:outside range]"));
      return RTC::RTC_ERROR;
    }
    goal_ = route::Position{x, y};
    goal_heading_ = goal_position_.theta;
    goal_tm_ = goal_position_.tm;
    RTC_DEBUG(("[inport - goal]"));
    RTC_DEBUG(("timestamp = %ld.%ld", static_cast<long>(goal_tm_.sec), static_cast<long>(goal_tm_.nsec)));
    RTC_DEBUG(("goal_x   = %lf", goal_.x_mm / 1000.0));
    RTC_DEBUG(("goal_y   = %lf", goal_.y_mm / 1000.0));
    RTC_DEBUG(("%s", ""));
    // The same order goes out twice, with trigger 0 and then 1. The previous goal's order ended on
    // 1, so the leading 0 gives each goal a change from 0 to 1 of its own.
    writeMeshOrder(0);
    writeMeshOrder(1);
  } else if (mesh_data_in_.isNew() && mesh_data_in_.read()) {
    // Reached only when no goal was read in this cycle: a mesh that arrives together with a goal
    // is left unread on its port for a later cycle. Planning uses the positions held at that time,
    // which are the defaults set at activation until a sample has been accepted.
    const RTC::ReturnCode_t rc = plan();
    if (rc != RTC::RTC_OK) return rc;
  }

  // A cycle that met no error ends with the viewer's answer, and what that returns is the result
  // of the cycle.
  return viewer_.takeAnswer();
}

// Converts a sample to millimetres and checks it against the active region, x before y. The
// conversion must come first in each test, since the range check reads the value it has just
// stored. With the default origin 100000 and size 170000, an x of 150.0 becomes 150000 and passes,
// while 50.0 becomes 50000 and is refused. On failure the outputs may already be written, so
// callers must not use them.
bool Dijkstra::takePosition(const Ulx::TimedPosition& sample, const char* what, std::int32_t* x_mm,
                            std::int32_t* y_mm) {
  if (!route::toMillimetres(sample.x, x_mm) || !route::inRange(*x_mm, active_.originx, active_.sizex)) {
    RTC_ERROR(("error [%s_x:outside range]", what));
    return false;
  }
  if (!route::toMillimetres(sample.y, y_mm) || !route::inRange(*y_mm, active_.originy, active_.sizey)) {
    RTC_ERROR(("error [%s_y:outside range]", what));
    return false;
  }
  return true;
}

void Dijkstra::writeMeshOrder(CORBA::UShort trigger) {
  // The order carries the goal's time stamp, which ties both writes to the goal that caused them.
  mesh_order_.tm = goal_tm_;
  mesh_order_.trigger = trigger;
  RTC_DEBUG(("[outport]"));
  RTC_DEBUG(("timestamp    = %ld,%ld", static_cast<long>(goal_tm_.sec), static_cast<long>(goal_tm_.nsec)));
  RTC_DEBUG(("trigger      = %d", static_cast<int>(trigger)));
  RTC_DEBUG(("mode         = 0"));
  RTC_DEBUG(("location     = %s", active_.location.c_str()));
  RTC_DEBUG(("mapset       = %s", active_.mapset.c_str()));
  RTC_DEBUG(("type         = %s", active_.type.c_str()));
  RTC_DEBUG(("origin_x     = %ld", static_cast<long>(active_.originx)));
  RTC_DEBUG(("origin_y     = %ld", static_cast<long>(active_.originy)));
  RTC_DEBUG(("size_x       = %ld", static_cast<long>(active_.sizex)));
  RTC_DEBUG(("size_y       = %ld", static_cast<long>(active_.sizey)));
  RTC_DEBUG(("pixel_size_x = %ld", static_cast<long>(active_.pixelsizex)));
  RTC_DEBUG(("pixel_size_y = %ld", static_cast<long>(active_.pixelsizey)));
  RTC_DEBUG(("%s", ""));
  mesh_order_out_.write();
}

RTC::ReturnCode_t Dijkstra::plan() {
  const route::Mesh mesh = meshOf(mesh_data_);
  const route::PlanStatus status = planner_.plan(mesh, robot_, goal_, goal_heading_);
  // A failed plan returns before the viewer and the out-port are touched, so no path goes out for
  // this mesh.
  if (status != route::PlanStatus::Ok) {
    RTC_ERROR(("%s", route::planMessage(status)));
    return RTC::RTC_ERROR;
  }
  // The display comes before the path: if the mesh cannot be shown, the error returns from here
  // and the planned path is not written.
  if (viewer_.isOn()) {
    const RTC::ReturnCode_t rc = showOnViewer(mesh);
    if (rc != RTC::RTC_OK) return rc;
  }
  writePath();
  return RTC::RTC_OK;
}

RTC::ReturnCode_t Dijkstra::showOnViewer(const route::Mesh& mesh) {
  // The amount of memory needed depends on a received mesh, so running out of it is turned into an
  // error return instead of an exception that leaves onExecute().
  try {
    planner_.markedCells(mesh, &marked_cells_);
  } catch (const std::bad_alloc&) {
    RTC_ERROR(("memory securing error!!"));
    return RTC::RTC_ERROR;
  }
  // The header's fields are the received mesh record's, not computed; a
  // row that cannot be sent is reported like the header.
  const std::string header =
      mapunit::meshHeaderLine(mapunit::meshHeaderOf(mesh_data_, mesh.geometry.cells() + 1, boundedText));
  return viewer_.showMesh(header, marked_cells_, mesh.geometry.columns(), mesh.geometry.rows(), "send error!!");
}

void Dijkstra::writePath() {
  const std::vector<route::Waypoint>& path = planner_.path();
  // The record is reused from one route to the next. Setting the length drops the surplus points
  // of a longer earlier route, and points added for a longer new one may hold undefined numbers,
  // which is why the loop assigns the fields one by one.
  path_.path_list.length(static_cast<CORBA::ULong>(path.size()));
  for (CORBA::ULong i = 0; i < path.size(); ++i) {
    RTC::Path& p = path_.path_list[i];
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
  // The path bears the time stamp of the mesh it was planned on, not that of the goal or the
  // moment of writing.
  path_.tm = mesh_data_.tm;
  path_out_.write();
}

extern "C" void DijkstraInit(RTC::Manager* manager) {
  manager->registerFactory(Dijkstra::profile(), RTC::Create<Dijkstra>, RTC::Delete<Dijkstra>);
}
