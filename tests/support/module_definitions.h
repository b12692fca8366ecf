// A manager that loads several modules of one record revision holds each
// generated record definition once per module. AddressSanitizer's default
// reports even identical duplicates as an ODR violation; after this call
// only duplicates that differ in size are reported. Call it before any
// thread of the test runs: the processes it starts inherit the setting.
#pragma once

#include <cstdlib>
#include <string>

namespace test_support {

inline void allowIdenticalModuleDefinitions() {
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::string options = asan ? asan : "";
  if (!options.empty()) options += ":";
  options += "detect_odr_violation=1";
  setenv("ASAN_OPTIONS", options.c_str(), 1);
}

}  // namespace test_support
