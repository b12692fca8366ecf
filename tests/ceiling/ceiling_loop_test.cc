// The localisation loop as a running system: the deployment comes up from
// deploy/ceiling/ceiling.launch in a run tree of the test's own, the frame
// grabber plays the sample ceiling video, and the overhead locator and the
// odometry (fed by the drive unit on the simulated servo controller) pass
// the pose round. The test reads the ports from outside, as a person with
// the port tool would, and holds what the locator publishes and logs
// against the drive the video was rendered along.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// The generated records come before the ports (see morlet/DataPort.h).
#include "Corvane.hh"
#include "Control.h"
#include "Process.h"
#include "TrajectoryPlot.h"
#include "eventually.h"
#include "launch_stop.h"
#include "record_collector.h"
#include "run_program.h"
#include "test_files.h"
#include "module_definitions.h"

namespace {

using ceiling_plot::Pose;
using test_support::eventually;
using test_support::readFile;

// How close the loop must follow the drive: a published position may lie
// this far from the drive's path, and its heading may differ this much from
// the drive's headings within that distance of it. The block lies on whole
// map pixels (0.05 m) and whole degrees; a degree off turns the camera's
// 0.177 m offset by 0.003 m.
constexpr double kMaxDistance_m = 0.1;
constexpr double kMaxHeading_rad = 3 * M_PI / 180;

// How fast the grabber plays the video: its own rate, unless the build
// says otherwise (see CMakeLists.txt).
#ifdef CAMERA_RATE_HZ
constexpr int kCameraRate_hz = CAMERA_RATE_HZ;
#else
constexpr int kCameraRate_hz = 25;
#endif

const std::string kDriveFile = std::string(SOURCE_DIR) + "/deploy/ceiling/ceiling_trajectory.txt";

Pose poseOf(const Ulx::TimedPose2D& record) {
  return Pose{record.data.position.x, record.data.position.y, record.data.heading};
}

std::string describe(const Pose& p) {
  std::ostringstream text;
  text << "(" << p.x_m << ", " << p.y_m << ", " << p.heading_rad << ")";
  return text.str();
}

class CeilingLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string message;
    ASSERT_TRUE(ceiling_plot::readDrive(kDriveFile, &drive_, &message)) << message;
    ASSERT_EQ(drive_.size(), 250u);

    // The motion manager loads two modules, each with the generated
    // definitions of its own record revision: only duplicates that differ
    // count.
    test_support::allowIdenticalModuleDefinitions();

    char dir_template[] = "/tmp/ceiling-loop-XXXXXX";
    out_ = mkdtemp(dir_template);
    port_ = morlet::control::freePort();
    naming_ = "127.0.0.1:" + std::to_string(port_);
    const auto tree = test_support::runProgram(
        {std::string(SOURCE_DIR) + "/deploy/ceiling/make-run-tree.sh", BUILD_DIR, out_, naming_}, 30.0, true);
    ASSERT_EQ(tree.exit_code, 0) << tree.out;
    if (kCameraRate_hz != 25) {
      std::ofstream launch(out_ + "/ceiling.launch", std::ios::app);
      launch << "camera.config.FrameGrabber0.exec_cxt.periodic.rate: " << kCameraRate_hz << "\n";
      launch << "locator.config.OverheadLocator.shared_key: " << test_support::ownSharedBlockKey() << "\n";
    }

    morlet::control::SpawnOptions options;
    options.argv = {std::string(BUILD_DIR) + "/bin/morlet-launch", out_ + "/ceiling.launch"};
    options.workdir = out_;
    options.log_file = out_ + "/launch.out";
    launcher_ = std::make_unique<morlet::control::Process>(options);
    const ::testing::AssertionResult up = eventually(
        "the launcher to report the system running",
        [&] { return launchOutput().find("is running") != std::string::npos || !launcher_->running(); }, 120.0);
    ASSERT_TRUE(up && launcher_->running()) << up.message() << "; the system did not come up:\n"
                                            << launchOutput() << logs();
    control_ = std::make_unique<morlet::control::Control>(naming_);
  }

  void TearDown() override {
    if (launcher_ && launcher_->running()) stop();
    launcher_.reset();
    if (!HasFailure()) {
      EXPECT_EQ(std::system(("rm -rf '" + out_ + "'").c_str()), 0);
    } else {
      std::fprintf(stderr, "run tree kept in %s\n", out_.c_str());
    }
  }

  // The launcher's stop: everything goes down and each process ends of its
  // own accord.
  void stop() {
    test_support::stopLaunch(std::string(BUILD_DIR) + "/bin", out_ + "/ceiling.launch", *launcher_,
                             out_ + "/launch.out", {"camera", "locator", "motion", "sim"}, [&] { return logs(); });
  }

  std::string launchOutput() const { return readFile(out_ + "/launch.out"); }
  std::string logs() const {
    std::string all;
    for (const char* p : {"sim", "motion", "locator", "camera"}) {
      all += std::string("--- ") + p + ".log\n" + readFile(out_ + "/logs/" + p + ".log");
    }
    return all;
  }
  std::string trajectoryLog() const { return readFile(out_ + "/run/locator/trajectory.dat"); }

  // Every pose of `poses` within the stated error of the drive; the first
  // one that is not is named.
  ::testing::AssertionResult followsDrive(const std::vector<Pose>& poses, const std::string& what) const {
    for (std::size_t i = 0; i < poses.size(); ++i) {
      const ceiling_plot::Deviation d = ceiling_plot::deviation(drive_, poses[i], kMaxDistance_m);
      if (d.distance_m > kMaxDistance_m || d.heading_rad > kMaxHeading_rad) {
        return ::testing::AssertionFailure() << what << " " << i << " of " << poses.size() << " " << describe(poses[i])
                                             << " is " << d.distance_m << " m from the drive, its heading "
                                             << d.heading_rad << " rad from the drive's near it; nearest drive pose "
                                             << d.segment << " " << describe(drive_[d.segment]);
      }
    }
    return ::testing::AssertionSuccess();
  }

  std::vector<Pose> drive_;
  std::string out_;
  int port_ = 0;
  std::string naming_;
  std::unique_ptr<morlet::control::Process> launcher_;
  std::unique_ptr<morlet::control::Control> control_;
};

TEST_F(CeilingLoop, the_published_pose_follows_the_video_drive_and_the_log_records_it) {
  test_support::RecordCollector<Ulx::TimedPose2D> published;
  test_support::RecordCollector<Ulx::TimedPose2D> odometry;
  morlet::control::PortReader published_reader(*control_, "OverheadLocator0.CeilingPosition", published.handler());
  morlet::control::PortReader odometry_reader(*control_, "Odometry0.OdometryPosition", odometry.handler());

  // The drive ends 0.75 m from where it starts; the loop has followed it
  // when a published pose comes near its last pose.
  const Pose end = drive_.back();
  ASSERT_TRUE(eventually(
      "a published pose near the drive's end " + describe(end),
      [&] {
        const std::vector<Ulx::TimedPose2D> seen = published.records();
        return !seen.empty() && std::hypot(seen.back().data.position.x - end.x_m,
                                           seen.back().data.position.y - end.y_m) < kMaxDistance_m;
      },
      10.0 * 25 / kCameraRate_hz + 60.0))
      << "published so far: " << published.size() << "\n--- trajectory.dat\n"
      << trajectoryLog() << logs();

  std::vector<Pose> poses;
  for (const Ulx::TimedPose2D& r : published.records()) poses.push_back(poseOf(r));
  // The drive lasts 10 s at 25 frames a second; the locator publishes
  // about 10 times a second.
  EXPECT_GE(poses.size(), 40u);
  EXPECT_TRUE(followsDrive(poses, "CeilingPosition"));

  // The odometry integrates the standing wheels from each localised pose:
  // what it hands back to the locator is the loop's pose as well, every
  // pose on the drive, to its end (the two run on clocks of their own, so
  // their counts say nothing).
  EXPECT_TRUE(eventually(
      "a pose handed back near the drive's end " + describe(end),
      [&] {
        const std::vector<Ulx::TimedPose2D> seen = odometry.records();
        return !seen.empty() && std::hypot(seen.back().data.position.x - end.x_m,
                                           seen.back().data.position.y - end.y_m) < kMaxDistance_m;
      },
      30.0));
  std::vector<Pose> handed_back;
  for (const Ulx::TimedPose2D& r : odometry.records()) handed_back.push_back(poseOf(r));
  EXPECT_TRUE(followsDrive(handed_back, "OdometryPosition"));

  stop();

  // The log holds every publication from the first cycle on: the start
  // pose first, then what the test read, in the same order and with six
  // decimals.
  std::vector<Pose> logged;
  std::string message;
  ASSERT_TRUE(ceiling_plot::readTrajectoryLog(out_ + "/run/locator/trajectory.dat", &logged, &message)) << message;
  const std::string log_text = trajectoryLog();
  EXPECT_EQ(log_text.substr(0, log_text.find('\n') + 1), "3.520000 7.350000 -1.570796\n");
  EXPECT_TRUE(followsDrive(logged, "trajectory.dat line"));
  ASSERT_GE(logged.size(), poses.size());
  std::vector<std::string> lines;
  std::istringstream in(log_text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::size_t at = 0;
  for (const Pose& p : poses) {
    char line[100];
    std::snprintf(line, sizeof line, "%f %f %f", p.x_m, p.y_m, p.heading_rad);
    while (at < lines.size() && lines[at] != line) ++at;
    ASSERT_LT(at, lines.size()) << "published " << line << " is not in trajectory.dat after the poses before it";
  }
}

}  // namespace
