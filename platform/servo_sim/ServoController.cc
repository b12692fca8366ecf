/*
 * Answers request frames and moves two simulated shafts by the time that passes between calls.
 * handle() first brings the motors up to the request's time under the old settings and only then
 * applies the request, so a change acts from its own moment on. advance() does the same without a
 * request and cuts the interval where the watchdog falls due. Motion is kept in shaft counts;
 * encoder readings and wheel travel are worked out from them on demand, and record() passes the
 * wheels' state to the listener. The clock is the caller's and moves only forward.
 */
#include "ServoController.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace servo_sim {

namespace sp = servo_protocol;

namespace {

// Forward travel of each wheel per shaft count: the left motor is mirrored.
constexpr std::array<int, 2> kMount = {-1, +1};

// The command byte indexes the per-command arrays, so this check has to come before any use of
// them.
bool knownCommand(std::uint8_t command) { return command >= sp::kSetConfig && command <= sp::kGetPosit; }

bool validDirection(std::int8_t dir) { return dir == 1 || dir == -1; }

}  // namespace

ServoController::ServoController(double now_s, std::array<double, 2> start_counts)
    : now_s_(now_s), last_command_s_(now_s) {
  for (int m = 0; m < 2; ++m) {
    config_[m] = svm_config_t{};
    config_[m].version = 0;
    config_[m].lower_limit = INT32_MIN;
    config_[m].upper_limit = INT32_MAX;
    config_[m].enc_dir = 1;
    config_[m].drive_dir = 1;
    config_[m].calib_offset = 0;
    param_[m] = svm_param_t{};
    // The mount sign is its own inverse: 100 counts forward on the left wheel are stored as -100
    // on the shaft, and wheelCounts() turns them back into 100.
    shaft_[m] = kMount[m] * start_counts[m];
  }
}

const char* ServoController::kindName(std::uint8_t command) {
  switch (command) {
    case sp::kSetConfig: return "set_config";
    case sp::kReadConfig: return "read_config";
    case sp::kSetParam: return "set_param";
    case sp::kReadParam: return "read_param";
    case sp::kSetMode: return "set_mode";
    case sp::kSetVeloc: return "set_veloc";
    case sp::kGetPosit: return "get_posit";
    default: return "unknown";
  }
}

void ServoController::injectFault(sp::Command command, FaultKind kind, unsigned nth) {
  // 0 stands for "no fault" in these arrays, so it cannot serve as a starting request. The count
  // runs from construction: an nth already passed takes effect at the next request of that kind.
  if (!knownCommand(command) || nth == 0) return;
  (kind == FaultKind::Fail ? fail_from_ : silent_from_)[command] = nth;
}

unsigned ServoController::calls(sp::Command command) const { return knownCommand(command) ? calls_[command] : 0; }

double ServoController::effectiveVeloc(int motor) const {
  const int limit = param_[motor].veloc_limit;
  // The limit is applied before the direction: with limit 100 and drive_dir -1, a command of -250
  // becomes -100 and then +100 on the shaft.
  const int clamped = std::clamp(static_cast<int>(command_[motor]), -limit, limit);
  return static_cast<double>(config_[motor].drive_dir * clamped);
}

std::int32_t ServoController::encoder(int motor) const {
  const long long counts = config_[motor].enc_dir * std::llround(shaft_[motor]) + config_[motor].calib_offset;
  // The sum is made in 64 bits, and the unsigned cast keeps its low 32: 2147483647 counts with an
  // offset of 1 read as -2147483648.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(counts));
}

// + 0.0 keeps a standing mirrored wheel at 0 rather than -0.
double ServoController::wheelCounts(int motor) const { return kMount[motor] * shaft_[motor] + 0.0; }

std::optional<double> ServoController::nextDeadline() const {
  // Looks at the command as received, so a command that a zero limit holds still has a deadline
  // too.
  if (mode_ != SVM_MODE_VELOCITY || (command_[0] == 0 && command_[1] == 0)) return std::nullopt;
  return last_command_s_ + kWatchdog_s;
}

void ServoController::integrate(double until_s) {
  if (until_s <= now_s_) return;
  for (int m = 0; m < 2; ++m) {
    // The velocity must be constant over the step, so callers integrate before they change
    // anything: 50 units over 0.1 s add 50 * 0.1 / 0.01 = 500 counts.
    if (mode_ == SVM_MODE_VELOCITY) shaft_[m] += effectiveVeloc(m) * (until_s - now_s_) / kVelocityUnit_s;
  }
  now_s_ = until_s;
}

void ServoController::advance(double now_s) {
  // After a command at 1.00 s, a call for 1.25 s moves the shafts up to 1.10 s, stops them, and
  // records the event with that time before the clock goes on. Clearing the command also removes
  // the deadline, so one stop gives one event.
  if (const auto deadline = nextDeadline(); deadline && now_s >= *deadline) {
    integrate(*deadline);
    command_ = {0, 0};
    record("watchdog");
  }
  integrate(now_s);
}

void ServoController::record(const std::string& event) {
  if (!listener_) return;
  MotionSample sample;
  sample.time_s = now_s_;
  sample.event = event;
  for (int m = 0; m < 2; ++m) {
    sample.wheel_counts[m] = wheelCounts(m);
    sample.wheel_veloc[m] = mode_ == SVM_MODE_VELOCITY ? kMount[m] * effectiveVeloc(m) + 0.0 : 0.0;
    sample.command[m] = command_[m];
  }
  listener_(sample);
}

std::optional<sp::Frame> ServoController::handle(const sp::Frame& request, double now_s) {
  const std::uint8_t kind = request.command;
  // Counted before any check, so malformed and unanswered requests count towards a fault's nth as
  // well.
  if (knownCommand(kind)) ++calls_[kind];
  advance(now_s);
  // Tested before the failure fault, so silence wins when both are due. The motors have still
  // moved on.
  if (knownCommand(kind) && silent_from_[kind] != 0 && calls_[kind] >= silent_from_[kind]) return std::nullopt;

  sp::Frame reply;
  reply.seq = request.seq;
  reply.command = static_cast<std::uint8_t>(kind | sp::kReplyBit);
  reply.length = 1;
  std::uint8_t& status = reply.payload[0];
  std::uint8_t* data = reply.payload.data() + 1;
  const std::uint8_t* in = request.payload.data();
  const std::size_t length = request.length;
  status = sp::kDone;

  if (!knownCommand(kind)) {
    status = sp::kBadRequest;
    return reply;
  }
  // The request is not carried out: settings and motion stay as they were.
  if (fail_from_[kind] != 0 && calls_[kind] >= fail_from_[kind]) {
    status = sp::kFault;
    return reply;
  }

  switch (kind) {
    case sp::kSetConfig: {
      if (length != 2 * sp::kConfigWireSize) {
        status = sp::kBadRequest;
        break;
      }
      const svm_config_t left = sp::decodeConfig(in);
      const svm_config_t right = sp::decodeConfig(in + sp::kConfigWireSize);
      if (!validDirection(left.enc_dir) || !validDirection(left.drive_dir) || !validDirection(right.enc_dir) ||
          !validDirection(right.drive_dir)) {
        status = sp::kBadArgument;
        break;
      }
      // Both motors' directions are checked before this, so a bad one leaves both old
      // configurations in place.
      config_ = {left, right};
      break;
    }
    case sp::kReadConfig:
      if (length != 1) {
        status = sp::kBadRequest;
      } else if (in[0] > 1) {
        status = sp::kBadArgument;
      } else {
        sp::encodeConfig(config_[in[0]], data);
        reply.length = 1 + sp::kConfigWireSize;
      }
      break;
    case sp::kSetParam:
      if (length != 2 * sp::kParamWireSize) {
        status = sp::kBadRequest;
      } else {
        param_ = {sp::decodeParam(in), sp::decodeParam(in + sp::kParamWireSize)};
      }
      break;
    case sp::kReadParam:
      if (length != 1) {
        status = sp::kBadRequest;
      } else if (in[0] > 1) {
        status = sp::kBadArgument;
      } else {
        sp::encodeParam(param_[in[0]], data);
        reply.length = 1 + sp::kParamWireSize;
      }
      break;
    case sp::kSetMode:
      if (length != 1) {
        status = sp::kBadRequest;
      } else if (in[0] != SVM_MODE_FREE && in[0] != SVM_MODE_VELOCITY) {
        status = sp::kBadArgument;
      } else {
        mode_ = static_cast<svm_mode_t>(in[0]);
        // Entering velocity mode, even again, starts from rest until a new velocity command comes.
        command_ = {0, 0};
        record("mode");
      }
      break;
    case sp::kSetVeloc:
      if (length != 4) {
        status = sp::kBadRequest;
      } else if (mode_ != SVM_MODE_VELOCITY) {
        status = sp::kWrongMode;
      } else {
        command_ = {sp::getI16(in), sp::getI16(in + 2)};
        // Only an accepted command restarts the watchdog; one with a wrong length or in the wrong
        // mode does not.
        last_command_s_ = now_s_;
        record("set_veloc");
      }
      break;
    case sp::kGetPosit:
      if (length != 0) {
        status = sp::kBadRequest;
      } else {
        sp::putI32(data, encoder(0));
        sp::putI32(data + 4, encoder(1));
        // The status byte and two readings of four bytes.
        reply.length = 9;
        record("get_posit");
      }
      break;
    default: break;
  }
  return reply;
}

}  // namespace servo_sim
