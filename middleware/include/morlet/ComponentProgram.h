// morlet::runComponentProgram: the whole main() of a program that hosts one
// component in a manager of its own.
//
//   int main(int argc, char** argv) {
//     return morlet::runComponentProgram(argc, argv, OdometryInit, "Odometry");
//   }
//
// It hands the command line to RTC::Manager::init (twice: the second call
// returns the manager the first one made), registers a module init procedure
// that calls `init` and then creates one component of `type_name`, activates
// the manager and runs it until it shuts down.
#pragma once

#include "morlet/Manager.h"

namespace morlet {

// What the program does when the component cannot be created.
enum class CreateFailure {
  // The manager keeps running without the component (it has logged why);
  // the control tool shows it missing.
  KeepRunning,
  // "Component create failed." on standard error, then abort().
  Abort,
};

// Returns main's exit status: 0 after a normal shutdown; 1, with a message
// on standard error naming the program, when the manager cannot be activated.
int runComponentProgram(int argc, char** argv, RTC::ModuleInitProc init, const char* type_name,
                        CreateFailure on_create_failure = CreateFailure::KeepRunning);

}  // namespace morlet
