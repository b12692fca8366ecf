// PlatformSupervisorComp: a manager process that creates one
// PlatformSupervisor; without it the process has no purpose, so a failed
// creation ends it ("Component create failed.", then abort).
#include "PlatformSupervisor.h"
#include "morlet/ComponentProgram.h"

int main(int argc, char** argv) {
  return morlet::runComponentProgram(argc, argv, PlatformSupervisorInit, "PlatformSupervisor",
                                     morlet::CreateFailure::Abort);
}
