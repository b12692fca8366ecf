// Opening the servo link and the servo set-up run at each activation,
// with the log lines the drive unit writes on the way.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "LogSink.h"
#include "ProcessRunner.h"
#include "ServoApi.h"

namespace vemmet {

constexpr int kServoBaud = 921600;
constexpr int kServoMotors = 2;
constexpr svm_mode_t kServoMode = static_cast<svm_mode_t>(3);

using ProgramRunner = std::function<process::RunResult(const std::vector<std::string>& argv)>;

// setserial is given this long before it is killed and the opening fails.
constexpr double kSetserialTimeout_s = 10.0;

// Runs `argv` with the set-up time-out: the runner openServoLink is given.
process::RunResult runSetserial(const std::vector<std::string>& argv);

// Runs "setserial <device> port 0x1", checks that the device exists and
// opens it with the library. True when the link is open; *handle then
// holds it. A device that does not exist is never passed to the library.
bool openServoLink(ServoApi& servo, const ProgramRunner& run, const std::string& device, int baud, svm_handle_t* handle,
                   LogSink& log);

// Sends the configuration, the two parameter records (`records`, [0] left,
// [1] right) and the mode, then reads parameters and configuration back
// and logs them. On any failure it logs the failure, closes the link
// (*handle becomes whatever the library's close leaves) and returns false.
// The left motor's failed configuration read is written to `out`, not to
// the log.
bool setUpServo(ServoApi& servo, svm_handle_t* handle, svm_mode_t mode, const svm_param_t* records, LogSink& log,
                std::ostream& out);

}  // namespace vemmet
