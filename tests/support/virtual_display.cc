#include "virtual_display.h"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace test_support {

std::string programOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  const std::string dirs = path ? path : "";
  std::string::size_type begin = 0;
  for (;;) {
    const std::string::size_type end = dirs.find(':', begin);
    const std::string dir = dirs.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return dir + "/" + program;
    if (end == std::string::npos) return "";
    begin = end + 1;
  }
}

::testing::AssertionResult installed(const std::string& program, const std::string& package) {
  if (!programOnPath(program).empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << program << " is not installed (Debian package " << package
                                       << "; scripts/setup.sh installs it)";
}

ProgramResult runUnderXvfb(const std::vector<std::string>& argv, double timeout_s) {
  const std::string xvfb_run = programOnPath("xvfb-run");
  if (xvfb_run.empty()) throw std::runtime_error("xvfb-run is not installed (Debian package xvfb)");
  // xvfb-run -a looks for a free number and starts the server in two
  // steps, which tests running at once can both pass with the same number.
  // A number of this process's own, and another on a server that did not
  // start (nothing at all on standard output), avoid that.
  ProgramResult result;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const int number = 1000 + static_cast<int>((getpid() * 13 + attempt * 977) % 30000);
    std::vector<std::string> full = {xvfb_run, "-n", std::to_string(number), "-s", "-screen 0 640x480x24"};
    full.insert(full.end(), argv.begin(), argv.end());
    result = runProgram(full, timeout_s);
    if (result.exit_code == 0 || !result.out.empty()) return result;
  }
  return result;
}

}  // namespace test_support
