// Stands in for a viewer program in the link tests: writes its arguments,
// one per line, to the file named by ARGS_RECORDER_FILE, then lingers for
// ARGS_RECORDER_LINGER_S seconds (0 when unset), ignoring SIGTERM when
// ARGS_RECORDER_STUBBORN is set.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

int main(int argc, char** argv) {
  if (const char* file = std::getenv("ARGS_RECORDER_FILE")) {
    std::ofstream out(std::string(file) + ".tmp");
    for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
    out.close();
    std::rename((std::string(file) + ".tmp").c_str(), file);
  }
  if (std::getenv("ARGS_RECORDER_STUBBORN")) signal(SIGTERM, SIG_IGN);
  if (const char* linger = std::getenv("ARGS_RECORDER_LINGER_S")) {
    const unsigned seconds = static_cast<unsigned>(std::atoi(linger));
    for (unsigned left = seconds; left > 0;) left = sleep(left);
  }
  return 0;
}
