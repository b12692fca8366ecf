// Where a camera's frames come from: a Video4Linux camera, a video file or
// a numbered sequence of image files, all read through the image library's
// capture, chosen by one setting text:
//
//   camera:N         the camera /dev/videoN (N from 0 to 999)
//   video:PATH       a video file that FFmpeg reads (or, without it, the
//                    library's own Motion-JPEG reader), for example an AVI of
//                    Motion-JPEG frames
//   images:PATTERN   image files numbered from 0 or from 1, PATTERN holding
//                    the number as one printf-style %d, optionally with a
//                    zero-padded width of one or two digits (%d, %4d, %04d);
//                    no other '%' is allowed
//   NAME:TEXT        a kind of source registered under NAME by a module or
//                    program of its own (registerSourceKind), for example the
//                    simulated ceiling camera's "ceiling:MAP,POSE" that the
//                    module CeilingCamera (platform/ceiling_camera) adds
//
// PATH and PATTERN are taken as they stand, relative to the working
// directory unless they start with "/". A video file or image sequence ends
// after its last frame, and stays ended; a camera gives no frame while it
// stops giving frames.
//
// The library is a shared one, so that a process has one table of
// registered kinds, whichever module registers into it and whichever reads
// from it.
#pragma once

#include <memory>
#include <string>

#include "CameraFrame.h"

namespace frame_grabber {

enum class SourceKind { Camera, Video, Images, Registered };

struct SourceSetting {
  SourceKind kind = SourceKind::Camera;
  int device = 0;          // Camera: the N of /dev/videoN
  std::string path;        // Video: the file; Images: the pattern; Registered: the TEXT after "NAME:"
  std::string registered;  // Registered: the NAME of the kind
};

// An open source of a registered kind.
class OpenedSource {
 public:
  virtual ~OpenedSource() = default;
  // The next frame, as FrameSource::read gives it, in a buffer that stays
  // valid until the next read or until the source is closed. False when
  // there is none.
  virtual bool read(FrameView* frame) = 0;
  // The size of every frame it gives: it is asked for no other.
  virtual int frameWidth() const = 0;
  virtual int frameHeight() const = 0;
};

// A kind of frame source that the frame grabber does not know itself: a
// module or program of its own registers it under a NAME, and the setting
// "NAME:TEXT" then opens it.
class RegisteredKind {
 public:
  virtual ~RegisteredKind() = default;
  // The source of TEXT in words, as messages name it.
  virtual std::string describe(const std::string& text) const = 0;
  // False, with the reason in `message`, when TEXT is malformed.
  virtual bool check(const std::string& text, std::string* message) const = 0;
  // The source that TEXT names, open; null, with a message that names the
  // missing file or device, when it cannot be opened.
  virtual std::unique_ptr<OpenedSource> open(const std::string& text, std::string* message) const = 0;
};

// Registers `kind` under `name` for the rest of the process. False, with
// the reason in `message` and nothing registered, when the name is not
// lower-case letters and digits, is one of the built-in kinds (camera,
// video, images) or is registered already.
bool registerSourceKind(const std::string& name, std::unique_ptr<RegisteredKind> kind, std::string* message);

// Reads a setting text of the form above, a registered kind's TEXT checked
// by that kind. False, with the reason in `message`, for any other text.
bool parseSourceSetting(const std::string& text, SourceSetting* setting, std::string* message);

// The source in words, as messages name it: "camera /dev/video1",
// "video file 'ceiling.avi'", "image sequence 'frames/%04d.png'"; a
// registered kind's as that kind says it.
std::string describeSource(const SourceSetting& setting);

class FrameSource {
 public:
  FrameSource();
  ~FrameSource();
  FrameSource(const FrameSource&) = delete;
  FrameSource& operator=(const FrameSource&) = delete;

  // Opens the source that `setting` names, closing any open one first.
  // False, with a message that names the file or device, when the setting
  // is malformed or the source is missing or unreadable.
  bool open(const std::string& setting, std::string* message);
  bool open(const SourceSetting& setting, std::string* message);
  bool isOpen() const;

  // Asks the open source for frames of `width` x `height` pixels. A camera
  // is asked through its driver, which may settle on another size that it
  // supports. A video file or an image sequence always gives frames of its
  // own size, and so does a source of a registered kind: for them the
  // request changes nothing. Frames are never scaled, so a reader that
  // needs a size checks each frame's.
  //
  // True when the source says that its frames now have the asked size.
  // False otherwise, with the reason in `message`: no source open, a size
  // that is not above 0, or the size the source gives instead ("video file
  // 'a.avi' gives frames of its own size, 640x480, not 320x240").
  bool requestSize(int width, int height, std::string* message);

  // The next frame, 8-bit grey or blue-green-red, in a buffer of the source
  // that stays valid until the next read or release. False when there is
  // none: not open, past the end, or the camera gave nothing.
  bool read(FrameView* frame);

  // True once a video file or an image sequence has given its last frame
  // (or one that cannot be read): from then on read() is false at once,
  // without asking the library again, until the source is opened again. A
  // camera never ends: it may give a frame again after giving none; nor
  // does a source of a registered kind.
  bool ended() const;

  // The open source in words, as describeSource says it; "" when none is
  // open.
  std::string name() const;

  void release();

 private:
  struct Capture;
  std::unique_ptr<Capture> capture_;
};

}  // namespace frame_grabber
