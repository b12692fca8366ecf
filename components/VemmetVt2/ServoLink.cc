/*
 * Brings up the servo connection in two stages: openServoLink prepares the port and opens the
 * device, then setUpServo sends configuration, parameters and mode and reads the first two back.
 * Both report failure as false after logging what went wrong in most cases. The servo library and
 * the program runner are passed in, so both stages can run without hardware.
 */
#include "ServoLink.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include "DriveParameters.h"

namespace vemmet {

process::RunResult runSetserial(const std::vector<std::string>& argv) {
  // Fixes the time-out, so that a setserial that hangs cannot block the opening for good. What
  // remains is a function of the argument list alone, the form in which openServoLink calls its
  // runner.
  return process::runProgram(argv, kSetserialTimeout_s);
}

bool openServoLink(ServoApi& servo, const ProgramRunner& run, const std::string& device, int baud, svm_handle_t* handle,
                   LogSink& log) {
  logf(log, kLogInfo, " Device Port setup");
  // A device name that starts with '-' would be read by setserial as an option, hence
  // plainPathArgument; stat and open below take the name as it is.
  const process::RunResult setserial = run({"setserial", process::plainPathArgument(device), "port", "0x1"});
  // Any exit status will do, even that of a child that could not find or
  // run setserial; only no child at all, or one killed (also at the
  // time-out), stops the opening.
  if (setserial.wait_status < 0 || setserial.timed_out || !WIFEXITED(setserial.wait_status)) return false;

  struct stat st {};
  // Checked before the open so that a missing device file gets its own message instead of a
  // general open error.
  if (::stat(device.c_str(), &st) != 0) {
    logf(log, kLogError, " Device File %s not found", device.c_str());
    return false;
  }
  logf(log, kLogInfo, " Device File : %s", device.c_str());
  // Only 0 counts as success here; any other value is handed to svm_strerror for the log. The
  // set-up calls further down fail on negative values only.
  const int opened = servo.open(handle, device.c_str(), kServoMotors, baud);
  if (opened == 0) {
    logf(log, kLogInfo, " Device Open");
    return true;
  }
  logf(log, kLogError, " Device Open Error");
  logf(log, kLogError, " %s: %s", device.c_str(), svm_strerror(opened));
  return false;
}

namespace {

void logParam(LogSink& log, const char* heading, const svm_param_t& p) {
  logf(log, kLogInfo, "%s", heading);
  logf(log, kLogInfo, "p_gain          : %10d", p.p_gain);
  logf(log, kLogInfo, "d_gain          : %10d", p.d_gain);
  logf(log, kLogInfo, "i_gain          : %10d", p.i_gain);
  logf(log, kLogInfo, "vp_gain         : %10d", p.vp_gain);
  logf(log, kLogInfo, "vd_gain         : %10d", p.vd_gain);
  logf(log, kLogInfo, "vi_gain         : %10d", p.vi_gain);
  logf(log, kLogInfo, "veloc_limit     : %10d", p.veloc_limit);
  logf(log, kLogInfo, "accel_limit     : %10d", p.accel_limit);
}

void logConfig(LogSink& log, const char* heading, const svm_config_t& c) {
  logf(log, kLogInfo, "%s", heading);
  logf(log, kLogInfo, "version         : %10d\n", static_cast<int>(c.version));
  logf(log, kLogInfo, "lower_limit     : %10d\n", c.lower_limit);
  logf(log, kLogInfo, "upper_limit     : %10d\n", c.upper_limit);
  logf(log, kLogInfo, "enc_dir         : %10d\n", static_cast<int>(c.enc_dir));
  logf(log, kLogInfo, "drive_dir       : %10d\n", static_cast<int>(c.drive_dir));
  logf(log, kLogInfo, "calib_offset    : %10d\n", c.calib_offset);
}

}  // namespace

// Expects a handle that openServoLink has opened, and two records, left motor first. On failure
// the handle has already been closed, so the caller must not go on using it; on success it stays
// open.
bool setUpServo(ServoApi& servo, svm_handle_t* handle, svm_mode_t mode, const svm_param_t* records, LogSink& log,
                std::ostream& out) {
  // Ends a failed step in one return: logs the message if there is one, closes the handle and
  // yields false.
  auto fail = [&](const char* message) {
    if (message) logf(log, kLogError, "%s", message);
    servo.close(handle);
    return false;
  };

  logf(log, kLogInfo, " Set config");
  const std::array<svm_config_t, 2> config = driveConfig();
  if (servo.setConfig(*handle, config.data()) < 0) return fail(" Set config Error");

  logf(log, kLogInfo, " Set Parameters");
  if (servo.setParam(*handle, records) < 0) return fail(" Set Parameters Error");

  logf(log, kLogInfo, "[INFO] Set mode");
  if (servo.setMode(*handle, mode) < 0) return fail(" Set mode Error");

  logf(log, kLogInfo, " Read Parameters");
  // One record serves both motors in turn, so the left values must be logged before the right ones
  // overwrite them. The values read back are logged, not compared with those sent; only a failed
  // read affects the result.
  svm_param_t param{};
  if (servo.readParam(*handle, 0, &param) < 0) return fail(" Read Parameters Error");
  logParam(log, "Parameters [L] Motor", param);
  if (servo.readParam(*handle, 1, &param) < 0) return fail(" Read Parameters Error");
  logParam(log, "Parameters [R] Motor", param);

  logf(log, kLogInfo, " Read configuration");
  svm_config_t read{};
  if (servo.readConfig(*handle, 0, &read) < 0) {
    out << "[ERROR] Read configuration Error" << std::endl;
    // The message has gone to `out` instead of the log, so the null pointer keeps fail from
    // logging one.
    return fail(nullptr);
  }
  logConfig(log, "configuration [L] Motor\n", read);
  if (servo.readConfig(*handle, 1, &read) < 0) return fail(" Read configuration Error");
  logConfig(log, "configuration [R] Motor\n", read);
  return true;
}

}  // namespace vemmet
