// The end of the route chain in real processes: the route planner's program
// plans over a mesh written by the test, its path goes to the route shaper's
// program, and the way-points come out on "min_path" with the goal's heading
// on the closing point.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "Corvane.hh"
#include "morlet/DataPort.h"
#include "morlet/cdr_input.h"
#include "run_program.h"
#include "system_fixture.h"
#include "record_collector.h"
#include "test_files.h"

using morlet::control::PortReader;
using morlet::control::PortWriter;
using test_support::eventually;

namespace {

const std::string kBin = TEST_BIN_DIR;

using test_support::readFile;

template <class T>
using Collector = test_support::RecordCollector<T>;

// Anonymous character sequences each have a type of their own.
template <class Seq>
void setText(Seq& seq, const std::string& text) {
  // The length is set before the writes, since a sequence may only be indexed below its length. It
  // counts the terminator too: "hazard" gives 7 elements, with the letters at 0 to 5 and the NUL
  // at 6.
  seq.length(static_cast<CORBA::ULong>(text.size() + 1));
  for (CORBA::ULong i = 0; i < text.size(); ++i) seq[i] = text[i];
  seq[static_cast<CORBA::ULong>(text.size())] = '\0';
}

// Marshals a record with its generated CDR operator in this host's byte order, so whoever sends
// the bytes must also state that order.
template <class T>
std::vector<unsigned char> encode(const T& record) {
  // Starts with no preallocated buffer and asks for cleared memory, so alignment padding between
  // fields holds zeros, not leftover bytes.
  cdrMemoryStream stream(0, true);
  record >>= stream;
  const auto* p = static_cast<const unsigned char*>(stream.bufPtr());
  // The stream owns its buffer and frees it on return, so the bytes are copied out.
  return std::vector<unsigned char>(p, p + stream.bufSize());
}

// A 5 by 5 mesh of 1 m cells from (0, 0), northernmost row first; a wall
// ('2', hazardous) makes the route from the south-west corner go round.
RTC::TimedMapData mesh(unsigned sec, unsigned nsec) {
  // The wall fills column 2 in rows 1 to 4 and leaves only the northernmost row open, so a route
  // from column 0 to column 4 has to climb to y between 4 and 5 m and come down again.
  const char* rows[] = {
      "11111", "11211", "11211", "11211", "11211",
  };
  RTC::TimedMapData m;
  m.tm.sec = sec;
  m.tm.nsec = nsec;
  m.mode = 0;
  setText(m.location, "sarnby_green_space_park");
  setText(m.mapset, "varnok");
  setText(m.type, "hazard");
  setText(m.explanation, "");
  setText(m.category, "1,safety,2,hazard");
  m.origin_x = m.origin_y = 0;
  m.map_origin_x = m.map_origin_y = 0;
  // Lengths are in millimetres: 5000 / 1000 gives the 5 cells a side that the loops below fill.
  m.size_x = m.size_y = 5000;
  m.map_size_x = m.map_size_y = 5000;
  m.pixel_size_x = m.pixel_size_y = 1000;
  m.mapdata.length(26);  // the risk grid sends one value more than cells
  for (CORBA::ULong r = 0; r < 5; ++r) {
    for (CORBA::ULong c = 0; c < 5; ++c) m.mapdata[r * 5 + c] = static_cast<CORBA::ULong>(rows[r][c] - '0');
  }
  // Growing the sequence gives its numeric elements no defined value, and the loops stop at index
  // 24, so the extra one is set by hand.
  m.mapdata[25] = 0;
  return m;
}

TEST(RouteChain, the_planners_path_comes_out_of_the_shaper_as_way_points_closing_with_the_goal_heading) {
  // Declared first and so destroyed last, after the processes and port readers that depend on it.
  test_system::System system;
  morlet::control::Control& control = system.control();

  morlet::control::SpawnOptions planner_options;
  // The origin and size options repeat the values that mesh() puts in its record.
  planner_options.argv = {kBin + "/RoutePlannerComp",
                          "-o",
                          "manager.name=planner",
                          "-o",
                          "corba.naming_service=" + system.naming(),
                          "-o",
                          "Dijkstra0.conf.default.04_originx=0",
                          "-o",
                          "Dijkstra0.conf.default.05_originy=0",
                          "-o",
                          "Dijkstra0.conf.default.06_sizex=5000",
                          "-o",
                          "Dijkstra0.conf.default.07_sizey=5000",
                          "-o",
                          "Dijkstra0.conf.default.10_gui=off"};
  planner_options.log_file = system.dir() + "/planner.log";
  morlet::control::Process planner(planner_options);

  morlet::control::SpawnOptions shaper_options;
  shaper_options.argv = {kBin + "/RouteShaperComp", "-o", "manager.name=shaper", "-o",
                         "corba.naming_service=" + system.naming()};
  shaper_options.log_file = system.dir() + "/shaper.log";
  morlet::control::Process shaper(shaper_options);

  // Both components must be registered before their ports can be connected by name below.
  ASSERT_TRUE(control.waitFor({"Dijkstra0", "RouteShaper0"}, 20.0))
      << readFile(planner_options.log_file) << readFile(shaper_options.log_file);
  control.connect("Dijkstra0.Path", "RouteShaper0.Path", "route", nullptr);
  // The collectors are declared before the readers that feed them, so they outlive those readers
  // on every exit from the test.
  Collector<RTC::PathSeq> planned;
  Collector<RTC::PathSeq> shaped;
  PortReader path_reader(control, "Dijkstra0.Path", planned.handler());
  PortReader min_path_reader(control, "RouteShaper0.min_path", shaped.handler());
  // The receiving end is activated first, with the connection and both readers already in place,
  // so the planner's single path finds everyone listening.
  ASSERT_EQ(control.activate("RouteShaper0"), "ACTIVE");
  ASSERT_EQ(control.activate("Dijkstra0"), "ACTIVE") << readFile(planner_options.log_file);

  // Robot in the south-west cell, goal in the middle of the east column.
  const auto robot = test_support::runProgram(
      {kBin + "/morletport", "-n", system.naming(), "write", "Dijkstra0.RobotPosition", "{x: 0.5, y: 0.5}"}, 30, true);
  ASSERT_EQ(robot.exit_code, 0) << robot.out;
  const auto goal =
      test_support::runProgram({kBin + "/morletport", "-n", system.naming(), "write", "Dijkstra0.GoalPosition",
                                "{tm: {sec: 41, nsec: 7}, x: 4.5, y: 2.5, theta: 1.25}"},
                               30, true);
  ASSERT_EQ(goal.exit_code, 0) << goal.out;
  {
    PortWriter mesh_writer(control, "Dijkstra0.MeshData");
    // The mesh goes last, after the robot and goal positions. The flag is true on a little-endian
    // host and matches the native order encode() used.
    mesh_writer.write(encode(mesh(41, 7)), omni::myByteOrder != 0);
    // The path reaches the shaper and this test's reader over two
    // connections, each delivered apart from the other.
    ASSERT_TRUE(eventually(
        "the planner's path and the shaped way-points",
        [&] { return !planned.records().empty() && !shaped.records().empty(); }, 20.0))
        << readFile(planner_options.log_file) << readFile(shaper_options.log_file);
  }
  ASSERT_EQ(control.state("Dijkstra0"), "ACTIVE") << readFile(planner_options.log_file);

  ASSERT_EQ(planned.records().size(), 1u);
  ASSERT_EQ(shaped.records().size(), 1u);
  const RTC::PathSeq route = planned.records()[0];
  const RTC::PathSeq way = shaped.records()[0];
  const CORBA::ULong n = route.path_list.length();
  // Also guards the indexing below: n is unsigned, so with an empty path n - 1 would wrap round.
  ASSERT_GE(n, 3u) << "the wall makes the route turn";
  EXPECT_EQ(route.tm.sec, 41u);
  // Exact comparison works here because 4.5 and 2.5 have exact binary forms.
  EXPECT_EQ(route.path_list[n - 1].x, 4.5);
  EXPECT_EQ(route.path_list[n - 1].y, 2.5);

  // The goal's position appears twice: at index n - 1 with the heading of the last segment, and at
  // index n with the goal's own heading.
  ASSERT_EQ(way.path_list.length(), n + 1);
  double prev_x = route.path_list[0].x, prev_y = route.path_list[0].y;
  for (CORBA::ULong i = 0; i < n; ++i) {
    const RTC::Path& w = way.path_list[i];
    SCOPED_TRACE("way-point " + std::to_string(i));
    EXPECT_EQ(w.x, route.path_list[i].x);
    EXPECT_EQ(w.y, route.path_list[i].y);
    EXPECT_EQ(w.type, 2);
    EXPECT_EQ(w.coordinate, 0);
    EXPECT_EQ(w.v, 0.3);
    if (i == 0) {
      // No segment leads to the first point, so its heading is expected to be zero.
      EXPECT_EQ(w.theta, 0.0);
    } else {
      // The heading points along the segment that leads to the point.
      const double ux = w.x - prev_x, uy = w.y - prev_y;
      const double length = std::hypot(ux, uy);
      // Comparing cosine and sine accepts angles that differ by a full turn. A segment due north
      // has ux / length = 0 and uy / length = 1, which pi/2 and -3pi/2 both satisfy. Two equal
      // neighbouring points would give 0 / 0, and the NaN fails the check.
      EXPECT_NEAR(std::cos(w.theta), ux / length, 1e-9);
      EXPECT_NEAR(std::sin(w.theta), uy / length, 1e-9);
    }
    prev_x = w.x;
    prev_y = w.y;
  }
  const RTC::Path& closing = way.path_list[n];
  EXPECT_EQ(closing.x, 4.5);
  EXPECT_EQ(closing.y, 2.5);
  EXPECT_EQ(closing.theta, 1.25) << "the goal's heading";
  EXPECT_EQ(closing.v, 0.3);

  // The planner is deactivated and stopped before the shaper it feeds, and each process must end
  // by itself with status 0.
  ASSERT_EQ(control.deactivate("Dijkstra0"), "INACTIVE");
  EXPECT_EQ(morlet::control::describeStatus(planner.stop(15.0)), "exited 0") << readFile(planner_options.log_file);
  EXPECT_EQ(morlet::control::describeStatus(shaper.stop(15.0)), "exited 0") << readFile(shaper_options.log_file);
}

}  // namespace
