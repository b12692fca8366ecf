// itemclient: asks a running item finder which of its four items the camera
// sees, through the naming service, and prints the four flags.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Control.h"
#include "itemposition.hh"
#include "morlet/Orb.h"

namespace {

const char* kUsage =
    "usage: itemclient [-n HOST:PORT] [COMPONENT]\n"
    "  Calls get_item_position on the service port \"itemposition_service\" of COMPONENT\n"
    "  (default ItemFinder0) and prints its four flags, items 1 to 4 (\"photo1.bmp\" to\n"
    "  \"photo4.bmp\"), 1 for found and 0 for not found: \"0 1 0 1\".\n"
    "The naming service is HOST:PORT of -n, else $MORLET_NAMING, else 127.0.0.1:2809.\n";

constexpr const char* kPort = "itemposition_service";
constexpr const char* kType = "item_position";

[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr, "itemclient: %s\n%s", why.c_str(), kUsage);
  std::exit(2);
}

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "itemclient: %s\n", why.c_str());
  std::exit(1);
}

item_position_ptr finder(morlet::control::Control& control, const std::string& component) {
  Morlet::ComponentControl_var c = control.component(component);
  Morlet::ServiceOfferList_var offers;
  try {
    offers = c->offers(kPort);
  } catch (const Morlet::Refused& e) {
    fail(component + " has no service port \"" + kPort + "\": " + e.reason.in());
  }
  for (CORBA::ULong i = 0; i < offers->length(); ++i) {
    if (std::strcmp(offers[i].type_name.in(), kType) != 0) continue;
    item_position_var service = item_position::_narrow(offers[i].ref.in());
    if (!CORBA::is_nil(service)) return service._retn();
  }
  fail(component + "." + kPort + " does not provide " + kType);
}

}  // namespace

int main(int argc, char** argv) {
  const char* env = std::getenv("MORLET_NAMING");
  std::string naming = env && *env ? env : "127.0.0.1:2809";
  std::string component = "ItemFinder0";
  bool named = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "-n") {
      if (++i >= argc) usage("-n takes HOST:PORT");
      naming = argv[i];
    } else if (!arg.empty() && arg[0] == '-') {
      usage("unknown option " + arg);
    } else if (named) {
      usage("one component only");
    } else {
      component = arg;
      named = true;
    }
  }
  try {
    morlet::control::Control control(naming);
    item_position_var service = finder(control, component);
    CORBA::Short flags[4] = {0, 0, 0, 0};
    service->get_item_position(flags[0], flags[1], flags[2], flags[3]);
    std::printf("%d %d %d %d\n", flags[0], flags[1], flags[2], flags[3]);
    return 0;
  } catch (const morlet::control::ControlError& e) {
    fail(e.what());
  } catch (const CORBA::Exception& e) {
    fail("the call to " + component + "." + kPort + " failed: " + morlet::describe(e));
  }
}
