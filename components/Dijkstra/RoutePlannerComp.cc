// RoutePlannerComp: the program that runs the route planner Dijkstra in a
// manager of its own.
#include "Dijkstra.h"
#include "morlet/Manager.h"

namespace {

void MyModuleInit(RTC::Manager* manager) {
  DijkstraInit(manager);
  // A component that fails to start leaves the manager running without it;
  // the control tool shows that it is missing.
  manager->createComponent("Dijkstra");
}

}  // namespace

int main(int argc, char** argv) {
  RTC::Manager::init(argc, argv);
  RTC::Manager* manager = RTC::Manager::init(argc, argv);
  manager->setModuleInitProc(MyModuleInit);
  if (!manager->activateManager()) return 1;
  manager->runManager(false);
  delete manager;
  return 0;
}
