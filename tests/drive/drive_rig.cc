/*
 * Runs a drive base's processes around a simulated servo controller and turns what they exchange
 * into numbers a test can compare. A DriveRig brings up the naming service, the control and the
 * simulator when it is built, and managers only as a test asks for them. Commands go out as CDR
 * bytes stamped with the host's clock. Results come back two ways: as records decoded from
 * out-ports, and as lines of the simulator's motion log. That log is read piecemeal through one
 * MotionLog, whose growing list of lines feeds the waiting helpers and the pairing into cycles.
 */
#include "drive_rig.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "eventually.h"
#include "morlet/cdr_input.h"

namespace drive_test {

namespace {

using Clock = std::chrono::steady_clock;

// Copies the encoded bytes out, because the stream's buffer goes when the stream does.
std::vector<unsigned char> bytesOf(const cdrMemoryStream& stream) {
  const auto* p = static_cast<const unsigned char*>(stream.bufPtr());
  return std::vector<unsigned char>(p, p + stream.bufSize());
}

// Whole microseconds scaled to nanoseconds: 250000 us becomes 250000000 ns, so nsec stays below
// one second.
RTC::Time stampNow() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  RTC::Time t;
  t.sec = static_cast<CORBA::ULong>(tv.tv_sec);
  t.nsec = static_cast<CORBA::ULong>(tv.tv_usec * 1000);
  return t;
}

double seconds(const RTC::Time& t) { return static_cast<double>(t.sec) + static_cast<double>(t.nsec) * 1e-9; }

// Fills `out` only when all eight fields parse; an empty line, a '#' line or a short one leaves it
// untouched. Text after the eighth field is ignored.
bool parseLine(const std::string& text, MotionLine* out) {
  if (text.empty() || text[0] == '#') return false;
  std::istringstream fields(text);
  MotionLine l;
  if (!(fields >> l.time_s >> l.event >> l.counts[0] >> l.counts[1] >> l.veloc[0] >> l.veloc[1] >> l.command[0] >>
        l.command[1])) {
    return false;
  }
  *out = l;
  return true;
}

}  // namespace

// One unit is about 0.001186 rad/s, so 1 rad/s is 843.14 units and gives 843, and -1 rad/s gives
// -843, not -844.
int servoUnits(double wheel_radps) { return static_cast<int>(std::trunc(wheel_radps / kVelocityUnit_radps)); }

double hostNow() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
}

MotionLog::MotionLog(const std::string& path) {
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error("cannot read the motion log " + path);
}

MotionLog::~MotionLog() {
  if (fd_ >= 0) close(fd_);
}

// Returns every line parsed since the log was opened, not just the new ones. Appending may move
// the lines in memory, so the pointers in cycles built from this list hold only until the next
// poll.
const std::vector<MotionLine>& MotionLog::poll() {
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd_, buf, sizeof buf);
    // Zero is the end of what has been written so far; the descriptor keeps its offset, so the
    // next poll goes on from there.
    if (n <= 0) break;
    partial_.append(buf, static_cast<std::size_t>(n));
  }
  std::size_t start = 0;
  for (std::size_t end; (end = partial_.find('\n', start)) != std::string::npos; start = end + 1) {
    MotionLine line;
    if (parseLine(partial_.substr(start, end - start), &line)) lines_.push_back(line);
  }
  // What follows the last newline is a line still being written. It stays here until a later read
  // completes it, so half a number is not taken for a whole one.
  partial_.erase(0, start);
  return lines_;
}

// Reads r1, r2, command c2, read r3 give two cycles: r1 with a null command and r2 with c2, while
// r3 is dropped as unfinished. A second command after the same read is ignored, as is one before
// the first read.
std::vector<Cycle> cyclesOf(const std::vector<MotionLine>& lines) {
  std::vector<Cycle> cycles;
  for (const auto& l : lines) {
    if (l.event == "get_posit") {
      cycles.push_back(Cycle{&l, nullptr});
    } else if (l.event == "set_veloc" && !cycles.empty() && cycles.back().command == nullptr) {
      cycles.back().command = &l;
    }
  }
  // The last read may be logged before its command is: that cycle is not
  // over yet.
  if (!cycles.empty() && cycles.back().command == nullptr) cycles.pop_back();
  return cycles;
}

// The bytes are in the host's own byte order, so whoever writes them passes omni::myByteOrder != 0
// as the little-endian flag.
std::vector<unsigned char> velocityRecord(double vx_mps, double w_radps) {
  Ulx::TimedVelocity v;
  v.tm = stampNow();
  v.id.length(0);
  v.vx = vx_mps;
  v.vy = 0.0;
  v.w = w_radps;
  v.error.length(0);
  cdrMemoryStream stream(0, true);
  v >>= stream;
  return bytesOf(stream);
}

std::vector<unsigned char> poseRecord(double x_m, double y_m, double heading_rad) {
  Ulx::TimedPose2D p;
  p.tm = stampNow();
  p.id.length(0);
  p.data.position.x = x_m;
  p.data.position.y = y_m;
  p.data.heading = heading_rad;
  p.error.length(0);
  cdrMemoryStream stream(0, true);
  p >>= stream;
  return bytesOf(stream);
}

std::vector<unsigned char> positionRecord(double x_m, double y_m, double theta_rad) {
  Ulx::TimedPosition p;
  p.tm = stampNow();
  p.id.length(0);
  p.x = x_m;
  p.y = y_m;
  p.theta = theta_rad;
  p.error.length(0);
  cdrMemoryStream stream(0, true);
  p >>= stream;
  return bytesOf(stream);
}

std::vector<unsigned char> doubleSeqRecord(const std::vector<double>& values) {
  RTC::TimedDoubleSeq record;
  record.tm = stampNow();
  // The sequence needs its length before its elements can be assigned.
  record.data.length(static_cast<CORBA::ULong>(values.size()));
  for (std::size_t i = 0; i < values.size(); ++i) record.data[static_cast<CORBA::ULong>(i)] = values[i];
  cdrMemoryStream stream(0, true);
  record >>= stream;
  return bytesOf(stream);
}

WheelAngles decodeWheelAngles(const unsigned char* data, std::size_t size, bool little_endian) {
  RTC::TimedDoubleSeq record;
  morlet::CdrInput in(data, size, little_endian);
  record <<= in;
  WheelAngles a;
  a.t_s = seconds(record.tm);
  // Anything but two values is no pair of wheel angles: NaN fails every
  // comparison the tests make.
  a.left_rad = record.data.length() == 2 ? record.data[0] : std::nan("");
  a.right_rad = record.data.length() == 2 ? record.data[1] : std::nan("");
  return a;
}

Pose decodePose(const unsigned char* data, std::size_t size, bool little_endian) {
  Ulx::TimedPose2D record;
  morlet::CdrInput in(data, size, little_endian);
  record <<= in;
  Pose p;
  p.t_s = seconds(record.tm);
  p.x_m = record.data.position.x;
  p.y_m = record.data.position.y;
  p.heading_rad = record.data.heading;
  return p;
}

DriveRig::DriveRig(const std::vector<std::string>& sim_options) {
  naming_ =
      std::make_unique<morlet::control::NamingServer>("127.0.0.1", morlet::control::freePort(), dir_.file("naming"));
  control_ = std::make_unique<morlet::control::Control>(naming_->address());
  std::vector<std::string> options = {"--log", dir_.file("motion.log")};
  options.insert(options.end(), sim_options.begin(), sim_options.end());
  sim_ = std::make_unique<servo_sim::testing::ServoSimProcess>(SERVO_SIM_PROGRAM, dir_.file("ttyVemmet"), options);
  // MotionLog opens the file without creating it, so the simulator that is told to log there has
  // to be started first.
  motion_ = std::make_unique<MotionLog>(dir_.file("motion.log"));
}

DriveRig::~DriveRig() {
  // A manager asked to stop must end cleanly, whatever became of its
  // components' devices.
  for (auto& [name, process] : managers_) {
    if (!process->running()) continue;
    const int status = process->stop(15.0);
    EXPECT_EQ(morlet::control::describeStatus(status), "exited 0") << name << " log:\n" << log(name);
  }
  // Managers go before the control, the simulator and the naming service, since they were started
  // with the naming service's address and, for the drive unit, the simulator's link.
  managers_.clear();
  control_.reset();
  sim_.reset();
  naming_.reset();
}

void DriveRig::startManager(const std::string& name, const std::string& module, const std::string& component) {
  startProcess(name, "morlet-manager",
               {"manager.modules.path=" + std::string(TEST_MODULE_DIR), "manager.modules.load=" + module,
                "manager.components.create=" + module},
               component);
}

// `name` serves as manager name, working directory, log file and map key. The mkdir fails on an
// existing directory, so a name can be started only once per rig.
void DriveRig::startProcess(const std::string& name, const std::string& program,
                            const std::vector<std::string>& settings, const std::string& component) {
  const std::string workdir = dir_.file(name);
  if (mkdir(workdir.c_str(), 0755) != 0) throw std::runtime_error("cannot make " + workdir);
  if (component == "VemmetVt20") {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the process starts.
    std::ofstream(workdir + "/VemmetVt2.conf") << "conf.default.DeviceFileName: " << sim_->link() << "\n";
  }
  morlet::control::SpawnOptions options;
  options.argv = {std::string(TEST_BIN_DIR) + "/" + program};
  std::vector<std::string> all = {"manager.name=" + name, "corba.naming_service=" + naming()};
  all.insert(all.end(), settings.begin(), settings.end());
  for (const auto& setting : all) {
    options.argv.push_back("-o");
    options.argv.push_back(setting);
  }
  options.workdir = workdir;
  options.log_file = dir_.file(name + ".log");
  // As in the simulated deployments: the simulated controller shares the
  // host with everything else, so the servo library waits 500 ms for a
  // reply instead of the robot's 50, and a loaded machine does not turn the
  // drive unit off. A controller that is gone fails the next call at once
  // all the same.
  if (component == "VemmetVt20") options.env = {"SVM_REPLY_TIMEOUT_MS=500"};
  // Stored before the wait, so that a process which fails to register is still owned by the rig
  // and its log can be quoted.
  managers_[name] = std::make_unique<morlet::control::Process>(options);
  if (!control_->waitFor({component}, 20.0)) {
    throw std::runtime_error(name + " did not register " + component + "; log:\n" + log(name));
  }
}

void DriveRig::startDriveUnit() { startManager("drive", "VemmetVt2", "VemmetVt20"); }

void DriveRig::startOdometry() { startManager("odometry", "Odometry", "Odometry0"); }

void DriveRig::startGoalSeeker() { startManager("seeker", "GoalSeeker", "GoalSeeker0"); }

void DriveRig::startVelocitySelector(const std::vector<std::string>& settings) {
  startProcess("selector", "VelocitySelectorComp", settings, "VelocitySelector0");
}

std::string DriveRig::log(const std::string& manager_name) const {
  std::ifstream in(dir_.file(manager_name + ".log"));
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void DriveRig::stopCommanding(std::unique_ptr<morlet::control::PortWriter>& commands) {
  // Without this reset, the assignment below would build the new writer while the old one still
  // existed.
  commands.reset();
  commands = std::make_unique<morlet::control::PortWriter>(*control_, "VemmetVt20.InTargetVelocity");
  commands->write(velocityRecord(0.0, 0.0), omni::myByteOrder != 0);
}

// The caller owns the returned reference and must release it, for instance by holding it in a
// Vemmet_var.
Vemmet_ptr DriveRig::provider(const std::string& port) {
  Morlet::ComponentControl_var component = control_->component("VemmetVt20");
  Morlet::ServiceOfferList_var offers = component->offers(port.c_str());
  if (offers->length() != 1) throw std::runtime_error(port + " does not offer one provider");
  Vemmet_var vemmet = Vemmet::_narrow(offers[0].ref);
  if (CORBA::is_nil(vemmet)) throw std::runtime_error(port + " does not offer a Vemmet");
  return vemmet._retn();
}

// The condition is tested before the deadline and before any write: if it holds at once, nothing
// is sent. On return up to forty commands may still be queued, which stopCommanding deals with.
bool commandUntil(morlet::control::PortWriter& writer, MotionLog& motion, double vx_mps, double w_radps,
                  const std::function<bool(const std::vector<MotionLine>&)>& done, double timeout_s) {
  // Forty commands ahead, well within the in-port's 64: the drive unit
  // stops the base after ten cycles without a command, so this thread may
  // stall for fifty cycles, which a loaded machine does take now and then.
  constexpr std::size_t kAhead = 40;
  const bool le = omni::myByteOrder != 0;
  const auto deadline = Clock::now() + std::chrono::duration<double>(timeout_s);
  for (;;) {
    if (done(motion.poll())) return true;
    if (Clock::now() > deadline) return false;
    // Tops the queue up from one reading of its length: with 37 unread, three more are written,
    // each with a fresh stamp.
    for (std::size_t unread = writer.unread(); unread < kAhead; ++unread) {
      writer.write(velocityRecord(vx_mps, w_radps), le);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

::testing::AssertionResult waitForMotion(MotionLog& motion, const std::string& what,
                                         const std::function<bool(const std::vector<MotionLine>&)>& found,
                                         double timeout_s) {
  return test_support::eventually(
      what, [&] { return found(motion.poll()); }, timeout_s);
}

}  // namespace drive_test
