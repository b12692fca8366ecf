// The audio cue's player: the command line that plays the configured sound
// file with the command-line player `play` (Debian's sox), and the run of
// it through the shared runner of outside programs.
#pragma once

#include <string>
#include <vector>

#include "ProcessRunner.h"

namespace audio_cue {

constexpr const char* kPlayer = "play";
constexpr const char* kSoundFileKey = "sound_fname";
constexpr const char* kSoundFileDefault = "sound.wav";
// A sound longer than this is cut off: the player is killed and reaped.
constexpr double kPlayerTimeout_s = 600.0;

// {"play", file}, with the file as one argument that the player reads as
// a plain path (every relative name gets "./" in front, so that "-x",
// "|cmd" and "http:..." are files to it). Empty
// when no file is configured yet: nothing is then started.
std::vector<std::string> playerCommand(const std::string& file);

// Runs the player on `file` and waits until it has ended or the time-out
// has passed. Its status is for the caller to log or ignore; an empty file
// name starts nothing (wait_status -1).
process::RunResult playSound(const std::string& file, double timeout_s = kPlayerTimeout_s);

}  // namespace audio_cue
