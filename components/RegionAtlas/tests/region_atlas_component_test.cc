// RegionAtlas through the stepping harness: its ports and configuration, the
// trigger rule, the three replies, its failures, and the viewer link with
// the viewer program.
#include "RegionAtlas.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "grid_picture.h"
#include "map_fixture.h"
#include "map_viewer_suite.h"
#include "morlet/testing/ComponentHarness.h"
#include "morlet/testing/ProfileCheck.h"

using Harness = morlet::testing::ComponentHarness<RegionAtlas>;

namespace {

// Reply texts are filled up with NULs to a fixed length, so reading stops at the first NUL or, if
// there is none, at the end of the sequence.
std::string textOf(const _CORBA_Unbounded_Sequence_Char& seq) {
  std::string s;
  for (CORBA::ULong i = 0; i < seq.length() && seq[i] != '\0'; ++i) s.push_back(seq[i]);
  return s;
}

// One more element than the text has is reserved for the closing NUL. An empty text thus becomes a
// sequence of length 1, not 0, which the empty_location case relies on.
void setText(_CORBA_Unbounded_Sequence_Char& seq, const std::string& text) {
  seq.length(static_cast<CORBA::ULong>(text.size() + 1));
  for (CORBA::ULong i = 0; i < seq.length(); ++i) seq[i] = i < text.size() ? text[i] : '\0';
}

// The default region, 100000 mm square from (0, 0), takes in the whole hand-checked map, which
// spans x 1000 to 1600 and y 2000 to 2200. Tests that look at cropping set their own region.
RTC::TimedMapOrder order(unsigned short trigger, unsigned short mode = 0, const std::string& type = "hazard",
                         CORBA::ULong sec = 12, CORBA::ULong nsec = 500) {
  RTC::TimedMapOrder o;
  o.tm.sec = sec;
  o.tm.nsec = nsec;
  o.trigger = trigger;
  o.mode = mode;
  setText(o.location, "park");
  setText(o.mapset, "set");
  setText(o.type, type);
  o.origin_x = 0;
  o.origin_y = 0;
  o.size_x = 100000;
  o.size_y = 100000;
  return o;
}

// The hand-checked map "park/set/hazard": origin (1000, 2000) mm, pixels of
// 100 x 50 mm, 6 x 4 pixels; '#' hazard (2), '.' safety (1), 'r' red, in no
// category.
const std::vector<std::string> kArt = {
    "..#...",
    ".##.r.",
    "...#..",
    "#.....",
};

// The test maps in `maps`: the hand-checked raster "hazard", the vector
// maps "roads" and "landmark", and "landmarks", a vector map that is no
// landmark map.
void writeTestMaps(const maptest::MapDir& maps) {
  maps.writeRaster("hazard", kArt);
  // This header goes in after writeRaster so that its origin and pixel size are the ones in force;
  // the expected numbers of the raster test are worked out from them.
  maps.write("park", "set", "hazard0000r.ini",
             "explanation:hand checked\norigin_x:1000\norigin_y:2000\nsize_x:100\nsize_y:50\n");
  maps.write("park", "set", "roads0000v.ini", "explanation:roads\n");
  // The first field repeats 5 and then jumps to 40, while the lines are 1, 2 and 3. A reply that
  // used the file's numbers could not pass for one that numbers by line.
  maps.write("park", "set", "roads0000v.nod", "5:1500:-2500:1.57:door\n5:0:0:0:gate\n40:-1:2:3:x\n");
  maps.write("park", "set", "roads0000v.arc", "1:2:1.5\n2:3:2.5\n");
  maps.write("park", "set", "landmark0000v.ini", "explanation:trees\n");
  // A landmark map uses the same two file endings for other contents: the .nod lines hold circles
  // as number, x, y and radius, the .arc lines hold lines as number, x, y, angle and distance.
  maps.write("park", "set", "landmark0000v.nod", "1:1000:2000:300\n");
  maps.write("park", "set", "landmark0000v.arc", "1:0:0:0.5:4000\n2:100:200:1.0:500\n");
  // The name differs from "landmark" by one letter, so a check of the type by prefix would answer
  // this map on the wrong port.
  maps.write("park", "set", "landmarks0000v.ini", "explanation:not landmarks\n");
  maps.write("park", "set", "landmarks0000v.nod", "1:1000:2000:0.5:tree\n");
  maps.write("park", "set", "landmarks0000v.arc", "");
}

// A harness with the map directory set, initialised; not yet active.
std::unique_ptr<Harness> makeAtlas(const maptest::MapDir& maps) {
  auto h = std::make_unique<Harness>(RegionAtlas::profile());
  // A gtest ASSERT can stand only in a function returning void, so a failed start is thrown and
  // ends the test that way.
  if (!h->initialize()) throw std::runtime_error("initialise failed");
  h->setConfig("01_robotmapaddress", maps.dir());
  h->step();  // applies the configuration
  // With the viewer link on, activation would otherwise spend the default second waiting for the
  // viewer; these tests look for its log lines themselves.
  h->component().setViewerStartWait(0);
  return h;
}

// The region atlas in the viewer link cases that every map component
// passes.
struct RegionAtlasViewer {
  using Harness = ::Harness;
  // The shared viewer cases know no key names of their own and set the link's parameters through
  // these.
  static constexpr test_support::ViewerKeys kKeys = {"02_gui", "03_guiaddress", "04_ip", "05_sendport",
                                                     "06_receiveport"};
  static constexpr const char* kInstance = "RegionAtlas0";
  static constexpr const char* kViewer = MAP_VIEWER;

  // The maps are on disk before a harness exists, because make() passes their directory on as
  // configuration.
  RegionAtlasViewer() { writeTestMaps(maps); }
  // The viewer reads maps only under its default map directory.
  void prepare(const test_support::ViewerWorkspace& workspace) {
    test_support::linkViewerMaps(workspace.work(), maps.dir());
  }
  std::unique_ptr<Harness> make() {
    auto h = makeAtlas(maps);
    // Both pointers are null until make() has run, and fail() and show() use them unchecked, so
    // make() comes first. They belong to the harness made last.
    orders = &h->feed<RTC::TimedMapOrder>("MapOrder");
    data = &h->tap<RTC::TimedMapData>("MapData");
    return h;
  }
  // An order for a map that is not there.
  void fail(Harness& h) {
    // The type "nothing" has no files in the test directory, so the read fails and the component
    // goes to the error state.
    orders->write(order(1, 0, "nothing"));
    h.step();
  }
  std::string show(Harness& h) {
    orders->write(order(1, 0, "hazard"));
    h.step();
    // Taking the sample empties the tap as well, so a later show() counts its own reply and not
    // this one.
    EXPECT_EQ(data->take().size(), 1u) << "the map is written after the order line went out";
    // The text is what the viewer writes to its log after showing this map; the caller can look
    // for it there.
    return "shown map hazard";
  }

  maptest::MapDir maps;
  morlet::testing::Feeder<RTC::TimedMapOrder>* orders = nullptr;
  morlet::testing::Tap<RTC::TimedMapData>* data = nullptr;
};

class RegionAtlasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log settings are shared by the whole process. This has to happen before a harness is
    // made so that lines from its start are caught too, and at debug level because the
    // configuration dump and the order lines are tested.
    morlet::LogSettings::setSink(&log);
    morlet::LogSettings::setLevel(RTC::Logger::RTL_DEBUG);
    morlet::LogSettings::setRepeatWindow(0);
    writeTestMaps(maps);
  }
  void TearDown() override {
    // The sink is a member of this fixture, so the shared pointer must be dropped before the
    // fixture is destroyed; a later log line would otherwise write to a dead stream.
    morlet::LogSettings::setSink(nullptr);
    morlet::LogSettings::setLevel(RTC::Logger::RTL_WARN);
    morlet::LogSettings::setRepeatWindow(1.0);
  }

  std::unique_ptr<Harness> make() { return makeAtlas(maps); }
  // The search covers the log since the start of the test, so a line from an earlier activation in
  // the same test also counts as found.
  bool logged(const std::string& line) { return log.str().find(line) != std::string::npos; }

  maptest::MapDir maps;
  std::stringstream log;
};

}  // namespace

TEST_F(RegionAtlasTest, registers_its_four_ports_in_order) {
  Harness h(RegionAtlas::profile());
  ASSERT_TRUE(h.initialize());
  // The length is asserted, not just expected, because the next line indexes the list and would
  // read past its end if the port were missing.
  ASSERT_EQ(h.component().inPorts().size(), 1u);
  EXPECT_EQ(h.component().inPorts()[0]->name(), "MapOrder");
  ASSERT_EQ(h.component().outPorts().size(), 3u);
  EXPECT_EQ(h.component().outPorts()[0]->name(), "MapData");
  EXPECT_EQ(h.component().outPorts()[1]->name(), "ArcNode");
  EXPECT_EQ(h.component().outPorts()[2]->name(), "Landmark");
  EXPECT_EQ(h.component().getTypeName(), "RegionAtlas");
  EXPECT_FALSE(h.component().getProperties().hasKey("kind"));
}

TEST_F(RegionAtlasTest, the_profile_switches_the_viewer_off_over_the_binding_default) {
  auto h = make();
  EXPECT_EQ(h->component().config().value("02_gui"), "off");
  h->activate();
  EXPECT_EQ(h->state(), RTC::LifeCycleState::Active);
  // -1 stands for no viewer process.
  EXPECT_EQ(h->component().viewerLink().viewerPid(), -1) << "no viewer started";
  // Keys are padded to the longest one, 01_robotmapaddress with 18 characters, so the equals signs
  // line up and the spaces are part of the expected text.
  EXPECT_TRUE(logged("02_gui             = off"));
  EXPECT_TRUE(logged("01_robotmapaddress = " + maps.dir()));
  h->deactivate();
  EXPECT_EQ(h->state(), RTC::LifeCycleState::Inactive);
}

TEST_F(RegionAtlasTest, without_the_key_in_its_set_the_viewer_switch_binds_on) {
  // The binding passes "on"; the profile's "off" stands wherever the
  // configuration set has the key, as above.
  quarn::Properties profile = RegionAtlas::profile();
  // The removal is asserted: if the key had been renamed, nothing would be taken away and the test
  // would no longer look at the binding default.
  ASSERT_TRUE(profile.removeProperty("conf.default.02_gui"));
  Harness h(profile);
  ASSERT_TRUE(h.initialize());
  EXPECT_EQ(h.component().config().value("02_gui"), "on");
  EXPECT_EQ(h.component().config().value("03_guiaddress"), "../gui/regionatlas") << "the others as the profile's";
}

// The profile that the module registers: the keys of the profile in their
// order, the configuration's defaults last, each with its value.
TEST(RegionAtlasProfile, holds_every_key_in_order_with_the_configuration_defaults) {
  const morlet::testing::ProfileEntries expected = {
      {"implementation_id", "RegionAtlas"},
      {"type_name", "RegionAtlas"},
      {"description", "RegionAtlas"},
      {"version", "0.1.0"},
      {"vendor", "Varnok"},
      {"category", "Map"},
      {"activity_type", "DataFlowComponent"},
      {"max_instance", "1"},
      {"language", "C++"},
      {"lang_type", "compile"},
      {"conf.default.01_robotmapaddress", "../../etc/data/mapdata/robot/"},
      {"conf.default.02_gui", "off"},
      {"conf.default.03_guiaddress", "../gui/regionatlas"},
      {"conf.default.04_ip", "127.0.0.1"},
      {"conf.default.05_sendport", "10004"},
      {"conf.default.06_receiveport", "10003"},
  };
  // The comparison takes the list above as ordered and complete, so a new parameter needs a row
  // here as well as in the component's table.
  EXPECT_TRUE(morlet::testing::holdsProfile(RegionAtlas::profile(), expected));
}

TEST_F(RegionAtlasTest, activation_dumps_the_configuration_in_force_line_by_line) {
  auto h = make();
  h->setConfig("05_sendport", "12345");
  // A changed setting reaches the bound parameters in a step. Without this one, activation would
  // copy and dump the old port.
  h->step();
  h->activate();
  ASSERT_EQ(h->state(), RTC::LifeCycleState::Active) << log.str();
  const std::string d = "DEBUG RegionAtlas0: ";
  // The dump is searched as one block, so a missing line, another order or a foreign line in
  // between fails the test. The times are taken out first because they differ from run to run.
  EXPECT_NE(test_support::withoutTimes(log.str()).find(
                d + "\n[configuration]\n" + d + "01_robotmapaddress = " + maps.dir() + "\n" + d +
                "02_gui             = off\n" + d + "03_guiaddress      = ../gui/regionatlas\n" + d +
                "04_ip              = 127.0.0.1\n" + d + "05_sendport        = 12345\n" + d +
                "06_receiveport     = 10003\n" + d + "\n"),
            std::string::npos)
      << log.str();
}

TEST_F(RegionAtlasTest, validate_words_each_refusal_as_key_value_reason) {
  auto h = make();
  EXPECT_TRUE(h->component().validate().ok()) << h->component().validate().text();
  h->setConfig("04_ip", "localhost");
  h->setConfig("06_receiveport", "0");
  // validate() looks at the bound values, which follow setConfig only after a step.
  h->step();
  EXPECT_TRUE(h->component().validate().ok()) << "with the link off its settings are not looked at";
  h->setConfig("02_gui", "on");
  h->step();
  // Both faults are listed in parameter order; the check does not stop at the first one.
  EXPECT_EQ(h->component().validate().refusals(),
            (std::vector<std::string>{"04_ip = localhost: must be a dotted IPv4 address",
                                      "06_receiveport = 0: must be a port number from 1 to 65535"}));
  h->setConfig("02_gui", "yes");
  h->step();
  // The bad address and port are still set but go unmentioned: the link's settings are looked at
  // when the switch is exactly "on", and "yes" is not.
  EXPECT_EQ(h->component().validate().refusals(),
            (std::vector<std::string>{"02_gui = yes: must be \"on\" or \"off\""}));
}

TEST_F(RegionAtlasTest, raster_reply_of_the_hand_checked_map) {
  auto h = make();
  auto& feed = h->feed<RTC::TimedMapOrder>("MapOrder");
  auto& data = h->tap<RTC::TimedMapData>("MapData");
  h->activate();
  // Region x 1150..1550 mm, y 2040..2160 mm: columns 1..4, rows 0..2 from the
  // bottom (y1 = (2160 - 2000) / 50 = 3), that is picture rows 1..3.
  RTC::TimedMapOrder o = order(1, 4, "hazard", 77, 5000000);
  // The west edge gives column (1150 - 1000) / 100 = 1 and the east edge (1550 - 1000) / 100 = 5,
  // which is exclusive. Mode 4 has low bits 00 and so asks for raster data.
  o.origin_x = 1150;
  o.origin_y = 2040;
  o.size_x = 400;
  o.size_y = 120;
  feed.write(o);
  h->step();
  const auto written = data.take();
  ASSERT_EQ(written.size(), 1u) << log.str();
  const RTC::TimedMapData& d = written[0];
  // The reply carries the order's time, not the time of processing, so a receiver can match it to
  // its order.
  EXPECT_EQ(d.tm.sec, 77u);
  EXPECT_EQ(d.tm.nsec, 5000000u);
  EXPECT_EQ(d.mode, 4);
  // The texts have a fixed length of 256 whatever they hold; "park" is followed by NULs.
  EXPECT_EQ(d.location.length(), 256u);
  EXPECT_EQ(textOf(d.location), "park");
  EXPECT_EQ(textOf(d.type), "hazard");
  EXPECT_EQ(textOf(d.explanation), "hand checked");
  EXPECT_EQ(d.explanation.length(), 256u);
  // The reply names the region it really covers, in whole pixels: x starts at 1000 + 1 * 100 =
  // 1100, and three rows of 50 mm make 150 where 120 were ordered.
  EXPECT_EQ(d.origin_x, 1100);
  EXPECT_EQ(d.origin_y, 2000);
  EXPECT_EQ(d.size_x, 400u);
  EXPECT_EQ(d.size_y, 150u);
  EXPECT_EQ(d.map_origin_x, 1000);
  EXPECT_EQ(d.map_origin_y, 2000);
  // These describe the whole map, not the crop: 6 * 100 = 600 and 4 * 50 = 200.
  EXPECT_EQ(d.map_size_x, 600u);
  EXPECT_EQ(d.map_size_y, 200u);
  EXPECT_EQ(d.pixel_size_x, 100u);
  EXPECT_EQ(d.pixel_size_y, 50u);
  ASSERT_EQ(d.category.length(), 512u);
  // The text has 17 characters; the 18th compared is the NUL that ends it inside the 512.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&d.category[0]), 18), std::string("1,safety,2,hazard\0", 18));
  std::vector<std::uint32_t> cells(d.mapdata.get_buffer(), d.mapdata.get_buffer() + d.mapdata.length());
  // Four columns by three rows, the northern row first. The red pixel belongs to no category, so
  // its cell holds the colour 0xFF0000 where the others hold the ids 1 and 2.
  EXPECT_EQ(gridpicture::draw(cells, 4, {{1, '.'}, {2, '#'}, {0xFF0000, 'r'}}),
            "##.r\n"
            "..#.\n"
            "....\n");
}

TEST_F(RegionAtlasTest, processes_only_each_rise_of_the_trigger_one_sample_per_cycle) {
  auto h = make();
  auto& feed = h->feed<RTC::TimedMapOrder>("MapOrder");
  auto& data = h->tap<RTC::TimedMapData>("MapData");
  h->activate();
  // The states run idle, rise, blocked, idle, rise, blocked, blocked. The 2 in sixth place keeps
  // the last 1 from counting as a rise.
  const unsigned short triggers[] = {0, 1, 1, 0, 1, 2, 1};
  // The seconds carry the position from 1, so the replies tell which orders were processed. All
  // seven are queued first, and each step below takes one.
  for (CORBA::ULong i = 0; i < 7; ++i) feed.write(order(triggers[i], 0, "hazard", i + 1));
  for (int i = 0; i < 7; ++i) h->step();
  const auto written = data.take();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].tm.sec, 2u);
  EXPECT_EQ(written[1].tm.sec, 5u);
  EXPECT_TRUE(logged("trigger   = 2")) << "every sample is logged";
}

TEST_F(RegionAtlasTest, activation_resets_the_trigger_so_a_first_one_is_processed) {
  auto h = make();
  auto& feed = h->feed<RTC::TimedMapOrder>("MapOrder");
  auto& data = h->tap<RTC::TimedMapData>("MapData");
  h->activate();
  feed.write(order(1));
  h->step();
  EXPECT_EQ(data.take().size(), 1u);
  // After the first order the trigger is no longer idle, so another 1 would be ignored. Activating
  // again sets it back, and the same order is answered with no 0 in between.
  h->deactivate();
  h->activate();
  feed.write(order(1));
  h->step();
  EXPECT_EQ(data.take().size(), 1u);
}

struct ModeCase {
  // The three counts are samples expected on the three out-ports; all zero means the order is
  // passed over.
  unsigned short mode;
  const char* type;
  int map_data, arc_node, landmark;
};
void PrintTo(const ModeCase& c, std::ostream* os) { *os << "mode " << c.mode << " " << c.type; }

class ModeDispatch : public RegionAtlasTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ModeDispatch, answers_on_the_port_of_the_mode_and_type) {
  auto h = make();
  auto& feed = h->feed<RTC::TimedMapOrder>("MapOrder");
  auto& data = h->tap<RTC::TimedMapData>("MapData");
  auto& arcs = h->tap<RTC::TimedArcNode>("ArcNode");
  auto& marks = h->tap<RTC::TimedLandmark>("Landmark");
  h->activate();
  feed.write(order(1, GetParam().mode, GetParam().type));
  h->step();
  // A mode without a reply is no failure: with 2, 3, 6 or 7 the component stays active and writes
  // nothing.
  EXPECT_EQ(h->state(), RTC::LifeCycleState::Active) << log.str();
  EXPECT_EQ(static_cast<int>(data.take().size()), GetParam().map_data);
  EXPECT_EQ(static_cast<int>(arcs.take().size()), GetParam().arc_node);
  EXPECT_EQ(static_cast<int>(marks.take().size()), GetParam().landmark);
}

// Within the vector modes the type decides: "landmark" goes to the landmark port, while
// "landmarks" is answered as arcs and nodes. Modes 4 and 5 repeat 0 and 1 because bit 2 does not
// count.
INSTANTIATE_TEST_SUITE_P(Table, ModeDispatch,
                         ::testing::Values(ModeCase{0, "hazard", 1, 0, 0}, ModeCase{4, "hazard", 1, 0, 0},
                                           ModeCase{1, "roads", 0, 1, 0}, ModeCase{5, "roads", 0, 1, 0},
                                           ModeCase{1, "landmark", 0, 0, 1}, ModeCase{1, "landmarks", 0, 1, 0},
                                           ModeCase{2, "hazard", 0, 0, 0}, ModeCase{3, "hazard", 0, 0, 0},
                                           ModeCase{6, "hazard", 0, 0, 0}, ModeCase{7, "roads", 0, 0, 0}),
                         [](const ::testing::TestParamInfo<ModeCase>& p) {
                           return "mode_" + std::to_string(p.param.mode) + "_" + p.param.type;
                         });

TEST_F(RegionAtlasTest, arc_node_reply_numbers_nodes_by_line_and_converts_to_metres) {
  auto h = make();
  auto& feed = h->feed<RTC::TimedMapOrder>("MapOrder");
  auto& arcs = h->tap<RTC::TimedArcNode>("ArcNode");
  h->activate();
  feed.write(order(1, 1, "roads", 31, 7));
  h->step();
  const auto written = arcs.take();
  ASSERT_EQ(written.size(), 1u) << log.str();
  const RTC::TimedArcNode& a = written[0];
  EXPECT_EQ(a.tm.sec, 31u);
  EXPECT_EQ(a.tm.nsec, 7u);
  ASSERT_EQ(a.node_data.length(), 3u);
  for (CORBA::ULong i = 0; i < 3; ++i) EXPECT_EQ(a.node_data[i].id, i + 1) << "line number, not the file's number";
  // The file holds millimetres: 1500 becomes 1.5 and -2500 becomes -2.5. The angle is passed on
  // unscaled.
  EXPECT_DOUBLE_EQ(a.node_data[0].x, 1.5);
  EXPECT_DOUBLE_EQ(a.node_data[0].y, -2.5);
  EXPECT_DOUBLE_EQ(a.node_data[0].theta, 1.57);
  ASSERT_EQ(a.node_data[0].explanation.length(), 256u);
  // The full 256 bytes are compared, 4 for "door" and 252 NULs, so left-over text behind the name
  // would be noticed.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&a.node_data[0].explanation[0]), 256),
            "door" + std::string(252, '\0'));
  ASSERT_EQ(a.arc_data.length(), 2u);
  // The ends are passed on as they stand in the file. They fit the node ids 1 to 3 given by line,
  // not the numbers 5, 5 and 40 of the node file.
  EXPECT_EQ(a.arc_data[1].start_id, 2u);
  EXPECT_EQ(a.arc_data[1].end_id, 3u);
  EXPECT_DOUBLE_EQ(a.arc_data[1].cost, 2.5);
}

TEST_F(RegionAtlasTest, landmark_reply_carries_lines_and_circles_in_metres) {
  auto h = make();
  auto& feed = h->feed<RTC::TimedMapOrder>("MapOrder");
  auto& marks = h->tap<RTC::TimedLandmark>("Landmark");
  h->activate();
  feed.write(order(1, 1, "landmark", 8, 9));
  h->step();
  const auto written = marks.take();
  ASSERT_EQ(written.size(), 1u) << log.str();
  const RTC::TimedLandmark& l = written[0];
  EXPECT_EQ(l.tm.sec, 8u);
  // The circle comes from the .nod file and the lines from the .arc file; lengths are divided by
  // 1000, so a radius of 300 becomes 0.3.
  ASSERT_EQ(l.circle_data.length(), 1u);
  EXPECT_DOUBLE_EQ(l.circle_data[0].x, 1.0);
  EXPECT_DOUBLE_EQ(l.circle_data[0].y, 2.0);
  EXPECT_DOUBLE_EQ(l.circle_data[0].r, 0.3);
  ASSERT_EQ(l.line_data.length(), 2u);
  // The second line is checked because x and y of the first are 0 and would look right with any
  // scale. Here 100, 200 and 500 mm become 0.1, 0.2 and 0.5, and the angle 1.0 stays.
  EXPECT_DOUBLE_EQ(l.line_data[1].x, 0.1);
  EXPECT_DOUBLE_EQ(l.line_data[1].y, 0.2);
  EXPECT_DOUBLE_EQ(l.line_data[1].theta, 1.0);
  EXPECT_DOUBLE_EQ(l.line_data[1].r, 0.5);
}

struct FailureCase {
  const char* name;
  std::string location;
  std::string type;
  unsigned short mode;
  const char* message;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ReadFailure : public RegionAtlasTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ReadFailure, puts_the_component_in_error_with_its_message_and_writes_nothing) {
  // The header, category and colour files of "badbmp" are well formed, so reading gets as far as
  // the image, which is cut short. "zerosize" needs no more than its header, as the pixel width is
  // refused there.
  maps.write("park", "set", "badbmp0000r.ini", "explanation:x\norigin_x:0\norigin_y:0\nsize_x:1\nsize_y:1\n");
  maps.write("park", "set", "badbmp0000r.cat", "1:safety\n");
  maps.write("park", "set", "badbmp0000r.col", "1:0:0:0\n");
  maps.write("park", "set", "badbmp0000r.bmp", "BMshort");
  maps.write("park", "set", "zerosize0000r.ini", "explanation:x\norigin_x:0\norigin_y:0\nsize_x:0\nsize_y:1\n");
  auto h = make();
  auto& feed = h->feed<RTC::TimedMapOrder>("MapOrder");
  auto& data = h->tap<RTC::TimedMapData>("MapData");
  auto& arcs = h->tap<RTC::TimedArcNode>("ArcNode");
  h->activate();
  RTC::TimedMapOrder o = order(1, GetParam().mode, GetParam().type);
  // order() always fills in "park", so the location of the case is put over it afterwards.
  setText(o.location, GetParam().location);
  feed.write(o);
  h->step();
  EXPECT_EQ(h->state(), RTC::LifeCycleState::Error);
  EXPECT_TRUE(logged(GetParam().message)) << log.str();
  // A failed read must leave the ports silent; a half-filled reply would reach receivers as a
  // valid map.
  EXPECT_TRUE(data.take().empty());
  EXPECT_TRUE(arcs.take().empty());
}

// A location of "..", one with a slash and an empty one give the same message as a map that does
// not exist. The slash case uses mode 1, so the vector path is covered as well.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadFailure,
    ::testing::Values(FailureCase{"missing_map", "park", "nothing", 0, "ERROR RegionAtlas0: file open error!!"},
                      FailureCase{"dot_dot_location", "..", "hazard", 0, "ERROR RegionAtlas0: file open error!!"},
                      FailureCase{"slash_in_location", "park/set", "hazard", 1,
                                  "ERROR RegionAtlas0: file open error!!"},
                      FailureCase{"empty_location", "", "hazard", 0, "ERROR RegionAtlas0: file open error!!"},
                      FailureCase{"refused_image", "park", "badbmp", 0, "ERROR RegionAtlas0: bitmap error!!"},
                      FailureCase{"pixel_width_zero", "park", "zerosize", 0,
                                  "ERROR RegionAtlas0: headerfile:size_x = 0: the pixel size must be above 0 mm"}),
    [](const ::testing::TestParamInfo<FailureCase>& param_info) { return std::string(param_info.param.name); });

TEST_F(RegionAtlasTest, a_wrong_landmark_header_is_printed_not_logged) {
  // This takes the place of the good header from SetUp. The key "title" stands where "explanation"
  // is expected.
  maps.write("park", "set", "landmark0000v.ini", "title:trees\n");
  auto h = make();
  auto& feed = h->feed<RTC::TimedMapOrder>("MapOrder");
  h->activate();
  feed.write(order(1, 1, "landmark"));
  ::testing::internal::CaptureStdout();
  // Capturing starts just before this step, so the text compared below comes from processing the
  // order and not from activation.
  h->step();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "headerfile:explanation error = title\n");
  EXPECT_FALSE(logged("headerfile")) << log.str();
  // The order fails like other unreadable maps do; only the place of the message differs.
  EXPECT_EQ(h->state(), RTC::LifeCycleState::Error);
}

TEST_F(RegionAtlasTest, a_failed_order_is_not_tried_again_after_reset) {
  auto h = make();
  auto& feed = h->feed<RTC::TimedMapOrder>("MapOrder");
  auto& data = h->tap<RTC::TimedMapData>("MapData");
  h->activate();
  feed.write(order(1, 0, "nothing"));
  h->step();
  ASSERT_EQ(h->state(), RTC::LifeCycleState::Error);
  // Reset leaves the error state and activation starts afresh with an idle trigger. An order kept
  // from before would now count as a first 1.
  h->reset();
  h->activate();
  // No new sample is waiting in this step, so going back to the error state would mean the old
  // order had been read again.
  h->step();
  EXPECT_EQ(h->state(), RTC::LifeCycleState::Active);
  // The component has to be usable after the failure: a good order with trigger 1 is answered at
  // once.
  feed.write(order(1));
  h->step();
  EXPECT_EQ(data.take().size(), 1u);
}

class RefusedConfiguration : public ::testing::TestWithParam<test_support::RefusedSetting> {};

TEST_P(RefusedConfiguration, fails_activation_naming_the_key_and_starts_no_viewer) {
  test_support::expectRefusedActivation<RegionAtlasViewer>(GetParam());
}

// The switch is compared exactly, so other letter case, a trailing space and an empty value are
// refused. The rows for the other keys have the link on, since with it off their values are not
// looked at.
INSTANTIATE_TEST_SUITE_P(Table, RefusedConfiguration,
                         ::testing::Values(test_support::RefusedSetting{"on", "02_gui", "On"},
                                           test_support::RefusedSetting{"on", "02_gui", "OFF"},
                                           test_support::RefusedSetting{"on", "02_gui", "off "},
                                           test_support::RefusedSetting{"on", "02_gui", ""},
                                           test_support::RefusedSetting{"on", "04_ip", "localhost"},
                                           test_support::RefusedSetting{"on", "05_sendport", "abc"},
                                           test_support::RefusedSetting{"on", "06_receiveport", "70000"},
                                           test_support::RefusedSetting{"on", "03_guiaddress", ""}),
                         test_support::refusedSettingName);

// The viewer link with the viewer program, run in a working directory of
// the test's own, where the viewer writes its log and picture. The viewer
// reads maps only under its default map directory from there
// (../../etc/data/mapdata/robot), which leads to the test's maps.
using RegionAtlasViewerLink = MapViewerTest<RegionAtlasViewer>;

TEST_F(RegionAtlasViewerLink, sends_the_order_line_takes_the_answer_and_says_quit_at_deactivation) {
  auto h = running();
  traits.orders->write(order(1, 0, "hazard", 12, 500));
  h->step();
  EXPECT_EQ(traits.data->take().size(), 1u);
  // The line holds the map directory, the time, trigger, mode, location, map set, type, origin and
  // size. The time is the seconds, a point and the nanosecond count as it stands: 12 and 500 give
  // 12.500.
  ASSERT_TRUE(workspace.viewerLogs("bytes: " + traits.maps.dir() + ",12.500,1,0,park,set,hazard,0,0,100000,100000"));
  // The viewer answers the order it showed.
  ASSERT_TRUE(test_support::answersTaken(*h, 1)) << workspace.viewerLog();
  EXPECT_EQ(h->component().viewerLink().datagramsTaken(), 1u) << "one answer, taken once";
  EXPECT_EQ(wait_flag.load(), 1);
  EXPECT_EQ(h->state(), RTC::LifeCycleState::Active) << log.text();
  EXPECT_TRUE(workspace.viewerLogs("shown map hazard"));
  EXPECT_TRUE(std::filesystem::exists(workspace.picture()));

  h->deactivate();
  EXPECT_EQ(h->state(), RTC::LifeCycleState::Inactive);
  // "quit" goes out as its four letters with no closing NUL, hence the 4 bytes. It is looked for
  // after deactivate(), which sends it.
  EXPECT_TRUE(workspace.viewerLogs("datagram 4 bytes: quit"));
  EXPECT_TRUE(h->component().viewerLink().runningViewers().empty()) << "the viewer ended and was collected";
}

// This runs the shared viewer cases with the struct above as their description of this component;
// they call its prepare(), make(), fail() and show() and use its keys and names.
INSTANTIATE_TYPED_TEST_SUITE_P(RegionAtlas, MapViewerLink, RegionAtlasViewer);
