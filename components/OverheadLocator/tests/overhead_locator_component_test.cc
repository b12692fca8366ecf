// The OverheadLocator component, stepped by hand in a scratch directory of
// its own: tracking frames cut from the shipped ceiling map, re-seeding,
// the publishing cadence, the console line and the trajectory log, the
// shared block as an outside reader sees it, and what it refuses.
#include "OverheadLocator.h"

#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "CameraFrame.h"
#include "CeilingFrames.h"
#include "ScratchDir.h"
#include "morlet/testing/ComponentHarness.h"
#include "quarn/TimeValue.h"
#include "run_program.h"

namespace {

using Harness = morlet::testing::ComponentHarness<OverheadLocator>;
using overhead_locator::ImageData;

constexpr double kPi = 3.141592653589793;
constexpr double kStep = kPi / 180;  // one angle step at the default resolution

// Standard output and the component log (down to information), captured
// for as long as it lives.
struct OutputCapture {
  OutputCapture() : old_cout(std::cout.rdbuf(out.rdbuf())) {
    morlet::LogSettings::setSink(&log);
    morlet::LogSettings::setRepeatWindow(0.0);
    morlet::LogSettings::setLevel(4);
  }
  ~OutputCapture() {
    std::cout.rdbuf(old_cout);
    morlet::LogSettings::setSinkToStderr();
    morlet::LogSettings::setRepeatWindow(1.0);
    morlet::LogSettings::setLevel(3);
  }
  std::ostringstream out;
  std::ostringstream log;
  std::streambuf* old_cout;
};

int countOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

const ImageData& shippedMap() {
  static const ImageData map = [] {
    ImageData image;
    std::string message;
    if (!image.LoadImage(CEILING_MAP, &message)) throw std::runtime_error(message);
    return image;
  }();
  return map;
}

double timeOfDay_s() { return static_cast<double>(quarn::TimeValue::now()); }

// `record` stamped `age_s` seconds before now, as a grabber stamps a frame
// that it grabbed then.
RTC::TimedOctetSeq agedBy(RTC::TimedOctetSeq record, double age_s) {
  const double stamp_s = timeOfDay_s() - age_s;
  record.tm.sec = static_cast<CORBA::ULong>(stamp_s);
  record.tm.nsec = static_cast<CORBA::ULong>((stamp_s - std::floor(stamp_s)) * 1e9);
  return record;
}

// A camera frame record of `image` (grey), as colour when `colour`: what
// the grabber sends, stamped now.
RTC::TimedOctetSeq recordOf(const ImageData& image, bool colour = false) {
  cv::Mat grey(static_cast<int>(image.height()), static_cast<int>(image.width()), CV_8UC1,
               const_cast<std::uint8_t*>(image.pixels()));
  cv::Mat sent = grey;
  if (colour) cv::cvtColor(grey, sent, cv::COLOR_GRAY2BGR);
  const frame_grabber::FrameView view{sent.cols, sent.rows, sent.channels(), sent.step[0], sent.data};
  std::vector<std::uint8_t> bytes(frame_grabber::encodedSize(view));
  EXPECT_EQ(frame_grabber::encodeFrame(view, bytes.data(), bytes.size()), frame_grabber::FrameStatus::Ok);
  RTC::TimedOctetSeq record;
  record.tm.sec = 0;
  record.tm.nsec = 0;
  record.data.length(static_cast<CORBA::ULong>(bytes.size()));
  std::memcpy(record.data.get_buffer(), bytes.data(), bytes.size());
  return agedBy(record, 0.0);
}

// The frame the grabber sends when the camera's block lies at (x, y) on the
// shipped map, turned by theta.
RTC::TimedOctetSeq frameAt(double x, double y, double theta, bool colour = false) {
  return recordOf(overhead_locator::testing::grabbedFrame(shippedMap(), x, y, theta), colour);
}

Ulx::TimedPose2D worldPose(double x, double y, double heading) {
  Ulx::TimedPose2D p;
  p.tm.sec = 0;
  p.tm.nsec = 0;
  p.data.position.x = x;
  p.data.position.y = y;
  p.data.heading = heading;
  return p;
}

// The robot's pose whose camera (at (0.05, -0.17) m in the robot frame)
// sits at the centre of the block with its corner at map (x, y), the map
// angle theta: the camera's world position less the offset turned by the
// heading.
Ulx::TimedPose2D robotUnderBlock(double x, double y, double theta) {
  const double camera_x = (x + 48 - 69) * 0.05;
  const double camera_y = (270 - 48 - y) * 0.05;
  const double h = theta - kPi / 2;
  return worldPose(camera_x - 0.05 * std::cos(h) - 0.17 * std::sin(h),
                   camera_y - 0.05 * std::sin(h) + 0.17 * std::cos(h), h);
}

// The component in a scratch working directory holding the shipped map
// under its default name, its shared block under a key of the test's own,
// no pause at the end of a cycle, and what it prints and logs captured.
class Locator : public ::testing::Test {
 protected:
  void SetUp() override {
    if (withMap()) {
      std::filesystem::copy_file(CEILING_MAP, dir_.file("rotMarveskCeiling.BMP"));
    }
    h_.component().useSharedBlockKey(key_);
    h_.component().setCyclePause(std::chrono::microseconds(0));
  }
  void TearDown() override {
    const int id = shmget(key_, 0, 0);
    if (id >= 0) shmctl(id, IPC_RMID, nullptr);
  }
  virtual bool withMap() const { return true; }

  // Initialised and activated, with the ports wired to the test. The
  // frames of a test are stamped when the test makes them, and the first
  // one's cycle builds the lookup table: a sanitizer build takes longer for
  // that than the default age limit, so the limit is a minute unless a
  // test sets its own. `offline`: with "OfflineImage" set, which reads no
  // frame.
  void start(bool offline = false, const char* max_frame_age = "60") {
    ASSERT_TRUE(h_.initialize()) << log();
    camera_ = &h_.feed<RTC::TimedOctetSeq>("CameraData");
    localized_ = &h_.feed<Ulx::TimedPose2D>("LocalizedPosition");
    odometry_ = &h_.tap<RTC::TimedOdometry>("CeilingOdometry");
    position_ = &h_.tap<Ulx::TimedPose2D>("CeilingPosition");
    h_.setConfig("MaxFrameAge", max_frame_age);
    if (offline) h_.setConfig("OfflineImage", "ceiling.png");
    h_.step();  // applies the configuration; not active yet, so no cycle runs
    h_.activate();
    ASSERT_EQ(h_.state(), RTC::LifeCycleState::Active) << log();
  }

  // Steps `n` cycles and keeps what was published meanwhile.
  void step(int n = 1) {
    h_.step(n);
    for (const auto& s : odometry_->take()) odometries_.push_back(s);
    for (const auto& s : position_->take()) positions_.push_back(s);
  }

  std::string log() const { return capture_.log.str(); }
  std::string trajectory() const { return dir_.read("trajectory.dat"); }

  const int key_ = 0x5c000000 | (getpid() & 0xffffff);
  process::testing::ScratchDir dir_;
  process::testing::ScopedWorkingDir cwd_{dir_.path()};
  OutputCapture capture_;
  Harness h_{OverheadLocator::profile()};
  morlet::testing::Feeder<RTC::TimedOctetSeq>* camera_ = nullptr;
  morlet::testing::Feeder<Ulx::TimedPose2D>* localized_ = nullptr;
  morlet::testing::Tap<RTC::TimedOdometry>* odometry_ = nullptr;
  morlet::testing::Tap<Ulx::TimedPose2D>* position_ = nullptr;
  std::vector<RTC::TimedOdometry> odometries_;
  std::vector<Ulx::TimedPose2D> positions_;
};

// --- configuration -------------------------------------------------------------

struct Refusal {
  const char* name;
  const char* key;
  const char* value;
  const char* wording;
};

class LocatorRefusal : public Locator, public ::testing::WithParamInterface<Refusal> {};

TEST_P(LocatorRefusal, fails_activation_and_words_the_refusal) {
  const Refusal r = GetParam();
  ASSERT_TRUE(h_.initialize()) << log();
  h_.setConfig(r.key, r.value);
  h_.step();  // the value takes effect
  EXPECT_EQ(h_.component().validate().text(), r.wording);
  h_.activate();
  EXPECT_EQ(h_.state(), RTC::LifeCycleState::Error);
  EXPECT_NE(log().find(r.wording), std::string::npos) << log();
}

INSTANTIATE_TEST_SUITE_P(
    Values, LocatorRefusal,
    ::testing::Values(
        Refusal{"resolution_0", "BlockResolution", "0",
                "BlockResolution = 0: must be 1 to 180 (degrees per angle step)"},
        Refusal{"resolution_181", "BlockResolution", "181",
                "BlockResolution = 181: must be 1 to 180 (degrees per angle step)"},
        Refusal{"coefficient_0", "BlockCoefficient", "0", "BlockCoefficient = 0: must be a number above 0"},
        Refusal{"coefficient_negative", "BlockCoefficient", "-0.5",
                "BlockCoefficient = -0.5: must be a number above 0"},
        // 361 angles x 1000 x 1000 entries of 4 bytes: 1,444,000,000 bytes.
        Refusal{"table_too_large", "BlockSize", "1000",
                "BlockSize = 1000: with BlockResolution = 1 the lookup table needs 1377 MiB, more than 1024 MiB"},
        Refusal{"frame_age_0", "MaxFrameAge", "0", "MaxFrameAge = 0: must be a number of seconds above 0"},
        Refusal{"frame_age_negative", "MaxFrameAge", "-0.5", "MaxFrameAge = -0.5: must be a number of seconds above 0"},
        Refusal{"frozen_distance_0", "FrozenViewDistance", "0",
                "FrozenViewDistance = 0: must be a number of metres above 0"},
        Refusal{"frozen_angle_negative", "FrozenViewAngle", "-0.1",
                "FrozenViewAngle = -0.1: must be a number of radians above 0"}),
    [](const ::testing::TestParamInfo<Refusal>& p) { return std::string(p.param.name); });

TEST_F(Locator, takes_the_ends_of_the_resolution_range_and_any_bound_only_value) {
  ASSERT_TRUE(h_.initialize()) << log();
  for (const char* resolution : {"1", "180"}) {
    h_.setConfig("BlockResolution", resolution);
    h_.setConfig("SearchScope", "65535");
    h_.setConfig("RealMapHeight", "-7");
    h_.setConfig("VirtualMapWidth", "0");
    h_.step();
    EXPECT_TRUE(h_.component().validate().ok()) << h_.component().validate().text();
    h_.activate();
    EXPECT_EQ(h_.state(), RTC::LifeCycleState::Active) << "BlockResolution " << resolution << "\n" << log();
    h_.deactivate();
  }
}

// --- re-seeding and publishing ---------------------------------------------------------

struct Reseed {
  const char* name;
  double x_m, y_m, heading_rad;
  double map_x, map_y, map_theta;
};

class LocatorReseed : public Locator, public ::testing::WithParamInterface<Reseed> {};

// With "OfflineImage" set no frame is read, so the search never moves the
// pose: each publication gives back the pose the last re-seed made.
TEST_P(LocatorReseed, the_next_publication_carries_the_reseeded_map_pose) {
  const Reseed r = GetParam();
  start(true);
  step();  // cycle 1 publishes the start pose
  localized_->write(worldPose(r.x_m, r.y_m, r.heading_rad));
  step(8);  // cycle 9 publishes
  ASSERT_EQ(odometries_.size(), 2u);
  EXPECT_EQ(odometries_[1].x, r.map_x);
  EXPECT_EQ(odometries_[1].y, r.map_y);
  EXPECT_NEAR(odometries_[1].theta, r.map_theta, 1e-12);
}

// The camera at cx = x + 0.05 cos h + 0.17 sin h, cy = y + 0.05 sin h -
// 0.17 cos h; X = round(cx / 0.05) + 69 - 48, Y = 270 - round(cy / 0.05) - 48.
INSTANTIATE_TEST_SUITE_P(
    Poses, LocatorReseed,
    ::testing::Values(Reseed{"origin", 0.0, 0.0, 0.0, 22, 225, kPi / 2},  // camera (0.05, -0.17): 1, -3.4 pixels
                                                                          // cx 0.025: round(0.5) = 1
                      Reseed{"camera_half_a_pixel_east_rounds_away", -0.025, 0.0, 0.0, 22, 225, kPi / 2},
                      // cy -0.125: round(-2.5) = -3
                      Reseed{"camera_two_and_a_half_pixels_south_rounds_away", 0.0, 0.045, 0.0, 22, 225, kPi / 2},
                      Reseed{"heading_pi", 0.0, 0.0, kPi, 20, 219, -kPi / 2},  // camera (-0.05, 0.17)
                      Reseed{"heading_minus_pi", 0.0, 0.0, -kPi, 20, 219, -kPi / 2},
                      // camera (1.125382, -2.125216): 22.51, -42.50 pixels
                      Reseed{"moved_and_turned", 1.0, -2.0, 0.5, 44, 265, 0.5 + kPi / 2},
                      // camera (0.090505, -0.152345): 1.81, -3.05 pixels
                      Reseed{"ten_turns_and_a_quarter_radian", 0.0, 0.0, 20 * kPi + 0.25, 23, 225, 0.25 + kPi / 2}),
    [](const ::testing::TestParamInfo<Reseed>& p) { return std::string(p.param.name); });

TEST_F(Locator, publishes_the_robot_pose_with_the_camera_offset_taken_off) {
  start(true);
  step();
  localized_->write(worldPose(0.0, 0.0, 0.0));
  step(8);
  ASSERT_EQ(positions_.size(), 2u);
  // Re-seeded at the camera's map pixel (70, 273), 0.05 m east of the
  // robot and 3.4 pixels south, rounded to 3; the robot lies 0.05 m behind
  // the camera and 0.17 m to its left: (0, 0.02), the 0.02 m that the
  // pixel rounded away.
  EXPECT_NEAR(positions_[1].data.position.x, 0.0, 1e-12);
  EXPECT_NEAR(positions_[1].data.position.y, 0.02, 1e-12);
  EXPECT_NEAR(positions_[1].data.heading, 0.0, 1e-12);
}

struct BadPose {
  const char* name;
  double x_m, y_m, heading_rad;
};

class LocatorBadPose : public Locator, public ::testing::WithParamInterface<BadPose> {};

TEST_P(LocatorBadPose, is_refused_and_logged_and_the_pose_stays) {
  const BadPose b = GetParam();
  start(true);
  step();
  localized_->write(worldPose(b.x_m, b.y_m, b.heading_rad));
  step(8);
  ASSERT_EQ(odometries_.size(), 2u);
  EXPECT_EQ(odometries_[1].x, 88.0);
  EXPECT_EQ(odometries_[1].y, 76.0);
  EXPECT_EQ(odometries_[1].theta, 0.0);
  EXPECT_NE(log().find("LocalizedPosition: "), std::string::npos) << log();
  EXPECT_NE(log().find("ignored"), std::string::npos) << log();
}

INSTANTIATE_TEST_SUITE_P(Poses, LocatorBadPose,
                         ::testing::Values(BadPose{"nan_x", std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0},
                                           BadPose{"infinite_heading", 0.0, 0.0,
                                                   std::numeric_limits<double>::infinity()},
                                           BadPose{"far_east", 1e12, 0.0, 0.0}, BadPose{"far_north", 0.0, 2e8, 0.0}),
                         [](const ::testing::TestParamInfo<BadPose>& p) { return std::string(p.param.name); });

TEST_F(Locator, the_newest_of_several_waiting_poses_reseeds) {
  start(true);
  step();
  localized_->write(worldPose(5.0, 5.0, 0.0));
  localized_->write(worldPose(0.0, 0.0, 0.0));
  step(8);
  ASSERT_EQ(odometries_.size(), 2u);
  EXPECT_EQ(odometries_[1].x, 22.0);
  EXPECT_EQ(odometries_[1].y, 225.0);
}

TEST_F(Locator, publishes_on_the_first_cycle_then_every_8th_across_reactivation) {
  start(true);
  std::vector<int> published;
  for (int cycle = 1; cycle <= 12; ++cycle) {
    step();
    if (odometries_.size() > published.size()) published.push_back(cycle);
  }
  EXPECT_EQ(published, (std::vector<int>{1, 9}));
  ASSERT_EQ(positions_.size(), 2u);

  // Three cycles since the last publication; the count runs on.
  h_.deactivate();
  h_.activate();
  ASSERT_EQ(h_.state(), RTC::LifeCycleState::Active);
  step(4);
  EXPECT_EQ(odometries_.size(), 2u);
  step();
  EXPECT_EQ(odometries_.size(), 3u);
  EXPECT_EQ(positions_.size(), 3u);
}

TEST_F(Locator, prints_and_logs_each_published_pose) {
  start(true);
  step();
  localized_->write(worldPose(-0.05, 0.17, 0.0));
  step(8);
  // The start pose (88, 76, 0): the camera at ((88 + 48 - 69) 0.05,
  // -(76 + 48 - 270) 0.05) = (3.35, 7.3) heading -pi/2, the robot 0.17 m
  // east and 0.05 m north of it. Then the re-seeded robot pose, whose
  // camera is at the world origin: the origin's pixel gives it back.
  EXPECT_EQ(capture_.out.str(), "[output Data]: 3.52,7.35,-1.5708\n[output Data]: -0.05,0.17,0\n");
  EXPECT_EQ(trajectory(), "3.520000 7.350000 -1.570796\n-0.050000 0.170000 0.000000\n");
}

// --- tracking ---------------------------------------------------------------------

struct TrajectoryLine {
  double robot_x, robot_y, robot_heading;
  double map_x, map_y, map_theta;
};

// The shipped drive: the robot's pose and the block's map pose per frame.
std::vector<TrajectoryLine> shippedTrajectory() {
  std::ifstream in(CEILING_TRAJECTORY);
  std::vector<TrajectoryLine> lines;
  std::string text;
  while (std::getline(in, text)) {
    if (text.empty() || text[0] == '#') continue;
    std::istringstream fields(text);
    double frame, t, camera_x, camera_y;
    TrajectoryLine l;
    fields >> frame >> t >> l.robot_x >> l.robot_y >> l.robot_heading >> camera_x >> camera_y >> l.map_x >> l.map_y >>
        l.map_theta;
    if (fields) lines.push_back(l);
  }
  return lines;
}

// Every second pose of the shipped drive, cut from the map and sent in
// colour as the grabber does, one frame a cycle from the default start
// pose, which is the drive's: each publication is where the frame was cut.
TEST_F(Locator, follows_frames_cut_along_the_shipped_drive) {
  const std::vector<TrajectoryLine> drive = shippedTrajectory();
  ASSERT_EQ(drive.size(), 250u);
  start();
  std::vector<TrajectoryLine> expected;
  for (std::size_t i = 0; i < drive.size(); i += 2) {
    const TrajectoryLine& l = drive[i];
    camera_->write(frameAt(l.map_x, l.map_y, l.map_theta, true));
    const std::size_t before = odometries_.size();
    step();
    if (odometries_.size() > before) expected.push_back(l);
  }
  ASSERT_EQ(expected.size(), 16u);  // cycles 1, 9, ..., 121 of 125
  ASSERT_EQ(positions_.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const TrajectoryLine& l = expected[i];
    // The block lies on whole map pixels and whole angle steps.
    EXPECT_NEAR(odometries_[i].x, l.map_x, 1.0) << "publication " << i;
    EXPECT_NEAR(odometries_[i].y, l.map_y, 1.0) << "publication " << i;
    EXPECT_NEAR(std::remainder(odometries_[i].theta - l.map_theta, 2 * kPi), 0.0, 1.5 * kStep) << "publication " << i;
    // A map pixel either way is 0.05 m in x and y; an angle step and a half
    // off turns the camera offset (0.177 m long) by 0.005 m more.
    const Ulx::TimedPose2D& p = positions_[i];
    EXPECT_NEAR(p.data.position.x, l.robot_x, 0.08) << "publication " << i;
    EXPECT_NEAR(p.data.position.y, l.robot_y, 0.08) << "publication " << i;
    EXPECT_NEAR(std::remainder(p.data.heading - l.robot_heading, 2 * kPi), 0.0, 1.5 * kStep) << "publication " << i;
  }
  EXPECT_EQ(countOf(trajectory(), "\n"), 16);
}

TEST_F(Locator, a_reseed_off_the_frame_is_pulled_back_by_the_next_step) {
  start();
  camera_->write(frameAt(100, 120, 10 * kStep));
  step();
  // A localised pose that puts the camera's block at (97, 123, 12 steps);
  // the frame shows it at (100, 120, 10 steps). The same view comes again
  // as a new frame: the one of cycle 1 has given its pose.
  localized_->write(robotUnderBlock(97, 123, 12 * kStep));
  camera_->write(frameAt(100, 120, 10 * kStep));
  step(8);
  ASSERT_EQ(odometries_.size(), 2u);
  EXPECT_EQ(odometries_[1].x, 100.0);
  EXPECT_EQ(odometries_[1].y, 120.0);
  EXPECT_NEAR(odometries_[1].theta, 10 * kStep, 1e-9);
}

// The tracked pose is the configuration's X_POS, Y_POS and THETA: setting
// them moves it.
TEST_F(Locator, activation_before_the_first_frame_waits_for_its_size_and_a_new_size_rebuilds) {
  start();
  EXPECT_NE(log().find("no camera frame yet: the lookup table is built at the first one"), std::string::npos) << log();
  step(3);  // no frame: nothing to track, nothing read outside any image, no pose
  EXPECT_EQ(odometries_.size(), 0u);

  // The first frame's cycle publishes (88, 76) tracked onto it.
  camera_->write(frameAt(90, 75, 0.0));
  step();
  EXPECT_NE(log().find("lookup table built for frames of 640 x 480 pixels"), std::string::npos) << log();
  ASSERT_EQ(odometries_.size(), 1u);
  EXPECT_EQ(odometries_[0].x, 90.0);
  EXPECT_EQ(odometries_[0].y, 75.0);

  // The same view at half size: another table.
  ImageData small;
  overhead_locator::testing::grabbedFrame(shippedMap(), 90, 75, 0.0).PyrDown(&small);
  camera_->write(recordOf(small));
  step();
  EXPECT_NE(log().find("lookup table built for frames of 320 x 240 pixels"), std::string::npos) << log();

  // Back at full size from a pose 3 pixels off the frame's.
  h_.setConfig("X_POS", "93");
  h_.setConfig("Y_POS", "72");
  h_.setConfig("THETA", "0");
  camera_->write(frameAt(90, 75, 0.0));
  step(7);  // cycle 12, the 8th after the first publication, publishes
  ASSERT_EQ(odometries_.size(), 2u);
  EXPECT_EQ(odometries_[1].x, 90.0);
  EXPECT_EQ(odometries_[1].y, 75.0);
  EXPECT_EQ(countOf(log(), "lookup table built for frames of 640 x 480 pixels"), 2) << log();
}

TEST_F(Locator, with_an_offline_image_set_reads_no_frame_and_matches_none) {
  start();
  camera_->write(frameAt(91, 73, 0.0));
  step();  // tracks the frame: the start pose (88, 76) moves to (91, 73)
  ASSERT_EQ(odometries_.size(), 1u);
  ASSERT_EQ(odometries_[0].x, 91.0);

  h_.setConfig("OfflineImage", "ceiling.png");
  h_.setConfig("X_POS", "88");
  h_.setConfig("Y_POS", "76");
  camera_->write(frameAt(92, 78, 0.0));
  step(8);  // cycle 9
  ASSERT_EQ(odometries_.size(), 2u);
  // Neither the frame taken before nor the one waiting moved the pose.
  EXPECT_EQ(odometries_[1].x, 88.0);
  EXPECT_EQ(odometries_[1].y, 76.0);
  EXPECT_EQ(h_.component().findInPort("CameraData")->waiting(), 1u);
}

// --- a pose round the loop --------------------------------------------------------

// Each published pose goes back as the odometry's (standing wheels), over
// and over. The camera offset taken off on the way out must be put back on
// the way in, or every round moves the block 0.177 m: a view of the
// ceiling pulls it back, a black view (a dark ceiling) cannot.
struct RoundTrip {
  const char* name;
  bool black;
};

class LocatorRoundTrip : public Locator, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(LocatorRoundTrip, a_published_pose_fed_back_publishes_the_same_pose) {
  const RoundTrip r = GetParam();
  start();
  h_.setConfig("X_POS", "100");
  h_.setConfig("Y_POS", "120");
  ImageData black;
  ASSERT_TRUE(black.CreateImage(640, 480));
  black.Clear(0);
  for (int cycle = 1; cycle <= 8 * 10 + 1; ++cycle) {
    camera_->write(r.black ? recordOf(black) : frameAt(100, 120, 0.0));
    const std::size_t before = positions_.size();
    step();
    if (positions_.size() > before) localized_->write(positions_.back());
  }
  ASSERT_EQ(positions_.size(), 11u);
  for (std::size_t i = 0; i < positions_.size(); ++i) {
    EXPECT_EQ(odometries_[i].x, 100.0) << "publication " << i;
    EXPECT_EQ(odometries_[i].y, 120.0) << "publication " << i;
    EXPECT_NEAR(positions_[i].data.position.x, positions_[0].data.position.x, 1e-9) << "publication " << i;
    EXPECT_NEAR(positions_[i].data.position.y, positions_[0].data.position.y, 1e-9) << "publication " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Views, LocatorRoundTrip,
                         ::testing::Values(RoundTrip{"ceiling_in_view", false}, RoundTrip{"black_view", true}),
                         [](const ::testing::TestParamInfo<RoundTrip>& p) { return std::string(p.param.name); });

// With "OfflineImage" set nothing is matched: each publication is the last
// re-seed handed back, so the loop must come round to where it started.
TEST_F(Locator, with_an_offline_image_the_loop_stands_where_it_started) {
  start(true);
  step();
  ASSERT_EQ(positions_.size(), 1u);
  for (int round = 1; round <= 10; ++round) {
    localized_->write(positions_.back());
    step(8);
  }
  ASSERT_EQ(positions_.size(), 11u);
  for (std::size_t i = 0; i < positions_.size(); ++i) {
    EXPECT_EQ(odometries_[i].x, 88.0) << "publication " << i;
    EXPECT_EQ(odometries_[i].y, 76.0) << "publication " << i;
    EXPECT_NEAR(positions_[i].data.position.x, 3.52, 1e-9) << "publication " << i;
    EXPECT_NEAR(positions_[i].data.position.y, 7.35, 1e-9) << "publication " << i;
  }
}

// --- a pose is a measurement ------------------------------------------------------

TEST_F(Locator, a_frame_gives_one_pose_however_often_it_is_matched_or_sent) {
  start();
  h_.setConfig("X_POS", "100");
  h_.setConfig("Y_POS", "120");
  const RTC::TimedOctetSeq frame = frameAt(100, 120, 0.0);
  camera_->write(frame);
  step();
  ASSERT_EQ(odometries_.size(), 1u);
  // Matched again in every cycle, and sent again as it was: no new pose.
  step(10);
  camera_->write(frame);
  step(13);
  EXPECT_EQ(odometries_.size(), 1u);
  EXPECT_EQ(positions_.size(), 1u);
  EXPECT_EQ(countOf(trajectory(), "\n"), 1);
  // Waiting for the next frame is no fault while the last one is young.
  EXPECT_EQ(countOf(log(), "no pose published"), 0) << log();

  // A new frame publishes in the cycle that takes it.
  camera_->write(frameAt(100, 120, 0.0));
  step();
  EXPECT_EQ(odometries_.size(), 2u);
  EXPECT_EQ(positions_.size(), 2u);
}

struct FrameAge {
  const char* name;
  double age_s;
  bool unstamped;  // tm left 0, as the grabber once sent every frame
  const char* max_frame_age;
  bool published;
};

class LocatorFrameAge : public Locator, public ::testing::WithParamInterface<FrameAge> {};

TEST_P(LocatorFrameAge, publishes_only_from_a_frame_younger_than_the_limit) {
  const FrameAge a = GetParam();
  start(false, a.max_frame_age);
  // Grabbed that long ago: a frame that waited behind a stopped grabber.
  RTC::TimedOctetSeq frame = agedBy(frameAt(100, 120, 0.0), a.age_s);
  if (a.unstamped) frame.tm.sec = frame.tm.nsec = 0;
  camera_->write(frame);
  step(9);
  EXPECT_EQ(odometries_.size(), a.published ? 1u : 0u);
  EXPECT_EQ(positions_.size(), a.published ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Ages, LocatorFrameAge,
                         ::testing::Values(FrameAge{"ten_seconds_at_the_default", 10.0, false, "0.5", false},
                                           FrameAge{"two_seconds_under_a_limit_of_one", 2.0, false, "1", false},
                                           FrameAge{"two_seconds_under_a_limit_of_five", 2.0, false, "5", true},
                                           FrameAge{"never_stamped", 0.0, true, "5", false}),
                         [](const ::testing::TestParamInfo<FrameAge>& p) { return std::string(p.param.name); });

TEST_F(Locator, old_frames_are_said_once_and_fresh_ones_resume_once) {
  start(false, "0.5");
  for (int cycle = 1; cycle <= 24; ++cycle) {
    camera_->write(agedBy(frameAt(100, 120, 0.0), 10.0));
    step();
  }
  EXPECT_TRUE(odometries_.empty());
  EXPECT_TRUE(positions_.empty());
  EXPECT_EQ(trajectory(), "");
  EXPECT_EQ(countOf(log(), "no pose published"), 1) << log();
  // Ten seconds and the time the test has taken since it stamped the frame.
  EXPECT_NE(log().find("CeilingPosition: no pose published: the newest camera frame is 10."), std::string::npos)
      << log();
  EXPECT_NE(log().find(" s old, more than MaxFrameAge = 0.5 s; the odometry goes on with the wheels alone"),
            std::string::npos)
      << log();

  // The first fresh frame publishes at once, and says so once.
  for (int cycle = 1; cycle <= 17; ++cycle) {
    camera_->write(frameAt(100, 120, 0.0));
    step();
    if (cycle == 1) {
      EXPECT_EQ(odometries_.size(), 1u);
    }
  }
  EXPECT_EQ(odometries_.size(), 3u);  // cycles 1, 9 and 17
  EXPECT_EQ(countOf(log(), "publishing again"), 1) << log();
  EXPECT_EQ(countOf(log(), "no pose published"), 1) << log();
}

// --- a frozen sensor is no measurement ----------------------------------------------------

// The camera sends one image again and again, each time stamped fresh, as
// a grabber on a stalled camera does. `moving`: the odometry's pose moves
// 1 cm a cycle meanwhile (the wheels turn); otherwise it stands.
struct RepeatedImage {
  const char* name;
  bool moving;
  std::size_t published;  // in cycles 1 to 24: 1, 9 and 17 are the slots
  int said;
};

class LocatorRepeatedImage : public Locator, public ::testing::WithParamInterface<RepeatedImage> {};

TEST_P(LocatorRepeatedImage, publishes_while_nothing_contradicts_it_and_nothing_once_the_wheels_moved_on) {
  const RepeatedImage r = GetParam();
  start();
  h_.setConfig("X_POS", "100");
  h_.setConfig("Y_POS", "120");
  const RTC::TimedOctetSeq image = frameAt(100, 120, 0.0);
  const Ulx::TimedPose2D at_image = robotUnderBlock(100, 120, kPi / 2);
  for (int cycle = 1; cycle <= 24; ++cycle) {
    Ulx::TimedPose2D odometry = at_image;
    if (r.moving) odometry.data.position.x += 0.01 * (cycle - 1);
    localized_->write(odometry);
    camera_->write(agedBy(image, 0.0));
    step();
  }
  EXPECT_EQ(positions_.size(), r.published);
  EXPECT_EQ(countOf(log(), "the camera repeats one image while the odometry moved"), r.said) << log();
  EXPECT_EQ(countOf(log(), "no pose published: the newest camera frame"), 0) << log();
}

INSTANTIATE_TEST_SUITE_P(Cases, LocatorRepeatedImage,
                         ::testing::Values(RepeatedImage{"at_rest", false, 3u, 0},
                                           RepeatedImage{"while_the_odometry_moves", true, 1u, 1}),
                         [](const ::testing::TestParamInfo<RepeatedImage>& p) { return std::string(p.param.name); });

TEST_F(Locator, a_frozen_image_is_said_once_with_the_motion_and_a_new_image_publishes_and_says_so_once) {
  start();
  h_.setConfig("X_POS", "100");
  h_.setConfig("Y_POS", "120");
  const RTC::TimedOctetSeq image = frameAt(100, 120, 0.0);
  const Ulx::TimedPose2D at_image = robotUnderBlock(100, 120, kPi / 2);
  for (int cycle = 1; cycle <= 9; ++cycle) {
    Ulx::TimedPose2D odometry = at_image;
    odometry.data.position.x += 0.01 * (cycle - 1);
    localized_->write(odometry);
    camera_->write(agedBy(image, 0.0));
    step();
  }
  ASSERT_EQ(positions_.size(), 1u);
  // Eight steps of 1 cm since the image came, no turn.
  EXPECT_NE(log().find("WARN OverheadLocator0: CeilingPosition: no pose published: the camera repeats one image while "
                       "the odometry moved 0.08 m and turned 0.00 rad since it came (FrozenViewDistance = 0.05 m, "
                       "FrozenViewAngle = 0.05 rad); the odometry goes on with the wheels alone"),
            std::string::npos)
      << log();

  // Another image: published in the cycle that takes it.
  camera_->write(frameAt(101, 120, 0.0));
  step();
  EXPECT_EQ(positions_.size(), 2u);
  EXPECT_EQ(countOf(log(), "CeilingPosition: the camera's image changes again; publishing again"), 1) << log();
  EXPECT_EQ(countOf(log(), "the camera repeats one image"), 1) << log();
}

// --- frames that do not check out ------------------------------------------------------

struct BadFrame {
  const char* name;
  void (*spoil)(RTC::TimedOctetSeq* record);
  const char* reason;
};

void put32(RTC::TimedOctetSeq* record, std::size_t offset, std::int32_t value) {
  for (int i = 0; i < 4; ++i)
    record->data[static_cast<CORBA::ULong>(offset + i)] = static_cast<CORBA::Octet>(value >> (8 * i));
}

class LocatorBadFrame : public Locator, public ::testing::WithParamInterface<BadFrame> {};

// Had the refused frame replaced the good one, nothing would pull the pose
// back to where the good frame shows the block.
TEST_P(LocatorBadFrame, is_refused_and_the_previous_frame_stays_in_use) {
  const BadFrame b = GetParam();
  start();
  camera_->write(frameAt(100, 120, 0.0));
  h_.setConfig("X_POS", "98");
  h_.setConfig("Y_POS", "122");
  step();
  ASSERT_EQ(odometries_.size(), 1u);
  ASSERT_EQ(odometries_[0].x, 100.0);
  // The same view again, a new frame for the next publication.
  camera_->write(frameAt(100, 120, 0.0));
  step();

  RTC::TimedOctetSeq bad = frameAt(130, 100, 0.0);
  b.spoil(&bad);
  camera_->write(bad);
  h_.setConfig("X_POS", "97");
  h_.setConfig("Y_POS", "123");
  step(7);  // cycle 9
  ASSERT_EQ(odometries_.size(), 2u);
  EXPECT_EQ(odometries_[1].x, 100.0);
  EXPECT_EQ(odometries_[1].y, 120.0);
  EXPECT_NE(log().find("CameraData: frame refused: "), std::string::npos) << log();
  EXPECT_NE(log().find(b.reason), std::string::npos) << log();
}

INSTANTIATE_TEST_SUITE_P(
    Records, LocatorBadFrame,
    ::testing::Values(BadFrame{"short_header", [](RTC::TimedOctetSeq* r) { r->data.length(100); },
                               "100 bytes are shorter than the 112-byte image header"},
                      BadFrame{"header_size", [](RTC::TimedOctetSeq* r) { put32(r, frame_grabber::kOffsetNSize, 100); },
                               "nSize = 100, 112 expected"},
                      BadFrame{"channels", [](RTC::TimedOctetSeq* r) { put32(r, frame_grabber::kOffsetNChannels, 2); },
                               "nChannels = 2"},
                      BadFrame{"one_byte_short", [](RTC::TimedOctetSeq* r) { r->data.length(r->data.length() - 1); },
                               "bytes received, but the header makes the frame"},
                      BadFrame{"row_stride",
                               [](RTC::TimedOctetSeq* r) { put32(r, frame_grabber::kOffsetWidthStep, 600); },
                               "widthStep = 600"}),
    [](const ::testing::TestParamInfo<BadFrame>& p) { return std::string(p.param.name); });

// --- the ceiling map --------------------------------------------------------------

class LocatorWithoutMap : public Locator {
 protected:
  bool withMap() const override { return false; }
};

// Nothing was matched: a pose would be the re-seeded one handed back, and
// the odometry would take it for a measurement.
TEST_F(LocatorWithoutMap, names_the_map_once_and_publishes_nothing) {
  start();
  for (int cycle = 1; cycle <= 24; ++cycle) {
    camera_->write(frameAt(90, 80, 0.0));
    if (cycle % 4 == 0) localized_->write(worldPose(0.1 * cycle, 0.0, 0.0));
    step();
  }
  EXPECT_TRUE(odometries_.empty());
  EXPECT_TRUE(positions_.empty());
  EXPECT_EQ(trajectory(), "");
  EXPECT_EQ(capture_.out.str(), "");
  EXPECT_EQ(countOf(log(), "rotMarveskCeiling.BMP"), 1) << log();
  EXPECT_EQ(countOf(log(), "no tracking and no pose published without a ceiling map"), 1) << log();
}

TEST_F(LocatorWithoutMap, publishes_nothing_with_an_offline_image_either) {
  start(true);
  localized_->write(worldPose(1.0, 2.0, 0.0));
  step(17);
  EXPECT_TRUE(odometries_.empty());
  EXPECT_TRUE(positions_.empty());
  EXPECT_EQ(countOf(log(), "rotMarveskCeiling.BMP"), 1) << log();
}

// --- the shared block --------------------------------------------------------------

struct SharedSeen {
  int exit_code = -1;
  std::size_t size = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  double theta = 0.0;
  std::vector<std::uint8_t> bytes;
};

SharedSeen readSharedBlock(int key) {
  const test_support::ProgramResult result =
      test_support::runProgram({SHARED_BLOCK_READER, std::to_string(key)}, 30.0, true);
  SharedSeen seen;
  seen.exit_code = result.exit_code;
  std::istringstream in(result.out);
  std::string word, hex;
  in >> word >> seen.size >> word >> seen.x >> word >> seen.y >> word >> seen.theta >> word >> hex;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    seen.bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return seen;
}

TEST_F(Locator, a_reader_process_sees_the_tracked_pose_and_block) {
  start();
  camera_->write(frameAt(130, 140, 0.0));
  h_.setConfig("X_POS", "132");
  h_.setConfig("Y_POS", "138");
  step();

  const SharedSeen seen = readSharedBlock(key_);
  ASSERT_EQ(seen.exit_code, 0);
  EXPECT_EQ(seen.size, 8212u);
  ASSERT_EQ(seen.bytes.size(), 8212u);
  EXPECT_EQ(seen.x, 130);
  EXPECT_EQ(seen.y, 140);
  EXPECT_EQ(seen.theta, 0.0);
  for (std::size_t i = 16; i < 20; ++i) EXPECT_EQ(seen.bytes[i], 0) << "offset " << i;
  // The first 8192 bytes of the 96 x 96 block: 85 rows and 32 pixels of
  // the map's window at (130, 140), binarised at 220.
  int agree = 0;
  for (std::size_t i = 0; i < 8192; ++i) {
    const std::uint8_t pixel = seen.bytes[20 + i];
    ASSERT_TRUE(pixel == 0 || pixel == 255) << "block byte " << i;
    const bool white_on_map = shippedMap().at(130 + i % 96, 140 + i / 96) > 220;
    if ((pixel == 255) == white_on_map) ++agree;
  }
  EXPECT_GT(agree, 8192 * 95 / 100);
  EXPECT_GT(std::count(seen.bytes.begin() + 20, seen.bytes.end(), 255), 100);
}

TEST_F(Locator, without_a_frame_the_block_is_black_and_the_pose_still_shown) {
  start();
  // The camera at (-0.95, -0.17): X = -19 + 69 - 48 = 2, Y = 270 + 3 - 48 = 225.
  localized_->write(worldPose(-1.0, 0.0, 0.0));
  step();
  const SharedSeen seen = readSharedBlock(key_);
  ASSERT_EQ(seen.exit_code, 0);
  ASSERT_EQ(seen.bytes.size(), 8212u);
  EXPECT_EQ(seen.x, 2);
  EXPECT_EQ(seen.y, 225);
  EXPECT_NEAR(seen.theta, kPi / 2, 1e-12);
  EXPECT_EQ(std::count(seen.bytes.begin() + 16, seen.bytes.end(), 0), 8212 - 16);
}

TEST_F(Locator, a_segment_of_another_size_under_the_key_fails_initialisation_untouched) {
  const int id = shmget(key_, 100, IPC_CREAT | IPC_EXCL | 0600);
  ASSERT_GE(id, 0) << "key " << key_ << " is in use";
  auto* foreign = static_cast<std::uint8_t*>(shmat(id, nullptr, 0));
  ASSERT_NE(foreign, reinterpret_cast<std::uint8_t*>(-1));
  std::memset(foreign, 0xab, 100);

  EXPECT_FALSE(h_.initialize());
  EXPECT_NE(log().find("shared memory key " + std::to_string(key_) + ": a segment of 100 bytes exists where 8212"),
            std::string::npos)
      << log();
  EXPECT_EQ(std::count(foreign, foreign + 100, 0xab), 100);
  EXPECT_FALSE(std::filesystem::exists(dir_.file("trajectory.dat")));
  shmdt(foreign);
}

// --- the trajectory log --------------------------------------------------------------

TEST_F(Locator, a_log_that_cannot_be_opened_is_named_and_the_cycle_goes_on) {
  std::filesystem::create_directory(dir_.file("trajectory.dat"));
  start(true);
  EXPECT_NE(log().find("cannot open the trajectory log 'trajectory.dat': Is a directory"), std::string::npos) << log();
  step(9);
  EXPECT_EQ(odometries_.size(), 2u);
  EXPECT_EQ(positions_.size(), 2u);
}

TEST_F(Locator, opening_empties_an_old_log_and_nothing_is_written_after_shutdown_closes_it) {
  dir_.write("trajectory.dat", "1.000000 2.000000 3.000000\n");
  start(true);
  step();
  const std::string logged = "3.520000 7.350000 -1.570796\n";
  EXPECT_EQ(trajectory(), logged);

  morlet::internal::ComponentAccess::shutdown(h_.component(), 0);
  h_.activate();
  ASSERT_EQ(h_.state(), RTC::LifeCycleState::Active);
  step(8);                            // cycle 9
  EXPECT_EQ(odometries_.size(), 2u);  // still published
  EXPECT_EQ(trajectory(), logged);
}

}  // namespace
