#include "morlet/ComponentProgram.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace morlet {

namespace {

// The module init procedure is a plain function pointer, so what it needs
// lives here; a process runs one component program.
RTC::ModuleInitProc g_init = nullptr;
const char* g_type_name = nullptr;
CreateFailure g_on_create_failure = CreateFailure::KeepRunning;

void createOne(RTC::Manager* manager) {
  g_init(manager);
  if (manager->createComponent(g_type_name) == nullptr && g_on_create_failure == CreateFailure::Abort) {
    std::fputs("Component create failed.\n", stderr);
    std::fflush(stderr);
    std::abort();
  }
}

}  // namespace

int runComponentProgram(int argc, char** argv, RTC::ModuleInitProc init, const char* type_name,
                        CreateFailure on_create_failure) {
  g_init = init;
  g_type_name = type_name;
  g_on_create_failure = on_create_failure;

  RTC::Manager::init(argc, argv);
  RTC::Manager* manager = RTC::Manager::init(argc, argv);
  manager->setModuleInitProc(createOne);
  if (!manager->activateManager()) {
    const char* slash = argc > 0 ? std::strrchr(argv[0], '/') : nullptr;
    const std::string program = argc > 0 ? (slash ? slash + 1 : argv[0]) : type_name;
    // Running on would serve nothing while looking alive.
    std::fprintf(stderr, "%s: the manager could not be activated\n", program.c_str());
    delete manager;  // its ORB with it
    return 1;
  }
  manager->runManager(false);
  delete manager;
  return 0;
}

}  // namespace morlet
