// Where the drive unit's pure units write their log lines: the component
// routes them to its middleware logger, tests keep them.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace vemmet {

// The logger's levels that the drive unit uses.
enum LogLevel { kLogError = 2, kLogWarn = 3, kLogInfo = 4 };

class LogSink {
 public:
  virtual ~LogSink() = default;
  // True when lines of `level` are written; a line below the threshold is
  // not even formatted.
  virtual bool enabled(int level) const = 0;
  virtual void write(int level, const std::string& text) = 0;
};

// Formats like printf and writes the line, when its level is enabled.
template <class... Args>
void logf(LogSink& sink, int level, const char* format, Args... args) {
  if (!sink.enabled(level)) return;
  if constexpr (sizeof...(Args) == 0) {
    sink.write(level, format);
  } else {
    const int size = std::snprintf(nullptr, 0, format, args...);
    if (size < 0) return;
    std::vector<char> text(static_cast<std::size_t>(size) + 1);
    std::snprintf(text.data(), text.size(), format, args...);
    sink.write(level, std::string(text.data(), static_cast<std::size_t>(size)));
  }
}

}  // namespace vemmet
