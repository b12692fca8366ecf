/*
 * Writes log lines to one process-wide sink and folds a line repeated within a time window into a
 * count. The threshold is a lone atomic, while the sink, the window and the table of recent lines
 * share one mutex. That table is a list ordered by use plus an index by key. No timer runs:
 * held-back counts come out during a later write that passes the threshold, when an entry is
 * evicted, or on flushRepeats().
 */
#include "morlet/Logger.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace {

// Indexed by level, so the order must match the level constants from 0 to kMaxLevel.
const char* const kLevelNames[] = {"SILENT", "FATAL", "ERROR", "WARN", "INFO", "DEBUG", "TRACE"};
constexpr int kMaxLevel = RTC::Logger::RTL_TRACE;

// Distinct recent lines remembered for repeat suppression.
constexpr std::size_t kMaxRecentLines = 256;

// Kept apart from the locked state so that isEnabled() takes no lock.
std::atomic<int> g_threshold{RTC::Logger::RTL_WARN};

double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A line written recently, with the repeats of it not yet reported.
struct RecentLine {
  std::string key;
  std::string name;
  int level;
  // Repeats do not move this time, so a line that keeps coming is still written about once per
  // window.
  double last_written;
  std::size_t repeats;
};

struct LogState {
  std::mutex mutex;
  std::ostream* sink = &std::cerr;
  std::unique_ptr<std::ofstream> file;
  double window = 1.0;
  std::function<double()> clock;
  // Most recently used first.
  std::list<RecentLine> recent;
  // List iterators survive splicing and the insertion or removal of other entries, so the index
  // can hold them.
  std::unordered_map<std::string, std::list<RecentLine>::iterator> by_key;
  // Entries of `recent` with repeats > 0.
  std::size_t pending = 0;
};

// Never destroyed, so that threads and static destructors may log until the
// process ends.
LogState& state() {
  static LogState* const s = new LogState;
  return *s;
}

std::string timestamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t secs = std::chrono::system_clock::to_time_t(now);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&secs, &local);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
  return quarn::sprintf("%s.%03d", date, static_cast<int>(millis));
}

void appendLine(std::string& out, const std::string& stamp, int level, const std::string& name,
                const std::string& text) {
  out += stamp;
  out += ' ';
  out += kLevelNames[level];
  out += ' ';
  out += name;
  out += ": ";
  out += text;
  if (text.empty() || text.back() != '\n') {
    out += '\n';
  }
}

// Call only with repeats above 0, as `pending` is unsigned and is decremented here.
void appendRepeats(std::string& out, const std::string& stamp, LogState& s, RecentLine& line) {
  appendLine(out, stamp, line.level, line.name, quarn::sprintf("(last message repeated %zu times)", line.repeats));
  line.repeats = 0;
  --s.pending;
}

// Reports the repeats of every line whose window has passed.
void appendExpiredRepeats(std::string& out, const std::string& stamp, LogState& s, double now) {
  if (s.pending == 0) {
    return;
  }
  // Walks from the least recently used entry to the newest.
  for (auto it = s.recent.rbegin(); it != s.recent.rend(); ++it) {
    if (it->repeats > 0 && now - it->last_written >= s.window) {
      appendRepeats(out, stamp, s, *it);
    }
  }
}

void emit(LogState& s, const std::string& out) {
  if (out.empty()) {
    return;
  }
  s.sink->write(out.data(), static_cast<std::streamsize>(out.size()));
  s.sink->flush();
}

}  // namespace

namespace RTC {

Logger::Logger(const std::string& name) : name_(name) {}

// Level 0 is never enabled, so a threshold of 0 silences everything. setLevel() caps the
// threshold, which also keeps an enabled level within kLevelNames.
bool Logger::isEnabled(int level) const { return level > 0 && level <= g_threshold.load(std::memory_order_relaxed); }

void Logger::write(int level, const std::string& text) {
  if (!isEnabled(level)) {
    return;
  }
  // The zero bytes keep the parts of the key apart; the same text from another logger or at
  // another level is a different line.
  std::string key = name_;
  key += '\0';
  key += static_cast<char>('0' + level);
  key += '\0';
  key += text;

  LogState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Taken under the lock, so that times in the log never go backwards.
  const std::string stamp = timestamp();
  const double now = s.clock ? s.clock() : steadySeconds();
  std::string out;
  const auto found = s.by_key.find(key);
  // With a window of 1 s, a line sent at 0, 0.4, 0.8 and 1.2 s is written at 0 and counted twice;
  // at 1.2 s the note "repeated 2 times" comes out, then the line itself.
  if (found != s.by_key.end() && now - found->second->last_written < s.window) {
    RecentLine& line = *found->second;
    // `pending` counts entries, not repeats, so only the first repeat raises it.
    if (line.repeats++ == 0) {
      ++s.pending;
    }
    // Moving the entry to the front protects a line that is still repeating from eviction.
    s.recent.splice(s.recent.begin(), s.recent, found->second);
    appendExpiredRepeats(out, stamp, s, now);
    emit(s, out);
    return;
  }
  // This line's own repeats, if any, have expired too and come out here,
  // just before it.
  appendExpiredRepeats(out, stamp, s, now);
  if (found != s.by_key.end()) {
    found->second->last_written = now;
    s.recent.splice(s.recent.begin(), s.recent, found->second);
  } else {
    s.recent.push_front(RecentLine{std::move(key), name_, level, now, 0});
    // The key was moved into the list entry, so it has to be read from there.
    s.by_key.emplace(s.recent.front().key, s.recent.begin());
    while (s.recent.size() > kMaxRecentLines) {
      RecentLine& oldest = s.recent.back();
      // Eviction would lose the count, so it is reported first.
      if (oldest.repeats > 0) {
        appendRepeats(out, stamp, s, oldest);
      }
      // The index entry goes first, because pop_back() destroys the key used to find it.
      s.by_key.erase(oldest.key);
      s.recent.pop_back();
    }
  }
  appendLine(out, stamp, level, name_, text);
  emit(s, out);
}

}  // namespace RTC

namespace morlet {

void LogSettings::setLevel(int level) {
  if (level < RTC::Logger::RTL_SILENT) {
    level = RTC::Logger::RTL_SILENT;
  } else if (level > kMaxLevel) {
    level = kMaxLevel;
  }
  g_threshold.store(level, std::memory_order_relaxed);
}

int LogSettings::level() { return g_threshold.load(std::memory_order_relaxed); }

// Takes a single digit from 0 to 6 or a level name in any case, ignoring surrounding blanks. "10"
// matches neither, and the level then stays as it was.
bool LogSettings::setLevelByName(const std::string& name) {
  const std::string word = quarn::trim(name);
  if (word.size() == 1 && word[0] >= '0' && word[0] <= '0' + kMaxLevel) {
    setLevel(word[0] - '0');
    return true;
  }
  const std::string lower = quarn::toLower(word);
  for (int level = 0; level <= kMaxLevel; ++level) {
    if (lower == quarn::toLower(kLevelNames[level])) {
      setLevel(level);
      return true;
    }
  }
  return false;
}

void LogSettings::setSinkToStderr() { setSink(nullptr); }

bool LogSettings::setSinkToFile(const std::string& path, std::string* message) {
  // Cleared so that an old error is not reported if the open fails without setting errno.
  errno = 0;
  auto file = std::make_unique<std::ofstream>(path, std::ios::out | std::ios::app);
  if (!*file) {
    const int err = errno;
    if (message != nullptr) {
      *message = "cannot open log file '" + path + "': " + (err != 0 ? std::strerror(err) : "open failed");
    }
    return false;
  }
  LogState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // The sink leaves the previous file before the next line closes it. If opening failed, the old
  // sink is still in use.
  s.sink = file.get();
  s.file = std::move(file);
  return true;
}

// The caller keeps ownership of the stream, which must outlive its use as the sink; null selects
// stderr.
void LogSettings::setSink(std::ostream* sink) {
  LogState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.sink = sink != nullptr ? sink : &std::cerr;
  s.file.reset();
}

void LogSettings::setRepeatWindow(double seconds) {
  LogState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.window = seconds;
}

// Reports counts without waiting for their windows. The time of last writing stays, so a repeat
// inside the window is still held back and counted from zero.
void LogSettings::flushRepeats() {
  LogState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  const std::string stamp = timestamp();
  std::string out;
  if (s.pending > 0) {
    for (auto it = s.recent.rbegin(); it != s.recent.rend(); ++it) {
      if (it->repeats > 0) {
        appendRepeats(out, stamp, s, *it);
      }
    }
  }
  emit(s, out);
}

// The clock is called with the log mutex held, so it must not log. It returns seconds, like the
// window, and does not affect the printed timestamps; an empty function restores the steady clock.
void LogSettings::setClock(std::function<double()> clock) {
  LogState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.clock = std::move(clock);
}

}  // namespace morlet
