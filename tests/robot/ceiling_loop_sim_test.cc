// The localisation loop closed over the simulated base: the deployment of
// deploy/ceiling/ with the frame grabber on the simulated ceiling camera in
// place of the sample video, and the simulated servo controller sharing
// the base's true pose with it. The test drives the base through the drive
// unit's command port and holds every pose the overhead locator publishes
// to the true pose at that moment.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The generated records come before the ports (see morlet/DataPort.h).
#include "Corvane.hh"
#include "Control.h"
#include "Process.h"
#include "TruePoseFile.h"
#include "eventually.h"
#include "launch_stop.h"
#include "morlet/DataPort.h"
#include "morlet/cdr_input.h"
#include "robot_processes.h"
#include "run_program.h"
#include "test_files.h"

using test_support::eventually;
using test_support::readFile;

namespace {

// A published pose may lie this far from a true pose of the base: the block
// sits on whole map pixels (0.05 m) and whole degrees.
constexpr double kMaxDistance_m = 0.1;
constexpr double kMaxHeading_rad = 3 * M_PI / 180;
// A published pose shows where the base was when its frame was taken,
// which lies before the publication by the frame's way through the grabber
// and the locator's search: tens of milliseconds, several hundred in the
// sanitizer build. It is held to the true poses of this last stretch.
constexpr double kLatency_s = 1.0;

using Clock = std::chrono::steady_clock;

template <class T>
std::vector<unsigned char> encode(const T& record) {
  cdrMemoryStream stream(0, true);
  record >>= stream;
  const auto* p = static_cast<const unsigned char*>(stream.bufPtr());
  return std::vector<unsigned char>(p, p + stream.bufSize());
}

void replaceLine(std::string* text, const std::string& key, const std::string& line) {
  const auto at = text->find("\n" + key + ":");
  ASSERT_NE(at, std::string::npos) << key;
  const auto end = text->find('\n', at + 1);
  text->replace(at + 1, end - at - 1, line);
}

// A published pose, when it came.
struct Published {
  double x, y, heading;
  Clock::time_point at;
};

// The base's true pose, when the test read it.
struct Truth {
  true_pose::TruePose pose;
  Clock::time_point at;
};

double distance(const Published& p, const true_pose::TruePose& t) { return std::hypot(p.x - t.x_m, p.y - t.y_m); }
double headingError(const Published& p, const true_pose::TruePose& t) {
  return std::fabs(std::remainder(p.heading - t.heading_rad, 2 * M_PI));
}

class CeilingLoopSim : public ::testing::Test {
 protected:
  void SetUp() override {
    // The motion manager loads two modules, each with the generated
    // definitions of its own record revision: only duplicates that differ
    // count.
    const char* asan = getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS",
           (std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_odr_violation=1").c_str(), 1);

    char dir_template[] = "/tmp/ceiling-sim-XXXXXX";
    out_ = mkdtemp(dir_template);
    naming_ = "127.0.0.1:" + std::to_string(morlet::control::freePort());
    const auto tree = test_support::runProgram(
        {std::string(SOURCE_DIR) + "/deploy/ceiling/make-run-tree.sh", BUILD_DIR, out_, naming_}, 30.0, true);
    ASSERT_EQ(tree.exit_code, 0) << tree.out;

    // The base starts where the locator starts (the sample drive's first
    // pose); the camera draws from its true pose; the drive unit runs at
    // 50 Hz, so that ten cycles outlast the test's command period.
    std::string launch = readFile(out_ + "/ceiling.launch");
    std::istringstream drive(readFile(std::string(SOURCE_DIR) + "/deploy/ceiling/ceiling_trajectory.txt"));
    std::string line;
    while (std::getline(drive, line) && (line.empty() || line[0] == '#')) {
    }
    std::istringstream first(line);
    int frame = 0;
    double t = 0;
    first >> frame >> t >> start_x_ >> start_y_ >> start_heading_;
    ASSERT_TRUE(first) << line;
    std::ostringstream start;
    start.precision(17);
    start << start_x_ << "," << start_y_ << "," << start_heading_;
    replaceLine(&launch, "sim.args",
                "sim.args: --link servo-tty --log motion.log --pose-file true-pose --start-pose " + start.str());
    replaceLine(&launch, "camera.config.FrameGrabber.source",
                "camera.config.FrameGrabber.source: ceiling:../locator/rotMarveskCeiling.BMP,../motion/true-pose");
    launch += "camera.config.manager.modules.load: CeilingCamera\n";
    launch += "motion.config.VemmetVt20.exec_cxt.periodic.rate: 50\n";
    launch += "locator.config.OverheadLocator.shared_key: " + std::to_string(test_support::ownSharedBlockKey()) + "\n";
    std::ofstream(out_ + "/ceiling.launch") << launch;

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
    stopWatching();
    if (launcher_ && launcher_->running()) {
      test_support::stopLaunch(std::string(BUILD_DIR) + "/bin", out_ + "/ceiling.launch", *launcher_,
                               out_ + "/launch.out", {}, [&] { return logs(); });
    }
    launcher_.reset();
    if (!HasFailure()) {
      EXPECT_EQ(std::system(("rm -rf '" + out_ + "'").c_str()), 0);
    } else {
      std::fprintf(stderr, "run tree kept in %s\n", out_.c_str());
    }
  }

  std::string launchOutput() const { return readFile(out_ + "/launch.out"); }
  std::string logs() const {
    std::string all;
    for (const char* p : {"sim", "motion", "locator", "camera"}) {
      all += std::string("--- ") + p + ".log\n" + readFile(out_ + "/logs/" + p + ".log");
    }
    return all;
  }
  std::string poseFile() const { return out_ + "/run/motion/true-pose"; }

  // Every pose the locator publishes, and the true pose read every 5 ms.
  void watch() {
    sampler_ = std::thread([this] {
      while (!stop_sampling_) {
        if (const auto pose = true_pose::readTruePose(poseFile(), nullptr)) {
          std::lock_guard<std::mutex> lock(mutex_);
          truths_.push_back({*pose, Clock::now()});
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    reader_ = std::make_unique<morlet::control::PortReader>(
        *control_, "OverheadLocator0.CeilingPosition", [this](const unsigned char* data, std::size_t size, bool le) {
          Ulx::TimedPose2D record;
          morlet::CdrInput in(data, size, le);
          record <<= in;
          std::lock_guard<std::mutex> lock(mutex_);
          published_.push_back({record.data.position.x, record.data.position.y, record.data.heading, Clock::now()});
        });
  }
  void stopWatching() {
    odometry_reader_.reset();
    reader_.reset();
    stop_sampling_ = true;
    if (sampler_.joinable()) sampler_.join();
  }
  std::vector<Published> published() {
    std::lock_guard<std::mutex> lock(mutex_);
    return published_;
  }
  // The odometry's newest pose: the estimate the base is driven on.
  void watchOdometry() {
    odometry_reader_ = std::make_unique<morlet::control::PortReader>(
        *control_, "Odometry0.OdometryPosition", [this](const unsigned char* data, std::size_t size, bool le) {
          Ulx::TimedPose2D record;
          morlet::CdrInput in(data, size, le);
          record <<= in;
          std::lock_guard<std::mutex> lock(mutex_);
          odometry_ = Published{record.data.position.x, record.data.position.y, record.data.heading, Clock::now()};
        });
  }
  std::optional<Published> odometry() {
    std::lock_guard<std::mutex> lock(mutex_);
    return odometry_;
  }
  // Five published poses in a row on the true pose: the loop has settled.
  // The index of the first of them.
  ::testing::AssertionResult settle(std::size_t* first) {
    return eventually(
        "five published poses in a row on the true pose at rest",
        [&] {
          const std::vector<Published> all = published();
          std::size_t run = 0;
          for (std::size_t i = 0; i < all.size(); ++i) {
            run = match(all[i]).ok() ? run + 1 : 0;
            if (run == 5) {
              *first = i - 4;
              return true;
            }
          }
          return false;
        },
        60.0);
  }
  // Commands (vx, w) to the drive unit every 50 ms for `seconds`.
  void drive(double vx, double w, double seconds) {
    morlet::control::PortWriter command(*control_, "VemmetVt20.InTargetVelocity");
    Ulx::TimedVelocity v;
    v.tm.sec = v.tm.nsec = 0;
    v.vx = vx;
    v.vy = 0.0;
    v.w = w;
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < until) {
      command.write(encode(v), omni::myByteOrder != 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // The true pose of the stretch before `p` came that lies nearest to it,
  // by position, among those within the heading bound (or by position
  // alone when none is), with its distance and heading error.
  struct Match {
    true_pose::TruePose truth;
    double distance_m = 1e9;
    double heading_rad = 1e9;
    bool ok() const { return distance_m <= kMaxDistance_m && heading_rad <= kMaxHeading_rad; }
  };
  Match match(const Published& p) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto from = p.at - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kLatency_s));
    Match best;
    bool best_ok = false;
    for (std::size_t i = 0; i < truths_.size(); ++i) {
      // The pose in force at the stretch's start counts too.
      const bool in_force = i + 1 < truths_.size() && truths_[i + 1].at > from;
      if (truths_[i].at > p.at || (truths_[i].at < from && !in_force)) continue;
      Match m{truths_[i].pose, distance(p, truths_[i].pose), headingError(p, truths_[i].pose)};
      const bool ok = m.ok();
      if ((ok && !best_ok) || (ok == best_ok && m.distance_m < best.distance_m)) {
        best = m;
        best_ok = ok;
      }
    }
    return best;
  }

  std::string out_;
  std::string naming_;
  double start_x_ = 0, start_y_ = 0, start_heading_ = 0;
  std::unique_ptr<morlet::control::Process> launcher_;
  std::unique_ptr<morlet::control::Control> control_;
  std::unique_ptr<morlet::control::PortReader> reader_;
  std::unique_ptr<morlet::control::PortReader> odometry_reader_;
  std::optional<Published> odometry_;
  std::thread sampler_;
  std::atomic<bool> stop_sampling_{false};
  std::mutex mutex_;
  std::vector<Published> published_;
  std::vector<Truth> truths_;
};

TEST_F(CeilingLoopSim, the_locator_follows_the_true_pose_while_the_simulated_base_drives) {
  watch();
  // The locator's first poses may come while it settles on the view at
  // rest (its own start-up); from five poses in a row on the true pose on,
  // every pose must be.
  std::size_t settled = 0;
  ASSERT_TRUE(settle(&settled)) << logs();

  // 0.2 m/s on an arc to the left, commands every 50 ms for 6 s: 1.2 m.
  // The drive unit gives the servo link up after one encoder read or
  // command without a reply in 50 ms and stands until it is activated again
  // (as a lost link does on the robot); on this loaded machine a stall of the
  // simulator has done that, mid-drive or before it. What is tested here is
  // the loop tracking a moving base, so the drive unit is then activated
  // again and the drive goes on, at most twice.
  std::optional<true_pose::TruePose> end;
  double travelled = 0.0;
  for (int attempt = 0; attempt < 3 && travelled < 0.6; ++attempt) {
    if (attempt > 0) {
      const std::string drive_log = readFile(out_ + "/logs/motion.log");
      ASSERT_NE(drive_log.find(" not get Wheel Angle data"), std::string::npos)
          << "the base stopped short without a lost servo link:\n"
          << logs();
      ASSERT_EQ(control_->deactivate("VemmetVt20"), "INACTIVE");
      ASSERT_EQ(control_->activate("VemmetVt20"), "ACTIVE");
    }
    {
      morlet::control::PortWriter command(*control_, "VemmetVt20.InTargetVelocity");
      Ulx::TimedVelocity v;
      v.tm.sec = v.tm.nsec = 0;
      v.vx = 0.2;
      v.vy = 0.0;
      v.w = 0.15;
      for (int i = 0; i < 120; ++i) {
        command.write(encode(v), omni::myByteOrder != 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    // At rest again (the drive unit stops after ten cycles without a command).
    ASSERT_TRUE(eventually(
        "the base at rest",
        [&] {
          const auto before = true_pose::readTruePose(poseFile(), nullptr);
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          end = true_pose::readTruePose(poseFile(), nullptr);
          return before && end && before->time_s == end->time_s;
        },
        20.0));
    travelled = std::hypot(end->x_m - start_x_, end->y_m - start_y_);
  }
  ASSERT_GT(travelled, 0.6) << "the base drove";
  ASSERT_TRUE(eventually(
      "a published pose on the pose the base came to",
      [&] {
        const auto all = published();
        return !all.empty() && distance(all.back(), *end) <= kMaxDistance_m &&
               headingError(all.back(), *end) <= kMaxHeading_rad;
      },
      20.0));
  stopWatching();

  const std::vector<Published> all = published();
  std::size_t moving = 0;
  double worst_m = 0, worst_rad = 0;
  for (std::size_t i = settled; i < all.size(); ++i) {
    const Match m = match(all[i]);
    moving += std::hypot(m.truth.x_m - start_x_, m.truth.y_m - start_y_) > 0.05;
    EXPECT_TRUE(m.ok()) << "pose " << i << " (" << all[i].x << ", " << all[i].y << ", " << all[i].heading
                        << "): the nearest true pose of the last " << kLatency_s << " s (" << m.truth.x_m << ", "
                        << m.truth.y_m << ", " << m.truth.heading_rad << ") is " << m.distance_m << " m and "
                        << m.heading_rad << " rad from it";
    worst_m = std::max(worst_m, m.distance_m);
    worst_rad = std::max(worst_rad, m.heading_rad);
  }
  EXPECT_GE(moving, 10u) << "poses published while the base was away from its start";
  std::cout << all.size() << " poses published (" << settled << " before the loop settled), " << moving
            << " away from the start; the base drove " << travelled << " m; worst position error " << worst_m
            << " m, worst heading error " << worst_rad << " rad" << std::endl;
}

// The camera keeps one view while the wheels turn (the simulated
// controller's writes of the true pose fail as on a full disk, so the
// camera draws the same pixels frame after frame, stamped fresh by the
// grabber): the locator must not pull the odometry back to that view. The
// base drives 0.6 m on with the view frozen; the estimate it then stands on
// is held to where it truly stands.
TEST_F(CeilingLoopSim, a_frozen_view_does_not_pull_the_estimate_back_while_the_wheels_turn) {
  watch();
  watchOdometry();
  std::size_t settled = 0;
  ASSERT_TRUE(settle(&settled)) << logs();
  const int sim = robot_test::processOf(out_ + "/run/motion", "servo_sim");
  ASSERT_GT(sim, 0) << "the simulated servo controller of this run:\n" << robot_test::processesIn(out_).size();

  // Moving, then the view freezes; 3 s more at 0.2 m/s straight ahead.
  drive(0.2, 0.0, 0.5);
  ASSERT_EQ(kill(sim, SIGUSR1), 0);
  const std::string frozen_line = "servo_sim: cannot write the true pose to true-pose: No space left on device";
  drive(0.2, 0.0, 3.0);
  // At rest, the view still frozen: the estimate the base stands on.
  std::optional<Published> estimate;
  ASSERT_TRUE(eventually(
      "the estimate at rest",
      [&] {
        const std::optional<Published> before = odometry();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        estimate = odometry();
        return before && estimate && std::hypot(before->x - estimate->x, before->y - estimate->y) < 1e-4;
      },
      20.0));
  EXPECT_NE(readFile(out_ + "/logs/sim.log").find(frozen_line), std::string::npos) << logs();

  // The true pose catches up once the writes work again.
  ASSERT_EQ(kill(sim, SIGUSR2), 0);
  ASSERT_TRUE(eventually("the simulator's line that the true pose is written again", [&] {
    return readFile(out_ + "/logs/sim.log").find("servo_sim: the true pose is written to true-pose again") !=
           std::string::npos;
  })) << logs();
  std::string message;
  const std::optional<true_pose::TruePose> truth = true_pose::readTruePose(poseFile(), &message);
  ASSERT_TRUE(truth) << message;
  const double travelled = std::hypot(truth->x_m - start_x_, truth->y_m - start_y_);
  ASSERT_GT(travelled, 0.5) << "the base drove";
  const double error = std::hypot(estimate->x - truth->x_m, estimate->y - truth->y_m);
  EXPECT_LT(error, 0.15) << "the estimate (" << estimate->x << ", " << estimate->y << ") stands " << error
                         << " m from the base (" << truth->x_m << ", " << truth->y_m << ") after " << travelled
                         << " m, most of them with the view frozen\n"
                         << logs();
  std::cout << "the base drove " << travelled << " m, with the view frozen after the first half second; the estimate "
            << "stood " << error << " m from it" << std::endl;

  // The locator said why it published nothing, and publishes again on the
  // views that come again, on the true pose.
  const std::string locator_log = readFile(out_ + "/logs/locator.log");
  EXPECT_NE(locator_log.find("the camera repeats one image while the odometry moved"), std::string::npos)
      << locator_log;
  ASSERT_TRUE(eventually(
      "a published pose on the pose the base stands at",
      [&] {
        const auto all = published();
        return !all.empty() && distance(all.back(), *truth) <= kMaxDistance_m &&
               headingError(all.back(), *truth) <= kMaxHeading_rad;
      },
      20.0))
      << logs();
  EXPECT_NE(readFile(out_ + "/logs/locator.log").find("the camera's image changes again"), std::string::npos)
      << readFile(out_ + "/logs/locator.log");
}

}  // namespace
