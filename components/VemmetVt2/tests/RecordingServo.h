// Test doubles for the drive unit: a servo library that records every call
// and fails on demand, and a log sink that keeps every line.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "LogSink.h"
#include "ServoApi.h"

namespace vemmet::testing {

class RecordingServo : public ServoApi {
 public:
  // Calls of `name` ("open", "close", "set_config", "read_config",
  // "set_param", "read_param", "set_mode", "set_veloc", "get_posit") return
  // `rc` from their `nth` on (1-based).
  void failFrom(const std::string& name, int nth, int rc = SVM_E_IO) { faults_[name] = {nth, rc}; }

  // One line per call, as "name arg arg ...".
  std::vector<std::string> calls;
  // Every velocity command sent, failed or not.
  std::vector<std::array<std::int16_t, 2>> veloc_sent;
  // What get_posit returns.
  std::array<std::int32_t, 2> counts{};
  // What the set-up calls received.
  std::array<svm_config_t, 2> config_set{};
  std::array<svm_param_t, 2> param_set{};
  bool open_now = false;

  // A call matches when it is the bare name or the name followed by a blank: "close" counts both
  // "close" and "close <not the open link>", and "read_param" counts the reads of either motor.
  int count(const std::string& name) const {
    int n = 0;
    for (const auto& c : calls)
      if (c == name || c.rfind(name + " ", 0) == 0) ++n;
    return n;
  }

  int open(svm_handle_t* handle, const char* device, int motors, int baud) override {
    // The call is recorded first, so a failure set with failFrom leaves *handle and open_now
    // untouched.
    const int rc = record("open " + std::string(device) + " " + std::to_string(motors) + " " + std::to_string(baud));
    if (rc == 0) {
      *handle = link();
      open_now = true;
    }
    return rc;
  }
  int close(svm_handle_t* handle) override {
    const bool ours = handle && *handle == link();
    const int rc = record(ours ? "close" : "close <not the open link>");
    // Decided by the handle, not by rc: a close told to fail still nulls the handle and marks the
    // link closed. A null or foreign handle is only recorded.
    if (ours) {
      *handle = nullptr;
      open_now = false;
    }
    return rc;
  }
  int setConfig(svm_handle_t handle, const svm_config_t config[2]) override {
    // Stored before the result is known, so a test can inspect what was sent even when the call
    // fails. readConfig hands the same values back.
    config_set = {config[0], config[1]};
    return record("set_config", handle);
  }
  int readConfig(svm_handle_t handle, int motor, svm_config_t* config) override {
    const int rc = record("read_config " + std::to_string(motor), handle);
    // Any rc that is not negative fills *config, so a positive one set with failFrom still
    // delivers data; getPosit fills its array only on 0.
    if (rc >= 0) *config = config_set[static_cast<std::size_t>(motor)];
    return rc;
  }
  int setParam(svm_handle_t handle, const svm_param_t param[2]) override {
    param_set = {param[0], param[1]};
    return record("set_param", handle);
  }
  int readParam(svm_handle_t handle, int motor, svm_param_t* param) override {
    const int rc = record("read_param " + std::to_string(motor), handle);
    if (rc >= 0) *param = param_set[static_cast<std::size_t>(motor)];
    return rc;
  }
  int setMode(svm_handle_t handle, svm_mode_t mode) override {
    return record("set_mode " + std::to_string(static_cast<int>(mode)), handle);
  }
  int setVeloc(svm_handle_t handle, const std::int16_t veloc[2]) override {
    veloc_sent.push_back({veloc[0], veloc[1]});
    return record("set_veloc " + std::to_string(veloc[0]) + " " + std::to_string(veloc[1]), handle);
  }
  int getPosit(svm_handle_t handle, std::int32_t posit[2]) override {
    const int rc = record("get_posit", handle);
    if (rc == 0) {
      posit[0] = counts[0];
      posit[1] = counts[1];
    }
    return rc;
  }

 private:
  // The address of a member serves as a non-null handle that differs between live instances. It is
  // only compared, never dereferenced.
  svm_handle_t link() { return reinterpret_cast<svm_handle_t>(&token_); }
  int record(const std::string& call, svm_handle_t handle) {
    // A call on a stale or foreign handle gets a suffix but keeps its name, so it still counts
    // towards failFrom and count(), and its return code does not change.
    return record(handle == link() && open_now ? call : call + " <not on the open link>");
  }
  int record(const std::string& call) {
    calls.push_back(call);
    const std::string name = call.substr(0, call.find(' '));
    // Counted per name from construction on, whatever the arguments. After failFrom("set_veloc",
    // 2) the first set_veloc returns 0 and the second and all later ones return rc; calls made
    // before failFrom count too.
    const int nth = ++per_name_[name];
    const auto f = faults_.find(name);
    if (f != faults_.end() && nth >= f->second.first) return f->second.second;
    return 0;
  }

  int token_ = 0;
  // Call name to {first failing call, return code}; a second failFrom for a name replaces the
  // first.
  std::map<std::string, std::pair<int, int>> faults_;
  std::map<std::string, int> per_name_;
};

class RecordingLog : public LogSink {
 public:
  struct Line {
    int level;
    std::string text;
  };
  explicit RecordingLog(int threshold = kLogInfo) : threshold_(threshold) {}
  bool enabled(int level) const override { return level <= threshold_; }
  // Keeps the line whatever the threshold; filtering is left to callers that ask enabled() first.
  void write(int level, const std::string& text) override { lines.push_back({level, text}); }
  bool has(int level, const std::string& text) const {
    for (const auto& l : lines)
      if (l.level == level && l.text == text) return true;
    return false;
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.text);
    return out;
  }
  std::vector<Line> lines;

 private:
  int threshold_;
};

}  // namespace vemmet::testing
