// Dijkstra through the stepping harness: profile and ports, the range checks,
// the two mesh orders per goal, the planned path, every refusal, and the
// viewer link with the viewer program.
#include "Dijkstra.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "MeshPicture.h"
#include "map_viewer_suite.h"
#include "morlet/testing/ComponentHarness.h"
#include "morlet/testing/ProfileCheck.h"

using Harness = morlet::testing::ComponentHarness<Dijkstra>;

namespace {

// Reads up to the first NUL or the sequence's end, whichever comes first, so a text that fills the
// sequence without a NUL is still read within its length.
std::string textOf(const _CORBA_Unbounded_Sequence_Char& seq) {
  std::string s;
  for (CORBA::ULong i = 0; i < seq.length() && seq[i] != '\0'; ++i) s.push_back(seq[i]);
  return s;
}

// Makes the sequence one longer than the text and writes the NUL itself, so "park" takes five
// characters. The length is set anew each time, so a text can replace a longer or shorter one.
void setText(_CORBA_Unbounded_Sequence_Char& seq, const std::string& text) {
  seq.length(static_cast<CORBA::ULong>(text.size() + 1));
  for (CORBA::ULong i = 0; i < seq.length(); ++i) seq[i] = i < text.size() ? text[i] : '\0';
}

Ulx::TimedPosition position(double x, double y, double theta = 0.0, CORBA::ULong sec = 0, CORBA::ULong nsec = 0) {
  Ulx::TimedPosition p;
  p.tm.sec = sec;
  p.tm.nsec = nsec;
  p.x = x;
  p.y = y;
  p.theta = theta;
  return p;
}

// The test region: origin (1000, -2000) mm, 5000 by 3000 mm, cells of
// 1000 mm: 5 columns, 3 rows. x from 1000 to 6000, y from -2000 to 1000 mm.
constexpr std::int32_t kOriginX = 1000;
// A negative edge tells truncation toward zero from rounding down: -2.0009 m is -2000 mm one way
// and -2001 mm the other.
constexpr std::int32_t kOriginY = -2000;

// The mesh of a picture over the test region, as the risk grid writes it
// (its category text, one closing value).
RTC::TimedMapData meshRecord(const meshtest::Picture& p, CORBA::ULong sec = 77, CORBA::ULong nsec = 5) {
  RTC::TimedMapData m;
  m.tm.sec = sec;
  m.tm.nsec = nsec;
  m.mode = 0;
  setText(m.location, "park");
  setText(m.mapset, "set");
  setText(m.type, "hazard");
  m.origin_x = kOriginX;
  m.origin_y = kOriginY;
  // The extent follows the picture, so a picture other than 5 by 3 cells would describe another
  // region than the one makePlanner() configures.
  m.size_x = p.columns * 1000;
  m.size_y = p.rows * 1000;
  setText(m.explanation, "test mesh");
  m.map_origin_x = kOriginX;
  m.map_origin_y = kOriginY;
  m.map_size_x = 50;
  m.map_size_y = 30;
  m.pixel_size_x = 1000;
  m.pixel_size_y = 1000;
  setText(m.category, meshtest::kCategory);
  // Fifteen cells give sixteen values: the cells in picture order, then the closing 0. A cell's
  // index in the picture is thus its index in mapdata, which lets the fault cases change the start
  // as mapdata[0] and the goal as mapdata[14].
  m.mapdata.length(static_cast<CORBA::ULong>(p.cells.size() + 1));
  for (CORBA::ULong i = 0; i < p.cells.size(); ++i) m.mapdata[i] = p.cells[i];
  m.mapdata[static_cast<CORBA::ULong>(p.cells.size())] = 0;
  return m;
}

// Cells are numbered row by row from the north-west, so S is 0 and G is 14. The cheapest route is
// 0, 5, 11, 7, 3, 9, 14: two straight steps and four diagonal ones, 2 + 4 × 1.414 = 7.656. The
// diagonal steps pass close by hazards, as from 5 to 11 beside the one at 6.
const std::vector<std::string> kAroundWalls = {
    "S#...",
    ".#.#.",
    "...#G",
};

// A cell's centre in metres.
double centreXm(std::size_t cell, const meshtest::Picture& p) {
  return meshtest::centreX(cell, p, 1000, kOriginX) / 1000.0;
}
// Cell 14 lies in the southern row, at -2000 + 500 = -1500 mm, so -1.5; cell 0 is two rows further
// north, at 0.5.
double centreYm(std::size_t cell, const meshtest::Picture& p) {
  return meshtest::centreY(cell, p, 1000, kOriginY) / 1000.0;
}

// Initialised, over the test region, the viewer off; not yet active.
std::unique_ptr<Harness> makePlanner() {
  auto h = std::make_unique<Harness>(Dijkstra::profile());
  // Throws because a fatal GoogleTest assertion needs a function that returns void; the exception
  // makes the calling test fail.
  if (!h->initialize()) throw std::runtime_error("initialise failed");
  h->setConfig("01_location", "park");
  h->setConfig("02_mapset", "set");
  h->setConfig("04_originx", std::to_string(kOriginX));
  h->setConfig("05_originy", std::to_string(kOriginY));
  h->setConfig("06_sizex", "5000");
  h->setConfig("07_sizey", "3000");
  h->setConfig("10_gui", "off");
  h->step();  // applies the configuration
  h->component().setViewerStartWait(0);
  return h;
}

// The route planner in the viewer link cases that every map component
// passes.
struct DijkstraViewer {
  using Harness = ::Harness;
  static constexpr test_support::ViewerKeys kKeys = {"10_gui", "11_guiaddress", "12_ip", "13_sendport",
                                                     "14_receiveport"};
  static constexpr const char* kInstance = "Dijkstra0";
  static constexpr const char* kViewer = MAP_VIEWER;

  // Must run before fail() and show(), which write through the pointers set here. They refer to
  // objects obtained from this harness, so a new harness needs a new call.
  std::unique_ptr<Harness> make() {
    auto h = makePlanner();
    robot = &h->feed<Ulx::TimedPosition>("RobotPosition");
    goal = &h->feed<Ulx::TimedPosition>("GoalPosition");
    mesh = &h->feed<RTC::TimedMapData>("MeshData");
    path = &h->tap<RTC::PathSeq>("Path");
    return h;
  }
  // A robot position outside the region.
  void fail(Harness& h) {
    robot->write(position(99.0, 0.0));
    h.step();
  }
  // Feeds one input per cycle in the order robot, goal, mesh. A mesh waits while a goal is being
  // taken, so the goal gets a cycle of its own first. The returned line is what the viewer should
  // log: columns by rows, then the stamp as sec.nsec, here 77 and 5.
  std::string show(Harness& h) {
    robot->write(position(1.5, 0.5));
    h.step();
    goal->write(position(5.5, -1.5));
    h.step();
    mesh->write(meshRecord(meshtest::parse(kAroundWalls), 77, 5));
    h.step();
    EXPECT_EQ(path->take().size(), 1u) << "the path is written after the mesh was shown";
    return "shown mesh 5 x 3 stamped 77.5";
  }

  morlet::testing::Feeder<Ulx::TimedPosition>* robot = nullptr;
  morlet::testing::Feeder<Ulx::TimedPosition>* goal = nullptr;
  morlet::testing::Feeder<RTC::TimedMapData>* mesh = nullptr;
  morlet::testing::Tap<RTC::PathSeq>* path = nullptr;
};

class DijkstraTest : public ::testing::Test {
 protected:
  // The log settings are reached through static calls, so they hold beyond this fixture. The debug
  // level is needed because the configuration dump that the tests read is logged at DEBUG.
  void SetUp() override {
    morlet::LogSettings::setSink(&log);
    morlet::LogSettings::setLevel(RTC::Logger::RTL_DEBUG);
    morlet::LogSettings::setRepeatWindow(0);
  }
  // The sink points at a member of this fixture, so it has to be taken away before the fixture is
  // destroyed; later log lines would otherwise go to a dead stream. Level and repeat window are
  // set back too, so that they do not leak into other tests.
  void TearDown() override {
    morlet::LogSettings::setSink(nullptr);
    morlet::LogSettings::setLevel(RTC::Logger::RTL_WARN);
    morlet::LogSettings::setRepeatWindow(1.0);
  }

  std::unique_ptr<Harness> make() { return makePlanner(); }
  // Matches a fragment anywhere in what was logged since SetUp(), so a hit may stem from an
  // earlier cycle.
  bool logged(const std::string& line) const { return log.str().find(line) != std::string::npos; }

  std::stringstream log;
};

}  // namespace

TEST_F(DijkstraTest, registers_its_ports_in_order_and_its_profile) {
  Harness h(Dijkstra::profile());
  ASSERT_TRUE(h.initialize());
  const auto in = h.component().inPorts();
  ASSERT_EQ(in.size(), 3u);
  EXPECT_EQ(in[0]->name(), "RobotPosition");
  EXPECT_EQ(in[1]->name(), "GoalPosition");
  EXPECT_EQ(in[2]->name(), "MeshData");
  const auto out = h.component().outPorts();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0]->name(), "Path");
  EXPECT_EQ(out[1]->name(), "MeshOrder");
  const quarn::Properties& profile = h.component().getProperties();
  EXPECT_EQ(h.component().getTypeName(), "Dijkstra");
  EXPECT_EQ(profile.getProperty("description"), "Path Planning");
  EXPECT_EQ(profile.getProperty("activity_type"), "DataFlowComponent");
  EXPECT_FALSE(profile.hasKey("kind"));
  EXPECT_FALSE(profile.hasKey("exec_cxt.periodic.rate"));
  // The configuration set's values are the profile's defaults.
  auto& config = h.component().config();
  EXPECT_EQ(config.value("01_location"), "sarnby_green_space_park");
  EXPECT_EQ(config.value("05_originy"), "-100000");
  EXPECT_EQ(config.value("10_gui"), "on");
  EXPECT_EQ(config.value("11_guiaddress"), "../gui/dijkstra");
  EXPECT_EQ(config.value("14_receiveport"), "10007");
}

// The profile that the program registers: the keys of the profile in their
// order, the configuration's defaults last, each with its value.
TEST(DijkstraProfile, holds_every_key_in_order_with_the_configuration_defaults) {
  // The list is ordered, so a new or renamed configuration key has to be put in its place here as
  // well as in the activation dump below.
  const morlet::testing::ProfileEntries expected = {
      {"implementation_id", "Dijkstra"},
      {"type_name", "Dijkstra"},
      {"description", "Path Planning"},
      {"version", "1.0.0"},
      {"vendor", "Varnok"},
      {"category", "Map"},
      {"activity_type", "DataFlowComponent"},
      {"max_instance", "1"},
      {"language", "C++"},
      {"lang_type", "compile"},
      {"conf.default.01_location", "sarnby_green_space_park"},
      {"conf.default.02_mapset", "varnok"},
      {"conf.default.03_type", "hazard"},
      {"conf.default.04_originx", "100000"},
      {"conf.default.05_originy", "-100000"},
      {"conf.default.06_sizex", "170000"},
      {"conf.default.07_sizey", "80000"},
      {"conf.default.08_pixelsizex", "1000"},
      {"conf.default.09_pixelsizey", "1000"},
      {"conf.default.10_gui", "on"},
      {"conf.default.11_guiaddress", "../gui/dijkstra"},
      {"conf.default.12_ip", "127.0.0.1"},
      {"conf.default.13_sendport", "10008"},
      {"conf.default.14_receiveport", "10007"},
  };
  EXPECT_TRUE(morlet::testing::holdsProfile(Dijkstra::profile(), expected));
}

TEST_F(DijkstraTest, activation_dumps_the_configuration_in_force_line_by_line) {
  auto h = make();
  h->activate();
  ASSERT_EQ(h->state(), RTC::LifeCycleState::Active) << log.str();
  // Each expected line starts with this prefix, the blank closing line too. The lines are joined
  // and searched for as one block, so a missing, extra or reordered line inside it fails the test.
  const std::string d = "DEBUG Dijkstra0: ";
  EXPECT_NE(
      test_support::withoutTimes(log.str()).find(
          d + "[configuration]\n" + d + "01_location    = park\n" + d + "02_mapset      = set\n" + d +
          "03_type        = hazard\n" + d + "04_originx     = " + std::to_string(kOriginX) + "\n" + d +
          "05_originy     = " + std::to_string(kOriginY) + "\n" + d + "06_sizex       = 5000\n" + d +
          "07_sizey       = 3000\n" + d + "08_pixelsizex  = 1000\n" + d + "09_pixelsizey  = 1000\n" + d +
          "10_gui         = off\n" + d + "11_guiaddress  = ../gui/dijkstra\n" + d + "12_ip          = 127.0.0.1\n" + d +
          "13_sendport    = 10008\n" + d + "14_receiveport = 10007\n" + d + "\n"),
      std::string::npos)
      << log.str();
}

TEST_F(DijkstraTest, validate_words_each_refusal_as_key_value_reason) {
  auto h = make();
  EXPECT_TRUE(h->component().validate().ok()) << h->component().validate().text();
  // One character over the limit: 511 characters and a NUL fill the 512 that a text takes in a
  // mesh order.
  h->setConfig("03_type", std::string(512, 't'));
  h->setConfig("13_sendport", "abc");
  h->step();
  EXPECT_EQ(h->component().validate().refusals(),
            (std::vector<std::string>{"03_type = " + std::string(512, 't') + ": must be at most 511 characters"}))
      << "the viewer off: its port is not looked at";
  h->setConfig("10_gui", "on");
  h->step();
  // Turning the viewer on brings the port into the check, and its refusal comes ahead of the
  // text's. Comparing whole vectors fixes the order as well as the wording.
  EXPECT_EQ(h->component().validate().refusals(),
            (std::vector<std::string>{"13_sendport = abc: must be a port number from 1 to 65535",
                                      "03_type = " + std::string(512, 't') + ": must be at most 511 characters"}));
  // A trailing blank makes the value neither on nor off. The send port still holds "abc", yet the
  // expected list below has the switch alone: a port is not reported while the switch itself is
  // refused.
  h->setConfig("10_gui", "off ");
  h->setConfig("03_type", "hazard");
  h->step();
  EXPECT_EQ(h->component().validate().refusals(),
            (std::vector<std::string>{"10_gui = off : must be \"on\" or \"off\""}));
}

// --- range checks -----------------------------------------------------------

namespace {

struct RangeCase {
  const char* name;
  const char* port;  // "RobotPosition" or "GoalPosition"
  double x;
  double y;
  const char* error;  // nullptr: accepted
};

class RangeCheck : public DijkstraTest, public ::testing::WithParamInterface<RangeCase> {};

// Ordered comparisons with NaN are false, so a check of the form x < low || x > high would let it
// pass; the NaN rows pin that it is refused.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace

TEST_P(RangeCheck, accepts_the_region_with_its_edges_and_refuses_a_millimetre_beyond) {
  auto h = make();
  auto& feed = h->feed<Ulx::TimedPosition>(GetParam().port);
  auto& orders = h->tap<RTC::TimedMeshOrder>("MeshOrder");
  h->activate();
  feed.write(position(GetParam().x, GetParam().y));
  h->step();
  if (GetParam().error == nullptr) {
    EXPECT_EQ(h->state(), RTC::LifeCycleState::Active) << log.str();
    // An accepted goal sends two mesh orders in the same cycle, even before a robot position has
    // come; a robot position sends none.
    EXPECT_EQ(orders.take().size(), std::string(GetParam().port) == "GoalPosition" ? 2u : 0u);
  } else {
    EXPECT_EQ(h->state(), RTC::LifeCycleState::Error);
    EXPECT_TRUE(logged(GetParam().error)) << log.str();
    EXPECT_TRUE(orders.take().empty()) << "no mesh order for a refused goal";
  }
}

// Both edges belong to the region: 6.0 m is 6000 mm, the origin 1000 plus the size 5000. On the
// north edge 1.0019 m becomes 1001 mm, one past 1000, and is refused. 5e6 m is 5e9 mm, more than a
// 32-bit integer holds, so the range has to be checked before the value is narrowed.
INSTANTIATE_TEST_SUITE_P(
    Table, RangeCheck,
    ::testing::Values(
        RangeCase{"robot_at_the_origin", "RobotPosition", 1.0, -2.0, nullptr},
        RangeCase{"robot_at_the_far_corner", "RobotPosition", 6.0, 1.0, nullptr},
        RangeCase{"robot_a_millimetre_west", "RobotPosition", 0.999, 0.0, "error [robot_x:outside range]"},
        RangeCase{"robot_a_millimetre_east", "RobotPosition", 6.001, 0.0, "error [robot_x:outside range]"},
        RangeCase{"robot_a_millimetre_south", "RobotPosition", 2.0, -2.001, "error [robot_y:outside range]"},
        RangeCase{"robot_a_millimetre_north", "RobotPosition", 2.0, 1.0019, "error [robot_y:outside range]"},
        // 1.001 m times 1000 is 1000.9999999999999 in double arithmetic, so
        // 1000 mm: on the edge.
        RangeCase{"robot_1_001_m_north_truncates_onto_the_edge", "RobotPosition", 2.0, 1.001, nullptr},
        // Truncated toward zero: 6.0009 m is 6000 mm, inside; 0.9999 m is
        // 999 mm, outside; -2.0009 m is -2000 mm, inside.
        RangeCase{"robot_truncated_inside", "RobotPosition", 6.0009, -2.0009, nullptr},
        RangeCase{"robot_truncated_outside", "RobotPosition", 0.9999, 0.0, "error [robot_x:outside range]"},
        RangeCase{"robot_x_not_a_number", "RobotPosition", kNaN, 0.0, "error [robot_x:outside range]"},
        RangeCase{"robot_y_infinite", "RobotPosition", 2.0, -kInf, "error [robot_y:outside range]"},
        RangeCase{"robot_beyond_32_bits", "RobotPosition", 5e6, 0.0, "error [robot_x:outside range]"},
        RangeCase{"goal_at_the_origin", "GoalPosition", 1.0, -2.0, nullptr},
        RangeCase{"goal_at_the_far_corner", "GoalPosition", 6.0, 1.0, nullptr},
        RangeCase{"goal_a_millimetre_west", "GoalPosition", 0.999, 0.0, "error [goal_x:outside range]"},
        RangeCase{"goal_a_millimetre_north", "GoalPosition", 2.0, 1.0019, "error [goal_y:outside range]"},
        RangeCase{"goal_a_millimetre_south", "GoalPosition", 2.0, -2.001, "error [goal_y:outside range]"},
        RangeCase{"goal_x_infinite", "GoalPosition", kInf, 0.0, "error [goal_x:outside range]"},
        RangeCase{"goal_y_not_a_number", "GoalPosition", 2.0, kNaN, "error [goal_y:outside range]"}),
    [](const ::testing::TestParamInfo<RangeCase>& c) { return std::string(c.param.name); });

TEST_F(DijkstraTest, a_goal_heading_that_is_not_a_number_is_refused) {
  auto h = make();
  auto& goal = h->feed<Ulx::TimedPosition>("GoalPosition");
  auto& orders = h->tap<RTC::TimedMeshOrder>("MeshOrder");
  h->activate();
  // x and y lie inside the region, so the heading alone can cause the refusal.
  goal.write(position(2.0, 0.0, kNaN));
  h->step();
  EXPECT_EQ(h->state(), RTC::LifeCycleState::Error);
  EXPECT_TRUE(logged("error [goal_theta:outside range]")) << log.str();
  EXPECT_TRUE(orders.take().empty());
}

TEST_F(DijkstraTest, keeps_positions_in_whole_millimetres_truncated_toward_zero) {
  auto h = make();
  // With the width set below, x now runs from -5000 to 5000 mm, so positions on both sides of zero
  // are accepted.
  h->setConfig("04_originx", "-5000");
  h->setConfig("06_sizex", "10000");
  h->step();
  auto& robot = h->feed<Ulx::TimedPosition>("RobotPosition");
  h->activate();
  // 1.9 mm becomes 1 mm and -1.9 mm becomes -1 mm, where rounding down would give -2. The log
  // prints them back in metres with six decimals.
  robot.write(position(0.0019, -0.0019, 0.0, 3, 4));
  h->step();
  EXPECT_TRUE(logged("[inport - robot]"));
  // 3.4 is sec, a dot and nsec, so it means 3 s and 4 ns, not 3.4 s.
  EXPECT_TRUE(logged("timestamp = 3.4"));
  EXPECT_TRUE(logged("robot_x   = 0.001000")) << log.str();
  EXPECT_TRUE(logged("robot_y   = -0.001000"));
}

TEST_F(DijkstraTest, a_robot_outside_the_region_ends_the_cycle_before_a_goal_is_read) {
  auto h = make();
  // The default region, 170 by 80 m from (100, -100) m.
  h->setConfig("04_originx", "100000");
  h->setConfig("05_originy", "-100000");
  h->setConfig("06_sizex", "170000");
  h->setConfig("07_sizey", "80000");
  h->step();
  auto& robot = h->feed<Ulx::TimedPosition>("RobotPosition");
  auto& goal = h->feed<Ulx::TimedPosition>("GoalPosition");
  auto& orders = h->tap<RTC::TimedMeshOrder>("MeshOrder");
  h->activate();
  robot.write(position(1.5, 2.0));  // the pose seeder's default start pose
  // This goal is valid: 150000 mm lies between 100000 and 270000, and -50000 mm between -100000
  // and -20000. The missing orders therefore come from the robot's refusal and not from the goal.
  goal.write(position(150.0, -50.0));
  h->step();
  EXPECT_EQ(h->state(), RTC::LifeCycleState::Error);
  EXPECT_TRUE(logged("error [robot_x:outside range]"));
  // The whole log must be free of the word, so a new log line that mentions a goal earlier on
  // would fail here.
  EXPECT_FALSE(logged("goal"));
  EXPECT_TRUE(orders.take().empty());
}

// --- mesh orders --------------------------------------------------------------

TEST_F(DijkstraTest, each_goal_writes_two_mesh_orders_with_its_stamp_trigger_0_then_1) {
  auto h = make();
  h->setConfig("08_pixelsizex", "250");
  h->setConfig("09_pixelsizey", "500");
  h->step();
  auto& goal = h->feed<Ulx::TimedPosition>("GoalPosition");
  auto& orders = h->tap<RTC::TimedMeshOrder>("MeshOrder");
  h->activate();
  goal.write(position(2.0, 0.0, 0.5, 1234, 5678));
  h->step();
  const auto written = orders.take();
  ASSERT_EQ(written.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const RTC::TimedMeshOrder& o = written[i];
    EXPECT_EQ(o.trigger, i) << "first 0, then 1";
    EXPECT_EQ(o.tm.sec, 1234u);
    EXPECT_EQ(o.tm.nsec, 5678u);
    EXPECT_EQ(o.mode, 0);
    // The texts go out as 512 characters whatever their length: "park" fills indices 0 to 3 and a
    // NUL follows at 4. The length is asserted because a check below indexes into the text.
    ASSERT_EQ(o.location.length(), 512u);
    EXPECT_EQ(textOf(o.location), "park");
    EXPECT_EQ(o.location[4], '\0');
    EXPECT_EQ(o.mapset.length(), 512u);
    EXPECT_EQ(textOf(o.mapset), "set");
    EXPECT_EQ(o.type.length(), 512u);
    EXPECT_EQ(textOf(o.type), "hazard");
    EXPECT_EQ(o.origin_x, kOriginX);
    EXPECT_EQ(o.origin_y, kOriginY);
    EXPECT_EQ(o.size_x, 5000u);
    EXPECT_EQ(o.size_y, 3000u);
    EXPECT_EQ(o.pixel_size_x, 250u);
    EXPECT_EQ(o.pixel_size_y, 500u);
  }
  EXPECT_TRUE(logged("timestamp    = 1234,5678"));
  EXPECT_TRUE(logged("trigger      = 0"));
  EXPECT_TRUE(logged("trigger      = 1"));
  EXPECT_TRUE(logged("pixel_size_x = 250"));
}

TEST_F(DijkstraTest, queued_goals_are_taken_one_per_cycle_each_with_its_two_orders) {
  auto h = make();
  auto& goal = h->feed<Ulx::TimedPosition>("GoalPosition");
  auto& orders = h->tap<RTC::TimedMeshOrder>("MeshOrder");
  h->activate();
  // All three are queued before the first cycle; the stamps 1, 2 and 3 tell later which goal an
  // order belongs to.
  goal.write(position(2.0, 0.0, 0.0, 1));
  goal.write(position(3.0, 0.0, 0.0, 2));
  goal.write(position(4.0, 0.0, 0.0, 3));
  for (CORBA::ULong sec = 1; sec <= 3; ++sec) {
    h->step();
    const auto written = orders.take();
    ASSERT_EQ(written.size(), 2u) << "cycle " << sec;
    EXPECT_EQ(written[0].tm.sec, sec);
    EXPECT_EQ(written[1].tm.sec, sec);
  }
  // A fourth cycle finds no goal left, so an order here would mean that a goal was taken twice.
  h->step();
  EXPECT_TRUE(orders.take().empty());
}

TEST_F(DijkstraTest, the_configuration_is_taken_at_activation) {
  auto h = make();
  auto& goal = h->feed<Ulx::TimedPosition>("GoalPosition");
  auto& orders = h->tap<RTC::TimedMeshOrder>("MeshOrder");
  h->activate();
  h->setConfig("01_location", "elsewhere");
  // This cycle applies the new value to the configuration, yet the orders keep the old one.
  // Without the step the test could pass merely because the change had not arrived.
  h->step();
  goal.write(position(2.0, 0.0));
  h->step();
  auto written = orders.take();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(textOf(written[0].location), "park");
  h->deactivate();
  h->activate();
  goal.write(position(2.0, 0.0));
  h->step();
  written = orders.take();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(textOf(written[0].location), "elsewhere");
}

// --- planning -----------------------------------------------------------------

TEST_F(DijkstraTest, a_mesh_gives_the_corner_centres_and_the_goal_pose_with_the_meshs_stamp) {
  auto h = make();
  auto& robot = h->feed<Ulx::TimedPosition>("RobotPosition");
  auto& goal = h->feed<Ulx::TimedPosition>("GoalPosition");
  auto& mesh = h->feed<RTC::TimedMapData>("MeshData");
  auto& orders = h->tap<RTC::TimedMeshOrder>("MeshOrder");
  auto& path = h->tap<RTC::PathSeq>("Path");
  h->activate();
  const meshtest::Picture p = meshtest::parse(kAroundWalls);
  robot.write(position(centreXm(p.start, p), centreYm(p.start, p)));
  h->step();
  // The goal in its cell, off the centre: (5999, -1999) mm.
  goal.write(position(5.9999, -1.9991, 0.25, 300, 400));
  // Goal and mesh arrive together. The next cycle takes the goal and sends its orders; the mesh
  // stays queued for the cycle after that.
  mesh.write(meshRecord(p, 300, 400));
  h->step();
  EXPECT_EQ(orders.take().size(), 2u);
  EXPECT_TRUE(path.empty()) << "the mesh waits for a cycle without a goal";
  h->step();
  const auto written = path.take();
  ASSERT_EQ(written.size(), 1u) << log.str();
  const RTC::PathSeq& route = written[0];
  EXPECT_EQ(route.tm.sec, 300u);
  EXPECT_EQ(route.tm.nsec, 400u);
  // East of the first wall through (1,0), (2,1); round the second at (0,3),
  // (1,4); then the goal.
  const std::size_t corners[] = {5, 11, 3, 9};
  // The list holds the four corners and the goal; the start is left out. Along the route 0, 5, 11,
  // 7, 3, 9, 14 the index changes by 5, 6, -4, -4, 6, 5. The change stays the same at cell 7,
  // which is therefore no corner, and differs at 5, 11, 3 and 9.
  ASSERT_EQ(route.path_list.length(), 5u);
  for (CORBA::ULong i = 0; i < 4; ++i) {
    EXPECT_EQ(route.path_list[i].x, centreXm(corners[i], p)) << i;
    EXPECT_EQ(route.path_list[i].y, centreYm(corners[i], p)) << i;
    EXPECT_EQ(route.path_list[i].theta, 0.0);
  }
  // The goal keeps its own place, truncated to whole millimetres, and is not moved to its cell's
  // centre at (5.5, -1.5).
  EXPECT_EQ(route.path_list[4].x, 5.999);
  EXPECT_EQ(route.path_list[4].y, -1.999);
  EXPECT_EQ(route.path_list[4].theta, 0.25);
  EXPECT_EQ(h->state(), RTC::LifeCycleState::Active);
}

TEST_F(DijkstraTest, a_goal_in_the_robots_cell_gives_the_goal_pose_alone) {
  auto h = make();
  auto& robot = h->feed<Ulx::TimedPosition>("RobotPosition");
  auto& goal = h->feed<Ulx::TimedPosition>("GoalPosition");
  auto& mesh = h->feed<RTC::TimedMapData>("MeshData");
  auto& path = h->tap<RTC::PathSeq>("Path");
  h->activate();
  const meshtest::Picture p = meshtest::parse(kAroundWalls);
  robot.write(position(1.5, 0.5));
  h->step();
  // (1900, 100) mm lies in cell 0, which spans x from 1000 to 2000 and y from 0 to 1000 and holds
  // the robot too. Such a route has no steps and so no corners, which leaves the goal pose.
  goal.write(position(1.9, 0.1, -2.0));
  h->step();
  mesh.write(meshRecord(p));
  h->step();
  const auto written = path.take();
  ASSERT_EQ(written.size(), 1u) << log.str();
  ASSERT_EQ(written[0].path_list.length(), 1u);
  EXPECT_EQ(written[0].path_list[0].x, 1.9);
  EXPECT_EQ(written[0].path_list[0].y, 0.1);
  EXPECT_EQ(written[0].path_list[0].theta, -2.0);
}

TEST_F(DijkstraTest, every_mesh_is_planned_with_the_latest_positions) {
  auto h = make();
  auto& robot = h->feed<Ulx::TimedPosition>("RobotPosition");
  auto& goal = h->feed<Ulx::TimedPosition>("GoalPosition");
  auto& mesh = h->feed<RTC::TimedMapData>("MeshData");
  auto& path = h->tap<RTC::PathSeq>("Path");
  h->activate();
  const meshtest::Picture p = meshtest::parse({".....", ".....", "....."});
  robot.write(position(1.5, 0.5));
  h->step();
  goal.write(position(5.5, 0.5));
  h->step();
  mesh.write(meshRecord(p, 1));
  h->step();
  // Robot and mesh are read in the same cycle, the robot first: the second path starts from the
  // new position, in cell 10. A robot position does not hold the mesh back as a goal does.
  robot.write(position(1.5, -1.5));
  mesh.write(meshRecord(p, 2));
  h->step();
  const auto written = path.take();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].path_list.length(), 1u) << "straight east";
  EXPECT_EQ(written[0].tm.sec, 1u);
  // Two rows north and four columns east: no straight line, so a turn.
  EXPECT_GE(written[1].path_list.length(), 2u);
  // The last entry is the goal whatever turns come before it. Several routes from cell 10 to cell
  // 4 cost the same, two straight and two diagonal steps, so the test leaves the number of turns
  // open.
  EXPECT_EQ(written[1].path_list[written[1].path_list.length() - 1].x, 5.5);
  EXPECT_EQ(written[1].tm.sec, 2u);
}

namespace {

// The positions come from the unchanged picture, and the change then alters the mesh record alone;
// the message is the log fragment that the fault should give.
struct MeshFault {
  const char* name;
  std::vector<std::string> mesh;
  void (*change)(RTC::TimedMapData&);
  const char* message;
};

class MeshRefusal : public DijkstraTest, public ::testing::WithParamInterface<MeshFault> {};

void unchanged(RTC::TimedMapData&) {}

}  // namespace

TEST_P(MeshRefusal, logs_the_fault_writes_no_path_and_enters_the_error_state) {
  auto h = make();
  auto& robot = h->feed<Ulx::TimedPosition>("RobotPosition");
  auto& goal = h->feed<Ulx::TimedPosition>("GoalPosition");
  auto& mesh = h->feed<RTC::TimedMapData>("MeshData");
  auto& path = h->tap<RTC::PathSeq>("Path");
  h->activate();
  const meshtest::Picture p = meshtest::parse(GetParam().mesh);
  robot.write(position(centreXm(p.start, p), centreYm(p.start, p)));
  h->step();
  goal.write(position(centreXm(p.goal, p), centreYm(p.goal, p)));
  h->step();
  RTC::TimedMapData record = meshRecord(p);
  // Applied after both positions have been sent, so the error state at the end comes from the mesh
  // and not from a range check.
  GetParam().change(record);
  mesh.write(record);
  h->step();
  EXPECT_EQ(h->state(), RTC::LifeCycleState::Error);
  EXPECT_TRUE(logged(GetParam().message)) << log.str();
  EXPECT_TRUE(path.take().empty());
}

// Moving the origin to 2000 mm leaves the robot at 1500 mm outside; cutting the width to 4000 mm
// ends the mesh at 5000 mm, west of the goal at 5500 mm. A goal cell of value 0 is neither hazard
// nor safety, so it is reported as unreachable and not as a hazard. Fourteen values are one short
// of the fifteen cells, even without the closing value.
INSTANTIATE_TEST_SUITE_P(
    Table, MeshRefusal,
    ::testing::Values(
        MeshFault{"category_without_hazard", kAroundWalls,
                  [](RTC::TimedMapData& m) { setText(m.category, "1,safety,2,hazardous"); },
                  "category error!! [hazard]"},
        MeshFault{"robot_on_a_hazard", kAroundWalls, [](RTC::TimedMapData& m) { m.mapdata[0] = 2; },
                  "robot position error!! [hazard]"},
        MeshFault{"goal_on_a_hazard", kAroundWalls, [](RTC::TimedMapData& m) { m.mapdata[14] = 2; },
                  "goal position error!! [hazard]"},
        MeshFault{"walled_off_goal", {"S..#.", "...#G", "...#."}, unchanged, "goal position error!! [unreachable]"},
        MeshFault{"goal_of_value_0", kAroundWalls, [](RTC::TimedMapData& m) { m.mapdata[14] = 0; },
                  "goal position error!! [unreachable]"},
        // A mesh of another region than the configured one.
        MeshFault{"robot_outside_the_mesh", kAroundWalls, [](RTC::TimedMapData& m) { m.origin_x += 1000; },
                  "robot position error!! [outside mesh]"},
        MeshFault{"goal_outside_the_mesh", kAroundWalls, [](RTC::TimedMapData& m) { m.size_x -= 1000; },
                  "goal position error!! [outside mesh]"},
        MeshFault{"empty_mesh", kAroundWalls, [](RTC::TimedMapData& m) { m.size_y = 0; }, "mesh error!! [no cells]"},
        MeshFault{"pixel_size_0", kAroundWalls, [](RTC::TimedMapData& m) { m.pixel_size_y = 0; },
                  "mesh error!! [pixel size 0]"},
        MeshFault{"fewer_values_than_cells", kAroundWalls, [](RTC::TimedMapData& m) { m.mapdata.length(14); },
                  "mesh error!! [fewer values than cells]"},
        MeshFault{"category_without_a_nul", kAroundWalls,
                  [](RTC::TimedMapData& m) {
                    // The eight characters fill the sequence, so a reader has to stop at its
                    // length rather than look for a NUL. What remains names safety alone, hence
                    // the category error.
                    m.category.length(8);  // "1,safety" and no NUL
                  },
                  "category error!! [hazard]"}),
    [](const ::testing::TestParamInfo<MeshFault>& c) { return std::string(c.param.name); });

TEST_F(DijkstraTest, a_mesh_before_the_first_robot_position_is_refused_not_read_out_of_bounds) {
  auto h = make();
  auto& mesh = h->feed<RTC::TimedMapData>("MeshData");
  auto& path = h->tap<RTC::PathSeq>("Path");
  h->activate();
  // Robot and goal are at (0, 0) mm, west of this mesh.
  mesh.write(meshRecord(meshtest::parse(kAroundWalls)));
  h->step();
  // The mesh begins at x = 1000, so a cell index worked out from x = 0 without a range check would
  // be wrong. The log names the robot although the goal is outside as well.
  EXPECT_EQ(h->state(), RTC::LifeCycleState::Error);
  EXPECT_TRUE(logged("robot position error!! [outside mesh]")) << log.str();
  EXPECT_TRUE(path.take().empty());
}

TEST_F(DijkstraTest, after_an_error_a_reset_and_an_activation_start_afresh) {
  auto h = make();
  auto& robot = h->feed<Ulx::TimedPosition>("RobotPosition");
  auto& goal = h->feed<Ulx::TimedPosition>("GoalPosition");
  auto& orders = h->tap<RTC::TimedMeshOrder>("MeshOrder");
  h->activate();
  robot.write(position(9.0, 0.0));
  h->step();
  ASSERT_EQ(h->state(), RTC::LifeCycleState::Error);
  // A reset has to come between the error state and the next activation.
  h->reset();
  h->activate();
  ASSERT_EQ(h->state(), RTC::LifeCycleState::Active);
  goal.write(position(2.0, 0.0));
  h->step();
  EXPECT_EQ(orders.take().size(), 2u);
}

// --- configuration ------------------------------------------------------------

class RefusedConfiguration : public ::testing::TestWithParam<test_support::RefusedSetting> {};

TEST_P(RefusedConfiguration, fails_activation_naming_the_key_and_starts_no_viewer) {
  test_support::expectRefusedActivation<DijkstraViewer>(GetParam());
}

// The switch is compared whole: capitals, blanks and an empty value are refused rather than taken
// as on or off. "10008x" starts with a valid port but has text after it, and 70000 exceeds 65535.
// 512 characters are the shortest text over the limit.
INSTANTIATE_TEST_SUITE_P(Table, RefusedConfiguration,
                         ::testing::Values(test_support::RefusedSetting{"on", "10_gui", "On"},
                                           test_support::RefusedSetting{"on", "10_gui", "OFF"},
                                           test_support::RefusedSetting{"on", "10_gui", "off "},
                                           test_support::RefusedSetting{"on", "10_gui", " on"},
                                           test_support::RefusedSetting{"on", "10_gui", ""},
                                           test_support::RefusedSetting{"on", "11_guiaddress", ""},
                                           test_support::RefusedSetting{"on", "12_ip", "localhost"},
                                           test_support::RefusedSetting{"on", "13_sendport", "10008x"},
                                           test_support::RefusedSetting{"on", "14_receiveport", "70000"},
                                           test_support::RefusedSetting{"on", "01_location", std::string(512, 'a')},
                                           test_support::RefusedSetting{"on", "03_type", std::string(600, 't')}),
                         test_support::refusedSettingName);

TEST_F(DijkstraTest, texts_of_511_characters_are_held_whole) {
  auto h = make();
  // The longest text allowed: 511 characters and the NUL fill the 512 exactly.
  h->setConfig("02_mapset", std::string(511, 'm'));
  h->step();
  auto& goal = h->feed<Ulx::TimedPosition>("GoalPosition");
  auto& orders = h->tap<RTC::TimedMeshOrder>("MeshOrder");
  h->activate();
  goal.write(position(2.0, 0.0));
  h->step();
  const auto written = orders.take();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].mapset.length(), 512u);
  EXPECT_EQ(textOf(written[0].mapset), std::string(511, 'm'));
}

TEST_F(DijkstraTest, viewer_off_starts_nothing_and_deactivation_sends_nothing) {
  auto h = make();
  h->activate();
  EXPECT_EQ(h->state(), RTC::LifeCycleState::Active);
  EXPECT_TRUE(logged("10_gui         = off"));
  EXPECT_TRUE(logged("06_sizex       = 5000"));
  EXPECT_EQ(h->component().viewerLink().viewerPid(), -1);
  wait_flag = 0;  // nothing is received with the viewer off
  h->step();
  EXPECT_EQ(h->state(), RTC::LifeCycleState::Active);
  // The flag lives outside the component and outlasts this test, so it goes back to 1 for the
  // tests that follow.
  wait_flag = 1;
  h->deactivate();
  EXPECT_EQ(h->state(), RTC::LifeCycleState::Inactive);
}

// --- the viewer link with the viewer program --------------------------------------

// Runs in a working directory of its own, where the viewer writes its log and
// picture.
using DijkstraViewerLink = MapViewerTest<DijkstraViewer>;

TEST_F(DijkstraViewerLink, shows_the_mesh_with_start_goal_and_route_then_takes_the_answer_and_says_quit) {
  auto h = running();
  auto& robot = *traits.robot;
  auto& goal = *traits.goal;
  auto& mesh = *traits.mesh;
  auto& path = *traits.path;

  const meshtest::Picture p = meshtest::parse(kAroundWalls);
  robot.write(position(1.5, 0.5));
  h->step();
  goal.write(position(5.5, -1.5));
  h->step();
  mesh.write(meshRecord(p, 77, 5));
  h->step();
  EXPECT_EQ(path.take().size(), 1u) << log.text();
  ASSERT_TRUE(workspace.viewerLogs("shown mesh 5 x 3 stamped 77.5"));
  const std::string shown = workspace.viewerLog();
  // The fields follow the mesh record: stamp, mode, the three texts, region, explanation, map
  // region and pixel sizes. The closing 16 equals the length of mapdata, fifteen cells and one
  // more value.
  EXPECT_NE(shown.find("bytes: 77,5,0,park,set,hazard,1000,-2000,5000,3000,test mesh,1000,-2000,50,30,1000,1000,16"),
            std::string::npos)
      << shown;
  // The shown rows mark the plan on the mesh: 1 safe, 2 hazard, 3 start or goal, 4 route cell.
  // "S#..." with cell 3 on the route becomes 32141, ".#.#." with cells 5, 7 and 9 becomes 42424,
  // and "...#G" with cell 11 becomes 14123. Cell 7 is marked although it is no corner, so the
  // viewer gets the whole route and not just the path's points.
  const std::size_t row0 = shown.find("5 bytes: 32141");
  const std::size_t row1 = shown.find("5 bytes: 42424");
  const std::size_t row2 = shown.find("5 bytes: 14123");
  EXPECT_TRUE(row0 != std::string::npos && row0 < row1 && row1 < row2) << shown;
  EXPECT_TRUE(std::filesystem::exists(workspace.picture()));

  // The viewer answers the mesh it showed.
  ASSERT_TRUE(test_support::answersTaken(*h, 1)) << workspace.viewerLog();
  EXPECT_EQ(h->component().viewerLink().datagramsTaken(), 1u) << "one answer, taken once";
  EXPECT_EQ(wait_flag.load(), 1);
  EXPECT_EQ(h->state(), RTC::LifeCycleState::Active) << log.text();

  // Deactivation ends the viewer: it gets the four characters of quit, without a NUL, and no
  // viewer process may be left afterwards.
  h->deactivate();
  EXPECT_EQ(h->state(), RTC::LifeCycleState::Inactive);
  EXPECT_TRUE(workspace.viewerLogs("datagram 4 bytes: quit"));
  EXPECT_TRUE(h->component().viewerLink().runningViewers().empty());
}

// Runs the shared viewer link cases for the planner; DijkstraViewer supplies the harness, the
// failing input and the mesh to show.
INSTANTIATE_TYPED_TEST_SUITE_P(Dijkstra, MapViewerLink, DijkstraViewer);
