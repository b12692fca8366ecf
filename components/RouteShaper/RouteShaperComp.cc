// RouteShaperComp: a manager process with one RouteShaper in it. It takes
// the manager's command line (-f FILE, -o key=value) and runs until the
// manager is shut down.
#include <cstdio>

#include "RouteShaper.h"
#include "morlet/Manager.h"

namespace {

void MyModuleInit(RTC::Manager* manager) {
  RouteShaperInit(manager);
  // A failed creation has been reported by the manager; the process stays
  // up for the tools either way.
  manager->createComponent("RouteShaper");
}

}  // namespace

int main(int argc, char** argv) {
  RTC::Manager* manager = RTC::Manager::init(argc, argv);
  // A second init hands back the same manager.
  manager = RTC::Manager::init(argc, argv);
  manager->setModuleInitProc(MyModuleInit);
  if (!manager->activateManager()) {
    // Running on would serve nothing while looking alive.
    std::fprintf(stderr, "RouteShaperComp: the manager could not be activated\n");
    return 1;
  }
  manager->runManager(false);
  delete manager;
  return 0;
}
