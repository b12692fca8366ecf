// itemclient: asks a running item finder which of its four items the camera
// sees, through the naming service, and prints the four flags.
#include <cstdio>
#include <string>

#include "ClientCommandLine.h"
#include "itemposition.hh"

namespace {

constexpr const char* kProgram = "itemclient";
const char* kUsage =
    "usage: itemclient [-n HOST:PORT] [COMPONENT]\n"
    "  Calls get_item_position on the service port \"itemposition_service\" of COMPONENT\n"
    "  (default ItemFinder0) and prints its four flags, items 1 to 4 (\"photo1.bmp\" to\n"
    "  \"photo4.bmp\"), 1 for found and 0 for not found: \"0 1 0 1\".\n"
    "The naming service is HOST:PORT of -n, else $MORLET_NAMING, else 127.0.0.1:2809.\n";

constexpr const char* kPort = "itemposition_service";
constexpr const char* kType = "item_position";

}  // namespace

int main(int argc, char** argv) {
  const morlet::OrbShutdown orb_shutdown;
  const morlet::control::ClientCommandLine line =
      morlet::control::parseClientCommandLine(argc, argv, kProgram, kUsage, "ItemFinder0");
  return morlet::control::callService<item_position>(kProgram, line, kPort, kType, [](item_position_ptr service) {
    CORBA::Short flags[4] = {0, 0, 0, 0};
    service->get_item_position(flags[0], flags[1], flags[2], flags[3]);
    std::printf("%d %d %d %d\n", flags[0], flags[1], flags[2], flags[3]);
  });
}
