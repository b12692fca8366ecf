// operator-terminal: gives the platform supervisor one task from the
// command line and prints the progress and result it reports.
//
// It finds the supervisor in the naming service by its instance name and
// calls the task service that its port "VemmetCtrlProv" offers. For the
// reports it offers StateChangeFromVT itself and connects it to the
// supervisor's port "ControlTerminalCons" for as long as the call lasts;
// the connection goes when the call has returned (and with the process, if
// that ends first).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "Control.h"
#include "ControlTerminal.hh"
#include "TerminalRequest.h"
#include "VemmetCtrlProv.hh"
#include "morlet/DataTransport.h"
#include "morlet/Orb.h"

namespace {

const char* kUsageHead =
    "usage: operator-terminal [-n HOST:PORT] [-s INSTANCE] OPERATION [ARGUMENTS]\n"
    "Calls OPERATION of the task service of the platform supervisor INSTANCE\n"
    "(default PlatformSupervisor0) and prints each state it reports, as\n"
    "SetState(CODE, \"TEXT\"), until the call returns. Operations:\n";
const char* kUsageTail =
    "Poses are x y theta. The naming service is HOST:PORT of -n, else $MORLET_NAMING,\n"
    "else 127.0.0.1:2809. Exit status: 0 when the call returned, 1 when it failed,\n"
    "2 for a wrong command line.\n";

// A task call lasts as long as its script; the supervisor ends a script
// after half an hour, so the call is given a little more than that.
constexpr unsigned long kCallTimeout_ms = 35ul * 60ul * 1000ul;

std::string usage() {
  std::string text = kUsageHead;
  for (const auto& [operation, arguments] : terminal::operations()) {
    text += "  " + operation + (arguments.empty() ? "" : " " + arguments) + "\n";
  }
  return text + kUsageTail;
}

std::mutex out_mutex;

void say(const std::string& line) {
  std::lock_guard<std::mutex> lock(out_mutex);
  std::cout << line << std::endl;
}

// The terminal's side of the progress reports.
class StateChangeFromVTServant : public virtual POA_StateChangeFromVT {
 public:
  CORBA::Long SetState(CORBA::Long state, const char* text) override {
    const std::string t = text ? text : "";
    say(terminal::reportLine(state, t));
    if (terminal::finalReport(t)) finished_ = true;
    return 0;
  }
  bool finished() const { return finished_; }

 private:
  std::atomic<bool> finished_{false};
};

Position2D position(const terminal::Pose& p) { return Position2D{p.x, p.y, p.theta}; }

std::string numbers(std::initializer_list<double> values) {
  std::ostringstream s;
  const char* sep = "";
  for (double v : values) {
    s << sep << v;
    sep = ",";
  }
  return s.str();
}

// Calls the operation; returns what it answered, for the operations that
// answer something.
std::string call(VemmetCtrl_ptr tasks, const terminal::Request& r) {
  const std::string& op = r.operation;
  const char* name = r.name.c_str();
  if (op == "VTMoveTo") tasks->VTMoveTo(position(r.poses[0]), static_cast<CORBA::Short>(r.mode));
  if (op == "VTStop") tasks->VTStop();
  if (op == "VTReturn") tasks->VTReturn(position(r.poses[0]));
  if (op == "VTGetStatus") return std::to_string(tasks->VTGetStatus());
  if (op == "VTGetArmPosition") {
    const Position3D p = tasks->VTGetArmPosition();
    return numbers({p.x, p.y, p.z, p.a, p.b, p.c});
  }
  if (op == "VTGetLocalizePosition") {
    const Position2D p = tasks->VTGetLocalizePosition();
    return numbers({p.x, p.y, p.theta});
  }
  if (op == "VTGuideReq") tasks->VTGuideReq(position(r.poses[0]), position(r.poses[1]), name);
  if (op == "VTDrinkServeReq") tasks->VTDrinkServeReq(position(r.poses[0]), position(r.poses[1]), name);
  if (op == "VTDrinkTransportReq") tasks->VTDrinkTransportReq(position(r.poses[0]), name);
  if (op == "VTGarbageCollectReq") tasks->VTGarbageCollectReq(position(r.poses[0]), name);
  if (op == "VTGarbageDumpReq") tasks->VTGarbageDumpReq(position(r.poses[0]), name);
  return "";
}

// The supervisor's reference of `instance`/`type` offered on `port`.
CORBA::Object_ptr offered(Morlet::ComponentControl_ptr supervisor, const terminal::Options& o, const char* port,
                          const char* instance) {
  Morlet::ServiceOfferList_var offers = supervisor->offers(port);
  for (CORBA::ULong i = 0; i < offers->length(); ++i) {
    if (std::strcmp(offers[i].instance_name.in(), instance) == 0 &&
        std::strcmp(offers[i].type_name.in(), instance) == 0)
      return CORBA::Object::_duplicate(offers[i].ref.in());
  }
  throw morlet::control::ControlError(o.supervisor + "." + port + " offers no " + instance);
}

int run(const terminal::Options& o) {
  morlet::OrbSettings settings;
  settings.naming_service = o.naming;
  settings.call_timeout_ms = kCallTimeout_ms;
  morlet::initOrb(settings);
  morlet::control::Control control(o.naming);
  Morlet::ComponentControl_var supervisor = control.component(o.supervisor);

  CORBA::Object_var task_ref = offered(supervisor.in(), o, "VemmetCtrlProv", "VemmetCtrl");
  VemmetCtrl_var tasks = VemmetCtrl::_narrow(task_ref.in());
  if (CORBA::is_nil(tasks)) throw morlet::control::ControlError(o.supervisor + ".VemmetCtrlProv: not a VemmetCtrl");

  // The POA holds the servant from here until the ORB shuts down.
  auto* servant = new StateChangeFromVTServant;
  PortableServer::POA_var poa = PortableServer::POA::_duplicate(morlet::rootPoa());
  PortableServer::ObjectId_var oid = poa->activate_object(servant);
  servant->_remove_ref();
  Morlet::ServiceOfferList mine;
  mine.length(1);
  mine[0].instance_name = "StateChangeFromVT";
  mine[0].type_name = "StateChangeFromVT";
  mine[0].ref = poa->id_to_reference(oid.in());

  const std::string id = morlet::newConnectionId();
  const std::string me = "operator-terminal:" + std::to_string(getpid());
  Morlet::Connection conn;
  conn.id = id.c_str();
  conn.name = (me + ">" + o.supervisor + ".ControlTerminalCons").c_str();
  conn.peer = me.c_str();
  conn.unread = 0;
  conn.lost = false;
  conn.dropped = 0;
  if (supervisor->attach_service("ControlTerminalCons", conn, mine, control.self()) == 0) {
    throw morlet::control::ControlError(o.supervisor + ".ControlTerminalCons did not take StateChangeFromVT");
  }

  std::string answer;
  try {
    answer = call(tasks.in(), o.request);
  } catch (...) {
    try {
      supervisor->detach(id.c_str());
    } catch (const CORBA::Exception&) {
      // the supervisor is gone, and the connection with it
    }
    throw;
  }
  supervisor->detach(id.c_str());
  // Every operation ends with a report to the connected terminal; without
  // one, the supervisor could not reach this terminal (or another one took
  // its place) and what became of the request is not known here.
  if (!servant->finished()) {
    std::fprintf(stderr,
                 "operator-terminal: %s returned without a result: the supervisor's reports did not reach this "
                 "terminal (another terminal took them over, or the supervisor could not call this one: see its log)\n",
                 o.request.operation.c_str());
    return 1;
  }
  say(o.request.operation + ": " + (answer.empty() ? "done" : answer));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const morlet::OrbShutdown orb_shutdown;
  const char* env = std::getenv("MORLET_NAMING");
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "-h" || args[0] == "--help")) {
    std::fputs(usage().c_str(), stdout);
    return 0;
  }
  terminal::Options options;
  try {
    options = terminal::parseOptions(args, env ? env : "127.0.0.1:2809");
  } catch (const terminal::UsageError& e) {
    std::fprintf(stderr, "operator-terminal: %s\n%s", e.what(), usage().c_str());
    return 2;
  }
  int status = 1;
  try {
    status = run(options);
  } catch (const morlet::control::ControlError& e) {
    std::fprintf(stderr, "operator-terminal: %s\n", e.what());
  } catch (const CORBA::Exception& e) {
    std::fprintf(stderr, "operator-terminal: %s failed: %s\n", options.request.operation.c_str(),
                 morlet::describe(e).c_str());
  }
  return status;
}
