// VelocitySelectorComp: a manager process that creates one VelocitySelector.
// A failed creation leaves the manager running without the component, as
// the deployments of this program expect; the control tool shows it missing.
#include "VelocitySelector.h"
#include "morlet/ComponentProgram.h"

int main(int argc, char** argv) {
  return morlet::runComponentProgram(argc, argv, VelocitySelectorInit, "VelocitySelector");
}
