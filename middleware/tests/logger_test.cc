/*
 * Checks what the logger writes, holds back and counts, from the form of a line to repeats, file
 * output and threads. LogSettings is shared by the whole process, so the fixture points it at an
 * in-memory sink and a hand-moved clock before a test and sets it back afterwards. A test writes
 * through RTC::Logger or the RTC_ macros, moves the clock to stay inside the repeat window or
 * leave it, and then takes the text out of the sink, which empties it for the next step. The test
 * of the defaults runs without the fixture and relies on settings that are untouched or set back.
 */
#include "morlet/Logger.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "morlet/ReturnCode.h"

namespace {

using Lines = std::vector<std::string>;

// The clock the repeat window is measured with, in seconds.
double g_now = 0.0;

// Group 1 is the stamp with its milliseconds, group 2 the rest from the level on. It fits a single
// line without its line end.
const std::regex kStampedLine(R"(^(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}) (.*)$)");

// Each test gets a new fixture object and so an empty out_, while g_now and the logger's memory of
// earlier lines carry on from test to test.
class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Far past anything an earlier test in this process left in the window.
    g_now += 1000.0;
    // The function reads g_now at each call, so advance() takes effect without setting the clock
    // again.
    morlet::LogSettings::setClock([] { return g_now; });
    morlet::LogSettings::setSink(&out_);
    morlet::LogSettings::setLevel(RTC::Logger::RTL_TRACE);
    morlet::LogSettings::setRepeatWindow(1.0);
  }

  // The order matters: pending counts are flushed while out_ is still the sink, so they do not
  // reach standard error, and the sink is changed before out_ is destroyed.
  void TearDown() override {
    morlet::LogSettings::flushRepeats();
    morlet::LogSettings::setSinkToStderr();
    morlet::LogSettings::setClock(nullptr);
    morlet::LogSettings::setLevel(RTC::Logger::RTL_WARN);
    morlet::LogSettings::setRepeatWindow(1.0);
  }

  // Moves the repeat window without sleeping. The time stamps do not follow this clock; they stay
  // wall-clock time, as line_has_local_time_level_and_name checks.
  static void advance(double seconds) { g_now += seconds; }

  // What was written since the last call, each line without its time stamp,
  // which must be there and well formed.
  Lines take() {
    const std::string text = out_.str();
    out_.str("");
    Lines lines;
    std::istringstream in(text);
    std::string line;
    // A text with a line end inside it would give a second line without a stamp and fail here;
    // such tests use takeRaw().
    while (std::getline(in, line)) {
      std::smatch m;
      if (!std::regex_match(line, m, kStampedLine)) {
        // Records the failure and goes on, so the remaining lines are still returned for
        // comparison.
        ADD_FAILURE() << "line without time stamp: \"" << line << "\"";
        continue;
      }
      lines.push_back(m[2]);
    }
    return lines;
  }

  // The sink's text with stamps and line ends kept, for tests of the exact form or of nothing at
  // all having been written.
  std::string takeRaw() {
    const std::string text = out_.str();
    out_.str("");
    return text;
  }

  // The logger keeps writing through a pointer to this stream until another sink is set.
  std::ostringstream out_;
};

// A class that logs through the macros, as components do.
class Navigator {
 public:
  Navigator() : rtclog("Navigator") {}

  RTC::ReturnCode_t onExecute(double direction, double goal_x) {
    // The inner parentheses pass the format and its values as one macro argument. This line comes
    // before the check, so a negative direction gives an INFO line and then an ERROR line.
    RTC_INFO(("direction:%f, goalX:%f", direction, goal_x));
    if (direction < 0) {
      RTC_ERROR(("negative direction %.1f", direction));
      return RTC::RTC_ERROR;
    }
    return RTC::RTC_OK;
  }

  // Counts how often its arguments are evaluated.
  int formatted = 0;

  // Runs from the most to the least severe level. The number in each text shows the order, and
  // formatted afterwards tells how many levels were let through: 6 at TRACE, 3 at WARN.
  void everyLevel() {
    RTC_FATAL(("f%d", ++formatted));
    RTC_ERROR(("e%d", ++formatted));
    RTC_WARN(("w%d", ++formatted));
    RTC_INFO(("i%d", ++formatted));
    RTC_DEBUG(("d%d", ++formatted));
    RTC_TRACE(("t%d", ++formatted));
  }

 private:
  // The macros log through whatever is called rtclog where they are used, a member here and a
  // local variable in a later test.
  RTC::Logger rtclog;
};

}  // namespace

TEST(LoggerDefaults, warn_threshold_and_standard_error) {
  EXPECT_EQ(morlet::LogSettings::level(), RTC::Logger::RTL_WARN);
  RTC::Logger log("Default");
  EXPECT_TRUE(log.isEnabled(RTC::Logger::RTL_WARN));
  EXPECT_FALSE(log.isEnabled(RTC::Logger::RTL_INFO));
  // Capturing has to start before the first write. The stamp in front varies, so the checks search
  // the text instead of comparing all of it.
  testing::internal::CaptureStderr();
  log.write(RTC::Logger::RTL_WARN, "to stderr");
  log.write(RTC::Logger::RTL_INFO, "not written");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(" WARN Default: to stderr\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("not written"), std::string::npos) << err;
}

TEST_F(LoggerTest, line_has_local_time_level_and_name) {
  RTC::Logger log("Motor");
  EXPECT_EQ(log.name(), "Motor");

  // A zone far from UTC, so that UTC written as local time shows.
  const char* old_tz = std::getenv("TZ");
  // A copy, because setenv() may make the pointer from getenv() invalid. After that old_tz only
  // tells whether TZ was set at all.
  const std::string saved = old_tz != nullptr ? old_tz : "";
  // POSIX counts the offset westwards, so -05:30 is a zone 5 h 30 min ahead of UTC.
  setenv("TZ", "XYZ-05:30", 1);
  tzset();
  const std::time_t before = std::time(nullptr);
  log.write(RTC::Logger::RTL_INFO, "hello");
  const std::time_t after = std::time(nullptr);
  // The zone is put back before the first ASSERT, which could leave the test early and pass the
  // odd zone on to later tests.
  if (old_tz != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();

  const std::string raw = takeRaw();
  std::smatch m;
  ASSERT_TRUE(
      std::regex_match(raw, m, std::regex(R"((\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})\.\d{3} INFO Motor: hello\n)")))
      << raw;
  std::tm tm{};
  ASSERT_NE(strptime(m[1].str().c_str(), "%Y-%m-%d %H:%M:%S", &tm), nullptr);
  // timegm() reads the fields as UTC, so the zone's 19800 s come off: a stamp of 12:00 local time
  // was written at 06:30 UTC. A stamp in UTC would end up 5.5 hours before the first reading and
  // fail.
  const std::time_t written = timegm(&tm) - (5 * 3600 + 30 * 60);
  EXPECT_GE(written, before);
  EXPECT_LE(written, after);
}

// Tries each threshold with each level and one level beyond both ends. Level 0 is a threshold
// only: a line at SILENT is not written, whatever the threshold.
TEST_F(LoggerTest, threshold_decides_what_is_written) {
  const char* names[] = {"SILENT", "FATAL", "ERROR", "WARN", "INFO", "DEBUG", "TRACE"};
  RTC::Logger log("Lv");
  for (int threshold = 0; threshold <= 6; ++threshold) {
    morlet::LogSettings::setLevel(threshold);
    EXPECT_EQ(morlet::LogSettings::level(), threshold);
    Lines expected;
    for (int level = -1; level <= 7; ++level) {
      SCOPED_TRACE(testing::Message() << "threshold " << threshold << " level " << level);
      const bool enabled = level > 0 && level <= threshold;
      EXPECT_EQ(log.isEnabled(level), enabled);
      // Differs for each pair, so that no line is held back as a repeat of an earlier one.
      const std::string text = "t" + std::to_string(threshold) + " l" + std::to_string(level);
      log.write(level, text);
      if (enabled) {
        // Reached only for levels 1 to 6, which keeps the index inside names.
        expected.push_back(std::string(names[level]) + " Lv: " + text);
      }
    }
    EXPECT_EQ(take(), expected);
  }
  // Out of range thresholds are clamped.
  morlet::LogSettings::setLevel(-3);
  EXPECT_EQ(morlet::LogSettings::level(), RTC::Logger::RTL_SILENT);
  morlet::LogSettings::setLevel(42);
  EXPECT_EQ(morlet::LogSettings::level(), RTC::Logger::RTL_TRACE);
}

// Case and surrounding blanks do not matter, and the single digits 0 to 6 count as names. A
// refused name leaves the level as it was.
TEST_F(LoggerTest, level_by_name) {
  const struct {
    const char* name;
    bool ok;
    int level;  // after the call; starts from INFO
  } cases[] = {
      {"SILENT", true, 0}, {"fatal", true, 1}, {"Error", true, 2},    {"WARN", true, 3},     {" info ", true, 4},
      {"debug", true, 5},  {"TrAcE", true, 6}, {"0", true, 0},        {"6", true, 6},        {"7", false, 4},
      {"-1", false, 4},    {"", false, 4},     {"verbose", false, 4}, {"WARNING", false, 4}, {"12", false, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting again from INFO makes a refused name show as level 4, not as the level of the row
    // before.
    morlet::LogSettings::setLevel(RTC::Logger::RTL_INFO);
    EXPECT_EQ(morlet::LogSettings::setLevelByName(c.name), c.ok);
    EXPECT_EQ(morlet::LogSettings::level(), c.level);
  }
}

// A line end is added only where the text does not already end in one: "a\n\n" stays as it is and
// an empty text becomes a bare line end. The percent sign shows that write() does not treat its
// text as a format.
TEST_F(LoggerTest, text_is_written_as_it_is_with_one_line_end) {
  const struct {
    const char* text;
    const char* written;
  } cases[] = {
      {"configuration [L] Motor\n", "configuration [L] Motor\n"},
      {"a\nb", "a\nb\n"},
      {"a\n\n", "a\n\n"},
      {"", "\n"},
      {"100% done", "100% done\n"},
  };
  RTC::Logger log("Motor");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    log.write(RTC::Logger::RTL_WARN, c.text);
    const std::string raw = takeRaw();
    const std::string tail = std::string(" WARN Motor: ") + c.written;
    ASSERT_GE(raw.size(), tail.size());
    // The stamp takes 23 characters: 10 for the date, a blank and 12 for the time. The rest must
    // match to the last line end.
    EXPECT_EQ(raw.substr(23), tail);
    EXPECT_TRUE(std::regex_match(raw.substr(0, 23), std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3})")));
  }
}

TEST_F(LoggerTest, macros_format_enabled_levels_only) {
  Navigator nav;
  EXPECT_EQ(nav.onExecute(1.5, 2.0), RTC::RTC_OK);
  EXPECT_EQ(nav.onExecute(-0.5, 3.0), RTC::RTC_ERROR);
  EXPECT_EQ(take(),
            (Lines{"INFO Navigator: direction:1.500000, goalX:2.000000",
                   "INFO Navigator: direction:-0.500000, goalX:3.000000", "ERROR Navigator: negative direction -0.5"}));

  nav.everyLevel();
  EXPECT_EQ(nav.formatted, 6);
  EXPECT_EQ(take(), (Lines{"FATAL Navigator: f1", "ERROR Navigator: e2", "WARN Navigator: w3", "INFO Navigator: i4",
                           "DEBUG Navigator: d5", "TRACE Navigator: t6"}));

  // At WARN the lower levels' arguments are not even evaluated. (Past the
  // repeat window, as the same lines come again.)
  advance(2.0);
  morlet::LogSettings::setLevel(RTC::Logger::RTL_WARN);
  nav.formatted = 0;
  nav.everyLevel();
  EXPECT_EQ(nav.formatted, 3);
  EXPECT_EQ(take(), (Lines{"FATAL Navigator: f1", "ERROR Navigator: e2", "WARN Navigator: w3"}));

  // The FATAL, ERROR and WARN lines would be held back as repeats here anyway, so the count of 0
  // evaluations is the stronger proof that the level stopped them.
  morlet::LogSettings::setLevel(RTC::Logger::RTL_SILENT);
  nav.formatted = 0;
  nav.everyLevel();
  EXPECT_EQ(nav.formatted, 0);
  EXPECT_EQ(takeRaw(), "");
}

// The unbraced if and else compile and pair up correctly only when the macro is one statement that
// takes the semicolon and leaves no open if for the else to attach to.
TEST_F(LoggerTest, macros_are_single_statements_with_a_local_logger) {
  RTC::Logger rtclog("Local");
  for (int i = 0; i < 2; ++i)
    if (i == 0)
      RTC_WARN(("first branch"));
    else
      RTC_WARN(("second branch"));
  EXPECT_EQ(take(), (Lines{"WARN Local: first branch", "WARN Local: second branch"}));
}

TEST_F(LoggerTest, repeats_within_the_window_are_counted) {
  RTC::Logger log("Motor");
  const auto x = [&] { log.write(RTC::Logger::RTL_INFO, "stalled"); };
  x();
  // The steps add up to 0.1, 0.5 and 0.99 s, so these three lines are held back and counted.
  for (double dt : {0.1, 0.4, 0.49}) {  // up to 0.99 s after the written line
    advance(dt);
    x();
  }
  EXPECT_EQ(take(), Lines{"INFO Motor: stalled"});

  advance(0.01);  // 1.0 s after the written line
  x();
  // The count comes ahead of the new line, because it belongs to the one written before.
  EXPECT_EQ(take(), (Lines{"INFO Motor: (last message repeated 3 times)", "INFO Motor: stalled"}));

  // The window counts from the line last written.
  advance(0.5);
  x();
  EXPECT_EQ(take(), Lines{});
  advance(0.5);
  // Half a second after the held-back line and a whole one after the written line. If held-back
  // lines restarted the window, this one would not appear.
  x();
  EXPECT_EQ(take(), (Lines{"INFO Motor: (last message repeated 1 times)", "INFO Motor: stalled"}));

  // Nothing pending: no count line.
  advance(5.0);
  x();
  EXPECT_EQ(take(), Lines{"INFO Motor: stalled"});
}

// A repeat needs the same name, level and exact text; even a trailing blank makes another line.
// Only the fifth write equals an earlier one, and the lines in between do not make it new.
TEST_F(LoggerTest, repeats_are_told_apart_by_name_level_and_text) {
  RTC::Logger motor("Motor");
  RTC::Logger other("Motor2");
  motor.write(RTC::Logger::RTL_INFO, "stalled");
  motor.write(RTC::Logger::RTL_WARN, "stalled");
  other.write(RTC::Logger::RTL_INFO, "stalled");
  motor.write(RTC::Logger::RTL_INFO, "stalled ");
  motor.write(RTC::Logger::RTL_INFO, "stalled");
  EXPECT_EQ(take(),
            (Lines{"INFO Motor: stalled", "WARN Motor: stalled", "INFO Motor2: stalled", "INFO Motor: stalled "}));
  // No time has passed, so the count is not due yet; flushing writes it all the same.
  morlet::LogSettings::flushRepeats();
  EXPECT_EQ(take(), Lines{"INFO Motor: (last message repeated 1 times)"});
}

// A count does not wait for its own line to come again: once the window is over, a write by any
// logger brings it out.
TEST_F(LoggerTest, pending_counts_come_out_at_the_next_write_after_the_window) {
  RTC::Logger motor("Motor");
  RTC::Logger odo("Odometry");
  motor.write(RTC::Logger::RTL_WARN, "no encoder");
  advance(0.2);
  motor.write(RTC::Logger::RTL_WARN, "no encoder");
  advance(0.1);
  motor.write(RTC::Logger::RTL_WARN, "no encoder");
  advance(0.2);
  odo.write(RTC::Logger::RTL_INFO, "pose 1");  // 0.5 s: not due yet
  EXPECT_EQ(take(), (Lines{"WARN Motor: no encoder", "INFO Odometry: pose 1"}));

  advance(0.7);  // 1.2 s
  // Motor's count keeps Motor's name and level although Odometry's write brings it out, and it
  // goes ahead of the new line.
  odo.write(RTC::Logger::RTL_INFO, "pose 2");
  EXPECT_EQ(take(), (Lines{"WARN Motor: (last message repeated 2 times)", "INFO Odometry: pose 2"}));

  // Reported once only; the line itself is due again.
  advance(0.1);
  // At 1.3 s the line counts as new, and with its two repeats already reported no count precedes
  // it.
  motor.write(RTC::Logger::RTL_WARN, "no encoder");
  EXPECT_EQ(take(), Lines{"WARN Motor: no encoder"});
}

// Each of the two lines is written once and held back twice. The other text written at 0.3 s,
// inside the window, leaves both counts pending.
TEST_F(LoggerTest, flush_repeats_writes_all_pending_counts_once) {
  RTC::Logger a("A");
  RTC::Logger b("B");
  for (int i = 0; i < 3; ++i) {
    a.write(RTC::Logger::RTL_ERROR, "x");
    b.write(RTC::Logger::RTL_DEBUG, "y");
    advance(0.1);
  }
  a.write(RTC::Logger::RTL_ERROR, "z");
  EXPECT_EQ(take(), (Lines{"ERROR A: x", "DEBUG B: y", "ERROR A: z"}));
  morlet::LogSettings::flushRepeats();
  const Lines flushed = take();
  // The order in which flushed counts appear is left open, hence multisets; unlike plain sets they
  // would also show a count written twice.
  EXPECT_EQ(std::multiset<std::string>(flushed.begin(), flushed.end()),
            (std::multiset<std::string>{"ERROR A: (last message repeated 2 times)",
                                        "DEBUG B: (last message repeated 2 times)"}));
  morlet::LogSettings::flushRepeats();
  EXPECT_EQ(takeRaw(), "");
}

TEST_F(LoggerTest, zero_window_writes_every_line) {
  // The clock does not move in this test, so even lines of the same instant are written, and
  // nothing is left to flush.
  morlet::LogSettings::setRepeatWindow(0.0);
  RTC::Logger log("Motor");
  for (int i = 0; i < 3; ++i) {
    log.write(RTC::Logger::RTL_INFO, "same");
  }
  EXPECT_EQ(take(), (Lines{"INFO Motor: same", "INFO Motor: same", "INFO Motor: same"}));
  morlet::LogSettings::flushRepeats();
  EXPECT_EQ(takeRaw(), "");
}

// The clock stands still throughout, so a line can be forgotten only by being pushed out of the
// table, not by its window ending.
TEST_F(LoggerTest, remembers_a_bounded_number_of_lines) {
  RTC::Logger log("Many");
  log.write(RTC::Logger::RTL_INFO, "repeated");
  log.write(RTC::Logger::RTL_INFO, "repeated");  // pending count of 1
  for (int i = 0; i < 300; ++i) {
    log.write(RTC::Logger::RTL_INFO, "line " + std::to_string(i));
  }
  Lines lines = take();
  // The first line, the 300 numbered ones and one count line make 302.
  ASSERT_EQ(lines.size(), 302u);
  EXPECT_EQ(lines[0], "INFO Many: repeated");
  // 255 more lines fill the table; the 256th pushes the oldest out, and its
  // pending count is written rather than lost.
  EXPECT_EQ(lines[256], "INFO Many: (last message repeated 1 times)");
  EXPECT_EQ(lines[257], "INFO Many: line 255");

  // The first lines were forgotten, the last ones are still suppressed.
  log.write(RTC::Logger::RTL_INFO, "line 0");
  log.write(RTC::Logger::RTL_INFO, "line 299");
  log.write(RTC::Logger::RTL_INFO, "line 100");
  EXPECT_EQ(take(), Lines{"INFO Many: line 0"});
}

TEST_F(LoggerTest, file_sink_appends_and_failure_keeps_the_sink) {
  // mkdtemp() replaces the X's in place, so this has to be a writable array and not a pointer to a
  // literal.
  char dir_name[] = "/tmp/logger_test.XXXXXX";
  ASSERT_NE(mkdtemp(dir_name), nullptr);
  const std::string dir = dir_name;
  const std::string path = dir + "/rtc.log";
  { std::ofstream(path) << "earlier run\n"; }
  std::string error = "untouched";
  ASSERT_TRUE(morlet::LogSettings::setSinkToFile(path, &error));
  RTC::Logger log("File");
  log.write(RTC::Logger::RTL_ERROR, "into the file");

  // Its parent directories do not exist, so opening fails with ENOENT, whose text the message must
  // end with.
  const std::string missing = dir + "/no/such/dir/rtc.log";
  EXPECT_FALSE(morlet::LogSettings::setSinkToFile(missing, &error));
  EXPECT_EQ(error, "cannot open log file '" + missing + "': " + std::strerror(ENOENT));
  // A caller that does not want the reason may pass null.
  EXPECT_FALSE(morlet::LogSettings::setSinkToFile(missing, nullptr));
  // Must land in the same file, although two attempts to change the sink have failed since.
  log.write(RTC::Logger::RTL_ERROR, "still the file");

  morlet::LogSettings::setSink(&out_);  // closes the file
  log.write(RTC::Logger::RTL_ERROR, "back in memory");
  EXPECT_EQ(take(), Lines{"ERROR File: back in memory"});

  // Read only after the sink has left the file, so that text still buffered has been written out.
  std::ifstream in(path);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The whole content must match: the first line shows that the file was not truncated, and any
  // extra line would fail.
  const std::regex expected(
      "earlier run\n"
      R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} ERROR File: into the file\n)"
      R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} ERROR File: still the file\n)");
  EXPECT_TRUE(std::regex_match(content, expected)) << content;

  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

// The threads have a logger each but share one sink. Every text differs by thread and number, so
// none of the 1600 lines is held back as a repeat.
TEST_F(LoggerTest, lines_of_many_threads_never_interleave) {
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      RTC::Logger log("Thread" + std::to_string(t));
      for (int i = 0; i < kLines; ++i) {
        log.write(RTC::Logger::RTL_INFO, "message " + std::to_string(i) + " of a fairly long line of text");
      }
    });
  }
  for (auto& th : threads) {
    // take() reads out_ directly, so all writers must have ended first.
    th.join();
  }
  const Lines lines = take();
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  std::set<std::string> expected;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kLines; ++i) {
      expected.insert("INFO Thread" + std::to_string(t) + ": message " + std::to_string(i) +
                      " of a fairly long line of text");
    }
  }
  // The order between threads is open, hence sets. Together with the count above, equality means
  // that each line came out exactly once and whole.
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), expected);
}
