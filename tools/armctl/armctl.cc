// armctl: drives the arm loop from the command line through its services:
// the rate control's move and tool frame, the gripper bridge's open, close,
// stop and status. The components are found through the naming service.
#include <omniORB4/CORBA.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "Control.h"
#include "FK.h"
#include "morlet/DataPort.h"
#include "morlet/Orb.h"
#include "morlet/cdr_input.h"
#include "com_ArmRateControl.hh"
#include "com_VTHandWrap.hh"

namespace {

// The exit statuses promised at the end are set by hand in usage, in main's handlers and in the
// command functions; change them together.
const char* kUsage =
    "usage: armctl [OPTIONS] move X Y Z A B C   move the tool point to (X, Y, Z) mm with the orientation\n"
    "                                          Rx(A) Ry(B) Rz(C), angles in degrees; waits until the move ends\n"
    "       armctl [OPTIONS] fk [TH1 .. TH6]     the forward kinematics: the tool pose X Y Z A B C (mm, deg)\n"
    "                                          of the joint angles given (rad), else of the arm's angles now\n"
    "                                          (one sample of the gripper bridge's \"Th\"); the tool frame is\n"
    "                                          the flange's, as before any tool command\n"
    "       armctl [OPTIONS] tool X Y Z [A B C] the tool frame relative to the wrist flange: its point\n"
    "                                          (X, Y, Z) mm and orientation Rx(A) Ry(B) Rz(C) degrees (default 0 0 0)\n"
    "       armctl [OPTIONS] open | close | stop  the gripper; returns at once (see status)\n"
    "       armctl [OPTIONS] status             the gripper's mode and how its last command ended\n"
    "options:\n"
    "  -n HOST:PORT   naming service (default: $MORLET_NAMING, else 127.0.0.1:2809)\n"
    "  -a NAME        the rate control component (default ArmRateControl0)\n"
    "  -g NAME        the gripper bridge component (default GripperBridge0)\n"
    "  -w SECONDS     longest wait for a move's answer (default 120); the rate control gives up by\n"
    "                 itself after its arrival_timeout setting\n"
    "Options come before the command; everything after it (or after \"--\") is an argument.\n"
    "Exit status: 0 done (a move: arrived at its target; open, close, stop: the command was taken),\n"
    "1 refused or not arrived (the reason: stopped, a newer target taken instead, timed out, no answer\n"
    "within -w), 2 usage, 3 the component cannot be reached.\n";

// Ends the process with status 2. std::exit does not unwind main, so its local objects are not
// destroyed; the calls all come before main creates its Control.
[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr, "armctl: %s\n%s", why.c_str(), kUsage);
  std::exit(2);
}

// A number as strtod reads it, "nan" and "inf" included: the components
// judge the values, so that a refusal comes with their reason.
double number(const std::string& what, const std::string& text) {
  // strtod leaves errno alone on success, so it is cleared first, or an old ERANGE would refuse a
  // good number.
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  // The whole text must be a number: for "12mm" end stops at the first m, and for "1e999" strtod
  // sets ERANGE. Empty text needs its own test, since end then already points at the terminator.
  if (text.empty() || end == nullptr || *end != '\0' || errno == ERANGE)
    usage(what + " needs a number, not '" + text + "'");
  return v;
}

// The provider `instance` on service port `port` of `component`.
CORBA::Object_ptr provider(morlet::control::Control& control, const std::string& component, const char* port,
                           const char* instance) {
  // Asks the component for the offers on the port and takes the first whose instance name matches.
  // The list releases its references when it goes out of scope, so the match is duplicated; the
  // caller owns the result and holds it in a _var. No match throws ControlError, which main turns
  // into status 3.
  Morlet::ComponentControl_var c = control.component(component);
  Morlet::ServiceOfferList_var offers = c->offers(port);
  for (CORBA::ULong i = 0; i < offers->length(); ++i) {
    if (std::string(offers[i].instance_name.in()) == instance) return CORBA::Object::_duplicate(offers[i].ref.in());
  }
  throw morlet::control::ControlError(component + "." + port + " offers no " + instance);
}

const char* modeName(int mode) {
  switch (mode) {
    case 0: return "READY";
    case 1: return "OPEN";
    case 2: return "CLOSE";
    default: return "unknown";
  }
}

const char* conditionName(int condition) {
  switch (condition) {
    case 0: return "close completed";
    case 1: return "open completed";
    case 2: return "moving (or ended without completing)";
    case 3: return "interrupted by stop";
    default: return "unknown";
  }
}

// Needs six values in v, which main has checked: the point in v[0] to v[2], the angles in v[3] to
// v[5]. A refusal is not handled here but passes through to main, which prints its reason.
int move(morlet::control::Control& control, const std::string& arm, const std::vector<double>& v, double wait_s) {
  CORBA::Object_var obj = provider(control, arm, "ComArmRateControl", "com_move");
  ComMove_var mover = ComMove::_narrow(obj);
  // The answer comes when the move ends, which takes longer than an
  // ordinary call may.
  omniORB::setClientCallTimeout(mover, static_cast<CORBA::ULong>(wait_s * 1000.0));
  ::Vector pos, abc;
  for (int i = 0; i < 3; ++i) {
    pos.pos[i] = v[static_cast<std::size_t>(i)];
    abc.pos[i] = v[static_cast<std::size_t>(i) + 3];
  }
  // move_to returns only when the arm arrived at this target; anything else
  // (stopped, replaced by a newer target, timed out) is an ArmRefused with
  // the rate control's reason.
  try {
    mover->move_to(pos, abc);
  } catch (const CORBA::TIMEOUT&) {
    // armctl's own wait ran out: the move has not arrived (yet); the rate
    // control was reached.
    std::fprintf(stderr, "armctl: no answer within %g s (-w); the move may still run\n", wait_s);
    // Caught here because main's handler for CORBA exceptions would answer 3, the status for a
    // component that cannot be reached.
    return 1;
  }
  std::printf("arrived at [%g, %g, %g] mm, [%g, %g, %g] deg\n", v[0], v[1], v[2], v[3], v[4], v[5]);
  return 0;
}

// One joint-angle sample of `bridge`'s out-port "Th".
bool currentAngles(morlet::control::Control& control, const std::string& bridge, std::vector<double>* angles) {
  // The handler below captures these three by reference, so they are declared before the reader
  // and outlive it. On return the lock is released first, then the reader is destroyed, then this
  // state.
  std::mutex mutex;
  std::condition_variable arrived;
  bool have = false;
  morlet::control::PortReader reader(control, bridge + ".Th",
                                     [&](const unsigned char* data, std::size_t size, bool little_endian) {
                                       RTC::TimedDoubleSeq record;
                                       morlet::CdrInput in(data, size, little_endian);
                                       record <<= in;
                                       std::lock_guard<std::mutex> lock(mutex);
                                       // Only the first sample counts. Without this test a later
                                       // one could rewrite the caller's vector after the wait has
                                       // ended.
                                       if (have) return;
                                       angles->clear();
                                       for (CORBA::ULong i = 0; i < record.data.length(); ++i)
                                         angles->push_back(record.data[i]);
                                       have = true;
                                       arrived.notify_all();
                                     });
  std::unique_lock<std::mutex> lock(mutex);
  // The predicate covers a sample that came before the wait began as well as spurious wakeups.
  // False means that five seconds passed without one.
  return arrived.wait_for(lock, std::chrono::seconds(5), [&] { return have; });
}

// With an empty th the angles are fetched through control, which must then not be null; main
// passes null only together with six given angles. th is a copy because currentAngles fills it in
// place.
int fk(morlet::control::Control* control, const std::string& bridge, std::vector<double> th) {
  if (th.empty()) {
    if (!currentAngles(*control, bridge, &th)) {
      std::fprintf(stderr, "armctl: no joint angles from %s.Th within 5 s: is the arm running?\n", bridge.c_str());
      return 1;
    }
    // Only the port can give a wrong count, as main admits none or six. Further values after the
    // sixth are ignored.
    if (th.size() < 6) {
      std::fprintf(stderr, "armctl: %s.Th gave %zu joint angles, not 6\n", bridge.c_str(), th.size());
      return 1;
    }
  }
  double angles[6];
  for (int j = 0; j < 6; ++j) angles[j] = th[static_cast<std::size_t>(j)];
  armratecontrol::FK kinematics;
  if (kinematics.calc_fk(angles) != 0) {
    std::fprintf(stderr, "armctl: the joint angles must be finite numbers\n");
    return 1;
  }
  armratecontrol::FRAME tool;
  // Read after calc_fk, from the same object, so that the frame belongs to these angles.
  kinematics.link_frame(6, &tool);
  double abc[3];
  armratecontrol::mabc(tool.mat, abc);
  // mabc's angles are taken as radians: pi / 2 is printed as 90.
  const double to_deg = 180.0 / armratecontrol::kPi;
  std::printf("joints [rad]: %.9f %.9f %.9f %.9f %.9f %.9f\n", angles[0], angles[1], angles[2], angles[3], angles[4],
              angles[5]);
  // + 0.0 turns a negative zero into a plain one.
  std::printf("pose [mm, deg]: %.6f %.6f %.6f %.6f %.6f %.6f\n", tool.pos[0] + 0.0, tool.pos[1] + 0.0,
              tool.pos[2] + 0.0, abc[0] * to_deg + 0.0, abc[1] * to_deg + 0.0, abc[2] * to_deg + 0.0);
  return 0;
}

// Takes three or six values, as main has checked; with three, the orientation is 0 0 0. A refusal
// from set_tool reaches main as an exception, so the success line is printed only after the call
// returned.
int tool(morlet::control::Control& control, const std::string& arm, const std::vector<double>& v) {
  CORBA::Object_var obj = provider(control, arm, "ComArmRateControl", "com_fk");
  ComFk_var fk = ComFk::_narrow(obj);
  const double pos[3] = {v[0], v[1], v[2]};
  const double abc_deg[3] = {v.size() > 3 ? v[3] : 0.0, v.size() > 4 ? v[4] : 0.0, v.size() > 5 ? v[5] : 0.0};
  // Built as given, whatever the values: the rate control judges them.
  const double to_rad = armratecontrol::kPi / 180.0;
  double rx[3][3], ry[3][3], rz[3][3], r[3][3];
  // Rx times Ry, then times Rz, the order that the usage text gives. Matrix products do not
  // commute, so another order would set another orientation for the same three angles.
  armratecontrol::ma(abc_deg[0] * to_rad, rx);
  armratecontrol::mb(abc_deg[1] * to_rad, ry);
  armratecontrol::mc(abc_deg[2] * to_rad, rz);
  armratecontrol::m_mul(rx, ry, r);
  armratecontrol::m_mul(r, rz, r);
  ::Frame f;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) f.mat[i][j] = r[i][j];
    f.pos[i] = pos[i];
  }
  fk->set_tool(f);
  std::printf("tool frame set: [%g, %g, %g] mm, [%g, %g, %g] deg\n", pos[0], pos[1], pos[2], abc_deg[0], abc_deg[1],
              abc_deg[2]);
  return 0;
}

// Main lets only open, close, stop and status through, so whatever is not one of the first three
// is the status query.
int gripper(morlet::control::Control& control, const std::string& bridge, const std::string& command) {
  CORBA::Object_var obj = provider(control, bridge, "ComVTHandWrap", "com_tool_ctrl");
  ComToolCtrl_var hand = ComToolCtrl::_narrow(obj);
  // The commands return at once; what they led to is the status's.
  auto taken = [&](const char* what, CORBA::Short result) {
    // The answer decides the exit status: 0 means the command was taken, anything else is printed
    // and gives 1.
    if (result == 0) {
      std::printf("%s: command taken (see status)\n", what);
      return 0;
    }
    std::fprintf(stderr, "armctl: %s: the gripper bridge answered %d, not 0\n", what, static_cast<int>(result));
    return 1;
  };
  if (command == "open") return taken("open", hand->gripper_open());
  if (command == "close") return taken("close", hand->gripper_close());
  if (command == "stop") return taken("stop", hand->gripper_stop());
  // Two separate calls, so the mode and the condition can stem from slightly different moments
  // while the gripper moves.
  const int mode = hand->get_mode();
  const int condition = hand->get_cond();
  std::printf("mode: %d %s\ncondition: %d %s\n", mode, modeName(mode), condition, conditionName(condition));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Declared before everything else in main, so on a normal return its destructor runs last, after
  // the Control in the try block is gone.
  const morlet::OrbShutdown orb_shutdown;
  const char* env = std::getenv("MORLET_NAMING");
  // An empty MORLET_NAMING counts as unset; -n overrides both.
  std::string naming = env && *env ? env : "127.0.0.1:2809";
  std::string arm = "ArmRateControl0";
  std::string bridge = "GripperBridge0";
  double wait_s = 120.0;
  // Options come before the command (or end at "--"): what follows the
  // command is its arguments, negative numbers and "-inf" included.
  int i = 1;
  // In "-w 5 move -10 0 300 0 0 0" the loop takes -w with its 5 and stops at move, so -10 stays an
  // argument.
  for (; i < argc && argv[i][0] == '-'; ++i) {
    const std::string a = argv[i];
    if (a == "--") {
      // The break skips the loop's own increment, so "--" has to be stepped over here.
      ++i;
      break;
    }
    // Moves i onto the option's value; the loop's increment then goes on to the next option.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(a + " needs a value");
      return argv[++i];
    };
    if (a == "-n") {
      naming = value();
    } else if (a == "-a") {
      arm = value();
    } else if (a == "-g") {
      bridge = value();
    } else if (a == "-w") {
      wait_s = number("-w", value());
      // Written as a negated range so that "nan", which number accepts, is refused too. The upper
      // bound of one day is 86400000 in the milliseconds that move passes on, which fits the
      // 32-bit CORBA::ULong.
      if (!(wait_s > 0.0 && wait_s <= 86400.0)) usage("-w needs a number of seconds above 0, at most 86400");
    } else if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      usage("unknown option " + a);
    }
  }
  const std::vector<std::string> args(argv + i, argv + argc);
  if (args.empty()) usage("no command");
  const std::string command = args[0];
  std::vector<double> values;
  // Runs before the command is checked, so "open x" is refused because x is no number, not because
  // open takes no arguments.
  for (std::size_t k = 1; k < args.size(); ++k) values.push_back(number(command, args[k]));

  if (command == "move") {
    if (values.size() != 6) usage("move needs X Y Z A B C");
  } else if (command == "tool") {
    if (values.size() != 3 && values.size() != 6) usage("tool needs X Y Z or X Y Z A B C");
  } else if (command == "fk") {
    if (!values.empty() && values.size() != 6) usage("fk needs no joint angles or all six");
    // Given angles are computed right here, before a Control exists, so this form works without a
    // naming service or a running arm.
    if (!values.empty()) return fk(nullptr, bridge, values);
  } else if (command == "open" || command == "close" || command == "stop" || command == "status") {
    if (!values.empty()) usage(command + " takes no arguments");
  } else {
    usage("unknown command " + command);
  }

  try {
    morlet::control::Control control(naming);
    if (command == "move") return move(control, arm, values, wait_s);
    if (command == "tool") return tool(control, arm, values);
    if (command == "fk") return fk(&control, bridge, values);
    return gripper(control, bridge, command);
  } catch (const ArmRefused& e) {
    // ArmRefused is itself a CORBA exception, so its handler must stand before the general one;
    // otherwise a refusal would lose its reason and end with 3 instead of 1.
    std::fprintf(stderr, "armctl: %s\n", e.reason.in());
    return 1;
  } catch (const morlet::control::ControlError& e) {
    std::fprintf(stderr, "armctl: %s\n", e.what());
    return 3;
  } catch (const CORBA::Exception& e) {
    std::fprintf(stderr, "armctl: the call failed: %s\n", e._name());
    return 3;
  }
}
