// The operator terminal's command line: which task-service operation to
// call and with what, checked before anything is sent.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace terminal {

// A command line that does not make a request; the message says why.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Pose {
  double x = 0.0;
  double y = 0.0;
  double theta = 0.0;
};

struct Request {
  std::string operation;    // a VemmetCtrl operation, e.g. "VTDrinkTransportReq"
  std::vector<Pose> poses;  // in argument order
  std::string name;         // the string argument, when the operation has one
  int mode = 0;             // VTMoveTo's short argument
};

struct Options {
  std::string naming;                              // naming service, "host:port"
  std::string supervisor = "PlatformSupervisor0";  // its instance name
  Request request;
};

// The operations with the arguments each takes, as the usage text shows them.
const std::vector<std::pair<std::string, std::string>>& operations();

// Parses the request's words: the operation, then each pose as three
// numbers (x y theta), the mode of VTMoveTo, the name last. Throws
// UsageError for an unknown operation, a missing or extra argument, or a
// number that is not a finite number (or, for the mode, not a short).
Request parseRequest(const std::vector<std::string>& words);

// The whole command line after the program name: "-n HOST:PORT",
// "-s INSTANCE", then the request. `default_naming` is used without -n.
Options parseOptions(const std::vector<std::string>& args, const std::string& default_naming);

// True for a report that ends an operation (its result, a refusal, "not
// supported"); false for the progress reported before a task's script.
bool finalReport(const std::string& text);

// The line printed for each state report: `SetState(4, "DRINK SERVING")`.
std::string reportLine(long code, const std::string& text);

}  // namespace terminal
