// servo_sim: a simulated wheel servo controller on a pseudo-terminal. It
// links the terminal's device path at the path given with --link, where the
// drive unit's side file can name it, and answers the servo library there
// until SIGINT, SIGTERM or SIGHUP, when it removes the link. SIGUSR1 makes
// the true pose's writes fail as on a full disk, SIGUSR2 ends that.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <condition_variable>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BasePose.h"
#include "ServoController.h"
#include "ServoProtocol.h"
#include "TruePoseFile.h"

namespace sp = servo_protocol;

namespace {

const char* const kUsage =
    "usage: servo_sim --link PATH [options]\n"
    "  --link PATH            make PATH a symbolic link to the controller's terminal\n"
    "  --delay-ms N           answer each request N ms late\n"
    "  --fail KIND:N          answer requests of KIND with a fault from the Nth on\n"
    "  --silent KIND:N        leave requests of KIND unanswered from the Nth on\n"
    "  --log FILE             write the true motion of the wheels to FILE\n"
    "  --start-counts L,R     start the wheels at L and R counts of forward travel (each within +-2^53)\n"
    "  --pose-file PATH       share the base's true pose in PATH (one line, replaced at once)\n"
    "  --start-pose X,Y,TH    the base's true pose at start: metres, metres, radians (default 0,0,0)\n"
    "  --wheel-radius M       wheel radius of the simulated base (default 0.1)\n"
    "  --tread M              distance between its wheels (default 0.441)\n"
    "  --counts-per-turn N    encoder counts per wheel turn (default 529760)\n"
    "KIND is one of set_config, read_config, set_param, read_param, set_mode,\n"
    "set_veloc, get_posit.\n"
    "SIGUSR1 makes the true pose's writes fail as on a full disk, SIGUSR2 ends that.\n";

struct Options {
  std::string link;
  int delay_ms = 0;
  std::string log;
  std::array<double, 2> start{0.0, 0.0};
  std::string pose_file;
  servo_sim::BasePose start_pose;
  servo_sim::BaseGeometry geometry;
  struct Fault {
    sp::Command command;
    servo_sim::FaultKind kind;
    unsigned nth;
  };
  std::vector<Fault> faults;
};

// The largest start count, 2^53: every whole count up to it is exact.
constexpr double kMaxStartCounts = 9007199254740992.0;

[[noreturn]] void usageError(const std::string& message) {
  std::cerr << "servo_sim: " << message << "\n" << kUsage;
  std::exit(2);
}

bool parseUnsigned(const std::string& text, unsigned long max, unsigned long* out) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  const unsigned long v = std::strtoul(text.c_str(), nullptr, 10);
  if (errno != 0 || v > max) return false;
  *out = v;
  return true;
}

bool commandByName(const std::string& name, sp::Command* out) {
  for (std::uint8_t c = sp::kSetConfig; c <= sp::kGetPosit; ++c) {
    if (name == servo_sim::ServoController::kindName(c)) {
      *out = static_cast<sp::Command>(c);
      return true;
    }
  }
  return false;
}

Options parseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      std::exit(0);
    }
    if (i + 1 >= argc) usageError("option " + arg + " needs a value");
    const std::string value = argv[++i];
    if (arg == "--link") {
      o.link = value;
    } else if (arg == "--delay-ms") {
      unsigned long ms = 0;
      if (!parseUnsigned(value, 60000, &ms)) usageError("bad --delay-ms '" + value + "'");
      o.delay_ms = static_cast<int>(ms);
    } else if (arg == "--fail" || arg == "--silent") {
      const auto colon = value.find(':');
      sp::Command command;
      unsigned long nth = 0;
      if (colon == std::string::npos || !commandByName(value.substr(0, colon), &command) ||
          !parseUnsigned(value.substr(colon + 1), 1000000000UL, &nth) || nth == 0) {
        usageError("bad " + arg + " '" + value + "' (KIND:N, N from 1)");
      }
      o.faults.push_back(
          {command, arg == "--fail" ? servo_sim::FaultKind::Fail : servo_sim::FaultKind::Silent, unsigned(nth)});
    } else if (arg == "--log") {
      o.log = value;
    } else if (arg == "--start-counts") {
      std::istringstream in(value);
      char comma = 0;
      // Counts beyond 2^53 are no longer whole in a double, and far enough
      // out they would overflow the 64-bit rounding of the encoder reading.
      const auto inRange = [](double c) { return std::isfinite(c) && std::fabs(c) <= kMaxStartCounts; };
      if (!(in >> o.start[0] >> comma >> o.start[1]) || comma != ',' || !in.eof() || !inRange(o.start[0]) ||
          !inRange(o.start[1])) {
        usageError("bad --start-counts '" + value + "' (L,R: counts from -9007199254740992 to 9007199254740992)");
      }
    } else if (arg == "--pose-file") {
      if (value.empty()) usageError("--pose-file needs a path");
      o.pose_file = value;
    } else if (arg == "--start-pose") {
      std::istringstream in(value);
      char comma1 = 0, comma2 = 0;
      servo_sim::BasePose& p = o.start_pose;
      if (!(in >> p.x_m >> comma1 >> p.y_m >> comma2 >> p.heading_rad) || comma1 != ',' || comma2 != ',' || !in.eof() ||
          !std::isfinite(p.x_m) || !std::isfinite(p.y_m) || !std::isfinite(p.heading_rad)) {
        usageError("bad --start-pose '" + value + "' (X,Y,HEADING: metres, metres, radians)");
      }
    } else if (arg == "--wheel-radius" || arg == "--tread" || arg == "--counts-per-turn") {
      std::istringstream in(value);
      double v = 0.0;
      if (!(in >> v) || !in.eof()) usageError("bad " + arg + " '" + value + "'");
      (arg == "--wheel-radius" ? o.geometry.wheel_radius_m
       : arg == "--tread"      ? o.geometry.tread_m
                               : o.geometry.counts_per_turn) = v;
    } else {
      usageError("unknown option " + arg);
    }
  }
  if (o.link.empty()) usageError("--link is required");
  if (const std::string why = servo_sim::checkGeometry(o.geometry); !why.empty()) usageError("base geometry: " + why);
  return o;
}

double monotonicNow() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Makes `link` point at `target`; a stale symbolic link left by an earlier
// run is replaced, anything else at that path is left alone.
bool makeLink(const std::string& link, const std::string& target) {
  struct stat st {};
  if (lstat(link.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      std::cerr << "servo_sim: " << link << " exists and is not a symbolic link\n";
      return false;
    }
    if (unlink(link.c_str()) != 0) {
      std::cerr << "servo_sim: cannot remove old link " << link << ": " << std::strerror(errno) << "\n";
      return false;
    }
  }
  if (symlink(target.c_str(), link.c_str()) != 0) {
    std::cerr << "servo_sim: cannot link " << link << " to " << target << ": " << std::strerror(errno) << "\n";
    return false;
  }
  return true;
}

// Removes the link if it still points at our terminal.
void removeLink(const std::string& link, const std::string& target) {
  char buf[4096];
  const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
  if (n < 0) return;
  buf[n] = '\0';
  if (target == buf) unlink(link.c_str());
}

bool writeReply(int fd, const std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return false;
    // Nobody reads the line: give the reply up rather than hang.
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, 100) <= 0) return false;
  }
  return true;
}

// Writes the newest pose handed to it into the true pose file, on a thread
// of its own; a pose handed over while one is being written replaces any
// still waiting. A pose that cannot be written is tried again every
// kRetry_s until it is written or a newer one replaces it, so that the file
// catches up by itself once the disk takes it again. The first failure is
// said at once on standard error, in one line that names the file and the
// reason, and the first success after it in one line more. Destruction
// writes the last pose handed over (once), then ends.
class PoseWriter {
 public:
  static constexpr double kRetry_s = 0.1;

  explicit PoseWriter(std::string path) : path_(std::move(path)), thread_([this] { run(); }) {}
  ~PoseWriter() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  PoseWriter(const PoseWriter&) = delete;
  PoseWriter& operator=(const PoseWriter&) = delete;

  void share(const true_pose::TruePose& pose) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pending_ = pose;
    }
    wake_.notify_one();
  }

  // While on, every write fails as on a full disk (the fault switch).
  void simulateFullDisk(bool on) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      full_disk_ = on;
    }
    wake_.notify_one();
  }

 private:
  void run() {
    bool failing = false;
    std::optional<true_pose::TruePose> retry;  // the newest pose not written
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (retry && !stop_ && !pending_) {
        wake_.wait_for(lock, std::chrono::duration<double>(kRetry_s));
      } else {
        wake_.wait(lock, [this, &retry] { return stop_ || pending_ || retry; });
      }
      if (pending_) {
        retry = pending_;
        pending_.reset();
      }
      if (!retry) {
        if (stop_) return;
        continue;
      }
      const true_pose::TruePose pose = *retry;
      const bool full = full_disk_;
      const bool stopping = stop_;
      lock.unlock();
      std::string message;
      bool written = false;
      if (full) {
        message = "cannot write the true pose to " + path_ + ": " + std::strerror(ENOSPC);
      } else {
        written = true_pose::writeTruePose(path_, pose, &message);
      }
      if (!written && !failing) std::cerr << "servo_sim: " << message << std::endl;
      if (written && failing) std::cerr << "servo_sim: the true pose is written to " << path_ << " again" << std::endl;
      failing = !written;
      lock.lock();
      // A newer pose replaces the one that failed; at the end one try is
      // all there is.
      if (written || stopping) retry.reset();
      if (stopping && !pending_) return;
    }
  }

  std::string path_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<true_pose::TruePose> pending_;
  bool full_disk_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  const Options options = parseOptions(argc, argv);

  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::cerr << "servo_sim: cannot make a pseudo-terminal: " << std::strerror(errno) << "\n";
    return 1;
  }
  const char* name = ptsname(master);
  if (name == nullptr) {
    std::cerr << "servo_sim: cannot name the pseudo-terminal: " << std::strerror(errno) << "\n";
    return 1;
  }
  const std::string terminal = name;
  // Holding the terminal side open ourselves keeps the line up between two
  // clients; otherwise the controller side would see a hang-up each time
  // the library closes it. Raw mode from the start, so that nothing the
  // library sends before it sets the line up is echoed or translated.
  const int slave = open(terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios tio{};
  if (slave < 0 || tcgetattr(slave, &tio) != 0) {
    std::cerr << "servo_sim: cannot open " << terminal << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  cfmakeraw(&tio);
  tcsetattr(slave, TCSANOW, &tio);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

  std::ofstream log;
  if (!options.log.empty()) {
    log.open(options.log, std::ios::out | std::ios::trunc);
    if (!log) {
      std::cerr << "servo_sim: cannot write the motion log " << options.log << "\n";
      return 1;
    }
    log << "# time_s event left_counts right_counts left_veloc right_veloc left_command right_command\n" << std::flush;
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  sigaddset(&signals, SIGUSR1);
  sigaddset(&signals, SIGUSR2);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  const int sigfd = signalfd(-1, &signals, SFD_CLOEXEC);
  if (sigfd < 0) {
    std::cerr << "servo_sim: signalfd: " << std::strerror(errno) << "\n";
    return 1;
  }

  const double start_s = monotonicNow();
  auto clock = [start_s] { return monotonicNow() - start_s; };
  servo_sim::ServoController controller(clock(), options.start);
  for (const auto& f : options.faults) controller.injectFault(f.command, f.kind, f.nth);
  if (log.is_open()) {
    controller.setMotionListener([&log](const servo_sim::MotionSample& s) {
      char line[256];
      std::snprintf(line, sizeof line, "%.6f %s %.3f %.3f %.3f %.3f %d %d\n", s.time_s, s.event.c_str(),
                    s.wheel_counts[0], s.wheel_counts[1], s.wheel_veloc[0], s.wheel_veloc[1], s.command[0],
                    s.command[1]);
      log << line << std::flush;
    });
  }

  // The true pose, shared at most every 20 ms (a camera takes a frame every
  // 40 ms), and once more when the base comes to rest. The file is written
  // on a thread of its own: a file system that stalls must not make the
  // controller late with a reply.
  constexpr double kPosePeriod_s = 0.020;
  std::optional<servo_sim::BasePoseTracker> tracker;
  std::unique_ptr<PoseWriter> pose_writer;
  std::array<double, 2> shared_counts{};
  double shared_at_s = 0.0;
  auto counts = [&controller] { return std::array<double, 2>{controller.wheelCounts(0), controller.wheelCounts(1)}; };
  auto sharePose = [&] {
    const servo_sim::BasePose& p = tracker->pose();
    pose_writer->share({p.x_m, p.y_m, p.heading_rad, clock()});
    shared_counts = counts();
    shared_at_s = clock();
  };
  if (!options.pose_file.empty()) {
    tracker.emplace(options.geometry, options.start_pose, counts());
    // The start pose is written before the controller is ready, so that a
    // file that cannot be written stops it at once.
    const servo_sim::BasePose& p = tracker->pose();
    std::string message;
    if (!true_pose::writeTruePose(options.pose_file, {p.x_m, p.y_m, p.heading_rad, clock()}, &message)) {
      std::cerr << "servo_sim: " << message << "\n";
      return 1;
    }
    shared_counts = counts();
    shared_at_s = clock();
    pose_writer = std::make_unique<PoseWriter>(options.pose_file);
  }

  if (!makeLink(options.link, terminal)) return 1;
  std::cout << "ready " << terminal << " " << options.link << std::endl;

  sp::FrameParser parser;
  int status = 0;
  for (;;) {
    int timeout_ms = -1;
    if (const auto deadline = controller.nextDeadline()) {
      timeout_ms = std::max(0, static_cast<int>(std::ceil((*deadline - clock()) * 1000.0)));
    }
    if (tracker && counts() != shared_counts) {
      const int share_ms = std::max(0, static_cast<int>(std::ceil((shared_at_s + kPosePeriod_s - clock()) * 1000.0)));
      timeout_ms = timeout_ms < 0 ? share_ms : std::min(timeout_ms, share_ms);
    }
    pollfd fds[2] = {{master, POLLIN, 0}, {sigfd, POLLIN, 0}};
    const int ready = poll(fds, 2, timeout_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      std::cerr << "servo_sim: poll: " << std::strerror(errno) << "\n";
      status = 1;
      break;
    }
    controller.advance(clock());
    if (tracker) tracker->update(counts());
    if (fds[1].revents & POLLIN) {
      signalfd_siginfo info{};
      const bool got = read(sigfd, &info, sizeof info) == static_cast<ssize_t>(sizeof info);
      // The fault switch: SIGUSR1 makes the true pose's writes fail as on a
      // full disk, so that the camera keeps its view while the base moves;
      // SIGUSR2 ends that. Every other signal ends the simulator.
      if (got && (info.ssi_signo == SIGUSR1 || info.ssi_signo == SIGUSR2)) {
        const bool full = info.ssi_signo == SIGUSR1;
        if (!pose_writer) {
          std::cerr << "servo_sim: " << (full ? "SIGUSR1" : "SIGUSR2") << " ignored: no true pose file (--pose-file)"
                    << std::endl;
        } else {
          std::cerr << (full ? "servo_sim: SIGUSR1: the true pose's writes fail as on a full disk until SIGUSR2"
                             : "servo_sim: SIGUSR2: the true pose's writes go to the disk again")
                    << std::endl;
          pose_writer->simulateFullDisk(full);
        }
      } else if (got) {
        break;
      }
    }
    if (fds[0].revents & POLLIN) {
      std::uint8_t buf[512];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) parser.push(buf, static_cast<std::size_t>(n));
    }
    sp::Frame request;
    while (parser.next(request)) {
      const auto reply = controller.handle(request, clock());
      // The wheels' speeds change only here and in advance(): each arc of
      // the tracker is one of constant speeds.
      if (tracker) tracker->update(counts());
      if (!reply) continue;
      if (options.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(options.delay_ms));
      std::uint8_t bytes[sp::kMaxFrame];
      writeReply(master, bytes, sp::encodeFrame(*reply, bytes));
    }
    if (tracker && counts() != shared_counts && clock() - shared_at_s >= kPosePeriod_s) sharePose();
  }

  if (tracker && counts() != shared_counts) sharePose();
  pose_writer.reset();  // writes what is pending
  removeLink(options.link, terminal);
  close(slave);
  close(master);
  return status;
}
