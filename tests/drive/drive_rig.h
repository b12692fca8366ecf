// Real processes for the end-to-end tests of the drive unit, the odometry
// and the motion chain in front of the drive unit: a naming service of the
// test's own, the simulated servo controller on a pseudo-terminal, manager
// processes that load the modules (or component programs) in working
// directories of their own, a reader of the controller's motion log as it
// grows, and the records the test writes and reads.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Control.h"
#include "Corvane.hh"
#include "NamingServer.h"
#include "Process.h"
#include "ServoSimProcess.h"
#include "VemmetVt2Pro.hh"

namespace drive_test {

using servo_sim::testing::MotionLine;

// The drive unit's and the odometry's numbers with their default
// configurations.
constexpr double kTwoPi = 6.283185307179586;
constexpr double kWheelRadius_m = 0.1;
constexpr double kTread_m = 0.441;
constexpr double kCountsPerRad = 2000.0 * 4.0 / kTwoPi * 66.22;
// One servo velocity unit: one encoder count per 10 ms.
constexpr double kVelocityUnit_radps = kTwoPi / (66.22 * (2000.0 * 4.0 * 0.01));
// The largest change of a wheel's speed in one cycle.
constexpr double kRampStep_radps = 50.0 * 0.0116 / kWheelRadius_m;
// The odometry's scale on every heading change.
constexpr double kTurnFactor = 6.28 / 6.08;

// The servo command a wheel speed becomes: truncated toward zero.
int servoUnits(double wheel_radps);

// The host's clock, which the drive unit stamps its wheel angles with (s).
double hostNow();

// The controller's motion log, read as it grows: each poll parses the
// complete lines written since the last one.
class MotionLog {
 public:
  explicit MotionLog(const std::string& path);
  ~MotionLog();
  MotionLog(const MotionLog&) = delete;
  MotionLog& operator=(const MotionLog&) = delete;

  const std::vector<MotionLine>& poll();
  const std::vector<MotionLine>& lines() const { return lines_; }

 private:
  int fd_ = -1;
  std::string partial_;
  std::vector<MotionLine> lines_;
};

// One cycle of the drive unit as the controller saw it: the encoder read
// and the velocity command sent after it (null when none came). A last
// read whose command is not in the log yet is no cycle yet. The pointers
// are into the lines given.
struct Cycle {
  const MotionLine* read = nullptr;
  const MotionLine* command = nullptr;
};
std::vector<Cycle> cyclesOf(const std::vector<MotionLine>& lines);

// Records as the test writes them into in-ports.
std::vector<unsigned char> velocityRecord(double vx_mps, double w_radps);
std::vector<unsigned char> poseRecord(double x_m, double y_m, double heading_rad);
// An Ulx::TimedPosition, as the goal seeker reads its current pose.
std::vector<unsigned char> positionRecord(double x_m, double y_m, double theta_rad);
// An RTC::TimedDoubleSeq of the values given, as the goal seeker reads its target.
std::vector<unsigned char> doubleSeqRecord(const std::vector<double>& values);

// A record read from an out-port, with its stamp in seconds.
struct WheelAngles {
  double t_s = 0.0;
  double left_rad = 0.0;
  double right_rad = 0.0;
};
struct Pose {
  double t_s = 0.0;
  double x_m = 0.0;
  double y_m = 0.0;
  double heading_rad = 0.0;
};

// Collects every record an out-port writes, from the ORB's threads.
template <class T>
class Collector {
 public:
  using Decode = std::function<T(const unsigned char*, std::size_t, bool)>;
  explicit Collector(Decode decode) : decode_(std::move(decode)) {}

  morlet::control::PortReader::Handler handler() {
    return [this](const unsigned char* data, std::size_t size, bool le) {
      T record = decode_(data, size, le);
      std::lock_guard<std::mutex> lock(mutex_);
      records_.push_back(record);
    };
  }
  std::vector<T> records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }
  std::size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_.size();
  }

 private:
  Decode decode_;
  mutable std::mutex mutex_;
  std::vector<T> records_;
};

WheelAngles decodeWheelAngles(const unsigned char* data, std::size_t size, bool little_endian);
Pose decodePose(const unsigned char* data, std::size_t size, bool little_endian);

class DriveRig {
 public:
  // Starts the naming service and the simulated controller, with its
  // motion log and the further `sim_options` given, in a temporary
  // directory.
  explicit DriveRig(const std::vector<std::string>& sim_options = {});
  // Shuts the managers down (each must end with status 0), then the
  // controller and the naming service.
  ~DriveRig();
  DriveRig(const DriveRig&) = delete;
  DriveRig& operator=(const DriveRig&) = delete;

  // The drive unit "VemmetVt20" in the manager process "drive", whose
  // working directory holds the side file naming the controller's link.
  void startDriveUnit();
  // The odometry "Odometry0" in the manager process "odometry".
  void startOdometry();
  // The goal seeker "GoalSeeker0" in the manager process "seeker".
  void startGoalSeeker();
  // The program VelocitySelectorComp as the process "selector", with its
  // component "VelocitySelector0" and the -o `settings` given.
  void startVelocitySelector(const std::vector<std::string>& settings = {});

  morlet::control::Control& control() { return *control_; }
  std::string naming() const { return naming_->address(); }
  servo_sim::testing::ServoSimProcess& sim() { return *sim_; }
  MotionLog& motion() { return *motion_; }
  morlet::control::Process& manager(const std::string& name) { return *managers_.at(name); }
  // What the manager process wrote on its standard output and error.
  std::string log(const std::string& manager_name) const;

  // Ends a run of commands written through `commands`, a writer into the
  // drive unit's "InTargetVelocity": its connection goes, and with it the
  // commands still queued, and a zero command follows on a new one. So the
  // run ends within a few calls' time, and at the latest after the ten
  // cycles without a command at which the drive unit stops by itself.
  void stopCommanding(std::unique_ptr<morlet::control::PortWriter>& commands);

  // The go/stop provider on a service port of the drive unit, reached
  // through the ORB as any client in another process reaches it.
  Vemmet_ptr provider(const std::string& port);

 private:
  void startManager(const std::string& name, const std::string& module, const std::string& component);
  // Starts build/bin/`program` as the manager process `name` in a working
  // directory of its own and waits until `component` is registered.
  void startProcess(const std::string& name, const std::string& program, const std::vector<std::string>& settings,
                    const std::string& component);

  servo_sim::testing::TempDir dir_;
  std::unique_ptr<morlet::control::NamingServer> naming_;
  std::unique_ptr<morlet::control::Control> control_;
  std::unique_ptr<servo_sim::testing::ServoSimProcess> sim_;
  std::unique_ptr<MotionLog> motion_;
  std::map<std::string, std::unique_ptr<morlet::control::Process>> managers_;
};

// Writes the command (vx, w) into the drive unit's in-port through
// `writer` until `done(motion log lines)` holds, keeping commands queued
// ahead of the drive unit's reads so that a stall of this thread does not
// let ten cycles pass without one. False when `timeout_s` passed first.
bool commandUntil(morlet::control::PortWriter& writer, MotionLog& motion, double vx_mps, double w_radps,
                  const std::function<bool(const std::vector<MotionLine>&)>& done, double timeout_s);

// Polls the motion log until `found` holds for it; fails after `timeout_s`,
// naming `what` it waited for.
::testing::AssertionResult waitForMotion(MotionLog& motion, const std::string& what,
                                         const std::function<bool(const std::vector<MotionLine>&)>& found,
                                         double timeout_s = 5.0);

}  // namespace drive_test
