// RiskGrid through the stepping harness: its ports and configuration, the
// relay of mesh orders, the mesh it writes, its refusals, and the viewer
// link with the viewer program.
#include "RiskGrid.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "grid_picture.h"
#include "map_viewer_suite.h"
#include "morlet/testing/ComponentHarness.h"
#include "morlet/testing/ProfileCheck.h"

using Harness = morlet::testing::ComponentHarness<RiskGrid>;

namespace {

// Reads up to the first NUL or the end of the sequence, whichever comes first, so NUL padding does
// not show. Checks on the padding itself need bytesOf.
std::string textOf(const _CORBA_Unbounded_Sequence_Char& seq) {
  std::string s;
  for (CORBA::ULong i = 0; i < seq.length() && seq[i] != '\0'; ++i) s.push_back(seq[i]);
  return s;
}

// The whole sequence, NULs included.
std::string bytesOf(const _CORBA_Unbounded_Sequence_Char& seq) {
  std::string s;
  for (CORBA::ULong i = 0; i < seq.length(); ++i) s.push_back(seq[i]);
  return s;
}

// The sequence gets exactly the text and, by default, one NUL: "park" makes five characters.
// Without the NUL it makes four, so a reader has to stop at the sequence's length. An empty text
// without a NUL leaves an empty sequence.
void setText(_CORBA_Unbounded_Sequence_Char& seq, const std::string& text, bool with_nul = true) {
  seq.length(static_cast<CORBA::ULong>(text.size() + (with_nul ? 1 : 0)));
  for (CORBA::ULong i = 0; i < seq.length(); ++i) seq[i] = i < text.size() ? text[i] : '\0';
}

// An order that differs between tests in its trigger, its stamp and its cell size. The seconds
// serve as a tag that tells relayed orders apart, and `cell` sets both axes.
RTC::TimedMeshOrder meshOrder(unsigned short trigger, CORBA::ULong sec = 12, CORBA::ULong cell = 1000) {
  RTC::TimedMeshOrder o;
  o.tm.sec = sec;
  o.tm.nsec = 500;
  o.trigger = trigger;
  o.mode = 4;
  setText(o.location, "park");
  setText(o.mapset, "set");
  setText(o.type, "hazard");
  o.origin_x = -2000;
  o.origin_y = 3000;
  o.size_x = 4000;
  o.size_y = 3000;
  o.pixel_size_x = cell;
  o.pixel_size_y = cell;
  return o;
}

// Pixels: '.' safety (1), '#' hazard (2), 'p' path (3), 'r' a colour in no
// category.
const std::map<char, std::uint32_t> kIds = {{'.', 1}, {'#', 2}, {'p', 3}, {'r', 0xFF0000}};

// A map reply of the region atlas: `art` drawn northernmost row first, of
// pixels pixel_x by pixel_y mm, covering size_x by size_y mm.
RTC::TimedMapData mapData(const std::vector<std::string>& art, CORBA::ULong size_x, CORBA::ULong size_y,
                          CORBA::ULong pixel_x, CORBA::ULong pixel_y,
                          const std::string& category = "1,safety,2,hazard,3,path") {
  RTC::TimedMapData d;
  d.tm.sec = 77;
  d.tm.nsec = 5000000;
  d.mode = 4;
  setText(d.location, "park");
  setText(d.mapset, "set");
  setText(d.type, "hazard");
  d.origin_x = -2000;
  d.origin_y = 3000;
  d.size_x = size_x;
  d.size_y = size_y;
  setText(d.explanation, "hand checked");
  d.map_origin_x = -5000;
  d.map_origin_y = 1000;
  d.map_size_x = 20000;
  d.map_size_y = 10000;
  d.pixel_size_x = pixel_x;
  d.pixel_size_y = pixel_y;
  // The atlas's layout: 256 characters per category, the text and its NUL
  // first.
  d.category.length(static_cast<CORBA::ULong>(std::max<std::size_t>(256 * 3, category.size() + 1)));
  // All that follows the text is filled with NULs, so the text ends at its first NUL however long
  // the sequence is. A text of 768 characters or more gets a sequence just one longer than itself.
  for (CORBA::ULong i = 0; i < d.category.length(); ++i) d.category[i] = i < category.size() ? category[i] : '\0';
  const std::vector<std::uint32_t> ids = gridpicture::idsOf(art, kIds);
  // The number of ids comes from the picture alone and is not checked against the sizes. A caller
  // has to draw size / pixel size whole pixels each way, as kArt does with 6 x 4 for 3250 / 500
  // and 2000 / 500.
  d.mapdata.length(static_cast<CORBA::ULong>(ids.size()));
  for (CORBA::ULong i = 0; i < ids.size(); ++i) d.mapdata[i] = ids[i];
  return d;
}

// 6 x 4 pixels of 500 mm over 3250 x 2000 mm: in cells of 1000 mm, 4 x 2
// cells, the fourth column beyond the whole pixels.
const std::vector<std::string> kArt = {
    "..#...",
    "....r.",
    "p.....",
    "...#..",
};
// A pixel marks the cell that holds its last millimetre. The hazard in column 2, row 0 ends at
// 1499 mm across and 499 mm down, which is cell (1, 0); the one in column 3, row 3 ends at 1999 mm
// both ways, which is cell (1, 1). The 'r' and 'p' pixels mark nothing.
const char* const kArtMesh =
    ".#..\n"
    ".#..\n";

// Leaves out the last value, the closing one, so the data must hold at least one value: a length
// of 0 would wrap when 1 is taken off. `columns` has to come from the test, since a row's width is
// not stored as a count.
std::string meshPicture(const RTC::TimedMapData& d, std::size_t columns) {
  std::vector<std::uint32_t> cells(d.mapdata.get_buffer(), d.mapdata.get_buffer() + d.mapdata.length() - 1);
  return gridpicture::draw(cells, columns, gridpicture::meshLegend());
}

// The log settings and the wait flag outlive a single test, so they are set before each one and
// put back after it. A test keeps its harness in a local variable, which is gone before TearDown
// detaches the sink.
class RiskGridTest : public ::testing::Test {
 protected:
  void SetUp() override {
    morlet::LogSettings::setSink(&log);
    // The configuration dump that the activation tests look for is written at DEBUG, so the level
    // WARN that TearDown sets would hide it.
    morlet::LogSettings::setLevel(RTC::Logger::RTL_DEBUG);
    morlet::LogSettings::setRepeatWindow(0);
    // The flag belongs to the process: each test starts with none pending.
    wait_flag = 1;
  }
  void TearDown() override {
    wait_flag = 1;
    // The sink is a member of this fixture. It has to be detached before the fixture is destroyed,
    // or later log lines would go to a stream that no longer exists.
    morlet::LogSettings::setSink(nullptr);
    morlet::LogSettings::setLevel(RTC::Logger::RTL_WARN);
    morlet::LogSettings::setRepeatWindow(1.0);
  }

  // An initialised harness with its configuration applied; not yet active.
  std::unique_ptr<Harness> make() {
    auto h = std::make_unique<Harness>(RiskGrid::profile());
    // A failed initialisation throws because the fatal GoogleTest assertions work only in
    // functions that return void. The exception still fails the test at once instead of handing it
    // an unusable harness.
    if (!h->initialize()) throw std::runtime_error("initialise failed");
    // The component is still inactive here; this step puts the configuration in force. Tests that
    // call setConfig later step again for the same reason before they validate or activate.
    h->step();
    h->component().setViewerStartWait(0);
    return h;
  }
  // Searches everything logged since the test began, so a line from an earlier step or activation
  // also counts.
  bool logged(const std::string& line) { return log.str().find(line) != std::string::npos; }

  std::stringstream log;
};

// The risk grid in the viewer link cases that every map component passes.
struct RiskGridViewer {
  using Harness = ::Harness;
  // The keys this component gives the five viewer settings, in the form the shared viewer cases
  // take them. They have to match the conf.default entries of the profile, numbering included.
  static constexpr test_support::ViewerKeys kKeys = {"01_gui", "02_guiaddress", "03_ip", "04_sendport",
                                                     "05_receiveport"};
  static constexpr const char* kInstance = "RiskGrid0";
  static constexpr const char* kViewer = MAP_VIEWER;

  std::unique_ptr<Harness> make() {
    auto h = std::make_unique<Harness>(RiskGrid::profile());
    if (!h->initialize()) throw std::runtime_error("initialise failed");
    h->step();
    h->component().setViewerStartWait(0);
    maps = &h->feed<RTC::TimedMapData>("MapData");
    meshes = &h->tap<RTC::TimedMapData>("MeshData");
    return h;
  }
  // A map whose category text names no hazard.
  void fail(Harness& h) {
    // The text lacks a hazard, so the lookup fails and the cycle ends in Error although the raster
    // is well formed.
    maps->write(mapData(kArt, 3000, 2000, 500, 500, "1,safety"));
    h.step();
  }
  std::string show(Harness& h) {
    // No order is given, so the cell size is still 0 and becomes the pixel size: 3000 / 500 by
    // 2000 / 500 gives the 6 x 4 cells named in the returned text. An order before this call could
    // change the mesh and break that match.
    maps->write(mapData(kArt, 3000, 2000, 500, 500));
    h.step();
    // Taking the mesh also empties the tap, so a repeated show() again finds exactly one.
    EXPECT_EQ(meshes->take().size(), 1u) << "the mesh is written after it was shown";
    return "shown mesh 6 x 4";
  }

  // Both are null until make() sets them, so fail() and show() need a harness that came from
  // make(). A second make() points them at the new harness, and references taken from them earlier
  // do not follow.
  morlet::testing::Feeder<RTC::TimedMapData>* maps = nullptr;
  morlet::testing::Tap<RTC::TimedMapData>* meshes = nullptr;
};

}  // namespace

TEST_F(RiskGridTest, registers_its_four_ports_in_order_with_their_types) {
  Harness h(RiskGrid::profile());
  ASSERT_TRUE(h.initialize());
  const auto ins = h.component().inPorts();
  // The counts are asserted before the ports are indexed, since a missing port would otherwise be
  // read past the end of the list.
  ASSERT_EQ(ins.size(), 2u);
  EXPECT_EQ(ins[0]->name(), "MapData");
  EXPECT_EQ(ins[0]->dataType().repository_id, "IDL:RTC/TimedMapData:1.0");
  EXPECT_EQ(ins[1]->name(), "MeshOrder");
  EXPECT_EQ(ins[1]->dataType().repository_id, "IDL:RTC/TimedMeshOrder:1.0");
  const auto outs = h.component().outPorts();
  ASSERT_EQ(outs.size(), 2u);
  EXPECT_EQ(outs[0]->name(), "MapOrder");
  EXPECT_EQ(outs[0]->dataType().repository_id, "IDL:RTC/TimedMapOrder:1.0");
  EXPECT_EQ(outs[1]->name(), "MeshData");
  EXPECT_EQ(outs[1]->dataType().repository_id, "IDL:RTC/TimedMapData:1.0");

  const quarn::Properties& p = h.component().getProperties();
  EXPECT_EQ(h.component().getTypeName(), "RiskGrid");
  EXPECT_EQ(p.getProperty("description"), "Mesh Map of Hazard");
  EXPECT_EQ(p.getProperty("version"), "1.0.0");
  EXPECT_EQ(p.getProperty("activity_type"), "DataFlowComponent");
  EXPECT_FALSE(p.hasKey("kind"));
  EXPECT_FALSE(p.hasKey("exec_cxt.periodic.rate")) << "the rate comes from the manager";
}

// Only the values of the configuration are read before activation; the log lines appear after it,
// because activation is what writes the dump.
TEST_F(RiskGridTest, the_profile_switches_the_viewer_off_over_the_binding_default) {
  auto h = make();
  EXPECT_EQ(h->component().config().value("01_gui"), "off");
  EXPECT_EQ(h->component().config().value("02_guiaddress"), "../gui/riskgrid");
  EXPECT_EQ(h->component().config().value("04_sendport"), "10006");
  EXPECT_EQ(h->component().config().value("05_receiveport"), "10005");
  h->activate();
  EXPECT_EQ(h->state(), RTC::LifeCycleState::Active) << log.str();
  EXPECT_EQ(h->component().viewerLink().viewerPid(), -1) << "no viewer started";
  EXPECT_FALSE(h->component().viewerLink().isOpen());
  EXPECT_TRUE(logged("[configuration]"));
  EXPECT_TRUE(logged("01_gui         = off"));
  EXPECT_TRUE(logged("02_guiaddress  = ../gui/riskgrid"));
  EXPECT_TRUE(logged("05_receiveport = 10005"));
}

// The profile that the module registers: the keys of the profile in their
// order, the configuration's defaults last, each with its value.
TEST(RiskGridProfile, holds_every_key_in_order_with_the_configuration_defaults) {
  const morlet::testing::ProfileEntries expected = {
      {"implementation_id", "RiskGrid"},
      {"type_name", "RiskGrid"},
      {"description", "Mesh Map of Hazard"},
      {"version", "1.0.0"},
      {"vendor", "Varnok"},
      {"category", "Map"},
      {"activity_type", "DataFlowComponent"},
      {"max_instance", "1"},
      {"language", "C++"},
      {"lang_type", "compile"},
      {"conf.default.01_gui", "off"},
      {"conf.default.02_guiaddress", "../gui/riskgrid"},
      {"conf.default.03_ip", "127.0.0.1"},
      {"conf.default.04_sendport", "10006"},
      {"conf.default.05_receiveport", "10005"},
  };
  EXPECT_TRUE(morlet::testing::holdsProfile(RiskGrid::profile(), expected));
}

TEST_F(RiskGridTest, activation_dumps_the_configuration_in_force_line_by_line) {
  auto h = make();
  // Changed from the default so that the dump is shown to print the value in force, not the one in
  // the profile.
  h->setConfig("03_ip", "10.1.2.3");
  h->step();
  h->activate();
  ASSERT_EQ(h->state(), RTC::LifeCycleState::Active) << log.str();
  const std::string d = "DEBUG RiskGrid0: ";
  // The six lines are matched as one unbroken string, so their order, their column alignment and
  // the empty closing line all count. Times are stripped first because they differ from run to
  // run.
  EXPECT_NE(test_support::withoutTimes(log.str()).find(d + "[configuration]\n" + d + "01_gui         = off\n" + d +
                                                       "02_guiaddress  = ../gui/riskgrid\n" + d +
                                                       "03_ip          = 10.1.2.3\n" + d + "04_sendport    = 10006\n" +
                                                       d + "05_receiveport = 10005\n" + d + "\n"),
            std::string::npos)
      << log.str();
}

TEST_F(RiskGridTest, validate_words_each_refusal_as_key_value_reason) {
  auto h = make();
  EXPECT_TRUE(h->component().validate().ok()) << h->component().validate().text();
  // The fixed fields hold whether or not the viewer is on.
  h->setConfig("04_sendport", "100060");
  h->step();
  // The viewer is off here, so the port is checked for its length alone: 100060 has six characters
  // and the limit is five.
  EXPECT_EQ(h->component().validate().refusals(),
            (std::vector<std::string>{"04_sendport = 100060: must be at most 5 characters"}));
  h->setConfig("01_gui", "on");
  h->setConfig("03_ip", "localhost");
  h->step();
  // With the viewer on, the same port is refused for its value, and the reason about its length no
  // longer appears. The refusals come in key order, not in the order in which the settings were
  // changed.
  EXPECT_EQ(h->component().validate().refusals(),
            (std::vector<std::string>{"03_ip = localhost: must be a dotted IPv4 address",
                                      "04_sendport = 100060: must be a port number from 1 to 65535"}));
  h->setConfig("01_gui", "ON");
  h->setConfig("04_sendport", "10006");
  h->step();
  // "ON" is neither of the two accepted values, so it does not turn on the checks that a running
  // viewer needs. The address is still "localhost", which fits its field and is therefore not
  // refused here.
  EXPECT_EQ(h->component().validate().refusals(), (std::vector<std::string>{"01_gui = ON: must be \"on\" or \"off\""}));
}

TEST_F(RiskGridTest, relays_every_zero_and_one_order_per_rise_with_its_members) {
  auto h = make();
  auto& orders = h->feed<RTC::TimedMeshOrder>("MeshOrder");
  auto& relayed = h->tap<RTC::TimedMapOrder>("MapOrder");
  h->activate();
  // The 1s in places 3 and 4 are dropped because place 2 was already a 1. The 2 in place 7 is
  // dropped and closes the relay, so the 1 in place 8 is no rise either. Places 1, 2, 5, 6 and 9
  // remain.
  const unsigned short triggers[] = {0, 1, 1, 1, 0, 1, 2, 1, 0};
  for (CORBA::ULong i = 0; i < 9; ++i) {
    // The stamp is the order's place counted from 1, which lets the seconds of the output name the
    // orders that passed. One write and one step keep a single order in each cycle.
    orders.write(meshOrder(triggers[i], i + 1));
    h->step();
  }
  const auto out = relayed.take();
  std::vector<unsigned> secs;
  std::vector<unsigned> out_triggers;
  for (const auto& o : out) {
    secs.push_back(o.tm.sec);
    out_triggers.push_back(o.trigger);
  }
  EXPECT_EQ(secs, (std::vector<unsigned>{1, 2, 5, 6, 9}));
  EXPECT_EQ(out_triggers, (std::vector<unsigned>{0, 1, 0, 1, 0}));
  // Guards the access to out[0] below; the EXPECT checks above let the test run on even when
  // nothing was relayed.
  ASSERT_FALSE(out.empty());
  const RTC::TimedMapOrder& o = out[0];
  EXPECT_EQ(o.tm.nsec, 500u);
  EXPECT_EQ(o.mode, 4);
  EXPECT_EQ(bytesOf(o.location), "park" + std::string(252, '\0')) << "256 characters, NUL-terminated";
  EXPECT_EQ(textOf(o.mapset), "set");
  EXPECT_EQ(textOf(o.type), "hazard");
  EXPECT_EQ(o.origin_x, -2000);
  EXPECT_EQ(o.origin_y, 3000);
  EXPECT_EQ(o.size_x, 4000u);
  EXPECT_EQ(o.size_y, 3000u);
  EXPECT_TRUE(logged("trigger      = 2")) << "every order read is logged";
  EXPECT_TRUE(logged("pixel_size_x = 1000"));
}

TEST_F(RiskGridTest, activation_reopens_the_relay_and_forgets_the_cell_size) {
  auto h = make();
  auto& orders = h->feed<RTC::TimedMeshOrder>("MeshOrder");
  auto& maps = h->feed<RTC::TimedMapData>("MapData");
  auto& relayed = h->tap<RTC::TimedMapOrder>("MapOrder");
  auto& meshes = h->tap<RTC::TimedMapData>("MeshData");
  h->activate();
  // This 1 leaves two things behind: a closed relay and a cell size of 2000 mm. The second
  // activation has to clear both.
  orders.write(meshOrder(1, 1, 2000));
  h->step();
  EXPECT_EQ(relayed.take().size(), 1u);
  EXPECT_EQ(h->component().cellSize().x, 2000u);

  h->deactivate();
  h->activate();
  EXPECT_EQ(h->component().cellSize().x, 0u);
  // Before any order: one cell per pixel.
  maps.write(mapData(kArt, 3000, 2000, 500, 500));
  h->step();
  const auto out = meshes.take();
  ASSERT_EQ(out.size(), 1u) << log.str();
  EXPECT_EQ(out[0].pixel_size_x, 500u);
  // With 2000 mm cells left over, this map would have given 2 x 1 cells. Six columns and four rows
  // show that the size was taken from the pixels.
  EXPECT_EQ(meshPicture(out[0], 6),
            "..#...\n"
            "......\n"
            "......\n"
            "...#..\n");
  // The last trigger before the deactivation was also a 1, so a relay state that survived it would
  // drop this order.
  orders.write(meshOrder(1, 2, 2000));
  h->step();
  EXPECT_EQ(relayed.take().size(), 1u) << "a first 1 after activation is a rise";
}

TEST_F(RiskGridTest, orders_come_one_per_cycle_before_any_map_data) {
  auto h = make();
  auto& orders = h->feed<RTC::TimedMeshOrder>("MeshOrder");
  auto& maps = h->feed<RTC::TimedMapData>("MapData");
  auto& relayed = h->tap<RTC::TimedMapOrder>("MapOrder");
  auto& meshes = h->tap<RTC::TimedMapData>("MeshData");
  h->activate();
  // The map is queued ahead of both orders, so its late mesh shows that the orders go first
  // whatever the sequence of the writes. The two orders take the first two steps and the map the
  // third.
  maps.write(mapData(kArt, 3250, 2000, 500, 500));
  orders.write(meshOrder(0, 1));
  orders.write(meshOrder(1, 2));
  h->step();
  EXPECT_EQ(relayed.take().size(), 1u);
  EXPECT_TRUE(meshes.take().empty()) << "the map waits while an order is pending";
  h->step();
  EXPECT_EQ(relayed.take().size(), 1u);
  EXPECT_TRUE(meshes.take().empty());
  h->step();
  EXPECT_TRUE(relayed.take().empty());
  EXPECT_EQ(meshes.take().size(), 1u);
}

TEST_F(RiskGridTest, writes_the_mesh_of_a_hand_checked_map) {
  auto h = make();
  auto& orders = h->feed<RTC::TimedMeshOrder>("MeshOrder");
  auto& maps = h->feed<RTC::TimedMapData>("MapData");
  auto& meshes = h->tap<RTC::TimedMapData>("MeshData");
  h->activate();
  // The order gets a cycle of its own so that the 1000 mm are in force before the map is read.
  // Without it the mesh would have 500 mm cells.
  orders.write(meshOrder(1, 12, 1000));
  h->step();
  maps.write(mapData(kArt, 3250, 2000, 500, 500));
  h->step();
  const auto out = meshes.take();
  ASSERT_EQ(out.size(), 1u) << log.str();
  const RTC::TimedMapData& m = out[0];
  EXPECT_EQ(m.tm.sec, 77u) << "the map's stamp";
  EXPECT_EQ(m.tm.nsec, 5000000u);
  EXPECT_EQ(m.mode, 4);
  EXPECT_EQ(bytesOf(m.location), "park" + std::string(252, '\0'));
  EXPECT_EQ(textOf(m.mapset), "set");
  EXPECT_EQ(textOf(m.type), "hazard");
  EXPECT_EQ(m.origin_x, -2000);
  EXPECT_EQ(m.origin_y, 3000);
  // The map is 3250 mm wide, which needs four cells of 1000 mm, so the mesh is wider than the map
  // it came from. The height of 2000 mm divides evenly and stays as it is.
  EXPECT_EQ(m.size_x, 4000u) << "4 columns of 1000 mm";
  EXPECT_EQ(m.size_y, 2000u);
  EXPECT_EQ(bytesOf(m.explanation), "hand checked" + std::string(244, '\0'));
  EXPECT_EQ(m.map_origin_x, -5000);
  EXPECT_EQ(m.map_origin_y, 1000);
  EXPECT_EQ(m.map_size_x, 20000u);
  EXPECT_EQ(m.map_size_y, 10000u);
  // The record's pixel size now carries the cell size, since each value in the mesh stands for one
  // cell; the map came with 500 mm.
  EXPECT_EQ(m.pixel_size_x, 1000u);
  EXPECT_EQ(m.pixel_size_y, 1000u);
  // The length is given explicitly because a plain string literal would end at its NUL: 17
  // characters and the NUL make 18. The map's third category, path, is not passed on.
  EXPECT_EQ(bytesOf(m.category), std::string("1,safety,2,hazard\0", 18));
  // 4 x 2 cells and the closing value. The length is asserted first because index 8 is read next.
  ASSERT_EQ(m.mapdata.length(), 9u);
  EXPECT_EQ(m.mapdata[8], 0u) << "closing value";
  EXPECT_EQ(meshPicture(m, 4), kArtMesh);
}

TEST_F(RiskGridTest, a_dropped_orders_cell_size_is_kept_and_a_raised_one_persists) {
  auto h = make();
  auto& orders = h->feed<RTC::TimedMeshOrder>("MeshOrder");
  auto& maps = h->feed<RTC::TimedMapData>("MapData");
  auto& relayed = h->tap<RTC::TimedMapOrder>("MapOrder");
  auto& meshes = h->tap<RTC::TimedMapData>("MeshData");
  h->activate();
  orders.write(meshOrder(1, 1, 500));
  orders.write(meshOrder(1, 2, 250));  // dropped: no rise
  // One order is read in each cycle, so two steps are needed before the second order's size can be
  // seen.
  h->step(2);
  EXPECT_EQ(relayed.take().size(), 1u);
  // Dropping an order stops only its relay; its cell size has already replaced the 500 mm of the
  // first one.
  EXPECT_EQ(h->component().cellSize().x, 250u);

  // Pixels of 500 mm raise the 250 mm cells.
  maps.write(mapData(kArt, 3000, 2000, 500, 500));
  h->step();
  EXPECT_EQ(h->component().cellSize().x, 500u);
  // A later map of finer pixels keeps the raised size.
  maps.write(mapData({"#...", "....", "....", "...#"}, 1000, 1000, 250, 250));
  h->step();
  const auto out = meshes.take();
  ASSERT_EQ(out.size(), 2u) << log.str();
  EXPECT_EQ(out[0].pixel_size_x, 500u);
  EXPECT_EQ(out[1].pixel_size_x, 500u);
  // The map is 1000 mm each way, so 500 mm cells give 2 x 2. The first hazard ends at 249 mm and
  // marks cell (0, 0), the last ends at 999 mm and marks cell (1, 1). Cells of 250 mm would have
  // given the 4 x 4 raster back.
  EXPECT_EQ(meshPicture(out[1], 2), "#.\n.#\n");
}

TEST_F(RiskGridTest, a_category_text_longer_than_256_characters_is_read_whole) {
  std::string category;
  // Each round adds 14 characters, as in "10,category10,", so 700 characters come before the two
  // names. A reader that stopped after 256 would find neither of them.
  for (int i = 10; i < 60; ++i) category += std::to_string(i) + ",category" + std::to_string(i) + ",";
  category += "1,safety,2,hazard";
  auto h = make();
  auto& maps = h->feed<RTC::TimedMapData>("MapData");
  auto& meshes = h->tap<RTC::TimedMapData>("MeshData");
  h->activate();
  maps.write(mapData(kArt, 3000, 2000, 500, 500, category));
  h->step();
  const auto out = meshes.take();
  ASSERT_EQ(out.size(), 1u) << log.str();
  EXPECT_EQ(bytesOf(out[0].category), std::string("1,safety,2,hazard\0", 18));
  EXPECT_EQ(meshPicture(out[0], 6),
            "..#...\n"
            "......\n"
            "......\n"
            "...#..\n");
}

TEST_F(RiskGridTest, texts_without_a_nul_are_read_to_the_end_of_their_sequence) {
  auto h = make();
  auto& orders = h->feed<RTC::TimedMeshOrder>("MeshOrder");
  auto& relayed = h->tap<RTC::TimedMapOrder>("MapOrder");
  h->activate();
  RTC::TimedMeshOrder o = meshOrder(1);
  // Two shapes of text that a reader cannot end by looking for a NUL: four characters with nothing
  // after them, and below it a sequence with no characters at all.
  setText(o.location, "park", false);
  o.mapset.length(0);
  orders.write(o);
  h->step();
  const auto out = relayed.take();
  ASSERT_EQ(out.size(), 1u) << log.str();
  EXPECT_EQ(bytesOf(out[0].location), "park" + std::string(252, '\0'));
  // An empty sequence is relayed as a full field of NULs, so the receiver still finds a terminated
  // text.
  EXPECT_EQ(bytesOf(out[0].mapset), std::string(256, '\0'));
}

TEST_F(RiskGridTest, an_earlier_maps_ids_are_not_used_for_a_map_without_them) {
  auto h = make();
  auto& maps = h->feed<RTC::TimedMapData>("MapData");
  auto& meshes = h->tap<RTC::TimedMapData>("MeshData");
  h->activate();
  maps.write(mapData(kArt, 3000, 2000, 500, 500));
  h->step();
  EXPECT_EQ(meshes.take().size(), 1u);
  // The first map left 2 as hazard and 1 as safety. This text lacks safety, so a remembered 1
  // would let the map pass. The message names the hazard even though safety is the name that is
  // missing.
  maps.write(mapData(kArt, 3000, 2000, 500, 500, "2,hazard,3,path"));
  h->step();
  EXPECT_EQ(h->state(), RTC::LifeCycleState::Error);
  EXPECT_TRUE(logged("ERROR RiskGrid0: category error!! [hazard]")) << log.str();
  EXPECT_TRUE(meshes.take().empty());
}

// One way to make a good map unusable. `spoil` changes the map in place just before it is written,
// and `message` is what must follow the component's error prefix in the log.
struct RefusedMap {
  const char* name;
  std::function<void(RTC::TimedMapData&)> spoil;
  const char* message;
};
void PrintTo(const RefusedMap& c, std::ostream* os) { *os << c.name; }

// The fixture already derives from testing::Test, so the parameter is added through
// WithParamInterface. TestWithParam would bring in a second Test base.
class RiskGridMapRefusal : public RiskGridTest, public ::testing::WithParamInterface<RefusedMap> {};

TEST_P(RiskGridMapRefusal, puts_the_component_in_error_with_its_message_and_writes_nothing) {
  auto h = make();
  auto& maps = h->feed<RTC::TimedMapData>("MapData");
  auto& meshes = h->tap<RTC::TimedMapData>("MeshData");
  h->activate();
  RTC::TimedMapData d = mapData(kArt, 3000, 2000, 500, 500);
  // The map is valid up to this point, with 6 x 4 pixels and 24 ids, so the refusal comes from the
  // one thing the case changes.
  GetParam().spoil(d);
  maps.write(d);
  h->step();
  EXPECT_EQ(h->state(), RTC::LifeCycleState::Error);
  EXPECT_TRUE(logged(std::string("ERROR RiskGrid0: ") + GetParam().message)) << log.str();
  EXPECT_TRUE(meshes.take().empty());
}

// Replaces the whole padded sequence, so nothing of the former category text is left behind the
// new one.
void setCategory(RTC::TimedMapData& d, const std::string& text) { setText(d.category, text); }

// The messages hold numbers that follow from the base map. Cutting its 24 ids to 23 leaves one too
// few for 6 x 4 pixels. The text cases sit above the limit of 255 characters, which leaves room
// for the NUL in a field of 256.
INSTANTIATE_TEST_SUITE_P(
    Table, RiskGridMapRefusal,
    ::testing::Values(
        RefusedMap{"hazard_twice", [](RTC::TimedMapData& d) { setCategory(d, "1,hazard,2,hazard"); },
                   "category error!! [hazard]"},
        RefusedMap{"hazard_only", [](RTC::TimedMapData& d) { setCategory(d, "1,hazard"); },
                   "category error!! [hazard]"},
        RefusedMap{"empty_category", [](RTC::TimedMapData& d) { d.category.length(0); }, "category error!! [hazard]"},
        RefusedMap{"hazardous_is_not_hazard", [](RTC::TimedMapData& d) { setCategory(d, "1,safety,2,hazardous"); },
                   "category error!! [hazard]"},
        RefusedMap{"pixel_width_zero", [](RTC::TimedMapData& d) { d.pixel_size_x = 0; },
                   "pixel size error!! [pixel_size_x = 0, pixel_size_y = 500]"},
        RefusedMap{"pixel_height_zero", [](RTC::TimedMapData& d) { d.pixel_size_y = 0; },
                   "pixel size error!! [pixel_size_x = 500, pixel_size_y = 0]"},
        RefusedMap{"fewer_ids_than_pixels", [](RTC::TimedMapData& d) { d.mapdata.length(23); },
                   "map data error!! [23 ids for 6 x 4 pixels]"},
        RefusedMap{"pixel_count_wrapping_32_bits",
                   [](RTC::TimedMapData& d) {
                     // 65536 x 65536 is 2^32, which is 0 in 32-bit arithmetic; a count kept in 32
                     // bits would accept the 24 ids as more than enough.
                     d.size_x = 65536;
                     d.size_y = 65536;
                     d.pixel_size_x = 1;
                     d.pixel_size_y = 1;
                   },
                   "map data error!! [24 ids for 65536 x 65536 pixels]"},
        RefusedMap{"mesh_over_the_cap",
                   [](RTC::TimedMapData& d) {
                     // A pixel height of 2 over a map height of 1 gives no whole pixel row, so the
                     // raster needs no ids and the map gets past the check on their number. The
                     // cells are rounded up to one row of 4000000000, which is over the cap.
                     d.size_x = 4000000000u;
                     d.size_y = 1;
                     d.pixel_size_x = 1;
                     d.pixel_size_y = 2;
                   },
                   "mesh size error!! [4000000000 x 1 cells, at most 16777216]"},
        RefusedMap{"mesh_wider_than_32_bits_of_mm",
                   [](RTC::TimedMapData& d) {
                     // Rounding up to 1000 mm gives 4294968 cells, which is under the cap. Their
                     // width of 4294968000 mm is what does not fit in 32 bits. As above, the low
                     // height keeps the check on the ids out of the way.
                     d.size_x = 4294967295u;
                     d.size_y = 1;
                     d.pixel_size_x = 1000;
                     d.pixel_size_y = 2;
                   },
                   "mesh size error!! [4294968000 x 2 mm, at most 4294967295 each way]"},
        RefusedMap{"location_too_long", [](RTC::TimedMapData& d) { setText(d.location, std::string(256, 'l')); },
                   "text error!! [MapData.location: 256 characters, at most 255]"},
        RefusedMap{"explanation_too_long",
                   [](RTC::TimedMapData& d) { setText(d.explanation, std::string(300, 'e'), false); },
                   "text error!! [MapData.explanation: 300 characters, at most 255]"}),
    [](const ::testing::TestParamInfo<RefusedMap>& param_info) { return std::string(param_info.param.name); });

TEST_F(RiskGridTest, an_over_long_order_text_is_refused_before_anything_changes) {
  auto h = make();
  auto& orders = h->feed<RTC::TimedMeshOrder>("MeshOrder");
  auto& relayed = h->tap<RTC::TimedMapOrder>("MapOrder");
  h->activate();
  // A 1 after activation would be relayed and 700 mm would become the cell size, so the empty
  // output and the size of 0 below both show that the text is checked first.
  RTC::TimedMeshOrder o = meshOrder(1, 1, 700);
  setText(o.type, std::string(256, 't'));
  orders.write(o);
  h->step();
  EXPECT_EQ(h->state(), RTC::LifeCycleState::Error);
  EXPECT_TRUE(logged("ERROR RiskGrid0: text error!! [MeshOrder.type: 256 characters, at most 255]")) << log.str();
  EXPECT_TRUE(relayed.take().empty());
  EXPECT_EQ(h->component().cellSize().x, 0u);
}

// Does without the RiskGridTest fixture, because the shared helper is given the component through
// RiskGridViewer.
class RiskGridConfiguration : public ::testing::TestWithParam<test_support::RefusedSetting> {};

TEST_P(RiskGridConfiguration, fails_activation_naming_the_key_and_starts_no_viewer) {
  test_support::expectRefusedActivation<RiskGridViewer>(GetParam());
}

// The first string of a row is the viewer setting in force. Some values are wrong only by length:
// "0010005" reads as port 10005 but has seven characters, and "127.000.000.0001" has 16, one more
// than the longest dotted IPv4 address.
INSTANTIATE_TEST_SUITE_P(Table, RiskGridConfiguration,
                         ::testing::Values(test_support::RefusedSetting{"On", "01_gui", "On"},
                                           test_support::RefusedSetting{"ON", "01_gui", "ON"},
                                           test_support::RefusedSetting{"off ", "01_gui", "off "},
                                           test_support::RefusedSetting{"", "01_gui", ""},
                                           test_support::RefusedSetting{"onn", "01_gui", "onn"},
                                           // Longer than the fields the values are copied into,
                                           // whether the viewer is on or off.
                                           test_support::RefusedSetting{"off", "02_guiaddress", std::string(256, 'g')},
                                           test_support::RefusedSetting{"off", "03_ip", "127.000.000.0001"},
                                           test_support::RefusedSetting{"off", "04_sendport", "100060"},
                                           test_support::RefusedSetting{"on", "05_receiveport", "0010005"},
                                           // Unusable with the viewer on.
                                           test_support::RefusedSetting{"on", "02_guiaddress", ""},
                                           test_support::RefusedSetting{"on", "03_ip", "localhost"},
                                           test_support::RefusedSetting{"on", "04_sendport", "abc"},
                                           test_support::RefusedSetting{"on", "05_receiveport", "70000"}),
                         test_support::refusedSettingName);

TEST_F(RiskGridTest, with_the_viewer_off_nothing_is_received_or_sent) {
  // A socket on the send port, bound by the test itself to a free port: a
  // loopback datagram would be queued on it before the sending call
  // returned.
  const int listener = socket(AF_INET, SOCK_DGRAM, 0);
  // Zeroing the address leaves its port at 0, which asks the system for any free port; getsockname
  // then tells which one was given. A fixed number could collide with another program on the
  // machine.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length), 0);
  const std::uint16_t port = ntohs(a.sin_port);

  auto h = make();
  auto& maps = h->feed<RTC::TimedMapData>("MapData");
  auto& meshes = h->tap<RTC::TimedMapData>("MeshData");
  h->setConfig("04_sendport", std::to_string(port));
  h->step();
  h->activate();
  // Set to 0 as if an answer were still awaited. With the viewer off, neither the cycle nor the
  // later activation may touch it, so it has to read 0 to the end of the test.
  wait_flag = 0;
  maps.write(mapData(kArt, 3000, 2000, 500, 500));
  h->step();
  EXPECT_EQ(meshes.take().size(), 1u);
  EXPECT_EQ(h->state(), RTC::LifeCycleState::Active) << "no receive while the viewer is off";
  EXPECT_EQ(wait_flag.load(), 0);
  h->deactivate();
  EXPECT_EQ(h->state(), RTC::LifeCycleState::Inactive);
  char buffer[64];
  // Read only after the deactivation, so that a mesh row and a quit would both be caught.
  // MSG_DONTWAIT makes an empty queue return an error at once instead of blocking the test.
  EXPECT_LT(recv(listener, buffer, sizeof buffer, MSG_DONTWAIT), 0) << "no mesh messages, no quit";
  close(listener);
  h->activate();
  EXPECT_EQ(wait_flag.load(), 0) << "an activation that opens no link leaves the flag alone";
}

// The viewer link with the viewer program, run in a working directory of
// the test's own, where the viewer writes its log and picture.
using RiskGridViewerLink = MapViewerTest<RiskGridViewer>;

TEST_F(RiskGridViewerLink, the_viewer_gets_the_header_and_each_row_takes_the_answer_and_gets_quit) {
  auto h = running();
  auto& orders = h->feed<RTC::TimedMeshOrder>("MeshOrder");
  // These references are taken after running() has returned, because the pointers behind them are
  // null until the harness has been made.
  auto& maps = *traits.maps;
  auto& meshes = *traits.meshes;

  // 3 rows of 4 cells of 1000 mm.
  orders.write(meshOrder(1, 12, 1000));
  h->step();
  maps.write(mapData({"#.......", "......#.", "........", "..#.....", "........", "....#..."}, 4000, 3000, 500, 500));
  h->step();
  // Asserted first because the mesh is written after it was sent to the viewer; with no mesh there
  // is no point in waiting for the viewer's log.
  ASSERT_EQ(meshes.take().size(), 1u) << log.text();
  ASSERT_TRUE(workspace.viewerLogs("shown mesh 4 x 3 stamped 77.5000000"));
  // The header carries the mesh's own figures where they differ from the map's: the 1000 mm cell
  // size in place of the 500 mm pixels. The closing 13 is the number of values, 4 x 3 cells and
  // the closing one. The stamp is seconds and nanoseconds as two plain integers, so 5000000 is 5
  // ms.
  const std::string header =
      "77,5000000,4,park,set,hazard,-2000,3000,4000,3000,hand checked,-5000,1000,20000,10000,"
      "1000,1000,13";
  const std::string v = workspace.viewerLog();
  const std::size_t at = v.find("datagram " + std::to_string(header.size()) + " bytes: " + header + "\n");
  ASSERT_NE(at, std::string::npos) << v;
  // A row is one digit per cell, 1 for safety and 2 for hazard. The hazards in raster rows 0 and 1
  // fall into cells 0 and 3 of the first mesh row, hence 2112. Each search starts where the last
  // one matched, so the rows must follow the header in order.
  const std::size_t r1 = v.find("datagram 4 bytes: 2112\n", at);
  const std::size_t r2 = v.find("datagram 4 bytes: 1211\n", r1);
  const std::size_t r3 = v.find("datagram 4 bytes: 1121\n", r2);
  EXPECT_NE(r1, std::string::npos) << v;
  EXPECT_NE(r2, std::string::npos) << v;
  EXPECT_NE(r3, std::string::npos) << v;
  EXPECT_TRUE(std::filesystem::exists(workspace.picture()));

  // The viewer answers the mesh it showed.
  ASSERT_TRUE(test_support::answersTaken(*h, 1)) << workspace.viewerLog();
  EXPECT_EQ(h->component().viewerLink().datagramsTaken(), 1u) << "one answer, taken once";
  // Taking the answer sets the flag back to 1, the value that means nothing is awaited.
  EXPECT_EQ(wait_flag.load(), 1);
  EXPECT_EQ(h->state(), RTC::LifeCycleState::Active) << log.text();

  h->deactivate();
  EXPECT_EQ(h->state(), RTC::LifeCycleState::Inactive);
  EXPECT_TRUE(workspace.viewerLogs("datagram 4 bytes: quit"));
  EXPECT_TRUE(h->component().viewerLink().runningViewers().empty()) << "the viewer ended and was collected";
}

TEST_F(RiskGridViewerLink, a_row_that_cannot_be_sent_fails_the_cycle_and_nothing_is_written) {
  auto h = running();
  auto& maps = *traits.maps;
  auto& meshes = *traits.meshes;
  // One row of 70000 cells: more than a datagram can carry.
  maps.write(mapData({std::string(70000, '.')}, 70000, 1, 1, 1));
  // The mesh itself is acceptable, since 70000 cells are far below the cap. Its single row would
  // need 70000 bytes, and a UDP datagram over IPv4 carries at most 65507.
  h->step();
  EXPECT_EQ(h->state(), RTC::LifeCycleState::Error);
  EXPECT_TRUE(log.has("ERROR RiskGrid0: send error!!\n")) << log.text();
  EXPECT_TRUE(meshes.take().empty());
  EXPECT_TRUE(workspace.viewerLogs("mesh header: 70000 x 1 cells")) << "the header went out first";
}

TEST_F(RiskGridViewerLink, unsendable_header_and_quit_are_send_errors_and_the_sockets_still_close) {
  // The broadcast address takes no datagram from a socket not made for it.
  {
    // The block destroys the first harness before the second one is made, so the two do not hold
    // the receive port at the same time.
    auto h = withViewer("255.255.255.255");
    auto& maps = *traits.maps;
    auto& meshes = *traits.meshes;
    h->activate();
    ASSERT_EQ(h->state(), RTC::LifeCycleState::Active) << log.text();
    maps.write(mapData(kArt, 3000, 2000, 500, 500));
    h->step();
    EXPECT_EQ(h->state(), RTC::LifeCycleState::Error);
    EXPECT_TRUE(log.has("ERROR RiskGrid0: send error!!")) << log.text();
    EXPECT_TRUE(meshes.take().empty());
  }
  // The first half logged the same message, and the check after the deactivation would find that
  // one if the log were not cleared.
  log.clear();
  auto h = withViewer("255.255.255.255");
  h->activate();
  ASSERT_EQ(h->state(), RTC::LifeCycleState::Active) << log.text();
  ASSERT_TRUE(h->component().viewerLink().isOpen());
  // No map was written to this harness, so the quit sent here is the first datagram that can fail.
  h->deactivate();
  EXPECT_EQ(h->state(), RTC::LifeCycleState::Error);
  EXPECT_TRUE(log.has("ERROR RiskGrid0: send error!!")) << log.text();
  EXPECT_FALSE(h->component().viewerLink().isOpen()) << "closed though quit failed";

  // The failed quit left the component in Error, and it has to be reset before it can be activated
  // again. The new address comes into force with the step, ahead of the activation that opens the
  // sockets.
  h->reset();
  h->setConfig("03_ip", "127.0.0.1");
  h->step();
  h->activate();
  EXPECT_EQ(h->state(), RTC::LifeCycleState::Active) << log.text();
  // The same receive port could be bound a second time, which shows that the failed deactivation
  // had released it.
  EXPECT_TRUE(h->component().viewerLink().warnings().empty()) << "the receive port was bound";
  EXPECT_TRUE(workspace.viewerLogs("listening on 127.0.0.1"));
}

// Runs the shared viewer cases on this component. They reach it through make(), fail() and show()
// of RiskGridViewer, so a change to those three changes what these cases test.
INSTANTIATE_TYPED_TEST_SUITE_P(RiskGrid, MapViewerLink, RiskGridViewer);
