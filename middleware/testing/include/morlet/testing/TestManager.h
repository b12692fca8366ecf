// The manager of a test program that loads built component modules: made on
// first use and shut down when the test program ends, as a program's
// runManager would. Including this header registers the shutdown.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morlet/Manager.h"

namespace morlet::testing {

class ManagerTeardown : public ::testing::Environment {
 public:
  void TearDown() override {
    if (RTC::Manager* m = RTC::Manager::instance()) {
      m->shutdown();
      m->runManager(false);
      delete m;
    }
  }
};

inline ::testing::Environment* const kManagerTeardown = ::testing::AddGlobalTestEnvironment(new ManagerTeardown);

// The process's manager, made on the first call as if `program` had been
// started with `-o setting` for each setting ("key=value"), and without a
// naming service unless a setting names one: the test reaches its
// components in-process. Later calls return the same manager.
inline RTC::Manager* testManager(const std::string& program, const std::vector<std::string>& settings) {
  static RTC::Manager* const manager = [&] {
    std::vector<std::string> args = {program, "-o", "corba.naming_service="};
    for (const auto& setting : settings) {
      args.push_back("-o");
      args.push_back(setting);
    }
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    return RTC::Manager::init(static_cast<int>(args.size()), argv.data());
  }();
  return manager;
}

}  // namespace morlet::testing
