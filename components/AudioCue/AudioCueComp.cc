// AudioCueComp: a manager process that creates one AudioCue; a failed
// creation ends the process.
#include "AudioCue.h"
#include "morlet/ComponentProgram.h"

int main(int argc, char** argv) {
  return morlet::runComponentProgram(argc, argv, AudioCueInit, "AudioCue", morlet::CreateFailure::Abort);
}
