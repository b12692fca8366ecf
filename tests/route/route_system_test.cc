// The route road as a running system: the deployment comes up from its launch
// file in a run tree of the test's own, and the test drives it from outside
// through the naming service, as a person with the port and control tools
// would. The hazard cells are worked out here from the sample map with the
// region atlas's readers and the risk grid's mesh rule, so that a route
// crossing a hazard is caught whichever process got the map wrong.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The generated records come before the ports (see morlet/DataPort.h).
#include "Corvane.hh"
#include "Control.h"
#include "MapFiles.h"
#include "MeshBuilder.h"
#include "Process.h"
#include "RasterReply.h"
#include "morlet/cdr_input.h"
#include "eventually.h"
#include "launch_stop.h"
#include "run_program.h"
#include "record_collector.h"
#include "test_files.h"
#include "module_definitions.h"

using morlet::control::PortReader;

namespace {

// The planner's defaults, which the deployment keeps: the park's region in
// cells of 1000 mm.
constexpr std::int32_t kOriginX = 100000;
constexpr std::int32_t kOriginY = -100000;
constexpr std::uint32_t kSizeX = 170000;
constexpr std::uint32_t kSizeY = 80000;
constexpr std::uint32_t kCell = 1000;
// The pose seeder's start pose in route.launch.
constexpr double kStartX = 110.5;
constexpr double kStartY = -90.5;

const std::vector<std::string> kComponents = {"RegionAtlas0", "RiskGrid0",   "Dijkstra0",
                                              "RouteShaper0", "GoalSeeker0", "VelocitySelector0",
                                              "VemmetVt20",   "Odometry0",   "PoseSeeder0"};

using test_support::readFile;

using test_support::eventually;
using test_support::freeUdpPorts;

// Every record an out-port writes, decoded.
template <class T>
class Collector : public test_support::RecordCollector<T> {
 public:
  // The first record stamped (sec, nsec), once one has come.
  bool stamped(unsigned sec, unsigned nsec, T* found) const {
    for (const T& r : this->records()) {
      if (r.tm.sec == sec && r.tm.nsec == nsec) {
        *found = r;
        return true;
      }
    }
    return false;
  }
};

// A process as /proc shows it: the start time tells a reused pid apart.
struct ProcessId {
  pid_t pid = 0;
  unsigned long long start = 0;
  std::string name;
};

// Fields of /proc/PID/stat after the name: state, ppid, ... starttime (22nd
// field of the whole line). False when the process is gone.
bool statOf(pid_t pid, char* state, pid_t* ppid, unsigned long long* start, std::string* name) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const auto open = stat.find('(');
  const auto close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return false;
  if (name) *name = stat.substr(open + 1, close - open - 1);
  std::istringstream rest(stat.substr(close + 2));
  std::vector<std::string> fields;
  for (std::string f; rest >> f;) fields.push_back(f);
  if (fields.size() < 20) return false;
  *state = fields[0][0];
  *ppid = static_cast<pid_t>(std::stol(fields[1]));
  *start = std::stoull(fields[19]);
  return true;
}

// Every process below `root`, at any depth.
std::vector<ProcessId> descendants(pid_t root) {
  std::multimap<pid_t, ProcessId> children;
  DIR* proc = opendir("/proc");
  if (!proc) return {};
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0) continue;
    char state = 0;
    pid_t ppid = 0;
    ProcessId id{static_cast<pid_t>(pid), 0, ""};
    if (statOf(id.pid, &state, &ppid, &id.start, &id.name)) children.emplace(ppid, id);
  }
  closedir(proc);
  std::vector<ProcessId> found;
  std::vector<pid_t> todo = {root};
  while (!todo.empty()) {
    const pid_t parent = todo.back();
    todo.pop_back();
    auto range = children.equal_range(parent);
    for (auto it = range.first; it != range.second; ++it) {
      found.push_back(it->second);
      todo.push_back(it->second.pid);
    }
  }
  return found;
}

// Running, or a zombie not yet reaped: either way still in the process table.
bool stillThere(const ProcessId& id) {
  char state = 0;
  pid_t ppid = 0;
  unsigned long long start = 0;
  return statOf(id.pid, &state, &ppid, &start, nullptr) && start == id.start;
}

bool running(const ProcessId& id) {
  char state = 0;
  pid_t ppid = 0;
  unsigned long long start = 0;
  return statOf(id.pid, &state, &ppid, &start, nullptr) && start == id.start && state != 'Z';
}

// The mesh of the default region as the risk grid builds it from what the
// region atlas reads of the sample map.
struct ExpectedMesh {
  std::int32_t origin_x = 0;
  std::int32_t origin_y = 0;
  std::uint32_t columns = 0;
  std::uint32_t rows = 0;
  std::vector<std::uint32_t> values;  // with the closing 0
  bool hazard(long column, long row) const {
    return values[static_cast<std::size_t>(row) * columns + static_cast<std::size_t>(column)] != riskgrid::kSafeCell;
  }
};

ExpectedMesh expectedMesh() {
  mapfiles::RasterMap map;
  const mapfiles::ReadResult read = mapfiles::readRaster(std::string(SOURCE_DIR) + "/deploy/maps/",
                                                         "sarnby_green_space_park", "varnok", "hazard", &map);
  EXPECT_TRUE(read.ok) << read.message << " " << read.detail;
  if (!read.ok) return {};
  const mapfiles::CropWindow window =
      mapfiles::cropWindow(kOriginX, kOriginY, kSizeX, kSizeY, map.origin_x, map.origin_y, map.pixel_x, map.pixel_y,
                           map.picture->width, map.picture->height);
  const std::vector<std::uint32_t> ids = regionatlas::cellValues(*map.picture, window, map.categories);
  const regionatlas::ReplyGeometry geometry = regionatlas::replyGeometry(window, map);
  riskgrid::RasterView raster;
  raster.size_x = geometry.size_x;
  raster.size_y = geometry.size_y;
  raster.pixel_x = static_cast<std::uint32_t>(map.pixel_x);
  raster.pixel_y = static_cast<std::uint32_t>(map.pixel_y);
  raster.ids = ids.data();
  raster.id_count = ids.size();
  const riskgrid::MeshBuild build =
      riskgrid::buildMesh(raster, regionatlas::categoryText(map.categories), riskgrid::CellSize{kCell, kCell});
  EXPECT_EQ(build.status, riskgrid::MeshStatus::Ok);
  ExpectedMesh mesh;
  mesh.origin_x = geometry.origin_x;
  mesh.origin_y = geometry.origin_y;
  mesh.columns = static_cast<std::uint32_t>(build.columns);
  mesh.rows = static_cast<std::uint32_t>(build.rows);
  mesh.values = build.values;
  return mesh;
}

struct Cell {
  long column = 0;
  long row = 0;
  bool operator==(const Cell& o) const { return column == o.column && row == o.row; }
};

// Whole millimetres of a position given in metres, as the planner takes them.
long millimetres(double metres) { return static_cast<long>(metres * 1000.0); }

Cell cellOf(const ExpectedMesh& mesh, double x, double y) {
  return Cell{(millimetres(x) - mesh.origin_x) / static_cast<long>(kCell),
              static_cast<long>(mesh.rows) - 1 - (millimetres(y) - mesh.origin_y) / static_cast<long>(kCell)};
}

// The cells the route passes: from the start cell through every corner to
// the goal cell, each leg a straight line of eight-connected steps. Adds a
// failure for a leg that no run of equal steps can make, for a corner off a
// cell's centre, and for a "corner" where the direction does not change.
std::vector<Cell> routeCells(const ExpectedMesh& mesh, const RTC::PathSeq& path) {
  std::vector<Cell> stops = {cellOf(mesh, kStartX, kStartY)};
  const CORBA::ULong n = path.path_list.length();
  for (CORBA::ULong i = 0; i < n; ++i) {
    const auto& p = path.path_list[i];
    const long x_mm = std::lround(p.x * 1000.0);
    const long y_mm = std::lround(p.y * 1000.0);
    if (i + 1 < n) {
      EXPECT_EQ((x_mm - mesh.origin_x) % static_cast<long>(kCell), 500) << "corner " << i << " at x " << p.x;
      EXPECT_EQ((y_mm - mesh.origin_y) % static_cast<long>(kCell), 500) << "corner " << i << " at y " << p.y;
    }
    stops.push_back(cellOf(mesh, p.x, p.y));
  }
  std::vector<Cell> cells = {stops.front()};
  std::pair<long, long> last_step{0, 0};
  for (std::size_t i = 1; i < stops.size(); ++i) {
    const long dc = stops[i].column - stops[i - 1].column;
    const long dr = stops[i].row - stops[i - 1].row;
    if (dc == 0 && dr == 0) continue;  // the goal pose in the last corner's cell
    EXPECT_TRUE(dc == 0 || dr == 0 || std::labs(dc) == std::labs(dr))
        << "leg " << i << " from (" << stops[i - 1].column << ", " << stops[i - 1].row << ") to (" << stops[i].column
        << ", " << stops[i].row << ") is no straight line of cells";
    const std::pair<long, long> step{(dc > 0) - (dc < 0), (dr > 0) - (dr < 0)};
    EXPECT_NE(step, last_step) << "point " << i - 1 << " of the path is no corner";
    last_step = step;
    Cell c = stops[i - 1];
    for (long k = 0; k < std::max(std::labs(dc), std::labs(dr)); ++k) {
      c.column += step.first;
      c.row += step.second;
      cells.push_back(c);
    }
  }
  return cells;
}

class RouteSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    // The map manager loads two modules of one record revision, each with
    // the same generated definitions: only duplicates that differ count.
    test_support::allowIdenticalModuleDefinitions();

    char dir_template[] = "/tmp/route-system-XXXXXX";
    out_ = mkdtemp(dir_template);
    port_ = morlet::control::freePort();
    naming_ = "127.0.0.1:" + std::to_string(port_);
    const auto tree = test_support::runProgram(
        {std::string(SOURCE_DIR) + "/deploy/route/make-run-tree.sh", BUILD_DIR, out_, naming_}, 30.0, true);
    ASSERT_EQ(tree.exit_code, 0) << tree.out;

    // Viewer ports of the run's own, so that other runs on this machine
    // (other tests, a person's ./run.sh) do not take them.
    const std::vector<int> ports = freeUdpPorts(4);
    planner_viewer_port_ = std::to_string(ports[0]);
    std::ofstream launch(out_ + "/route.launch", std::ios::app);
    launch << "planner.config.Dijkstra0.conf.default.13_sendport: " << planner_viewer_port_ << "\n"
           << "planner.config.Dijkstra0.conf.default.14_receiveport: " << ports[1] << "\n"
           << "maps.config.RiskGrid0.conf.default.04_sendport: " << ports[2] << "\n"
           << "maps.config.RiskGrid0.conf.default.05_receiveport: " << ports[3] << "\n";
    launch.close();

    morlet::control::SpawnOptions options;
    options.argv = {std::string(BUILD_DIR) + "/bin/morlet-launch", out_ + "/route.launch"};
    options.workdir = out_;
    options.log_file = out_ + "/launch.out";
    launcher_ = std::make_unique<morlet::control::Process>(options);
    const ::testing::AssertionResult up = eventually(
        "the launcher to report the system running",
        [&] { return launchOutput().find("is running") != std::string::npos || !launcher_->running(); }, 90.0);
    ASSERT_TRUE(up && launcher_->running()) << up.message() << "; the system did not come up:\n"
                                            << launchOutput() << logs();

    control_ = std::make_unique<morlet::control::Control>(naming_);
    processes_ = descendants(launcher_->pid());
    for (const char* manager : {"maps", "planner", "shaper", "motion", "pose"}) {
      Morlet::ManagerControl_var m = control_->manager(manager);
      manager_pid_[manager] = m->pid();
    }
    mesh_ = expectedMesh();
    ASSERT_EQ(mesh_.columns, kSizeX / kCell);
    ASSERT_EQ(mesh_.rows, kSizeY / kCell);
    ASSERT_EQ(mesh_.values.size(), mesh_.columns * mesh_.rows + 1u);
  }

  void TearDown() override {
    if (launcher_ && launcher_->running()) stopAndExpectNothingLeft();
    launcher_.reset();
    if (!HasFailure()) {
      EXPECT_EQ(std::system(("rm -rf '" + out_ + "'").c_str()), 0);
    } else {
      std::fprintf(stderr, "run tree kept in %s\n", out_.c_str());
    }
  }

  // The launcher's stop: it takes everything down, exits 0, closes the
  // naming port and leaves no process of the run behind.
  void stopAndExpectNothingLeft() {
    // Whatever the run started since it came up (viewers) counts too.
    for (const ProcessId& id : descendants(launcher_->pid())) {
      bool known = false;
      for (const ProcessId& k : processes_) known = known || (k.pid == id.pid && k.start == id.start);
      if (!known) processes_.push_back(id);
    }
    // Each process still running ends of its own accord.
    std::vector<std::string> running;
    for (const char* p : {"pose", "motion", "shaper", "planner", "maps", "sim"}) {
      if (p != killed_) running.push_back(p);
    }
    test_support::stopLaunch(std::string(BUILD_DIR) + "/bin", out_ + "/route.launch", *launcher_, out_ + "/launch.out",
                             running, [&] { return logs(); });
    EXPECT_NE(launchOutput().find("stopped the naming service"), std::string::npos) << launchOutput();
    EXPECT_FALSE(morlet::control::listening("127.0.0.1", port_)) << "the naming port is still open";
    for (const ProcessId& id : processes_) {
      EXPECT_TRUE(eventually(id.name + " to end", [&] { return !stillThere(id); }))
          << id.name << " (pid " << id.pid << ") is left behind";
    }
  }

  std::string launchOutput() const { return readFile(out_ + "/launch.out"); }
  std::string logs() const {
    std::string all;
    for (const char* p : {"sim", "maps", "planner", "shaper", "motion", "pose"}) {
      all += std::string("--- ") + p + ".log\n" + readFile(out_ + "/logs/" + p + ".log");
    }
    return all;
  }
  std::string plannerLog() const { return readFile(out_ + "/logs/planner.log"); }
  std::string viewerLog() const { return readFile(out_ + "/run/planner/dijkstra-" + planner_viewer_port_ + ".log"); }

  // A goal as the port tool writes it.
  void writeGoal(unsigned sec, unsigned nsec, double x, double y, double theta) {
    std::ostringstream record;
    record.precision(17);
    record << "{tm: {sec: " << sec << ", nsec: " << nsec << "}, x: " << x << ", y: " << y << ", theta: " << theta
           << "}";
    const auto result = test_support::runProgram(
        {std::string(BUILD_DIR) + "/bin/morletport", "-n", naming_, "write", "Dijkstra0.GoalPosition", record.str()},
        30.0, true);
    ASSERT_EQ(result.exit_code, 0) << result.out;
  }

  // The path stamped (sec, nsec), once it has come.
  RTC::PathSeq pathFor(Collector<RTC::PathSeq>& paths, unsigned sec, unsigned nsec) {
    RTC::PathSeq path;
    EXPECT_TRUE(eventually(
        "the path", [&] { return paths.stamped(sec, nsec, &path); }, 30.0))
        << "no path stamped " << sec << "." << nsec << "; Dijkstra0 is " << control_->state("Dijkstra0") << "\n"
        << plannerLog();
    return path;
  }

  // The path ends at the goal pose, and its corners and the cells between
  // them keep off every hazard cell of the sample map.
  void expectSafeRouteTo(const RTC::PathSeq& path, double x, double y, double theta) {
    const CORBA::ULong n = path.path_list.length();
    ASSERT_GE(n, 2u) << "the route from the park's south-west has corners";
    EXPECT_EQ(path.path_list[n - 1].x, static_cast<double>(millimetres(x)) / 1000.0);
    EXPECT_EQ(path.path_list[n - 1].y, static_cast<double>(millimetres(y)) / 1000.0);
    EXPECT_EQ(path.path_list[n - 1].theta, theta);
    const std::vector<Cell> cells = routeCells(mesh_, path);
    ASSERT_FALSE(cells.empty());
    EXPECT_EQ(cells.back(), cellOf(mesh_, x, y)) << "the route ends in the goal's cell";
    for (const Cell& c : cells) {
      ASSERT_TRUE(c.column >= 0 && c.column < mesh_.columns && c.row >= 0 && c.row < mesh_.rows)
          << "cell (" << c.column << ", " << c.row << ") is off the mesh";
      EXPECT_FALSE(mesh_.hazard(c.column, c.row))
          << "the route crosses the hazard cell (" << c.column << ", " << c.row << ")";
    }
  }

  std::string out_;
  int port_ = 0;
  std::string naming_;
  std::string planner_viewer_port_;
  std::unique_ptr<morlet::control::Process> launcher_;
  std::unique_ptr<morlet::control::Control> control_;
  std::vector<ProcessId> processes_;
  std::map<std::string, pid_t> manager_pid_;
  ExpectedMesh mesh_;
  std::string killed_;  // a process the test ended itself
};

TEST_F(RouteSystem, a_goal_inside_the_region_comes_back_as_a_safe_route_as_way_points_and_in_the_viewer) {
  Collector<RTC::TimedMapData> meshes;
  Collector<RTC::PathSeq> paths;
  Collector<RTC::PathSeq> way_points;
  PortReader mesh_reader(*control_, "RiskGrid0.MeshData", meshes.handler());
  PortReader path_reader(*control_, "Dijkstra0.Path", paths.handler());
  PortReader shaper_reader(*control_, "RouteShaper0.min_path", way_points.handler());

  const double x = 260.5, y = -50.5, theta = 1.5708;
  ASSERT_FALSE(mesh_.hazard(cellOf(mesh_, x, y).column, cellOf(mesh_, x, y).row)) << "the goal lies on open ground";
  writeGoal(1700000123, 456, x, y, theta);
  const RTC::PathSeq path = pathFor(paths, 1700000123, 456);
  expectSafeRouteTo(path, x, y, theta);

  // The mesh the planner was given is the one worked out here.
  RTC::TimedMapData mesh;
  ASSERT_TRUE(eventually(
      "the mesh", [&] { return meshes.stamped(1700000123, 456, &mesh); }, 20.0));
  EXPECT_EQ(mesh.origin_x, mesh_.origin_x);
  EXPECT_EQ(mesh.origin_y, mesh_.origin_y);
  EXPECT_EQ(mesh.size_x, mesh_.columns * kCell);
  EXPECT_EQ(mesh.size_y, mesh_.rows * kCell);
  EXPECT_EQ(mesh.pixel_size_x, kCell);
  EXPECT_EQ(mesh.pixel_size_y, kCell);
  ASSERT_EQ(mesh.mapdata.length(), mesh_.values.size());
  std::size_t differing = 0;
  for (CORBA::ULong i = 0; i < mesh.mapdata.length(); ++i) differing += mesh.mapdata[i] != mesh_.values[i];
  EXPECT_EQ(differing, 0u) << "cells of the risk grid's mesh differ from the sample map's";

  // The route shaper: one way-point per point of the path and a closing
  // one that repeats the last position with the goal heading.
  RTC::PathSeq shaped;
  ASSERT_TRUE(eventually(
      "the way-points",
      [&] {
        const auto all = way_points.records();
        if (all.empty()) return false;
        shaped = all.front();
        return true;
      },
      20.0))
      << readFile(out_ + "/logs/shaper.log");

  const CORBA::ULong n = path.path_list.length();
  ASSERT_EQ(shaped.path_list.length(), n + 1);
  for (CORBA::ULong i = 0; i <= n; ++i) {
    const auto& from = path.path_list[i < n ? i : n - 1];
    EXPECT_EQ(shaped.path_list[i].x, from.x) << i;
    EXPECT_EQ(shaped.path_list[i].y, from.y) << i;
    EXPECT_EQ(shaped.path_list[i].type, 2) << i;
    EXPECT_EQ(shaped.path_list[i].v, 0.3) << i;
  }
  EXPECT_EQ(shaped.path_list[n].theta, theta);

  // The viewer's log: the mesh it showed for this goal, row by row, with
  // the start ('3'), the route ('4', the goal's cell among it or marked as
  // an end) and every other cell as the map has it.
  const std::string shown_line = "shown mesh 170 x 80 stamped 1700000123.456";
  ASSERT_TRUE(eventually(
      "the viewer to show the mesh", [&] { return viewerLog().find(shown_line) != std::string::npos; }, 20.0))
      << viewerLog();
  std::vector<std::string> rows;
  {
    std::istringstream lines(viewerLog());
    const std::string row_prefix = "datagram 170 bytes: ";
    for (std::string l; std::getline(lines, l);) {
      if (l.rfind(row_prefix, 0) == 0) rows.push_back(l.substr(row_prefix.size()));
      if (l.rfind(shown_line, 0) == 0) break;
    }
  }
  ASSERT_GE(rows.size(), mesh_.rows);
  rows.erase(rows.begin(), rows.end() - mesh_.rows);
  std::vector<std::string> expected(mesh_.rows);
  for (std::uint32_t r = 0; r < mesh_.rows; ++r) {
    for (std::uint32_t c = 0; c < mesh_.columns; ++c) {
      expected[r].push_back(static_cast<char>('0' + mesh_.values[r * mesh_.columns + c]));
    }
  }
  const std::vector<Cell> route = routeCells(mesh_, path);
  for (const Cell& c : route) expected[c.row][c.column] = '4';
  expected[route.front().row][route.front().column] = '3';
  const Cell goal = route.back();
  ASSERT_TRUE(rows[goal.row][goal.column] == '3' || rows[goal.row][goal.column] == '4') << rows[goal.row];
  expected[goal.row][goal.column] = rows[goal.row][goal.column];
  for (std::uint32_t r = 0; r < mesh_.rows; ++r) EXPECT_EQ(rows[r], expected[r]) << "row " << r;

  const std::string png = readFile(out_ + "/run/planner/dijkstra-" + planner_viewer_port_ + ".png");
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(control_->state("Dijkstra0"), "ACTIVE");
}

TEST_F(RouteSystem, a_goal_outside_the_region_is_the_planners_error_and_a_reset_brings_it_back) {
  Collector<RTC::PathSeq> paths;
  PortReader path_reader(*control_, "Dijkstra0.Path", paths.handler());

  writeGoal(10, 0, 270.001, -50.5, 0.0);  // one millimetre east of the region
  ASSERT_TRUE(eventually(
      "Dijkstra0 in the error state", [&] { return control_->state("Dijkstra0") == "ERROR"; }, 20.0))
      << plannerLog();
  EXPECT_NE(plannerLog().find("error [goal_x:outside range]"), std::string::npos) << plannerLog();

  EXPECT_EQ(control_->reset("Dijkstra0"), "INACTIVE");
  EXPECT_EQ(control_->state("Dijkstra0"), "INACTIVE");
  ASSERT_EQ(control_->activate("Dijkstra0"), "ACTIVE");
  // An activation starts afresh, without a robot position: the pose seeder
  // gives its pose again when it is activated again.
  Collector<Ulx::TimedPosition> poses;
  PortReader pose_reader(*control_, "PoseSeeder0.Position", poses.handler());
  ASSERT_EQ(control_->deactivate("PoseSeeder0"), "INACTIVE");
  ASSERT_EQ(control_->activate("PoseSeeder0"), "ACTIVE");
  ASSERT_TRUE(eventually(
      "the seeded pose", [&] { return !poses.records().empty(); }, 20.0))
      << readFile(out_ + "/logs/pose.log");
  EXPECT_EQ(poses.records().front().x, kStartX);
  EXPECT_EQ(poses.records().front().y, kStartY);

  const double x = 200.5, y = -30.5, theta = -0.5;
  ASSERT_FALSE(mesh_.hazard(cellOf(mesh_, x, y).column, cellOf(mesh_, x, y).row)) << "the goal lies on open ground";
  writeGoal(11, 5, x, y, theta);
  const RTC::PathSeq path = pathFor(paths, 11, 5);
  expectSafeRouteTo(path, x, y, theta);
  EXPECT_EQ(paths.records().size(), 1u) << "the refused goal gave no path";
  EXPECT_EQ(control_->state("Dijkstra0"), "ACTIVE");
}

TEST_F(RouteSystem, killing_one_process_leaves_the_others_running_and_the_stop_leaves_nothing) {
  const pid_t shaper = manager_pid_.at("shaper");
  ProcessId shaper_id;
  for (const ProcessId& id : processes_) {
    if (id.pid == shaper) shaper_id = id;
  }
  ASSERT_EQ(shaper_id.pid, shaper) << "the shaper is a process of the launcher";
  std::vector<ProcessId> others;
  for (const ProcessId& id : processes_) {
    if (id.pid != shaper) others.push_back(id);
  }
  ASSERT_GE(others.size(), 6u) << "naming service, simulator and four more managers";

  killed_ = "shaper";
  ASSERT_EQ(kill(shaper, SIGKILL), 0);
  ASSERT_TRUE(eventually(
      "the launcher's report of the killed shaper",
      [&] { return launchOutput().find("morlet-launch: shaper ended (killed by signal 9)") != std::string::npos; },
      20.0))
      << launchOutput();
  EXPECT_FALSE(running(shaper_id));
  EXPECT_TRUE(launcher_->running());

  for (const ProcessId& id : others) EXPECT_TRUE(running(id)) << id.name << " (pid " << id.pid << ")";
  for (const std::string& c : kComponents) {
    if (c != "RouteShaper0") {
      EXPECT_EQ(control_->state(c), "ACTIVE") << c;
    }
  }
  EXPECT_THROW(control_->state("RouteShaper0"), morlet::control::ControlError);

  // The planner still plans, its path's reader gone.
  Collector<RTC::PathSeq> paths;
  PortReader path_reader(*control_, "Dijkstra0.Path", paths.handler());
  writeGoal(20, 0, 260.5, -50.5, 0.0);
  expectSafeRouteTo(pathFor(paths, 20, 0), 260.5, -50.5, 0.0);
  EXPECT_EQ(control_->state("Dijkstra0"), "ACTIVE");

  stopAndExpectNothingLeft();
}

}  // namespace
