// The end of a system test that runs a launch file under morlet-launch:
// stopped the way a user stops it, and checked that everything ended of
// its own accord. Header only: its users link morlet_control already.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "Process.h"
#include "run_program.h"
#include "test_files.h"

namespace test_support {

// `morlet-launch stop LAUNCH_FILE`, then the launcher's end. Checks that the
// stop command and the launcher exit 0, that each of `processes` was
// reported "<name> stopped (exited 0)", and that no process stopped any
// other way (a sanitizer's report at exit shows as another status).
// `output_file` is the launcher's output; `context`, when given, is added
// to the message of a process that did not stop cleanly (its logs, say).
inline void stopLaunch(const std::string& bin_dir, const std::string& launch_file, morlet::control::Process& launcher,
                       const std::string& output_file, const std::vector<std::string>& processes = {},
                       const std::function<std::string()>& context = {}) {
  const ProgramResult stop = runProgram({bin_dir + "/morlet-launch", "stop", launch_file}, 60.0, true);
  EXPECT_EQ(stop.exit_code, 0) << stop.out;
  const auto status = launcher.wait(180.0);
  const std::string output = readFile(output_file);
  ASSERT_TRUE(status.has_value()) << "the launcher did not end:\n" << output;
  EXPECT_EQ(morlet::control::describeStatus(*status), "exited 0") << output;
  const std::string more = context ? context() : std::string();
  for (const std::string& p : processes) {
    EXPECT_NE(output.find(p + " stopped (exited 0)"), std::string::npos) << p << "\n" << output << more;
  }
  EXPECT_FALSE(std::regex_search(output, std::regex(R"(\S+ stopped \((?!exited 0\)))"))) << output << more;
}

}  // namespace test_support
