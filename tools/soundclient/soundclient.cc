// soundclient: asks a running audio cue to play its sound file, through the
// naming service, and returns when the player has ended.
#include <cstdio>
#include <string>

#include "ClientCommandLine.h"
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
  const morlet::control::ClientCommandLine line =
      morlet::control::parseClientCommandLine(argc, argv, kProgram, kUsage, "AudioCue0");
  return morlet::control::callService<PlaySound>(kProgram, line, kPort, kType, [](PlaySound_ptr sound) {
    sound->play();
    std::puts("played");
  });
}
