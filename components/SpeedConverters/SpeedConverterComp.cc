// SpeedUnpackerComp and SpeedPackerComp: a manager process that creates one
// converter. The build makes both programs from this file; the definition
// SPEED_CONVERTER_PACKER picks the packer.
#include <cstdlib>
#include <iostream>

#include "SpeedConverter.h"
#include "morlet/Manager.h"

namespace {

#if defined(SPEED_CONVERTER_PACKER)
void (*const kInit)(RTC::Manager*) = SpeedPackerInit;
const char* const kTypeName = "SpeedPacker";
#else
void (*const kInit)(RTC::Manager*) = SpeedUnpackerInit;
const char* const kTypeName = "SpeedUnpacker";
#endif

// A converter process without its converter is of no use to anyone.
void MyModuleInit(RTC::Manager* manager) {
  kInit(manager);
  if (manager->createComponent(kTypeName) == nullptr) {
    std::cerr << "Component create failed." << std::endl;
    std::abort();
  }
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
