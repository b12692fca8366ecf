// The audio cue stepped by hand: its profile, what reaches the player on a
// call (through a stand-in `play` that records its arguments), when a
// changed file name takes effect, and the real player on ALSA's null device.
#include "AudioCue.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ScratchDir.h"
#include "morlet/testing/ComponentHarness.h"
#include "morlet/testing/ProfileCheck.h"

using morlet::testing::ComponentHarness;
using process::testing::ScopedEnv;
using process::testing::ScopedWorkingDir;
using process::testing::ScratchDir;

namespace {

const std::string kSampleSound = std::string(SUPERVISION_DEPLOY_DIR) + "/work/sound.wav";

// A directory put first on the search path, holding a `play` that appends
// one line per call to play.log in the working directory: its arguments,
// each in brackets.
class StandInPlayer {
 public:
  explicit StandInPlayer(const std::string& body = "")
      : path_("PATH", bin_.path() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "")) {
    bin_.write(
        "play",
        "#!/bin/sh\n" + body + "line=\"\"\nfor a in \"$@\"; do line=\"$line[$a]\"; done\necho \"$line\" >> play.log\n",
        true);
  }

 private:
  ScratchDir bin_;
  ScopedEnv path_;
};

// A `play` first on the search path that hands over to the real player on
// ALSA's null device: `record` is shell text that writes play.log (before
// `$RUN`, the real player's run, or after it, with its status in `$?`).
class RealPlayerStandIn {
 public:
  explicit RealPlayerStandIn(const std::string& script)
      : path_("PATH", bin_.path() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "")),
        device_("AUDIODEV", "null") {
    bin_.write("play", "#!/bin/sh\nRUN=\"" + std::string(kReal) + " -q\"\n" + script, true);
  }
  static bool installed() { return std::filesystem::exists(kReal); }

 private:
  static constexpr const char* kReal = "/usr/bin/play";
  ScratchDir bin_;
  ScopedEnv path_;
  ScopedEnv device_;
};

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

class AudioCueTest : public ::testing::Test {
 protected:
  AudioCueTest() : cwd_(dir_.path()), h_(AudioCue::profile()) {}

  std::vector<std::string> calls() const { return lines(dir_.read("play.log")); }

  ScratchDir dir_;
  ScopedWorkingDir cwd_;
  StandInPlayer player_;
  ComponentHarness<AudioCue> h_;
};

}  // namespace

TEST(AudioCueProfile, carries_the_sound_file_default_and_its_widget) {
  ComponentHarness<AudioCue> h(AudioCue::profile());
  const morlet::testing::ProfileEntries expected = {
      {"implementation_id", "AudioCue"},
      {"type_name", "AudioCue"},
      {"description", "reproduce a wav file "},
      {"version", "1.0.0"},
      {"vendor", "Marvesk"},
      {"category", "communication"},
      {"activity_type", "PERIODIC"},
      {"kind", "DataFlowComponent"},
      {"max_instance", "1"},
      {"language", "C++"},
      {"lang_type", "compile"},
      {"conf.__widget__.sound_fname", "text"},
      {"conf.default.sound_fname", "sound.wav"},
  };
  EXPECT_TRUE(morlet::testing::holdsProfile(h.component().getProperties(), expected));
  ASSERT_TRUE(h.initialize());
  EXPECT_NE(h.component().findServicePort("PlaySoundProv"), nullptr);
}

TEST(AudioCueProfile, an_empty_file_name_is_worded_as_key_value_reason) {
  ComponentHarness<AudioCue> h(AudioCue::profile());
  ASSERT_TRUE(h.initialize());
  EXPECT_TRUE(h.component().validate().ok()) << h.component().validate().text();
  h.setConfig("sound_fname", "");
  h.activate();
  EXPECT_EQ(h.component().validate().text(), "sound_fname = : no sound file, nothing is played");
  EXPECT_EQ(h.state(), RTC::LifeCycleState::Active) << "an empty name is only a warning";
}

struct PlayCase {
  const char* name;
  const char* configured;             // nullptr: the default
  std::vector<std::string> expected;  // the calls' lines
};

void PrintTo(const PlayCase& c, std::ostream* os) { *os << c.name; }

class AudioCuePlays : public AudioCueTest, public ::testing::WithParamInterface<PlayCase> {};

TEST_P(AudioCuePlays, runs_the_player_once_with_the_file_as_one_plain_argument) {
  ASSERT_TRUE(h_.initialize());
  if (GetParam().configured) h_.setConfig("sound_fname", GetParam().configured);
  h_.activate();
  h_.component().servant().play();
  EXPECT_EQ(calls(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Names, AudioCuePlays,
    ::testing::Values(PlayCase{"the_default", nullptr, {"[./sound.wav]"}},
                      PlayCase{"a_blank_stays_in_the_name", "door bell.wav", {"[./door bell.wav]"}},
                      PlayCase{"shell_characters_stay_in_the_name", "a;b $(x) `y`.wav", {"[./a;b $(x) `y`.wav]"}},
                      PlayCase{"a_relative_name_in_a_folder", "sounds/bell.wav", {"[./sounds/bell.wav]"}},
                      PlayCase{"a_name_above_stays_as_it_is", "../bell.wav", {"[../bell.wav]"}},
                      PlayCase{"an_absolute_name_stays_as_it_is", "/tmp/bell.wav", {"[/tmp/bell.wav]"}},
                      PlayCase{"an_option_becomes_a_path", "-n", {"[./-n]"}},
                      PlayCase{"a_pipe_becomes_a_path", "|touch x", {"[./|touch x]"}},
                      PlayCase{"a_url_scheme_becomes_a_path", "http:x.wav", {"[./http:x.wav]"}},
                      PlayCase{"nothing_configured_plays_nothing", "", {}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(AudioCueTest, nothing_is_played_before_the_first_activation) {
  ASSERT_TRUE(h_.initialize());
  h_.component().servant().play();
  EXPECT_TRUE(calls().empty());
}

TEST_F(AudioCueTest, a_file_name_changed_while_active_takes_effect_at_the_next_activation) {
  ASSERT_TRUE(h_.initialize());
  h_.activate();
  h_.setConfig("sound_fname", "bell.wav");
  h_.step();  // the new value is in force now
  h_.component().servant().play();
  h_.deactivate();
  h_.component().servant().play();  // deactivation keeps the name
  h_.activate();
  h_.component().servant().play();
  EXPECT_EQ(calls(), (std::vector<std::string>{"[./sound.wav]", "[./sound.wav]", "[./bell.wav]"}));
}

TEST_F(AudioCueTest, calls_at_the_same_time_each_run_their_own_player) {
  // Each player waits until both have started, so the second call must
  // start its own player while the first one still runs.
  ScratchDir bin;
  ScopedEnv path("PATH", bin.path() + ":" + std::string(std::getenv("PATH")));
  bin.write("play",
            "#!/bin/sh\necho started >> started.log\n"
            "i=0\nwhile [ \"$(wc -l < started.log)\" -lt 2 ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n"
            "echo \"[$1] with $(wc -l < started.log) started\" >> play.log\n",
            true);
  ASSERT_TRUE(h_.initialize());
  h_.activate();
  std::thread other([&] { h_.component().servant().play(); });
  h_.component().servant().play();
  other.join();
  EXPECT_EQ(calls(), (std::vector<std::string>{"[./sound.wav] with 2 started", "[./sound.wav] with 2 started"}));
}

TEST_F(AudioCueTest, the_real_player_plays_the_sample_on_the_null_device_and_a_missing_file_still_returns) {
  // The stand-in hands over to the real player and records how it ended.
  ASSERT_TRUE(RealPlayerStandIn::installed()) << "/usr/bin/play is not installed (Debian package sox)";
  RealPlayerStandIn player("$RUN \"$@\"\necho \"[$1] status $?\" >> play.log\n");
  ASSERT_TRUE(h_.initialize());
  h_.setConfig("sound_fname", kSampleSound);
  h_.activate();
  h_.component().servant().play();
  h_.deactivate();
  h_.setConfig("sound_fname", "missing.wav");
  h_.activate();
  h_.component().servant().play();
  const std::vector<std::string> got = calls();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "[" + kSampleSound + "] status 0");
  EXPECT_EQ(got[1].rfind("[./missing.wav] status ", 0), 0u) << got[1];
  EXPECT_NE(got[1], "[./missing.wav] status 0") << "the player failed on a missing file";
}

// The real player reads a name that starts with a URL scheme ("http:",
// "ftp:", in any letter case, with or without "//") as a URL and hands it to
// a download command through a shell; "-" and "|" forms are options and
// pipelines to it. Configured through the component, none of them may run
// anything: the marker file never appears, and the player got a plain path.
class AudioCueRealPlayer : public AudioCueTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(AudioCueRealPlayer, never_runs_a_command_from_the_sound_name) {
  ASSERT_TRUE(RealPlayerStandIn::installed()) << "/usr/bin/play is not installed (Debian package sox)";
  RealPlayerStandIn player("echo \"[$1]\" >> play.log\nexec $RUN \"$@\" 2>/dev/null\n");
  ASSERT_TRUE(h_.initialize());
  h_.setConfig("sound_fname", GetParam());
  h_.activate();
  h_.component().servant().play();
  EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/pwned")) << "a command ran from the name " << GetParam();
  EXPECT_EQ(calls(), std::vector<std::string>{"[./" + std::string(GetParam()) + "]"});
}

INSTANTIATE_TEST_SUITE_P(Names, AudioCueRealPlayer,
                         ::testing::Values("http:$(touch pwned)x", "HTTP:$(touch pwned)x", "https:$(touch pwned)x",
                                           "ftp://$(touch pwned)x", "Ftp:x;touch pwned", "http:x|touch pwned",
                                           "http:`touch pwned`", "$(touch pwned)", ";touch pwned", "|touch pwned",
                                           "-|touch pwned"),
                         [](const auto& param_info) { return "name_" + std::to_string(param_info.index); });
