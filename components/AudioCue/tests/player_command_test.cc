// The player's command line for configured file names, and real runs of
// `play` on ALSA's null device: the sample sound, a name with a blank, a
// missing file, and names that the player would otherwise run or fetch.
#include "PlayerCommand.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>

#include "ScratchDir.h"

using audio_cue::playerCommand;
using audio_cue::playSound;
using process::testing::ScopedEnv;
using process::testing::ScopedWorkingDir;
using process::testing::ScratchDir;

namespace {

const std::string kSampleDir = std::string(SUPERVISION_DEPLOY_DIR) + "/work";
// Given in place of the default of 600 seconds, so that a hanging player is cut off after one
// minute.
constexpr double kTimeout_s = 60.0;

}  // namespace

// A file name and the exact argument list expected for it, where an empty list means that nothing
// is to be started. The name becomes the test's suffix, so it may hold only letters, digits and
// underscores.
struct CommandCase {
  const char* name;
  const char* file;
  std::vector<std::string> command;
};

class PlayerCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(PlayerCommand, passes_the_file_as_one_plain_path) {
  EXPECT_EQ(playerCommand(GetParam().file), GetParam().command);
}

INSTANTIATE_TEST_SUITE_P(
    Files, PlayerCommand,
    ::testing::Values(CommandCase{"the_default", "sound.wav", {"play", "./sound.wav"}},
                      CommandCase{"a_blank_stays_in_one_argument", "my sound.wav", {"play", "./my sound.wav"}},
                      CommandCase{"above", "../sounds/a.wav", {"play", "../sounds/a.wav"}},
                      CommandCase{"absolute", "/usr/share/sounds/a.wav", {"play", "/usr/share/sounds/a.wav"}},
                      CommandCase{"an_option", "-n", {"play", "./-n"}},
                      CommandCase{"a_pipe", "|touch x", {"play", "./|touch x"}},
                      CommandCase{"a_url", "http://127.0.0.1/a.wav", {"play", "./http://127.0.0.1/a.wav"}},
                      CommandCase{"a_scheme_without_slashes", "HTTP:$(touch x)", {"play", "./HTTP:$(touch x)"}},
                      CommandCase{"nothing_configured", "", {}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

class Player : public ::testing::Test {
 protected:
  // ALSA's null device: the sound is played to nothing.
  ScopedEnv audio_device_{"AUDIODEV", "null"};
};

TEST_F(Player, plays_the_sample_sound_on_the_null_device) {
  // The default name is relative and becomes "./sound.wav", so the sample is found only with its
  // own folder as the working directory.
  ScopedWorkingDir cwd(kSampleDir);
  const process::RunResult r = playSound(audio_cue::kSoundFileDefault, kTimeout_s);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.wait_status, 0);
}

TEST_F(Player, plays_a_file_whose_name_has_a_blank) {
  ScratchDir dir;
  std::filesystem::copy_file(kSampleDir + "/sound.wav", dir.file("door bell.wav"));
  ScopedWorkingDir cwd(dir.path());
  EXPECT_EQ(playSound("door bell.wav", kTimeout_s).wait_status, 0);
}

TEST_F(Player, a_missing_file_is_the_players_failure) {
  ScratchDir dir;
  ScopedWorkingDir cwd(dir.path());
  const process::RunResult r = playSound("no-such-sound.wav", kTimeout_s);
  // The status is in the raw form that wait() gives, so the exit code below means something only
  // once this holds; a player ended by a signal stops the test here.
  ASSERT_TRUE(WIFEXITED(r.wait_status)) << r.wait_status;
  EXPECT_NE(WEXITSTATUS(r.wait_status), 0);
  // 127 is the customary status for a command that was not found. Ruling it out keeps a machine
  // without the player from looking like a player that refused the file.
  EXPECT_NE(WEXITSTATUS(r.wait_status), 127) << "the player itself was not found";
}

TEST_F(Player, a_name_the_player_would_run_or_fetch_is_only_a_file) {
  ScratchDir dir;
  ScopedWorkingDir cwd(dir.path());
  const std::string marker = dir.file("ran");
  // The names would be a pipeline, a download and an option if the player read them its own way.
  // As plain paths they name files that do not exist in the fresh scratch directory, so each run
  // has to fail.
  for (const std::string& name : std::vector<std::string>{"|touch " + marker, "http://127.0.0.1:9/x.wav", "-n"}) {
    const process::RunResult r = playSound(name, kTimeout_s);
    ASSERT_TRUE(WIFEXITED(r.wait_status)) << name;
    EXPECT_NE(WEXITSTATUS(r.wait_status), 0) << name << ": read as something other than a missing file";
  }
  EXPECT_FALSE(std::filesystem::exists(marker)) << "a pipeline ran";
}

TEST_F(Player, nothing_configured_starts_nothing) {
  const process::RunResult r = playSound("", kTimeout_s);
  // -1 marks a run that never began, which keeps it apart from the 0 of a player that succeeded.
  EXPECT_EQ(r.wait_status, -1);
}
