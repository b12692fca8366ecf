// The system's main job end to end: the deployment of the route road comes
// up from its launch file, a goal gives a route whose way-points end at the
// goal, the viewer's picture of the mesh with the route is saved, and
// everything is taken down again.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "Process.h"
#include "run_program.h"
#include "test_files.h"
#include "module_definitions.h"

namespace {

using test_support::readFile;

TEST(RouteRoad, a_goal_gives_a_route_to_it_and_the_system_stops_cleanly) {
  char dir_template[] = "/tmp/route-road-XXXXXX";
  const std::string out = mkdtemp(dir_template);
  // The map manager loads two modules of one record revision, each with the
  // same generated definitions: ASan's default reports even identical
  // duplicates, so only duplicates that differ are reported here.
  test_support::allowIdenticalModuleDefinitions();
  const int port = morlet::control::freePort();
  const std::string naming = "127.0.0.1:" + std::to_string(port);
  auto run = test_support::runProgram({std::string(SOURCE_DIR) + "/deploy/route/run-route.sh", BUILD_DIR, "--out", out,
                                       "--naming", naming, "--goal", "250.5", "-30.5", "3.1416"},
                                      150.0, true);
  ASSERT_EQ(run.exit_code, 0) << run.out;

  // Way-point lines: index, x, y, theta, v.
  const std::regex line(R"(^\s+(\d+)\s+(-?[\d.]+)\s+(-?[\d.]+)\s+(-?[\d.]+)\s+(-?[\d.]+)$)");
  std::vector<std::vector<double>> points;
  std::istringstream lines(run.out);
  for (std::string l; std::getline(lines, l);) {
    std::smatch m;
    if (std::regex_match(l, m, line)) points.push_back({std::stod(m[2]), std::stod(m[3]), std::stod(m[4])});
  }
  ASSERT_GE(points.size(), 2u) << run.out;
  for (const auto& p : points) {
    EXPECT_GE(p[0], 100.0);
    EXPECT_LE(p[0], 270.0);
    EXPECT_GE(p[1], -100.0);
    EXPECT_LE(p[1], -20.0);
  }
  EXPECT_NEAR(points.back()[0], 250.5, 1e-9) << "the route ends at the goal";
  EXPECT_NEAR(points.back()[1], -30.5, 1e-9);
  EXPECT_NEAR(points.back()[2], 3.1416, 1e-9);

  const std::string png = readFile(out + "/route.png");
  ASSERT_GT(png.size(), 8u) << run.out;
  EXPECT_EQ(png.substr(1, 3), "PNG");
  EXPECT_NE(run.out.find("stopped the naming service"), std::string::npos) << run.out;
  EXPECT_FALSE(morlet::control::listening("127.0.0.1", port)) << "nothing left running";
  for (const char* process : {"pose", "motion", "shaper", "planner", "maps", "sim"}) {
    EXPECT_NE(run.out.find(std::string(process) + " stopped (exited 0)"), std::string::npos) << process;
  }
  ASSERT_EQ(system(("rm -rf '" + out + "'").c_str()), 0);
}

}  // namespace
