// The risk grid as a deployment runs it, across processes: one manager
// process of the test's own holding both map modules, the region atlas and
// the risk grid, connected as the route chain connects them, in a working
// directory from which the components' default relative paths reach the
// committed sample maps and the viewer program. Mesh orders are written with
// the port tool; the meshes are checked against the sample map as this
// process reads it.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Corvane.hh"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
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
#include "morlet/cdr_input.h"
#include "map_deployment.h"
#include "eventually.h"
#include "run_program.h"
#include "test_files.h"
#include "module_definitions.h"

namespace {

namespace fs = std::filesystem;

const std::string kLocation = "sarnby_green_space_park";
const std::string kMapset = "varnok";
const std::string kTool = std::string(TEST_BIN_DIR) + "/morletport";
const std::string kManagerName = "maps";
// The id of "hazard" in the sample map's category file.
constexpr std::uint32_t kHazardId = 2;

using test_support::readFile;

using test_support::eventually;

using test_support::freeUdpPorts;

// A mesh order for the sample raster map's whole extent (the route
// planner's default region) in the port tool's text form.
std::string meshOrderText(unsigned sec, unsigned nsec, int trigger, unsigned cell_mm) {
  std::ostringstream s;
  s << "{tm: {sec: " << sec << ", nsec: " << nsec << "}, trigger: " << trigger << ", mode: 0, location: \"" << kLocation
    << "\", mapset: \"" << kMapset << "\", type: \"hazard\", origin_x: 100000, origin_y: -100000, "
    << "size_x: 170000, size_y: 80000, pixel_size_x: " << cell_mm << ", pixel_size_y: " << cell_mm << "}";
  return s.str();
}

std::string textOf(const _CORBA_Unbounded_Sequence_Char& seq) {
  std::string s;
  for (CORBA::ULong i = 0; i < seq.length() && seq[i] != '\0'; ++i) s.push_back(seq[i]);
  return s;
}

// The mesh of the sample map's cells (`width` pixels a row) in square cells
// of `k` pixels, built block by block: a cell is hazardous when any pixel of
// its block is. Equal to the risk grid's rule when the cell is a whole
// number of pixels, as here.
std::vector<std::uint32_t> referenceMesh(const std::vector<std::uint32_t>& pixels, std::size_t width, std::size_t k) {
  const std::size_t height = pixels.size() / width;
  const std::size_t columns = (width + k - 1) / k;
  const std::size_t rows = (height + k - 1) / k;
  std::vector<std::uint32_t> mesh;
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < columns; ++c) {
      bool hazard = false;
      for (std::size_t i = r * k; i < std::min(height, (r + 1) * k); ++i) {
        for (std::size_t j = c * k; j < std::min(width, (c + 1) * k); ++j)
          hazard = hazard || pixels[i * width + j] == kHazardId;
      }
      mesh.push_back(hazard ? 2 : 1);
    }
  }
  mesh.push_back(0);
  return mesh;
}

// Every record an out-port writes, decoded.
class MeshCollector {
 public:
  morlet::control::PortReader::Handler handler() {
    return [this](const unsigned char* data, std::size_t size, bool little_endian) {
      RTC::TimedMapData record;
      morlet::CdrInput in(data, size, little_endian);
      record <<= in;
      std::lock_guard<std::mutex> lock(mutex_);
      meshes_.push_back(record);
    };
  }
  std::vector<RTC::TimedMapData> meshes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return meshes_;
  }

 private:
  std::mutex mutex_;
  std::vector<RTC::TimedMapData> meshes_;
};

// A deployment tree in a temporary directory (ROOT/etc/data/mapdata/robot
// the sample maps, ROOT/run/gui/riskgrid the viewer, ROOT/run/work the
// manager's working directory), its own naming service, and the control
// library pointed at it.
class RiskGridAcrossProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both modules carry the same generated record code, exported, as the
    // route chain's deployment loads them; AddressSanitizer would abort the
    // manager on the identical twin definitions. Definitions that differ in
    // size are still reported. Set before any thread of this process runs
    // and inherited by the manager.
    test_support::allowIdenticalModuleDefinitions();

    deployment_ = std::make_unique<test_support::MapDeployment>(
        "risk-grid-processes", std::vector<std::string>{"riskgrid"},
        test_support::MapDeploymentPaths{TEST_BIN_DIR, MAP_MODULE_DIR, SAMPLE_MAPS, MAP_VIEWER});
  }

  void TearDown() override { deployment_.reset(); }

  fs::path work() const { return deployment_->work(); }
  std::string managerLog() const { return deployment_->managerLog(); }
  morlet::control::Control& control() { return deployment_->control(); }

  // One manager loading both modules and creating RegionAtlas0 and
  // RiskGrid0 with their own defaults unless `settings` say otherwise.
  void startManager(const std::vector<std::string>& settings) {
    deployment_->startManager(kManagerName, {"RegionAtlas", "RiskGrid"}, settings, {"RegionAtlas0", "RiskGrid0"});
  }

  test_support::ProgramResult writeOrders(const std::vector<std::string>& orders) {
    std::vector<std::string> argv = {kTool, "-n", deployment_->naming(), "write", "RiskGrid0.MeshOrder"};
    for (const auto& o : orders) argv.push_back(o);
    return test_support::runProgram(argv, 30.0, true);
  }

  std::unique_ptr<test_support::MapDeployment> deployment_;
};

}  // namespace

TEST(RiskGridModule, exports_its_init_function_and_keeps_its_wait_flag_to_itself) {
  void* handle = dlopen(MAP_MODULE_DIR "/RiskGrid.so", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  EXPECT_NE(dlsym(handle, "RiskGridInit"), nullptr);
  EXPECT_EQ(dlsym(handle, "wait_flag"), nullptr) << "the region atlas in the same manager would bind to it";
  dlclose(handle);
}

TEST_F(RiskGridAcrossProcesses, mesh_orders_written_with_the_port_tool_yield_meshes_of_the_sample_map) {
  const auto [send_port, receive_port] = freeUdpPorts();
  ASSERT_NO_FATAL_FAILURE(startManager({"RiskGrid0.conf.default.01_gui=on",
                                        "RiskGrid0.conf.default.04_sendport=" + std::to_string(send_port),
                                        "RiskGrid0.conf.default.05_receiveport=" + std::to_string(receive_port)}));
  control().connect("RiskGrid0.MapOrder", "RegionAtlas0.MapOrder", "", nullptr);
  control().connect("RegionAtlas0.MapData", "RiskGrid0.MapData", "", nullptr);
  MeshCollector collected;
  morlet::control::PortReader reader(control(), "RiskGrid0.MeshData", collected.handler());
  ASSERT_EQ(control().activate("RegionAtlas0"), "ACTIVE") << managerLog();
  ASSERT_EQ(control().activate("RiskGrid0"), "ACTIVE") << managerLog();
  const fs::path viewer_log = work() / ("riskgrid-" + std::to_string(send_port) + ".log");
  ASSERT_TRUE(eventually(
      "the viewer to listen", [&] { return readFile(viewer_log).find("listening on") != std::string::npos; }, 20.0))
      << "the viewer was not started through ../gui/riskgrid; manager log:\n"
      << managerLog();

  // The route planner's pair: a 0 that the atlas takes as its arming, then
  // the rise it answers, in cells of 2000 mm (4 pixels of 500 mm).
  auto written = writeOrders({meshOrderText(1699999999, 7, 0, 2000), meshOrderText(1700000000, 250, 1, 2000)});
  EXPECT_EQ(written.exit_code, 0) << written.out;
  EXPECT_EQ(written.out, "wrote 2 records to RiskGrid0.MeshOrder\n");
  ASSERT_TRUE(eventually(
      "the first mesh", [&] { return collected.meshes().size() == 1; }, 20.0))
      << managerLog();

  // The sample map as this process reads it: the region covers it exactly.
  mapfiles::RasterMap map;
  const auto read = mapfiles::readRaster(SAMPLE_MAPS, kLocation, kMapset, "hazard", &map);
  ASSERT_TRUE(read.ok) << read.message << " " << read.detail;
  const mapfiles::CropWindow window =
      mapfiles::cropWindow(100000, -100000, 170000, 80000, map.origin_x, map.origin_y, map.pixel_x, map.pixel_y,
                           map.picture->width, map.picture->height);
  const std::vector<std::uint32_t> pixels = regionatlas::cellValues(*map.picture, window, map.categories);
  ASSERT_EQ(pixels.size(), 340u * 160u);

  const RTC::TimedMapData first = collected.meshes()[0];
  EXPECT_EQ(first.tm.sec, 1700000000u) << "the stamp of the order that rose";
  EXPECT_EQ(first.tm.nsec, 250u);
  EXPECT_EQ(first.mode, 0);
  EXPECT_EQ(textOf(first.location), kLocation);
  EXPECT_EQ(textOf(first.mapset), kMapset);
  EXPECT_EQ(textOf(first.type), "hazard");
  EXPECT_EQ(textOf(first.explanation), "Sarnby green space park (varnok survey) hazards");
  EXPECT_EQ(first.origin_x, 100000);
  EXPECT_EQ(first.origin_y, -100000);
  EXPECT_EQ(first.size_x, 170000u);
  EXPECT_EQ(first.size_y, 80000u);
  EXPECT_EQ(first.map_size_x, 170000u);
  EXPECT_EQ(first.pixel_size_x, 2000u);
  EXPECT_EQ(first.pixel_size_y, 2000u);
  EXPECT_EQ(std::string(first.category.get_buffer(), first.category.get_buffer() + first.category.length()),
            std::string("1,safety,2,hazard\0", 18));
  const std::vector<std::uint32_t> cells(first.mapdata.get_buffer(),
                                         first.mapdata.get_buffer() + first.mapdata.length());
  ASSERT_EQ(cells.size(), 85u * 40u + 1);
  EXPECT_EQ(cells, referenceMesh(pixels, 340, 4));
  std::size_t hazards = 0;
  for (std::uint32_t c : cells) hazards += c == 2;
  EXPECT_GT(hazards, 0u);
  EXPECT_LT(hazards, cells.size() / 2);

  ASSERT_TRUE(eventually(
      "the viewer to show the mesh",
      [&] { return readFile(viewer_log).find("shown mesh 85 x 40 stamped 1700000000.250") != std::string::npos; },
      20.0))
      << readFile(viewer_log);

  // A second pair in cells of 5000 mm (10 pixels): a new mesh of the new
  // cell size, with the new stamp.
  written = writeOrders({meshOrderText(1700000010, 0, 0, 5000), meshOrderText(1700000011, 9, 1, 5000)});
  EXPECT_EQ(written.exit_code, 0) << written.out;
  ASSERT_TRUE(eventually(
      "the second mesh", [&] { return collected.meshes().size() == 2; }, 20.0))
      << managerLog();
  const RTC::TimedMapData second = collected.meshes()[1];
  EXPECT_EQ(second.tm.sec, 1700000011u);
  EXPECT_EQ(second.tm.nsec, 9u);
  EXPECT_EQ(second.pixel_size_x, 5000u);
  EXPECT_EQ(second.size_x, 170000u);
  const std::vector<std::uint32_t> coarse(second.mapdata.get_buffer(),
                                          second.mapdata.get_buffer() + second.mapdata.length());
  ASSERT_EQ(coarse.size(), 34u * 16u + 1);
  EXPECT_EQ(coarse, referenceMesh(pixels, 340, 10));

  ASSERT_EQ(control().deactivate("RiskGrid0"), "INACTIVE") << managerLog();
  ASSERT_EQ(control().deactivate("RegionAtlas0"), "INACTIVE") << managerLog();
  EXPECT_EQ(collected.meshes().size(), 2u) << "one mesh per rise";
  EXPECT_TRUE(eventually(
      "the viewer's quit", [&] { return readFile(viewer_log).find("datagram 4 bytes: quit") != std::string::npos; },
      20.0));
}
