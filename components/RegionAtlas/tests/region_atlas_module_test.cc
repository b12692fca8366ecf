// The built module RegionAtlas in a manager of this process, as a
// deployment runs it: loaded by name, created from the manager's
// configuration, run by its own execution context, answering a map order
// from the committed sample maps through the default relative paths, with
// the viewer program started as ../gui/regionatlas.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Corvane.hh"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "morlet/DataTransport.h"
#include "morlet/Manager.h"
#include "eventually.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

using test_support::eventually;
using test_support::readFile;

void setText(_CORBA_Unbounded_Sequence_Char& seq, const std::string& text) {
  seq.length(static_cast<CORBA::ULong>(text.size() + 1));
  for (CORBA::ULong i = 0; i < seq.length(); ++i) seq[i] = i < text.size() ? text[i] : '\0';
}

// A deployment tree: root/etc/data/mapdata/robot is the sample map
// directory, root/run/gui/regionatlas the viewer, root/run/work the working
// directory, so that the defaults "../../etc/data/mapdata/robot/" and
// "../gui/regionatlas" both resolve.
fs::path makeTree() {
  const fs::path root = fs::path(::testing::TempDir()) / ("region_atlas_tree_" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "etc" / "data" / "mapdata");
  fs::create_directories(root / "run" / "gui");
  fs::create_directories(root / "run" / "work");
  fs::create_directory_symlink(fs::path(SAMPLE_MAPS), root / "etc" / "data" / "mapdata" / "robot");
  fs::create_symlink(fs::path(MAP_VIEWER), root / "run" / "gui" / "regionatlas");
  return root;
}

}  // namespace

TEST(RegionAtlasModule, exports_its_init_function_and_keeps_its_wait_flag_to_itself) {
  void* handle = dlopen(REGION_ATLAS_MODULE_DIR "/RegionAtlas.so", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  EXPECT_NE(dlsym(handle, "RegionAtlasInit"), nullptr);
  EXPECT_EQ(dlsym(handle, "wait_flag"), nullptr) << "a second map module would bind to this one's flag";
  dlclose(handle);
}

class RegionAtlasInManager : public ::testing::Test {
 protected:
  void SetUp() override {
    root = makeTree();
    previous = fs::current_path();
    fs::current_path(root / "run" / "work");
  }
  void TearDown() override {
    fs::current_path(previous);
    fs::remove_all(root);
  }
  fs::path root;
  fs::path previous;
};

TEST_F(RegionAtlasInManager, answers_a_map_order_from_the_sample_maps_with_the_orders_stamp) {
  const auto [send, receive] = test_support::freeUdpPorts();
  const std::string send_port = std::to_string(send);
  const std::string send_option = "RegionAtlas0.conf.default.05_sendport=" + send_port;
  const std::string receive_option = "RegionAtlas0.conf.default.06_receiveport=" + std::to_string(receive);
  // No naming service: a system running on this machine (at the default
  // address) must not see this manager, nor this test depend on it.
  const char* argv[] = {"region_atlas_module_test",
                        "-o",
                        "corba.naming_service=",
                        "-o",
                        "manager.modules.path=" REGION_ATLAS_MODULE_DIR,
                        "-o",
                        "manager.modules.load=RegionAtlas",
                        "-o",
                        "manager.components.create=RegionAtlas",
                        "-o",
                        "exec_cxt.periodic.rate=200",
                        "-o",
                        "RegionAtlas0.conf.default.02_gui=on",
                        "-o",
                        send_option.c_str(),
                        "-o",
                        receive_option.c_str(),
                        nullptr};
  RTC::Manager* manager = RTC::Manager::init(17, const_cast<char**>(argv));
  ASSERT_NE(manager, nullptr);
  ASSERT_TRUE(manager->activateManager());
  RTC::DataFlowComponentBase* atlas = manager->findComponent("RegionAtlas0");
  ASSERT_NE(atlas, nullptr);

  RTC::TimedMapOrder order_record;
  RTC::OutPort<RTC::TimedMapOrder> orders("orders", order_record);
  RTC::TimedMapData data_record;
  RTC::InPort<RTC::TimedMapData> data("data", data_record);
  std::string error;
  ASSERT_FALSE(morlet::connectLocal(orders, *atlas->findInPort("MapOrder"), "test.orders", &error).empty()) << error;
  ASSERT_FALSE(morlet::connectLocal(*atlas->findOutPort("MapData"), data, "test.data", &error).empty()) << error;

  // The manager's values for the instance are applied by its execution
  // context; activate once they are in.
  ASSERT_TRUE(eventually(
      "the manager's values to be applied", [&] { return !atlas->config().pending(); }, 20.0));
  ASSERT_TRUE(atlas->requestActivate());
  ASSERT_TRUE(atlas->waitRequestsDone(10.0));
  ASSERT_EQ(atlas->state(), RTC::LifeCycleState::Active);
  const fs::path viewer_log = root / "run" / "work" / ("regionatlas-" + send_port + ".log");
  ASSERT_TRUE(eventually(
      "the viewer to listen", [&] { return readFile(viewer_log).find("listening on") != std::string::npos; }, 20.0));

  // The route chain's pair of orders, both with the goal's stamp.
  order_record.tm.sec = 1700000000;
  order_record.tm.nsec = 250;
  order_record.mode = 0;
  setText(order_record.location, "sarnby_green_space_park");
  setText(order_record.mapset, "varnok");
  setText(order_record.type, "hazard");
  order_record.origin_x = 100000;
  order_record.origin_y = -100000;
  order_record.size_x = 170000;
  order_record.size_y = 80000;
  order_record.trigger = 0;
  orders.write();
  order_record.trigger = 1;
  orders.write();

  ASSERT_TRUE(eventually(
      "the map data", [&] { return data.isNew(); }, 20.0))
      << readFile(viewer_log);
  ASSERT_TRUE(data.read());
  EXPECT_EQ(data_record.tm.sec, 1700000000u);
  EXPECT_EQ(data_record.tm.nsec, 250u);
  EXPECT_EQ(data_record.origin_x, 100000);
  EXPECT_EQ(data_record.origin_y, -100000);
  EXPECT_EQ(data_record.size_x, 170000u);
  EXPECT_EQ(data_record.size_y, 80000u);
  ASSERT_GT(data_record.pixel_size_x, 0u);
  ASSERT_GT(data_record.pixel_size_y, 0u);
  const std::size_t cells = (170000 / data_record.pixel_size_x) * (80000 / data_record.pixel_size_y);
  ASSERT_EQ(data_record.mapdata.length(), cells);
  std::string category;
  for (CORBA::ULong i = 0; i < data_record.category.length() && data_record.category[i]; ++i) {
    category.push_back(data_record.category[i]);
  }
  EXPECT_NE(category.find("1,safety"), std::string::npos) << category;
  EXPECT_NE(category.find("2,hazard"), std::string::npos) << category;
  std::size_t hazards = 0;
  for (CORBA::ULong i = 0; i < data_record.mapdata.length(); ++i) hazards += data_record.mapdata[i] == 2;
  EXPECT_GT(hazards, 0u);
  EXPECT_LT(hazards, cells / 2);
  EXPECT_FALSE(data.isNew()) << "one reply for the pair";

  // The viewer got the order line, showed the map and answered.
  ASSERT_TRUE(eventually(
      "the viewer to show the map", [&] { return readFile(viewer_log).find("shown map hazard") != std::string::npos; },
      20.0))
      << readFile(viewer_log);
  EXPECT_TRUE(fs::exists(root / "run" / "work" / ("regionatlas-" + send_port + ".png")));

  ASSERT_TRUE(atlas->requestDeactivate());
  ASSERT_TRUE(atlas->waitRequestsDone(10.0));
  EXPECT_EQ(atlas->state(), RTC::LifeCycleState::Inactive) << "no cycle failed, the answer's included";
  EXPECT_TRUE(eventually(
      "the viewer's quit", [&] { return readFile(viewer_log).find("datagram 4 bytes: quit") != std::string::npos; },
      20.0));

  manager->shutdown();
  manager->runManager(false);
}
