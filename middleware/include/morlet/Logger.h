// The component logger, RTC::Logger, its process-wide settings,
// morlet::LogSettings, and the RTC_FATAL .. RTC_TRACE macros.
//
// Each line reads
//   2024-05-01 12:00:00.123 INFO Motor: configuration set 'default'
// with the local time to the millisecond, the level and the logger's name.
//
// All loggers share one threshold, one sink and one lock, so lines of
// different threads never interleave. A line that a logger writes again,
// word for word at the same level, within the repeat window of its last
// written copy is not written but counted; the count comes out as
//   <time> <LEVEL> <name>: (last message repeated N times)
// just before that line is next written, or at the first write of any line
// once the window has passed, or at LogSettings::flushRepeats().
#pragma once

#include <functional>
#include <iosfwd>
#include <string>

#include "quarn/stringutil.h"

namespace RTC {

class Logger {
 public:
  // Levels, from the most to the least severe. RTL_SILENT as a threshold
  // turns logging off.
  enum Level {
    RTL_SILENT = 0,
    RTL_FATAL = 1,
    RTL_ERROR = 2,
    RTL_WARN = 3,
    RTL_INFO = 4,
    RTL_DEBUG = 5,
    RTL_TRACE = 6,
  };

  // A logger whose lines carry `name`, usually the component's instance name.
  explicit Logger(const std::string& name);

  const std::string& name() const { return name_; }

  // True when lines of `level` are written: 0 < level <= the threshold of
  // morlet::LogSettings. Cheap, takes no lock.
  bool isEnabled(int level) const;

  // Writes `text` as one line of `level` (1..6), when that level is enabled.
  // The text is written as it is, line feeds included, with one line feed
  // added unless it already ends with one. Subject to repeat suppression.
  void write(int level, const std::string& text);

 private:
  std::string name_;
};

}  // namespace RTC

namespace morlet {

// Process-wide settings of all RTC::Logger objects. Every function may be
// called from any thread.
class LogSettings {
 public:
  // Sets the threshold: levels up to `level` are written. Values outside
  // 0..6 are clamped. Default: RTL_WARN (3).
  static void setLevel(int level);
  static int level();

  // Sets the threshold by name, "SILENT", "FATAL", "ERROR", "WARN", "INFO",
  // "DEBUG" or "TRACE" in any case, or a digit 0..6, with white space around
  // allowed. Returns false, and keeps the threshold, for anything else.
  static bool setLevelByName(const std::string& name);

  // Writes to standard error (the default).
  static void setSinkToStderr();

  // Appends to the file at `path`, created if missing. On failure returns
  // false, keeps the current sink and, when `message` is not null, stores a
  // message naming the file and the system's reason in it.
  static bool setSinkToFile(const std::string& path, std::string* message);

  // Writes to `sink`, which must outlive its use; null means standard
  // error. Meant for tests.
  static void setSink(std::ostream* sink);

  // Sets the repeat window in seconds (default 1.0); 0 or less writes every
  // line.
  static void setRepeatWindow(double seconds);

  // Writes the counts of all suppressed repeats now, whatever their age.
  // Call it at shutdown so that no count is lost.
  static void flushRepeats();

  // Sets the clock that measures the repeat window, in seconds from any
  // fixed point; null restores the default, a steady clock. The clock is
  // called under the logging lock, so it must not log.
  static void setClock(std::function<double()> clock);
};

}  // namespace morlet

// Logging macros for code that has an RTC::Logger named `rtclog` in scope.
// The arguments go in double parentheses, as printf's:
//   RTC_INFO(("direction:%f, goalX:%f", direction, goal_x));
// The message is formatted only when its level is enabled.
//
// They are function-like, so the enumerator RTC::RTC_ERROR, named without
// parentheses, is left alone.
#define RTC_LOG_AT_LEVEL(level, fmtargs)             \
  do {                                               \
    if (rtclog.isEnabled(level)) {                   \
      rtclog.write(level, ::quarn::sprintf fmtargs); \
    }                                                \
  } while (0)

#define RTC_FATAL(fmtargs) RTC_LOG_AT_LEVEL(::RTC::Logger::RTL_FATAL, fmtargs)
#define RTC_ERROR(fmtargs) RTC_LOG_AT_LEVEL(::RTC::Logger::RTL_ERROR, fmtargs)
#define RTC_WARN(fmtargs) RTC_LOG_AT_LEVEL(::RTC::Logger::RTL_WARN, fmtargs)
#define RTC_INFO(fmtargs) RTC_LOG_AT_LEVEL(::RTC::Logger::RTL_INFO, fmtargs)
#define RTC_DEBUG(fmtargs) RTC_LOG_AT_LEVEL(::RTC::Logger::RTL_DEBUG, fmtargs)
#define RTC_TRACE(fmtargs) RTC_LOG_AT_LEVEL(::RTC::Logger::RTL_TRACE, fmtargs)
