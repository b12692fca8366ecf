// SpeedPackerComp: a manager process that creates one SpeedPacker. A
// converter process without its converter is of no use to anyone, so a
// failed creation aborts it.
#include "SpeedConverter.h"
#include "morlet/ComponentProgram.h"

int main(int argc, char** argv) {
  return morlet::runComponentProgram(argc, argv, SpeedPackerInit, "SpeedPacker", morlet::CreateFailure::Abort);
}
