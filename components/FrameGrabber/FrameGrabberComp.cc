// FrameGrabberComp: a manager process that creates one FrameGrabber. A
// failed creation is fatal: "Component create failed." and an abort.
#include "FrameGrabber.h"
#include "morlet/ComponentProgram.h"

int main(int argc, char** argv) {
  return morlet::runComponentProgram(argc, argv, FrameGrabberInit, "FrameGrabber", morlet::CreateFailure::Abort);
}
