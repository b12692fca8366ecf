// Real processes for middleware tests: a naming service of the test's own on
// a free loopback port, manager processes started with module and component
// settings, and the control library pointed at them.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Control.h"
#include "NamingServer.h"
#include "Process.h"
#include "eventually.h"

namespace test_system {

class System {
 public:
  System() {
    char dir_template[] = "/tmp/morlet-test-XXXXXX";
    dir_ = mkdtemp(dir_template);
    const int port = morlet::control::freePort();
    naming_ = std::make_unique<morlet::control::NamingServer>("127.0.0.1", port, dir_ + "/naming");
    control_ = std::make_unique<morlet::control::Control>(naming_->address());
  }
  ~System() {
    // A manager asked to stop must end cleanly, whatever ran before.
    for (auto& [name, process] : managers_) {
      if (!process->running()) continue;
      const int status = process->stop(15.0);
      EXPECT_EQ(morlet::control::describeStatus(status), "exited 0") << name << " log:\n" << log(name);
    }
    managers_.clear();
    naming_.reset();
    const std::string rm = "rm -rf '" + dir_ + "'";
    if (system(rm.c_str()) != 0) {
    }
  }

  morlet::control::Control& control() { return *control_; }
  std::string naming() const { return naming_->address(); }
  const std::string& dir() const { return dir_; }

  // Starts a manager process named `name` with the given -o settings and
  // waits until `components` are registered.
  morlet::control::Process& startManager(const std::string& name, const std::vector<std::string>& settings,
                                         const std::vector<std::string>& components) {
    morlet::control::SpawnOptions options;
    options.argv = {std::string(TEST_BIN_DIR) + "/morlet-manager",
                    "-o",
                    "manager.name=" + name,
                    "-o",
                    "corba.naming_service=" + naming(),
                    "-o",
                    "manager.modules.path=" + std::string(TEST_MODULE_DIR)};
    for (const auto& s : settings) {
      options.argv.push_back("-o");
      options.argv.push_back(s);
    }
    options.log_file = dir_ + "/" + name + ".log";
    managers_[name] = std::make_unique<morlet::control::Process>(options);
    if (!control_->waitFor(components, 20.0)) {
      ADD_FAILURE() << name << " did not register its components; log:\n" << log(name);
    }
    return *managers_[name];
  }
  morlet::control::Process& manager(const std::string& name) { return *managers_.at(name); }

  std::string log(const std::string& manager_name) const {
    std::string text;
    if (FILE* f = fopen((dir_ + "/" + manager_name + ".log").c_str(), "r")) {
      char buf[4096];
      std::size_t n;
      while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
      fclose(f);
    }
    return text;
  }

 private:
  std::string dir_;
  std::unique_ptr<morlet::control::NamingServer> naming_;
  std::unique_ptr<morlet::control::Control> control_;
  std::map<std::string, std::unique_ptr<morlet::control::Process>> managers_;
};

}  // namespace test_system
