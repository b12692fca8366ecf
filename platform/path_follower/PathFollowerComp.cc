// PathFollowerComp: a manager process that creates one PathFollower.
#include "PathFollower.h"
#include "morlet/ComponentProgram.h"

int main(int argc, char** argv) {
  return morlet::runComponentProgram(argc, argv, PathFollowerInit, "PathFollower", morlet::CreateFailure::Abort);
}
