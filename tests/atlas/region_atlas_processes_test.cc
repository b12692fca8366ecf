// The region atlas as a deployment runs it, across processes: a naming
// service and a manager process of the test's own, the manager working in a
// directory from which the component's default relative paths reach the
// committed sample maps and the viewer program; map orders written with the
// port tool, the replies printed by it and checked against the sample maps as
// this process reads them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Control.h"
#include "MapFiles.h"
#include "Process.h"
#include "RasterReply.h"
#include "eventually.h"
#include "grid_picture.h"
#include "map_deployment.h"
#include "record_text_tree.h"
#include "run_program.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using atlas_test::TextValue;

const std::string kLocation = "sarnby_green_space_park";
const std::string kMapset = "varnok";
const std::string kTool = std::string(TEST_BIN_DIR) + "/morletport";
const std::string kManagerName = "atlas";

using test_support::readFile;

using test_support::eventually;

using test_support::freeUdpPorts;

struct Order {
  unsigned sec = 0;
  unsigned nsec = 0;
  int trigger = 0;
  int mode = 0;
  std::string type;
  long origin_x = 0;
  long origin_y = 0;
  unsigned long size_x = 0;
  unsigned long size_y = 0;
};

// The order in the port tool's text form.
std::string orderText(const Order& o) {
  std::ostringstream s;
  s << "{tm: {sec: " << o.sec << ", nsec: " << o.nsec << "}, trigger: " << o.trigger << ", mode: " << o.mode
    << ", location: \"" << kLocation << "\", mapset: \"" << kMapset << "\", type: \"" << o.type
    << "\", origin_x: " << o.origin_x << ", origin_y: " << o.origin_y << ", size_x: " << o.size_x
    << ", size_y: " << o.size_y << "}";
  return s.str();
}

// The route planner's default order: the sample raster map's whole extent.
Order rasterOrder(unsigned sec, unsigned nsec, int trigger) {
  return Order{sec, nsec, trigger, 0, "hazard", 100000, -100000, 170000, 80000};
}

Order vectorOrder(unsigned sec, unsigned nsec, int trigger, const std::string& type) {
  return Order{sec, nsec, trigger, 1, type, 0, 0, 0, 0};
}

// Cells as characters, for hand-checked windows of the map: '.' safe
// ground, '#' hazard, 'o' gravel path, '?' anything else.
std::string cellPicture(const std::vector<std::uint32_t>& cells, int width, int first_row, int rows, int first_column,
                        int columns) {
  std::vector<std::uint32_t> window;
  for (int r = first_row; r < first_row + rows; ++r) {
    for (int c = first_column; c < first_column + columns; ++c) {
      window.push_back(cells.at(static_cast<std::size_t>(r) * width + c));
    }
  }
  return gridpicture::draw(window, static_cast<std::size_t>(columns), {{1, '.'}, {2, '#'}, {3, 'o'}});
}

// A deployment tree in a temporary directory (ROOT/etc/data/mapdata/robot
// the sample maps, ROOT/run/gui/regionatlas the viewer, ROOT/run/work the
// manager's working directory), its own naming service, and the control
// library pointed at it.
class RegionAtlasAcrossProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    deployment_ = std::make_unique<test_support::MapDeployment>(
        "region-atlas-processes", std::vector<std::string>{"regionatlas"},
        test_support::MapDeploymentPaths{TEST_BIN_DIR, REGION_ATLAS_MODULE_DIR, SAMPLE_MAPS, MAP_VIEWER});
  }

  void TearDown() override {
    // Processes of this test end before the manager and the naming service.
    readers_.clear();
    deployment_.reset();
  }

  fs::path work() const { return deployment_->work(); }
  std::string managerLog() const { return deployment_->managerLog(); }
  morlet::control::Control& control() { return deployment_->control(); }

  // The manager process in the working directory, loading the module and
  // creating RegionAtlas0 with the component's own defaults unless
  // `settings` says otherwise.
  void startManager(const std::vector<std::string>& settings) {
    deployment_->startManager(kManagerName, {"RegionAtlas"}, settings, {"RegionAtlas0"});
  }

  // `morletport read RegionAtlas0.<port> -c 1` as a process of its own,
  // returned once its connection shows on the port.
  morlet::control::Process& startReader(const std::string& port) {
    morlet::control::SpawnOptions options;
    options.argv = {kTool, "-n", deployment_->naming(), "read", "RegionAtlas0." + port, "-c", "1", "-t", "30"};
    options.log_file = (deployment_->root() / (port + ".out")).string();
    readers_.push_back(std::make_unique<morlet::control::Process>(options));
    EXPECT_TRUE(eventually("the reader's connection on RegionAtlas0." + std::string(port),
                           [&] {
                             return control().port({"RegionAtlas0", port}).connections.length() == 1;
                           }))
        << "the port tool did not connect to " << port;
    return *readers_.back();
  }

  // The one record a reader printed, parsed, once it has ended.
  TextValue replyOf(morlet::control::Process& reader, const std::string& port) {
    const auto status = reader.wait(20.0);
    const std::string out = readFile(deployment_->root() / (port + ".out"));
    if (!status) throw std::runtime_error("the reader of " + port + " printed nothing in time; log:\n" + managerLog());
    EXPECT_EQ(morlet::control::describeStatus(*status), "exited 0") << out;
    // Only the record's line starts with a brace; anything else the tool
    // might say goes to standard error, which shares the file.
    std::istringstream lines(out);
    std::string line, record;
    int records = 0;
    while (std::getline(lines, line)) {
      if (!line.empty() && line[0] == '{') {
        record = line;
        ++records;
      }
    }
    EXPECT_EQ(records, 1) << out.substr(0, 2000);
    return TextValue::parse(record);
  }

  test_support::ProgramResult writeOrders(const std::vector<Order>& orders) {
    std::vector<std::string> argv = {kTool, "-n", deployment_->naming(), "write", "RegionAtlas0.MapOrder"};
    for (const auto& o : orders) argv.push_back(orderText(o));
    return test_support::runProgram(argv, 30.0, true);
  }

  std::unique_ptr<test_support::MapDeployment> deployment_;
  std::vector<std::unique_ptr<morlet::control::Process>> readers_;
};

// Any local process reaches the control interface: a viewer program set
// through it is looked up by plain name in the manager's program directories
// only, never run as a path (touch would leave files named after its
// arguments in the working directory).
TEST_F(RegionAtlasAcrossProcesses, a_viewer_program_set_with_the_control_tool_is_found_only_by_plain_name) {
  const auto [send_port, receive_port] = freeUdpPorts();
  ASSERT_NO_FATAL_FAILURE(startManager({"manager.programs.path=../gui",
                                        "RegionAtlas0.conf.default.05_sendport=" + std::to_string(send_port),
                                        "RegionAtlas0.conf.default.06_receiveport=" + std::to_string(receive_port)}));
  auto ctl = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {std::string(TEST_BIN_DIR) + "/morletctl", "-n", deployment_->naming()});
    return test_support::runProgram(args, 30.0, true);
  };
  EXPECT_EQ(ctl({"set", "RegionAtlas0", "02_gui", "on"}).exit_code, 0);
  for (const std::string& program : {std::string("/usr/bin/touch"), std::string("touch")}) {
    EXPECT_EQ(ctl({"set", "RegionAtlas0", "03_guiaddress", program}).exit_code, 0) << "any text is a string";
    const auto activated = ctl({"activate", "RegionAtlas0"});
    EXPECT_EQ(activated.exit_code, 1) << activated.out;
    EXPECT_NE(activated.out.find("RegionAtlas0 ERROR"), std::string::npos) << activated.out;
    EXPECT_NE(managerLog().find("03_guiaddress = " + program + " refused: "), std::string::npos) << managerLog();
    EXPECT_FALSE(fs::exists(work() / "127.0.0.1")) << program << " was run";
    EXPECT_EQ(ctl({"reset", "RegionAtlas0"}).exit_code, 0);
  }
  EXPECT_NE(managerLog().find("03_guiaddress = touch refused: no program 'touch' in manager.programs.path (../gui)"),
            std::string::npos)
      << managerLog();

  // The viewer by its plain name, from the listed directory.
  EXPECT_EQ(ctl({"set", "RegionAtlas0", "03_guiaddress", "regionatlas"}).exit_code, 0);
  const auto activated = ctl({"activate", "RegionAtlas0"});
  EXPECT_EQ(activated.exit_code, 0) << activated.out << managerLog();
  const fs::path viewer_log = work() / ("regionatlas-" + std::to_string(send_port) + ".log");
  EXPECT_TRUE(eventually("the viewer listening", [&] {
    return readFile(viewer_log).find("listening on") != std::string::npos;
  })) << managerLog();
  EXPECT_EQ(ctl({"deactivate", "RegionAtlas0"}).exit_code, 0);
}

TEST_F(RegionAtlasAcrossProcesses, a_map_order_written_with_the_port_tool_yields_the_sample_map_with_the_orders_stamp) {
  const auto [send_port, receive_port] = freeUdpPorts();
  ASSERT_NO_FATAL_FAILURE(startManager({"RegionAtlas0.conf.default.02_gui=on",
                                        "RegionAtlas0.conf.default.05_sendport=" + std::to_string(send_port),
                                        "RegionAtlas0.conf.default.06_receiveport=" + std::to_string(receive_port)}));
  ASSERT_EQ(control().activate("RegionAtlas0"), "ACTIVE") << managerLog();
  const fs::path viewer_log = work() / ("regionatlas-" + std::to_string(send_port) + ".log");
  ASSERT_TRUE(eventually("the viewer to listen",
                         [&] { return readFile(viewer_log).find("listening on") != std::string::npos; }))
      << "the viewer was not started through ../gui/regionatlas; manager log:\n"
      << managerLog();

  morlet::control::Process& reader = startReader("MapData");
  // The route chain's pair: a 0 to arm the trigger, then the rise. Only the
  // rise is answered, with its own stamp.
  const auto written = writeOrders({rasterOrder(1699999999, 7, 0), rasterOrder(1700000000, 250, 1)});
  EXPECT_EQ(written.exit_code, 0) << written.out;
  EXPECT_EQ(written.out, "wrote 2 records to RegionAtlas0.MapOrder\n");
  const TextValue reply = replyOf(reader, "MapData");

  EXPECT_EQ(reply["tm"]["sec"].scalar(), "1700000000");
  EXPECT_EQ(reply["tm"]["nsec"].scalar(), "250");
  EXPECT_EQ(reply["mode"].scalar(), "0");
  EXPECT_EQ(reply["location"].scalar(), kLocation);
  EXPECT_EQ(reply["mapset"].scalar(), kMapset);
  EXPECT_EQ(reply["type"].scalar(), "hazard");
  // The sample map covers the ordered region exactly (deploy/maps/README.md).
  EXPECT_EQ(reply["origin_x"].scalar(), "100000");
  EXPECT_EQ(reply["origin_y"].scalar(), "-100000");
  EXPECT_EQ(reply["size_x"].scalar(), "170000");
  EXPECT_EQ(reply["size_y"].scalar(), "80000");
  EXPECT_EQ(reply["explanation"].scalar(), "Sarnby green space park (varnok survey) hazards");
  EXPECT_EQ(reply["map_origin_x"].scalar(), "100000");
  EXPECT_EQ(reply["map_origin_y"].scalar(), "-100000");
  EXPECT_EQ(reply["map_size_x"].scalar(), "170000");
  EXPECT_EQ(reply["map_size_y"].scalar(), "80000");
  EXPECT_EQ(reply["pixel_size_x"].scalar(), "500");
  EXPECT_EQ(reply["pixel_size_y"].scalar(), "500");
  EXPECT_EQ(reply["category"].scalar(), "1,safety,2,hazard,3,path");

  const TextValue& mapdata = reply["mapdata"];
  std::vector<std::uint32_t> cells;
  for (std::size_t i = 0; i < mapdata.size(); ++i) cells.push_back(static_cast<std::uint32_t>(mapdata[i].integer()));
  constexpr int kWidth = 340;
  constexpr int kHeight = 160;
  ASSERT_EQ(cells.size(), static_cast<std::size_t>(kWidth * kHeight));

  // Hand-checked against the park's drawing: the fence's gates, north gate
  // in the first rows (northernmost first), south gate in the last, each
  // with its gravel path running through.
  EXPECT_EQ(cellPicture(cells, kWidth, 0, 3, 276, 16),
            "####..ooo...####\n"
            "......ooo.......\n"
            "......ooo.......\n");
  EXPECT_EQ(cellPicture(cells, kWidth, kHeight - 3, 3, 56, 16),
            "......ooo.......\n"
            "......ooo.......\n"
            "####..ooo...####\n");

  // Every cell against the sample map as read in this process.
  mapfiles::RasterMap map;
  const auto read = mapfiles::readRaster(SAMPLE_MAPS, kLocation, kMapset, "hazard", &map);
  ASSERT_TRUE(read.ok) << read.message << " " << read.detail;
  const mapfiles::CropWindow window =
      mapfiles::cropWindow(100000, -100000, 170000, 80000, map.origin_x, map.origin_y, map.pixel_x, map.pixel_y,
                           map.picture->width, map.picture->height);
  const std::vector<std::uint32_t> expected = regionatlas::cellValues(*map.picture, window, map.categories);
  ASSERT_EQ(expected.size(), cells.size());
  std::size_t first_difference = cells.size();
  std::size_t differences = 0;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (cells[i] == expected[i]) continue;
    if (differences++ == 0) first_difference = i;
  }
  EXPECT_EQ(differences, 0u) << "first at row " << first_difference / kWidth << " column " << first_difference % kWidth;
  std::size_t hazards = 0;
  for (std::uint32_t c : cells) hazards += c == 2;
  EXPECT_GT(hazards, 0u);

  // The viewer got the order line and drew the map; deactivation ends it.
  ASSERT_TRUE(eventually("the viewer to show the map", [&] {
    return readFile(viewer_log).find("shown map hazard") != std::string::npos;
  })) << readFile(viewer_log);
  const std::string png = readFile(work() / ("regionatlas-" + std::to_string(send_port) + ".png"));
  EXPECT_EQ(png.substr(0, 4), "\x89PNG");
  EXPECT_EQ(control().state("RegionAtlas0"), "ACTIVE") << "no cycle failed; log:\n" << managerLog();
  EXPECT_EQ(control().deactivate("RegionAtlas0"), "INACTIVE") << managerLog();
  EXPECT_TRUE(eventually("the viewer's quit", [&] {
    return readFile(viewer_log).find("datagram 4 bytes: quit") != std::string::npos;
  })) << readFile(viewer_log);
}

TEST_F(RegionAtlasAcrossProcesses, vector_orders_yield_the_roads_graph_and_the_landmarks_with_their_orders_stamps) {
  ASSERT_NO_FATAL_FAILURE(startManager({}));  // the profile's viewer link "off"
  ASSERT_EQ(control().activate("RegionAtlas0"), "ACTIVE") << managerLog();
  morlet::control::Process& arc_reader = startReader("ArcNode");
  morlet::control::Process& landmark_reader = startReader("Landmark");

  const auto written = writeOrders({vectorOrder(20, 1, 0, "roads"), vectorOrder(21, 2, 1, "roads"),
                                    vectorOrder(22, 3, 0, "landmark"), vectorOrder(23, 4, 1, "landmark")});
  EXPECT_EQ(written.exit_code, 0) << written.out;
  EXPECT_EQ(written.out, "wrote 4 records to RegionAtlas0.MapOrder\n");
  const TextValue graph = replyOf(arc_reader, "ArcNode");
  const TextValue landmarks = replyOf(landmark_reader, "Landmark");
  EXPECT_EQ(control().state("RegionAtlas0"), "ACTIVE") << "no cycle failed; log:\n" << managerLog();

  EXPECT_EQ(graph["tm"]["sec"].scalar(), "21");
  EXPECT_EQ(graph["tm"]["nsec"].scalar(), "2");
  EXPECT_EQ(landmarks["tm"]["sec"].scalar(), "23");
  EXPECT_EQ(landmarks["tm"]["nsec"].scalar(), "4");

  // Hand-checked first entries (the files' first lines; positions in metres).
  EXPECT_EQ(graph["node_data"][0]["explanation"].scalar(), "south_gate");
  EXPECT_DOUBLE_EQ(graph["node_data"][0]["x"].number(), 131.75);
  EXPECT_DOUBLE_EQ(graph["node_data"][0]["y"].number(), -99.75);
  EXPECT_EQ(graph["arc_data"][0]["start_id"].scalar(), "1");
  EXPECT_EQ(graph["arc_data"][0]["end_id"].scalar(), "2");
  EXPECT_DOUBLE_EQ(graph["arc_data"][0]["cost"].number(), 12.0);
  EXPECT_DOUBLE_EQ(landmarks["line_data"][0]["x"].number(), 100.25);
  EXPECT_DOUBLE_EQ(landmarks["line_data"][0]["r"].number(), 29.5);
  EXPECT_DOUBLE_EQ(landmarks["circle_data"][0]["x"].number(), 223.25);
  EXPECT_DOUBLE_EQ(landmarks["circle_data"][0]["r"].number(), 1.25);

  // Every entry against the vector maps as read in this process.
  mapfiles::VectorMap roads;
  auto read = mapfiles::readVector(SAMPLE_MAPS, kLocation, kMapset, "roads", &roads);
  ASSERT_TRUE(read.ok) << read.message << " " << read.detail;
  ASSERT_EQ(graph["node_data"].size(), roads.nodes.size());
  ASSERT_EQ(graph["arc_data"].size(), roads.arcs.size());
  ASSERT_GT(roads.nodes.size(), 1u);
  for (std::size_t i = 0; i < roads.nodes.size(); ++i) {
    const TextValue& n = graph["node_data"][i];
    SCOPED_TRACE("node " + std::to_string(i + 1));
    EXPECT_EQ(n["id"].integer(), static_cast<std::int64_t>(i + 1));
    EXPECT_DOUBLE_EQ(n["x"].number(), roads.nodes[i].x / 1000.0);
    EXPECT_DOUBLE_EQ(n["y"].number(), roads.nodes[i].y / 1000.0);
    EXPECT_DOUBLE_EQ(n["theta"].number(), roads.nodes[i].theta);
    EXPECT_EQ(n["explanation"].scalar(), roads.nodes[i].explanation);
  }
  for (std::size_t i = 0; i < roads.arcs.size(); ++i) {
    const TextValue& a = graph["arc_data"][i];
    SCOPED_TRACE("arc " + std::to_string(i));
    EXPECT_EQ(a["start_id"].integer(), roads.arcs[i].start_id);
    EXPECT_EQ(a["end_id"].integer(), roads.arcs[i].end_id);
    EXPECT_DOUBLE_EQ(a["cost"].number(), roads.arcs[i].cost);
  }

  mapfiles::VectorMap marks;
  read = mapfiles::readVector(SAMPLE_MAPS, kLocation, kMapset, "landmark", &marks);
  ASSERT_TRUE(read.ok) << read.message << " " << read.detail;
  ASSERT_EQ(landmarks["line_data"].size(), marks.lines.size());
  ASSERT_EQ(landmarks["circle_data"].size(), marks.circles.size());
  ASSERT_GT(marks.lines.size(), 1u);
  for (std::size_t i = 0; i < marks.lines.size(); ++i) {
    const TextValue& l = landmarks["line_data"][i];
    SCOPED_TRACE("line " + std::to_string(i));
    EXPECT_DOUBLE_EQ(l["x"].number(), marks.lines[i].x / 1000.0);
    EXPECT_DOUBLE_EQ(l["y"].number(), marks.lines[i].y / 1000.0);
    EXPECT_DOUBLE_EQ(l["theta"].number(), marks.lines[i].theta);
    EXPECT_DOUBLE_EQ(l["r"].number(), marks.lines[i].r / 1000.0);
  }
  for (std::size_t i = 0; i < marks.circles.size(); ++i) {
    const TextValue& c = landmarks["circle_data"][i];
    SCOPED_TRACE("circle " + std::to_string(i));
    EXPECT_DOUBLE_EQ(c["x"].number(), marks.circles[i].x / 1000.0);
    EXPECT_DOUBLE_EQ(c["y"].number(), marks.circles[i].y / 1000.0);
    EXPECT_DOUBLE_EQ(c["r"].number(), marks.circles[i].r / 1000.0);
  }
}

}  // namespace
