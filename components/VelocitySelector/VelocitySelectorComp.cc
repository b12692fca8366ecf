// VelocitySelectorComp: a manager process that creates one VelocitySelector.
#include "VelocitySelector.h"
#include "morlet/Manager.h"

namespace {

// A failed creation leaves the manager running without the component, as
// the deployments of this program expect.
void MyModuleInit(RTC::Manager* manager) {
  VelocitySelectorInit(manager);
  manager->createComponent("VelocitySelector");
}

}  // namespace

int main(int argc, char** argv) {
  // The second call hands back the manager the first one made.
  RTC::Manager* manager = RTC::Manager::init(argc, argv);
  manager = RTC::Manager::init(argc, argv);
  manager->setModuleInitProc(MyModuleInit);
  if (!manager->activateManager()) return 1;
  manager->runManager(false);
  delete manager;
  return 0;
}
