// A scratch copy of the supervision working-directory layout (work/,
// script/control/, scripts/) with the shipped stand-in scripts, entered as
// the working directory for the life of the fixture.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ScratchDir.h"
#include "TaskProcedure.h"

namespace supervisor::testing {

class SupervisionTree : public ::testing::Test {
 protected:
  SupervisionTree() {
    namespace fs = std::filesystem;
    const fs::path deploy = SUPERVISION_DEPLOY_DIR;
    fs::copy(deploy / "script", fs::path(dir_.path()) / "script", fs::copy_options::recursive);
    fs::copy(deploy / "scripts", fs::path(dir_.path()) / "scripts", fs::copy_options::recursive);
    fs::create_directories(dir_.file("work"));
    cwd_ = std::make_unique<process::testing::ScopedWorkingDir>(dir_.file("work"));
  }

  // Gives stand-in `script` (its file name) an outcome: "exit 1", "signal 15", ...
  void outcome(const std::string& script, const std::string& steps) {
    outcomes_ += script + " " + steps + "\n";
    dir_.write("work/standin_outcomes.txt", outcomes_);
  }
  // The scripts that ran, one name a line, in order.
  std::string ran() const { return dir_.read("work/standin.log"); }

  process::testing::ScratchDir dir_;
  std::unique_ptr<process::testing::ScopedWorkingDir> cwd_;
  std::string outcomes_;
};

// The terminal's side: every report that arrived, in order.
class RecordingTerminal : public Terminal {
 public:
  bool connected() override { return connected_; }
  void setState(int code, const std::string& text) override {
    ++calls_;
    if (calls_ == throw_at_call_) throw std::runtime_error("terminal gone");
    reports.emplace_back(code, text);
  }

  bool connected_ = true;
  int throw_at_call_ = 0;  // 1: the first report throws
  std::vector<std::pair<int, std::string>> reports;

 private:
  int calls_ = 0;
};

using Reports = std::vector<std::pair<int, std::string>>;

}  // namespace supervisor::testing
