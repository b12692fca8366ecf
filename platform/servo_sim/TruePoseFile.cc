/*
 * Turns a pose into one line of text and back. Writing goes in a fixed order, a temporary file,
 * its close, then the rename, so a failure on the way leaves the old file as it was. Reading is
 * strict: anything but the exact layout gives no pose at all.
 */
#include "TruePoseFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace true_pose {

namespace {

// Returns false so that a writer can report and leave in one statement; `message` may be null.
bool fail(std::string* message, const std::string& text) {
  if (message) *message = text;
  return false;
}

}  // namespace

bool writeTruePose(const std::string& path, const TruePose& pose, std::string* message) {
  const std::string failed = "cannot write the true pose to " + path + ": ";
  char line[160];
  const int n =
      std::snprintf(line, sizeof line, "%.9f %.9f %.9f %.9f\n", pose.x_m, pose.y_m, pose.heading_rad, pose.time_s);
  // snprintf returns the length the whole line needs, so a result of 160 or more means it was cut.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof line)
    return fail(message, failed + "the pose does not fit a line");
  const std::string temporary = path + ".new";
  // Never through a link planted at the temporary name.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return fail(message, failed + std::strerror(errno) + " (at " + temporary + ")");
  const ssize_t written = ::write(fd, line, static_cast<std::size_t>(n));
  // Saved at once, because close may overwrite errno.
  const int write_errno = errno;
  // A full disk may show only when the data is flushed at close.
  const int closed = ::close(fd);
  const int close_errno = errno;
  if (written != n || closed != 0) {
    ::unlink(temporary.c_str());
    const std::string reason = written < 0    ? std::strerror(write_errno)
                               : written != n ? std::string("short write")
                                              : std::strerror(close_errno);
    return fail(message, failed + reason);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int rename_errno = errno;
    ::unlink(temporary.c_str());
    return fail(message, failed + std::strerror(rename_errno));
  }
  return true;
}

std::optional<TruePose> readTruePose(const std::string& path, std::string* message) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fail(message, "true pose file '" + path + "': " + std::strerror(errno));
    return std::nullopt;
  }
  char text[256];
  // One byte is left free for the terminator that strtod needs.
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n < 0) {
    fail(message, "true pose file '" + path + "': " + std::strerror(errno));
    return std::nullopt;
  }
  text[n] = '\0';
  double values[4];
  const char* at = text;
  for (int i = 0; i < 4; ++i) {
    char* end = nullptr;
    values[i] = std::strtod(at, &end);
    // strtod also accepts "nan" and "inf", hence the finite check. A blank must follow each of the
    // first three numbers and a newline the fourth.
    if (end == at || !std::isfinite(values[i]) || *end != (i < 3 ? ' ' : '\n')) {
      fail(message, "true pose file '" + path + "' does not hold one line of four numbers");
      return std::nullopt;
    }
    at = end + 1;
  }
  // Text after the newline means this is not a single line.
  if (*at != '\0') {
    fail(message, "true pose file '" + path + "' does not hold one line of four numbers");
    return std::nullopt;
  }
  return TruePose{values[0], values[1], values[2], values[3]};
}

}  // namespace true_pose
