// The window thread in real processes: without a display nothing aborts and
// every call says so; under a virtual X server (xvfb-run), windows open and
// close from two caller threads on one window thread and a key pressed in a
// window reaches a waiter.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "gui/GuiThread.h"
#include "run_program.h"
#include "virtual_display.h"

namespace {

// Sets or removes an environment variable for one scope.
class EnvSetting {
 public:
  EnvSetting(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~EnvSetting() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  EnvSetting(const EnvSetting&) = delete;
  EnvSetting& operator=(const EnvSetting&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The value after "<label>: " on its own line of `out`, or "" when absent.
std::string field(const std::string& out, const std::string& label) {
  const std::string start = label + ": ";
  std::string::size_type pos = out.rfind("\n" + start);
  pos = pos == std::string::npos ? (out.compare(0, start.size(), start) == 0 ? 0 : pos) : pos + 1;
  if (pos == std::string::npos) return "";
  const std::string::size_type end = out.find('\n', pos);
  return out.substr(pos + start.size(), end == std::string::npos ? std::string::npos : end - pos - start.size());
}

std::vector<std::string> probe(const std::string& mode) { return {GUI_THREAD_PROBE, mode}; }

struct NoDisplayCase {
  const char* name;
  std::optional<std::string> display;
  const char* reason;
};

void PrintTo(const NoDisplayCase& c, std::ostream* out) { *out << c.name; }

class GuiThreadWithoutDisplay : public ::testing::TestWithParam<NoDisplayCase> {};

TEST_P(GuiThreadWithoutDisplay, display_check_names_the_reason) {
  const NoDisplayCase& c = GetParam();
  EnvSetting display("DISPLAY", c.display);
  std::string reason = "untouched";
  EXPECT_FALSE(gui::displayAvailable(&reason));
  EXPECT_EQ(reason, c.reason);
}

TEST_P(GuiThreadWithoutDisplay, window_work_is_refused_and_key_wait_keeps_its_delay) {
  const NoDisplayCase& c = GetParam();
  EnvSetting display("DISPLAY", c.display);
  // Qt's own headless platform would make windows work without X; the
  // check must not depend on which platform the window system would pick.
  EnvSetting platform("QT_QPA_PLATFORM", std::nullopt);
  const test_support::ProgramResult r = test_support::runProgram({GUI_THREAD_PROBE, "check"}, 30.0);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(field(r.out, "display"), std::string("no (") + c.reason + ")") << r.out;
  EXPECT_EQ(field(r.out, "run"), "refused") << r.out;
  EXPECT_EQ(field(r.out, "post"), "refused") << r.out;
  EXPECT_EQ(field(r.out, "key"), "-1") << r.out;
  ASSERT_FALSE(field(r.out, "waited_ms").empty()) << r.out;
  EXPECT_GE(std::stoi(field(r.out, "waited_ms")), 20) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Cases, GuiThreadWithoutDisplay,
                         ::testing::Values(NoDisplayCase{"unset", std::nullopt, "DISPLAY is not set"},
                                           NoDisplayCase{"empty", std::string(), "DISPLAY is not set"},
                                           NoDisplayCase{"no_server", std::string(":4711"),
                                                         "cannot open display ':4711'"}),
                         [](const ::testing::TestParamInfo<NoDisplayCase>& param) { return param.param.name; });

class GuiThreadUnderXvfb : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(test_support::installed("xvfb-run", "xvfb")); }
};

TEST_F(GuiThreadUnderXvfb, display_is_found_and_work_runs) {
  const test_support::ProgramResult r = test_support::runUnderXvfb(probe("check"));
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(field(r.out, "display"), "yes") << r.out;
  EXPECT_EQ(field(r.out, "run"), "ran") << r.out;
  EXPECT_EQ(field(r.out, "post"), "accepted") << r.out;
  EXPECT_GE(std::stoi(field(r.out, "waited_ms")), 20) << r.out;
}

TEST_F(GuiThreadUnderXvfb, two_callers_open_show_and_close_windows_on_one_thread) {
  // A deadlock shows as the time-out's kill, not as a hung test.
  const test_support::ProgramResult r = test_support::runUnderXvfb(probe("windows"));
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(field(r.out, "work threads"), "1") << r.out;
  EXPECT_EQ(field(r.out, "work on a caller's thread"), "no") << r.out;
  // Each caller asked 50 times whether its own window was visible.
  EXPECT_EQ(field(r.out, "visible answers"), "100") << r.out;
  EXPECT_NE(r.out.find("\nclosed\n"), std::string::npos) << r.out;
}

TEST_F(GuiThreadUnderXvfb, key_pressed_in_a_window_reaches_the_waiter) {
  ASSERT_TRUE(test_support::installed("xdotool", "xdotool"));
  const test_support::ProgramResult r = test_support::runUnderXvfb(probe("key"));
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(field(r.out, "xdotool status"), "0") << r.out;
  EXPECT_EQ(field(r.out, "key"), std::to_string('x')) << r.out;
}

}  // namespace
