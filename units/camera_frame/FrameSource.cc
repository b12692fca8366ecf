/*
 * Opens a source of frames named by a short text such as "camera:0" and reads it one 8-bit frame
 * at a time. The text is parsed into a setting, opening checks that the source exists and starts
 * it, a frame size may then be requested, and reading hands out views. Cameras, video files and
 * image sequences go through OpenCV's VideoCapture; other kinds come from a table shared by the
 * whole process and guarded by a mutex. One Capture object holds the state of the open source, and
 * each open first releases the previous one. For the OpenCV kinds a view points into that object's
 * images and lasts only until the next read or release.
 */
#include "FrameSource.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <utility>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

namespace frame_grabber {

namespace {

// The rest is written only on a match, so a failed try leaves it as it was. A text shorter than
// the prefix simply compares unequal.
bool startsWith(const std::string& text, const char* prefix, std::string* rest) {
  const std::string p(prefix);
  if (text.compare(0, p.size(), p) != 0) return false;
  *rest = text.substr(p.size());
  return true;
}

// A pattern the library's image sequence reader takes: exactly one '%',
// followed by an optional '0', at most two digits and 'd'. Anything else
// would either be refused by the reader with an exception or, passed to a
// printf-style call, read arguments that are not there.
bool validPattern(const std::string& pattern) {
  // "img%04d.png" passes: the 0 is skipped, 4 is the width, then comes the d. "img%123d.png" fails
  // because the 3 stands where the d must be, and "%%d" fails for its second percent sign.
  const std::string::size_type percent = pattern.find('%');
  if (percent == std::string::npos || pattern.find('%', percent + 1) != std::string::npos) return false;
  std::string::size_type pos = percent + 1;
  if (pos < pattern.size() && pattern[pos] == '0') ++pos;
  // The cast matters: isdigit is undefined for a negative char, which a byte of a non-ASCII file
  // name can be.
  for (int digits = 0; digits < 2 && pos < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[pos]));
       ++digits) {
    ++pos;
  }
  return pos < pattern.size() && pattern[pos] == 'd';
}

// "img%04d.png" with 7 gives "img0007.png". A failure gives an empty name, which exists() reports
// as absent, so callers need no separate error path.
std::string numbered(const std::string& pattern, int number) {
  char name[4096];
  // The pattern has been checked to hold exactly one integer conversion.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const int length = std::snprintf(name, sizeof name, pattern.c_str(), number);
#pragma GCC diagnostic pop
  // snprintf returns the length the whole name needed. A cut name could belong to a different
  // file, so it is dropped.
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof name) return std::string();
  return name;
}

// The video reader takes "name:..." as a protocol (pipe:, http:, ...) and
// not as a file; a relative path is handed over as "./path", which it only
// reads as a file.
std::string plainPath(const std::string& path) {
  // "a:b.avi" becomes "./a:b.avi", while paths that already start with a slash, "./" or "../" are
  // left alone. Image patterns are passed through here too.
  if (path.empty() || path[0] == '/' || path.compare(0, 2, "./") == 0 || path.compare(0, 3, "../") == 0) {
    return path;
  }
  return "./" + path;
}

// The error_code overload does not throw; a path that cannot be examined counts as absent.
bool exists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

// The registered kinds of the process, by name. A kind stays registered
// until the process ends, so a pointer to it stays valid.
struct Kinds {
  // Guards by_name for lookups and registrations alike.
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<RegisteredKind>> by_name;
};

// Built at the first call, so a kind can be registered during static initialisation without
// depending on the order of source files. The language makes that first call thread-safe.
Kinds& kinds() {
  static Kinds table;
  return table;
}

// The lock ends with this function and the pointer is used without it. That holds only while
// entries are never erased or replaced; it also means that a kind's own methods run outside the
// lock.
const RegisteredKind* findKind(const std::string& name) {
  Kinds& table = kinds();
  std::lock_guard<std::mutex> lock(table.mutex);
  const auto found = table.by_name.find(name);
  return found == table.by_name.end() ? nullptr : found->second.get();
}

}  // namespace

// Takes ownership of the kind; when registration is refused, the object is destroyed with the
// parameter.
bool registerSourceKind(const std::string& name, std::unique_ptr<RegisteredKind> kind, std::string* message) {
  bool plain = !name.empty();
  for (char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    // "lab2" passes, "Lab" and "my-cam" do not. A colon must stay out in particular, because
    // parseSourceSetting ends the name at the first one.
    plain = plain && (std::islower(u) || std::isdigit(u));
  }
  if (!plain) {
    if (message) *message = "frame source kind '" + name + "': a kind is named by lower-case letters and digits";
    return false;
  }
  if (!kind) {
    if (message) *message = "frame source kind '" + name + "': nothing to register";
    return false;
  }
  // The parser tries these prefixes before it looks in the table, so a kind registered under one
  // of them would never be reached.
  if (name == "camera" || name == "video" || name == "images") {
    if (message) *message = "frame source kind '" + name + "' is built in";
    return false;
  }
  Kinds& table = kinds();
  std::lock_guard<std::mutex> lock(table.mutex);
  // emplace leaves an existing entry in place, which keeps pointers from findKind valid: the first
  // registration wins.
  if (!table.by_name.emplace(name, std::move(kind)).second) {
    if (message) *message = "frame source kind '" + name + "' is registered already";
    return false;
  }
  return true;
}

// Writes the setting only once the whole text is accepted, and then resets the fields that the
// kind does not use, so a reused setting carries nothing over from before.
bool parseSourceSetting(const std::string& text, SourceSetting* setting, std::string* message) {
  const std::string form = " (camera:N, video:PATH or images:PATTERN)";
  std::string rest;
  if (startsWith(text, "camera:", &rest)) {
    // At most three digits also means that stoi below can neither throw nor overflow. "camera:007"
    // is device 7; "camera:", "camera:-1" and "camera:1000" are refused.
    bool digits = !rest.empty() && rest.size() <= 3;
    for (char c : rest) digits = digits && std::isdigit(static_cast<unsigned char>(c));
    if (!digits) {
      if (message) *message = "frame source '" + text + "': the camera number must be 0 to 999";
      return false;
    }
    setting->kind = SourceKind::Camera;
    setting->device = std::stoi(rest);
    setting->path.clear();
    setting->registered.clear();
    return true;
  }
  if (startsWith(text, "video:", &rest)) {
    if (rest.empty()) {
      if (message) *message = "frame source '" + text + "': no video file named";
      return false;
    }
    setting->kind = SourceKind::Video;
    setting->device = 0;
    setting->path = rest;
    setting->registered.clear();
    return true;
  }
  if (startsWith(text, "images:", &rest)) {
    if (!validPattern(rest)) {
      if (message) {
        *message = "frame source '" + text +
                   "': the pattern must hold the frame number as one %d (%4d, %04d), and no other '%'";
      }
      return false;
    }
    setting->kind = SourceKind::Images;
    setting->device = 0;
    setting->path = rest;
    setting->registered.clear();
    return true;
  }
  // Only the first colon separates, so the rest may hold more of them: "lab:a:b" is kind "lab"
  // with "a:b". An unknown name falls through to the general message.
  const std::string::size_type colon = text.find(':');
  if (colon != std::string::npos) {
    const std::string name = text.substr(0, colon);
    if (const RegisteredKind* kind = findKind(name)) {
      rest = text.substr(colon + 1);
      if (!kind->check(rest, message)) return false;
      setting->kind = SourceKind::Registered;
      setting->device = 0;
      setting->path = rest;
      setting->registered = name;
      return true;
    }
  }
  if (message) *message = "frame source '" + text + "' is not understood" + form;
  return false;
}

// Also gives a text for a registered kind that is not in the table, which open() needs for its
// error message.
std::string describeSource(const SourceSetting& setting) {
  switch (setting.kind) {
    case SourceKind::Camera: return "camera /dev/video" + std::to_string(setting.device);
    case SourceKind::Video: return "video file '" + setting.path + "'";
    case SourceKind::Images: return "image sequence '" + setting.path + "'";
    case SourceKind::Registered:
      if (const RegisteredKind* kind = findKind(setting.registered)) return kind->describe(setting.path);
      break;
  }
  return "frame source '" + setting.registered + ":" + setting.path + "'";
}

struct FrameSource::Capture {
  SourceSetting setting;
  // Set by read() when a source other than a camera gives no more frames, and cleared only by
  // release().
  bool ended = false;
  int next_image = 0;  // Images: the number of the next file
  cv::VideoCapture capture;
  // This image and the next own the pixels that views point to, and are reused from one read to
  // the next.
  cv::Mat frame;
  cv::Mat converted;
  std::unique_ptr<OpenedSource> registered;  // Registered: the open source
};

// The state object is made once and kept for life, closed or open, so the methods use it without a
// null check.
FrameSource::FrameSource() : capture_(std::make_unique<Capture>()) {}
// Defined here because Capture is a complete type only in this file, and unique_ptr needs that to
// delete it.
FrameSource::~FrameSource() = default;

bool FrameSource::open(const std::string& setting, std::string* message) {
  SourceSetting parsed;
  if (!parseSourceSetting(setting, &parsed, message)) {
    // A text that cannot be parsed closes the previous source too, so a failed open leaves nothing
    // open whichever overload was called.
    release();
    return false;
  }
  return open(parsed, message);
}

bool FrameSource::open(const SourceSetting& setting, std::string* message) {
  // The old source is closed before the new one is tried, so reopening the same camera does not
  // meet its own earlier handle.
  release();
  const std::string name = describeSource(setting);
  if (setting.kind == SourceKind::Registered) {
    const RegisteredKind* kind = findKind(setting.registered);
    if (!kind) {
      if (message) *message = name + " is not understood: no frame source kind '" + setting.registered + "'";
      return false;
    }
    // Checked here as well as in the parser, since a setting can also be passed in without having
    // been parsed.
    if (!kind->check(setting.path, message)) return false;
    capture_->registered = kind->open(setting.path, message);
    if (!capture_->registered) return false;
    capture_->setting = setting;
    return true;
  }
  // What is missing is said before the library is asked, which would only
  // say that it opened nothing.
  switch (setting.kind) {
    case SourceKind::Camera:
      if (!exists("/dev/video" + std::to_string(setting.device))) {
        if (message) *message = name + " not found";
        return false;
      }
      break;
    case SourceKind::Video:
      if (!exists(setting.path)) {
        if (message) *message = name + " not found";
        return false;
      }
      break;
    case SourceKind::Images: {
      // The sequence may begin at 0 or 1, so both names are tried: "f%03d.png" looks for f000.png
      // and f001.png.
      const std::string first0 = numbered(setting.path, 0);
      const std::string first1 = numbered(setting.path, 1);
      if (!exists(first0) && !exists(first1)) {
        if (message) *message = name + ": neither '" + first0 + "' nor '" + first1 + "' found";
        return false;
      }
      // The library's rule too: from 0 when that file is there, else from 1.
      capture_->next_image = exists(first0) ? 0 : 1;
      break;
    }
    case SourceKind::Registered: break;
  }
  bool opened = false;
  try {
    switch (setting.kind) {
      // Naming the V4L2 back end ties the number to the /dev/video node checked above.
      case SourceKind::Camera: opened = capture_->capture.open(setting.device, cv::CAP_V4L2); break;
      case SourceKind::Video:
        // FFmpeg, else the library's own Motion-JPEG reader; never the other
        // back ends that "any" would also try (GStreamer, cameras over USB),
        // which only add noise and leaks for a file.
        opened = capture_->capture.open(plainPath(setting.path), cv::CAP_FFMPEG) ||
                 capture_->capture.open(plainPath(setting.path), cv::CAP_OPENCV_MJPEG);
        break;
      case SourceKind::Images: opened = capture_->capture.open(plainPath(setting.path), cv::CAP_IMAGES); break;
      case SourceKind::Registered: break;
    }
  } catch (const cv::Exception& e) {
    if (message) *message = name + " cannot be opened: " + e.what();
    release();
    return false;
  }
  if (!opened || !capture_->capture.isOpened()) {
    if (message) *message = name + " cannot be opened";
    release();
    return false;
  }
  // Stored only after success, so the setting describes an open source whenever isOpen() is true.
  capture_->setting = setting;
  return true;
}

// At most one of the two is open at a time. A source that has ended still counts as open until it
// is released.
bool FrameSource::isOpen() const { return capture_->capture.isOpened() || capture_->registered != nullptr; }

// Only a camera is asked to change; a file, a sequence or a registered source just has its size
// compared. False leaves the source open at the size it has.
bool FrameSource::requestSize(int width, int height, std::string* message) {
  const std::string asked = std::to_string(width) + "x" + std::to_string(height);
  if (const OpenedSource* registered = capture_->registered.get()) {
    const int own_width = registered->frameWidth();
    const int own_height = registered->frameHeight();
    if (width == own_width && height == own_height) return true;
    if (message) {
      *message = describeSource(capture_->setting) + " gives frames of its own size, " + std::to_string(own_width) +
                 "x" + std::to_string(own_height) + ", not " + asked;
    }
    return false;
  }
  if (!capture_->capture.isOpened()) {
    if (message) *message = "frame size " + asked + " asked for, but no frame source is open";
    return false;
  }
  const std::string name = describeSource(capture_->setting);
  if (width <= 0 || height <= 0) {
    if (message) *message = name + ": frame size " + asked + " is not a size";
    return false;
  }
  cv::VideoCapture& capture = capture_->capture;
  if (capture_->setting.kind == SourceKind::Camera) {
    try {
      // A driver may settle on another size than the one asked for, so the results of these calls
      // are not used; the size is read back below and decides the answer.
      capture.set(cv::CAP_PROP_FRAME_WIDTH, width);
      capture.set(cv::CAP_PROP_FRAME_HEIGHT, height);
    } catch (const cv::Exception& e) {
      if (message) *message = name + ": frame size " + asked + " refused: " + e.what();
      return false;
    }
  }
  // What the source reports (0 when it cannot tell).
  const int got_width = static_cast<int>(capture.get(cv::CAP_PROP_FRAME_WIDTH));
  const int got_height = static_cast<int>(capture.get(cv::CAP_PROP_FRAME_HEIGHT));
  if (got_width == width && got_height == height) return true;
  if (message) {
    const std::string got = got_width > 0 && got_height > 0
                                ? std::to_string(got_width) + "x" + std::to_string(got_height)
                                : std::string("unknown until a frame is read");
    *message = capture_->setting.kind == SourceKind::Camera
                   ? name + " gives frames of " + got + ", not " + asked
                   : name + " gives frames of its own size, " + got + ", not " + asked;
  }
  return false;
}

// False alone does not say why; ended() does. For the OpenCV kinds the view is filled only when
// true is returned.
bool FrameSource::read(FrameView* frame) {
  if (capture_->registered) return capture_->registered->read(frame);
  if (!capture_->capture.isOpened() || capture_->ended) return false;
  const SourceKind kind = capture_->setting.kind;
  // Past the last file the library would try to read the next one at every
  // call, and warn each time that it cannot.
  if (kind == SourceKind::Images && !exists(numbered(capture_->setting.path, capture_->next_image))) {
    // The first missing number ends the sequence: with files 0, 1 and 3 present, two frames are
    // read.
    capture_->ended = true;
    return false;
  }
  bool got = false;
  try {
    got = capture_->capture.read(capture_->frame) && !capture_->frame.empty();
  } catch (const cv::Exception&) {
    // A decoding error is handled like a read that gave nothing.
    got = false;
  }
  if (!got) {
    // A camera that misses a frame may deliver the next one, so it can be read again; for files a
    // failed read is final.
    capture_->ended = kind != SourceKind::Camera;
    return false;
  }
  // Counted before the format checks, because the library has moved on even when the frame is then
  // turned down. Otherwise the existence test above would look at the wrong file.
  if (kind == SourceKind::Images) ++capture_->next_image;
  const cv::Mat* out = &capture_->frame;
  if (out->depth() != CV_8U) return false;
  // The alpha channel is dropped because a frame is carried with 1 or 3 channels. The result goes
  // into its own image, so the capture buffer keeps its format for reuse.
  if (out->channels() == 4) {
    cv::cvtColor(*out, capture_->converted, cv::COLOR_BGRA2BGR);
    out = &capture_->converted;
  } else if (out->channels() != 1 && out->channels() != 3) {
    return false;
  }
  frame->width = out->cols;
  frame->height = out->rows;
  frame->channels = out->channels();
  // Bytes from one row to the next, padding included, which can be more than width x channels.
  frame->stride = out->step[0];
  frame->pixels = out->data;
  return true;
}

// Stays false for a registered source, whose reads return before this flag is touched.
bool FrameSource::ended() const { return capture_->ended; }

// The setting outlives release(), so without the isOpen() test a closed source would still be
// named.
std::string FrameSource::name() const { return isOpen() ? describeSource(capture_->setting) : std::string(); }

// Also works when nothing is open. Dropping the images ends the life of the pixels behind views
// handed out earlier.
void FrameSource::release() {
  capture_->ended = false;
  capture_->next_image = 0;
  capture_->registered.reset();
  capture_->capture.release();
  capture_->frame.release();
  capture_->converted.release();
}

}  // namespace frame_grabber
