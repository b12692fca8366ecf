/*
 * Turns a sound file name into the player's argument list and runs it, an empty list meaning that
 * there is nothing to start.
 */
#include "PlayerCommand.h"

namespace audio_cue {

std::vector<std::string> playerCommand(const std::string& file) {
  if (file.empty()) return {};
  return {kPlayer, process::plainPathArgument(file)};
}

process::RunResult playSound(const std::string& file, double timeout_s) {
  const std::vector<std::string> command = playerCommand(file);
  if (command.empty()) return process::RunResult{};
  return process::runProgram(command, timeout_s);
}

}  // namespace audio_cue
