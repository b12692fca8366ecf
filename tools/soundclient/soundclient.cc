// soundclient: asks a running audio cue to play its sound file, through the
// naming service, and returns when the player has ended.
#include <cstdio>
#include <string>

#include "ClientCommandLine.h"
#include "Control.h"
#include "morlet/Orb.h"
#include "sound.hh"

namespace {

constexpr const char* kProgram = "soundclient";
const char* kUsage =
    "usage: soundclient [-n HOST:PORT] [COMPONENT]\n"
    "  Calls play on the service port \"PlaySoundProv\" of COMPONENT (default AudioCue0):\n"
    "  the audio cue plays its configured sound file (\"sound_fname\") and the call\n"
    "  returns when the player has ended. Prints \"played\".\n"
    "The naming service is HOST:PORT of -n, else $MORLET_NAMING, else 127.0.0.1:2809.\n";

constexpr const char* kPort = "PlaySoundProv";
constexpr const char* kType = "PlaySound";

}  // namespace

int main(int argc, char** argv) {
  const morlet::OrbShutdown orb_shutdown;
  using morlet::control::clientFailure;
  const morlet::control::ClientCommandLine line =
      morlet::control::parseClientCommandLine(argc, argv, kProgram, kUsage, "AudioCue0");
  const std::string port = line.component + "." + kPort;
  try {
    morlet::control::Control control(line.naming);
    CORBA::Object_var offered = control.offer({line.component, kPort}, kType);
    PlaySound_var sound = PlaySound::_narrow(offered.in());
    if (CORBA::is_nil(sound)) clientFailure(kProgram, port + " does not provide " + kType);
    sound->play();
    std::puts("played");
    return 0;
  } catch (const morlet::control::ControlError& e) {
    clientFailure(kProgram, e.what());
  } catch (const CORBA::Exception& e) {
    clientFailure(kProgram, "the call to " + port + " failed: " + morlet::describe(e));
  }
}
