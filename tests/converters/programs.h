// Component programs started as a deployment starts them: each one a
// manager process of its own, registered in the test's naming service and
// driven by the control tool.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Process.h"
#include "morlet/cdr_input.h"
#include "run_program.h"
#include "system_fixture.h"
#include "record_collector.h"

namespace test_programs {

// The naming service and control of test_system::System, with component
// programs in place of generic managers.
class Programs {
 public:
  morlet::control::Control& control() { return system_.control(); }
  const std::string naming() const { return system_.naming(); }

  // Starts build/bin/`program` as manager `name` with the given -o settings
  // and waits until `components` are registered.
  morlet::control::Process& start(const std::string& name, const std::string& program,
                                  const std::vector<std::string>& settings,
                                  const std::vector<std::string>& components) {
    morlet::control::SpawnOptions options;
    options.argv = {std::string(TEST_BIN_DIR) + "/" + program, "-o", "manager.name=" + name, "-o",
                    "corba.naming_service=" + naming()};
    for (const auto& s : settings) {
      options.argv.push_back("-o");
      options.argv.push_back(s);
    }
    options.log_file = logPath(name);
    processes_[name] = std::make_unique<morlet::control::Process>(options);
    if (!components.empty() && !control().waitFor(components, 20.0)) {
      ADD_FAILURE() << program << " did not register " << components.front() << "; log:\n" << log(name);
    }
    return *processes_[name];
  }

  // Stops every program; each must end cleanly.
  void stopAll() {
    for (auto& [name, process] : processes_) {
      if (!process->running()) continue;
      EXPECT_EQ(morlet::control::describeStatus(process->stop(15.0)), "exited 0") << name << " log:\n" << log(name);
    }
    processes_.clear();
  }
  ~Programs() { stopAll(); }

  std::string logPath(const std::string& name) const { return system_.dir() + "/" + name + ".log"; }
  std::string log(const std::string& name) const {
    std::string text;
    if (FILE* f = fopen(logPath(name).c_str(), "r")) {
      char buf[4096];
      std::size_t n;
      while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
      fclose(f);
    }
    return text;
  }

  // Runs the control tool against the test's naming service; its output,
  // with a failed run reported.
  std::string ctl(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {std::string(TEST_BIN_DIR) + "/morletctl", "-n", naming()};
    argv.insert(argv.end(), args.begin(), args.end());
    const test_support::ProgramResult r = test_support::runProgram(argv, 30.0, true);
    std::string command;
    for (const auto& a : args) command += " " + a;
    EXPECT_EQ(r.exit_code, 0) << "morletctl" << command << ":\n" << r.out;
    return r.out;
  }

 private:
  test_system::System system_;
  std::map<std::string, std::unique_ptr<morlet::control::Process>> processes_;
};

// Encodes a record as the bytes a port carries.
template <class T>
std::vector<unsigned char> encode(const T& record) {
  cdrMemoryStream stream(0, true);
  record >>= stream;
  const auto* p = static_cast<const unsigned char*>(stream.bufPtr());
  return std::vector<unsigned char>(p, p + stream.bufSize());
}

template <class T>
using Collector = test_support::RecordCollector<T>;

}  // namespace test_programs
