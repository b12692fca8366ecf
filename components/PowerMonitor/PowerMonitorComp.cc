// PowerMonitorComp: a manager process that creates one PowerMonitor. A
// failed creation (no power supply found) ends the process.
#include "PowerMonitor.h"
#include "morlet/ComponentProgram.h"

int main(int argc, char** argv) {
  return morlet::runComponentProgram(argc, argv, PowerMonitorInit, "PowerMonitor", morlet::CreateFailure::Abort);
}
