// RoutePlannerComp as a process of its own: a goal written with the port
// tool brings two mesh orders with the goal's stamp; a mesh written with the
// port tool or a writer of the test's own brings the path on "Path"; the
// viewer program shows the route; a goal outside the region puts the planner
// in the error state.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

// The generated records come before the ports (see morlet/DataPort.h).
#include "Corvane.hh"
#include "Control.h"
#include "NamingServer.h"
#include "Process.h"
#include "morlet/DataPort.h"
#include "morlet/cdr_input.h"
#include "eventually.h"
#include "run_program.h"
#include "record_collector.h"
#include "test_files.h"

using morlet::control::PortReader;
using morlet::control::PortWriter;

namespace {

using test_support::readFile;

using test_support::eventually;
using test_support::freeUdpPorts;

template <class T>
using Collector = test_support::RecordCollector<T>;

// A fixed-length field arrives padded, so the text ends at the first NUL, or at the sequence's end
// if it has none. A location of 512 characters holding "park" gives the four letters.
std::string textOf(const _CORBA_Unbounded_Sequence_Char& seq) {
  std::string s;
  for (CORBA::ULong i = 0; i < seq.length() && seq[i] != '\0'; ++i) s.push_back(seq[i]);
  return s;
}

// The test region: origin (1000, -2000) mm, 5000 by 3000 mm, cells of 1000 mm.
// The mesh, northernmost row first ('#' hazard):
//   S # . . .
//   . # . # .
//   . . . # G
// The route from S goes south, south-east, north-east twice, south-east and
// south: corners at the centres of (1,0), (2,1), (0,3), (1,4).
const char* const kMeshCells = "[1, 2, 1, 1, 1,  1, 2, 1, 2, 1,  1, 1, 1, 2, 1,  0]";

// The mesh as text for the port tool. It must describe the same mesh as meshRecord, because both
// are held to the one route in expectTheRoute; change the two together.
std::string meshText(unsigned sec, unsigned nsec) {
  return "{tm: {sec: " + std::to_string(sec) + ", nsec: " + std::to_string(nsec) +
         "}, mode: 0, location: \"park\", mapset: \"set\", type: \"hazard\", origin_x: 1000, origin_y: -2000, "
         "size_x: 5000, size_y: 3000, explanation: \"test mesh\", map_origin_x: 1000, map_origin_y: -2000, "
         "map_size_x: 50, map_size_y: 30, pixel_size_x: 1000, pixel_size_y: 1000, category: \"1,safety,2,hazard\", "
         "mapdata: " +
         std::string(kMeshCells) + "}";
}

RTC::TimedMapData meshRecord(unsigned sec, unsigned nsec) {
  // The same numbers as kMeshCells, row by row from the north: 15 for the 5 by 3 cells and a
  // closing 0.
  const std::vector<CORBA::ULong> cells = {1, 2, 1, 1, 1, 1, 2, 1, 2, 1, 1, 1, 1, 2, 1, 0};
  auto set = [](_CORBA_Unbounded_Sequence_Char& seq, const std::string& text) {
    // One element more than the text, so that the loop ends it with a NUL: "park" takes five.
    seq.length(static_cast<CORBA::ULong>(text.size() + 1));
    for (CORBA::ULong i = 0; i < seq.length(); ++i) seq[i] = i < text.size() ? text[i] : '\0';
  };
  RTC::TimedMapData m;
  m.tm.sec = sec;
  m.tm.nsec = nsec;
  m.mode = 0;
  set(m.location, "park");
  set(m.mapset, "set");
  set(m.type, "hazard");
  m.origin_x = 1000;
  m.origin_y = -2000;
  m.size_x = 5000;
  m.size_y = 3000;
  set(m.explanation, "test mesh");
  m.map_origin_x = 1000;
  m.map_origin_y = -2000;
  m.map_size_x = 50;
  m.map_size_y = 30;
  m.pixel_size_x = 1000;
  m.pixel_size_y = 1000;
  set(m.category, "1,safety,2,hazard");
  m.mapdata.length(static_cast<CORBA::ULong>(cells.size()));
  for (CORBA::ULong i = 0; i < cells.size(); ++i) m.mapdata[i] = cells[i];
  return m;
}

std::vector<unsigned char> encode(const RTC::TimedMapData& record) {
  // The second argument has the buffer cleared, so the alignment gaps between fields are zeros and
  // not leftover memory. The record is marshalled in this machine's own byte order, which the
  // caller has to pass on with the bytes.
  cdrMemoryStream stream(0, true);
  record >>= stream;
  const auto* p = static_cast<const unsigned char*>(stream.bufPtr());
  return std::vector<unsigned char>(p, p + stream.bufSize());
}

void expectTheRoute(const RTC::PathSeq& path, unsigned sec, unsigned nsec) {
  EXPECT_EQ(path.tm.sec, sec);
  EXPECT_EQ(path.tm.nsec, nsec);
  // In metres: columns start at x = 1 and the northern edge is y = -2 + 3 = 1, so cell (row,
  // column) has its centre at (1.5 + column, 0.5 - row). Cell (0,3) gives (4.5, 0.5). Cell (1,2)
  // is crossed too, but lies straight between (2,1) and (0,3) and so is no corner.
  const double corners[][2] = {{1.5, -0.5}, {2.5, -1.5}, {4.5, 0.5}, {5.5, -0.5}};
  // Four corners and the goal; the start is not listed. The assertion returns from this function
  // before a shorter path could be indexed past its end.
  ASSERT_EQ(path.path_list.length(), 5u);
  for (CORBA::ULong i = 0; i < 4; ++i) {
    EXPECT_EQ(path.path_list[i].x, corners[i][0]) << i;
    EXPECT_EQ(path.path_list[i].y, corners[i][1]) << i;
  }
  // The goal itself, not its cell's centre, cut to whole millimetres: 5.9999 m becomes 5.999,
  // where rounding would give 6.0, and -1.9991 becomes -1.999.
  EXPECT_EQ(path.path_list[4].x, 5.999);
  EXPECT_EQ(path.path_list[4].y, -1.999);
  EXPECT_EQ(path.path_list[4].theta, 0.5);
}

// One planner process, naming service and control connection serve all the tests of the suite.
// What a test leaves behind in the planner is therefore met by the next one, and SetUp brings it
// back to a known state.
class RoutePlannerProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // An array and not a pointer to the literal, because mkdtemp writes the chosen name into it.
    char dir_template[] = "/tmp/route-planner-test-XXXXXX";
    dir_ = new std::string(mkdtemp(dir_template));
    // The naming service has to be up first: both the control connection and the planner's command
    // line take its address.
    naming_ = new morlet::control::NamingServer("127.0.0.1", morlet::control::freePort(), *dir_ + "/naming");
    control_ = new morlet::control::Control(naming_->address());
    const auto [send_port, receive_port] = freeUdpPorts();
    send_port_ = new std::string(std::to_string(send_port));
    receive_port_ = new std::string(std::to_string(receive_port));

    morlet::control::SpawnOptions options;
    const std::string conf = "Dijkstra0.conf.default.";
    // The origin and size given here are those of the mesh in meshText and meshRecord, and the
    // tests' goals are chosen against them. Moving the region means working out the goals and the
    // expected corners again.
    options.argv = {std::string(TEST_BIN_DIR) + "/RoutePlannerComp",
                    "-o",
                    "manager.name=planner",
                    "-o",
                    "corba.naming_service=" + naming_->address(),
                    "-o",
                    "logger.level=DEBUG",
                    "-o",
                    "exec_cxt.periodic.rate=200",
                    "-o",
                    conf + "01_location=park",
                    "-o",
                    conf + "02_mapset=set",
                    "-o",
                    conf + "04_originx=1000",
                    "-o",
                    conf + "05_originy=-2000",
                    "-o",
                    conf + "06_sizex=5000",
                    "-o",
                    conf + "07_sizey=3000",
                    "-o",
                    conf + "10_gui=off",
                    "-o",
                    conf + "11_guiaddress=" + MAP_VIEWER,
                    "-o",
                    conf + "13_sendport=" + *send_port_,
                    "-o",
                    conf + "14_receiveport=" + *receive_port_};
    // The viewer test looks in this directory for the viewer's log and picture, under names that
    // contain the send port.
    options.workdir = *dir_;
    options.log_file = *dir_ + "/planner.log";
    planner_ = new morlet::control::Process(options);
    // The tests address the component by name, so it must be registered before the first of them
    // runs.
    if (!control_->waitFor({"Dijkstra0"}, 30.0)) {
      ADD_FAILURE() << "Dijkstra0 did not register; log:\n" << readFile(options.log_file);
    }
  }
  static void TearDownTestSuite() {
    // The program ends cleanly when its manager is asked to shut down.
    control_->shutdown("planner");
    // The wait has a limit, and an empty status means the process is still running; only a status
    // that came is read below.
    const auto status = planner_->wait(15.0);
    EXPECT_TRUE(status.has_value()) << "RoutePlannerComp did not end";
    if (status) {
      EXPECT_EQ(morlet::control::describeStatus(*status), "exited 0") << log();
    }
    // The directory goes after the processes and after the checks above, which may still print the
    // log from it.
    delete planner_;
    delete control_;
    delete naming_;
    const std::string rm = "rm -rf '" + *dir_ + "'";
    // A failed removal leaves the directory behind but does not fail the suite.
    if (std::system(rm.c_str()) != 0) {
    }
    delete dir_;
    delete send_port_;
    delete receive_port_;
  }
  void SetUp() override {
    auto& c = control();
    // A test that stopped at an assertion can leave the planner in ERROR or ACTIVE. The state is
    // asked for again after the reset, and the viewer is switched off last, since one test
    // switches it on.
    if (c.state("Dijkstra0") == "ERROR") c.reset("Dijkstra0");
    if (c.state("Dijkstra0") == "ACTIVE") c.deactivate("Dijkstra0");
    c.configure("Dijkstra0", "10_gui", "off");
  }

  static morlet::control::Control& control() { return *control_; }
  // The log runs on through the whole suite. A message searched for in it should be one that only
  // the searching test provokes, or an earlier test's line will match.
  static std::string log() { return readFile(*dir_ + "/planner.log"); }
  std::string naming() const { return naming_->address(); }

  // The port tool writes one record into an in-port of Dijkstra0.
  void portWrite(const std::string& port, const std::string& record) {
    const auto result = test_support::runProgram(
        {std::string(TEST_BIN_DIR) + "/morletport", "-n", naming(), "write", "Dijkstra0." + port, record}, 30.0, true);
    // A failure here leaves only this helper; the calling test carries on with its next statement.
    ASSERT_EQ(result.exit_code, 0) << result.out;
  }
  ::testing::AssertionResult stateIs(const std::string& state) {
    // The planner changes state in its own process some time after a write returns, so the state
    // is polled and not read once.
    return eventually(
        "Dijkstra0 in the state " + state, [&] { return control().state("Dijkstra0") == state; }, 15.0);
  }

  static std::string* dir_;
  static std::string* send_port_;
  static std::string* receive_port_;
  static morlet::control::NamingServer* naming_;
  static morlet::control::Control* control_;
  static morlet::control::Process* planner_;
};

// Null until SetUpTestSuite fills them, which also fixes the order in which the objects are made.
std::string* RoutePlannerProcess::dir_ = nullptr;
std::string* RoutePlannerProcess::send_port_ = nullptr;
std::string* RoutePlannerProcess::receive_port_ = nullptr;
morlet::control::NamingServer* RoutePlannerProcess::naming_ = nullptr;
morlet::control::Control* RoutePlannerProcess::control_ = nullptr;
morlet::control::Process* RoutePlannerProcess::planner_ = nullptr;

}  // namespace

TEST_F(RoutePlannerProcess, registers_the_component_with_its_ports_and_profile_defaults) {
  const Morlet::PortInfo goal = control().port({"Dijkstra0", "GoalPosition"});
  EXPECT_EQ(goal.kind, Morlet::IN_PORT);
  EXPECT_STREQ(goal.type_name.in(), "TimedPosition");
  // The port description is a temporary, and in() only lends its string; the pointer lasts to the
  // end of this statement, long enough for the comparison.
  EXPECT_STREQ(control().port({"Dijkstra0", "MeshData"}).type_name.in(), "TimedMapData");
  EXPECT_STREQ(control().port({"Dijkstra0", "Path"}).type_name.in(), "PathSeq");
  EXPECT_STREQ(control().port({"Dijkstra0", "MeshOrder"}).type_name.in(), "TimedMeshOrder");
  bool saw_ip = false;
  for (const auto& [key, value] : control().configuration("Dijkstra0")) {
    // No option in SetUpTestSuite sets this key, so the value must come from the component. A
    // missing key leaves saw_ip false and fails as well.
    if (key == "12_ip") saw_ip = value == "127.0.0.1";
  }
  EXPECT_TRUE(saw_ip) << "the profile's default";
  EXPECT_EQ(control().managerNames(), (std::vector<std::string>{"planner"}));
}

TEST_F(RoutePlannerProcess, a_goal_from_the_port_tool_orders_the_mesh_and_the_mesh_comes_back_as_a_path) {
  // The collectors are declared before the readers, so they are destroyed after them and a
  // reader's handler never outlives its collector. The readers are in place before the activation
  // so that no record is missed.
  Collector<RTC::TimedMeshOrder> orders;
  Collector<RTC::PathSeq> paths;
  PortReader order_reader(control(), "Dijkstra0.MeshOrder", orders.handler());
  PortReader path_reader(control(), "Dijkstra0.Path", paths.handler());
  ASSERT_EQ(control().activate("Dijkstra0"), "ACTIVE");

  portWrite("RobotPosition", "{tm: {sec: 10, nsec: 0}, x: 1.5, y: 0.5, theta: 0}");
  // Just inside the region, which ends at x = 6.0 and y = -2.0: the last cell of the southern row.
  // The digits past the millimetre show up in expectTheRoute.
  portWrite("GoalPosition", "{tm: {sec: 1700000000, nsec: 250}, x: 5.9999, y: -1.9991, theta: 0.5}");
  ASSERT_TRUE(eventually(
      "the two mesh orders", [&] { return orders.size() == 2; }, 15.0))
      << log();
  const auto written = orders.records();
  for (std::size_t i = 0; i < 2; ++i) {
    // The two orders differ in the trigger, 0 and then 1; both carry the goal's stamp.
    EXPECT_EQ(written[i].trigger, i);
    EXPECT_EQ(written[i].tm.sec, 1700000000u);
    EXPECT_EQ(written[i].tm.nsec, 250u);
    EXPECT_EQ(textOf(written[i].location), "park");
    EXPECT_EQ(written[i].location.length(), 512u);
    EXPECT_EQ(written[i].size_x, 5000u);
    EXPECT_EQ(written[i].pixel_size_y, 1000u);
  }

  portWrite("MeshData", meshText(1700000000, 250));
  ASSERT_TRUE(eventually(
      "the path", [&] { return paths.size() == 1; }, 15.0))
      << log();
  expectTheRoute(paths.records()[0], 1700000000, 250);
  EXPECT_EQ(control().state("Dijkstra0"), "ACTIVE");

  // The same mesh again from a writer of the test's own, with another stamp.
  PortWriter mesh_writer(control(), "Dijkstra0.MeshData");
  // No new goal or robot position is sent: the planner uses the ones it has. The new stamp must
  // come out on the path, which shows that the path takes its stamp from the mesh and not from the
  // goal. The flag tells the byte order encode used.
  mesh_writer.write(encode(meshRecord(1700000001, 0)), omni::myByteOrder != 0);
  ASSERT_TRUE(eventually(
      "the second path", [&] { return paths.size() == 2; }, 15.0))
      << log();
  expectTheRoute(paths.records()[1], 1700000001, 0);
  EXPECT_EQ(control().deactivate("Dijkstra0"), "INACTIVE");
}

TEST_F(RoutePlannerProcess, a_goal_outside_the_region_puts_the_planner_in_the_error_state_without_orders) {
  Collector<RTC::TimedMeshOrder> orders;
  PortReader order_reader(control(), "Dijkstra0.MeshOrder", orders.handler());
  ASSERT_EQ(control().activate("Dijkstra0"), "ACTIVE");
  // The region ends at x = 1 + 5 = 6.0 m. At 6.0019 the goal is still outside when cut to whole
  // millimetres, 6001 against 6000.
  portWrite("GoalPosition", "{tm: {sec: 5, nsec: 0}, x: 6.0019, y: 0, theta: 0}");
  ASSERT_TRUE(stateIs("ERROR")) << log();
  EXPECT_NE(log().find("error [goal_x:outside range]"), std::string::npos);
  EXPECT_EQ(orders.size(), 0u);
  EXPECT_EQ(control().reset("Dijkstra0"), "INACTIVE");
}

TEST_F(RoutePlannerProcess, an_unreachable_goal_is_refused_with_a_message_and_no_path) {
  Collector<RTC::PathSeq> paths;
  PortReader path_reader(control(), "Dijkstra0.Path", paths.handler());
  ASSERT_EQ(control().activate("Dijkstra0"), "ACTIVE");
  portWrite("RobotPosition", "{x: 1.5, y: 0.5}");
  portWrite("GoalPosition", "{x: 3.5, y: 0.5}");  // the open cell between the two walls, closed off below
  std::string mesh = meshText(1, 0);
  // The cells are found by their exact text, so meshText must contain kMeshCells unchanged;
  // otherwise replace would throw. The goal's x of 3.5 is column 2, whose two open cells now have
  // hazards on both sides and below.
  mesh.replace(mesh.find(kMeshCells), std::string(kMeshCells).size(),
               "[1, 2, 1, 2, 1,  1, 2, 1, 2, 1,  1, 2, 2, 2, 1,  0]");
  portWrite("MeshData", mesh);
  ASSERT_TRUE(stateIs("ERROR")) << log();
  EXPECT_NE(log().find("goal position error!! [unreachable]"), std::string::npos) << log();
  EXPECT_EQ(paths.size(), 0u);
  EXPECT_EQ(control().reset("Dijkstra0"), "INACTIVE");
}

TEST_F(RoutePlannerProcess, the_viewer_program_shows_the_route) {
  // Set while the component is inactive, before the activation that brings up the viewer.
  control().configure("Dijkstra0", "10_gui", "on");
  Collector<RTC::PathSeq> paths;
  PortReader path_reader(control(), "Dijkstra0.Path", paths.handler());
  ASSERT_EQ(control().activate("Dijkstra0"), "ACTIVE") << log();
  const std::string viewer_log = *dir_ + "/map_viewer-" + *send_port_ + ".log";
  // The viewer is fed by UDP, where a datagram sent before it listens would simply be lost.
  ASSERT_TRUE(eventually(
      "the viewer to listen", [&] { return readFile(viewer_log).find("listening on") != std::string::npos; }, 15.0))
      << readFile(viewer_log) << log();

  portWrite("RobotPosition", "{x: 1.5, y: 0.5}");
  portWrite("GoalPosition", "{tm: {sec: 42, nsec: 7}, x: 5.9999, y: -1.9991, theta: 0.5}");
  PortWriter mesh_writer(control(), "Dijkstra0.MeshData");
  mesh_writer.write(encode(meshRecord(42, 7)), omni::myByteOrder != 0);
  ASSERT_TRUE(eventually(
      "the path", [&] { return paths.size() == 1; }, 15.0))
      << log();
  expectTheRoute(paths.records()[0], 42, 7);

  // The viewer is a process of its own and may draw after the path has already come. The stamp
  // reads as sec.nsec, 42 and 7.
  ASSERT_TRUE(eventually(
      "the viewer to show the mesh",
      [&] { return readFile(viewer_log).find("shown mesh 5 x 3 stamped 42.7") != std::string::npos; }, 15.0))
      << readFile(viewer_log);
  const std::string shown = readFile(viewer_log);
  // Start and goal "3", the route "4".
  const std::size_t row0 = shown.find("5 bytes: 32141");
  // The route runs (0,0), (1,0), (2,1), (1,2), (0,3), (1,4), (2,4). It turns mesh row 1, 2, 1, 2,
  // 1 into 42424, and the southern row 1, 1, 1, 2, 1 into 14123, with the goal as the last 3.
  const std::size_t row1 = shown.find("5 bytes: 42424");
  const std::size_t row2 = shown.find("5 bytes: 14123");
  EXPECT_TRUE(row0 != std::string::npos && row0 < row1 && row1 < row2) << shown;
  EXPECT_TRUE(std::ifstream(*dir_ + "/map_viewer-" + *send_port_ + ".png").good());

  // The viewer's answer is taken without a receive error.
  EXPECT_EQ(control().state("Dijkstra0"), "ACTIVE");
  EXPECT_EQ(control().deactivate("Dijkstra0"), "INACTIVE");
  // Deactivating the planner must also end the viewer, which logs the quit datagram it receives.
  EXPECT_TRUE(eventually(
      "the viewer's quit", [&] { return readFile(viewer_log).find("datagram 4 bytes: quit") != std::string::npos; },
      15.0));
}
