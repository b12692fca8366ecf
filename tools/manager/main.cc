// morlet-manager: a manager process that loads the component modules named
// in its configuration and creates their components (see morlet/Manager.h
// for the configuration keys).
#include "morlet/Manager.h"

int main(int argc, char** argv) {
  RTC::Manager* manager = RTC::Manager::init(argc, argv);
  if (!manager->activateManager()) {
    delete manager;  // its ORB with it
    return 1;
  }
  manager->runManager(false);
  delete manager;
  return 0;
}
