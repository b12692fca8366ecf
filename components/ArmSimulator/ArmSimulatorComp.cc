// ArmSimulatorComp: a manager process that creates one ArmSimulator. The
// arm loop has no arm without it, so a failed creation ends the process:
// "Component create failed." on standard error, then abort.
#include "ArmSimulator.h"
#include "morlet/ComponentProgram.h"

int main(int argc, char** argv) {
  return morlet::runComponentProgram(argc, argv, ArmSimulatorInit, "ArmSimulator", morlet::CreateFailure::Abort);
}
