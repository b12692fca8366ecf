// Where the frame grabber's frames come from: a Video4Linux camera, a video
// file or a numbered sequence of image files, all read through the image
// library's capture, chosen by one setting text:
//
//   camera:N         the camera /dev/videoN (N from 0 to 999)
//   video:PATH       a video file that FFmpeg reads (or, without it, the
//                    library's own Motion-JPEG reader), for example an AVI of
//                    Motion-JPEG frames
//   images:PATTERN   image files numbered from 0 or from 1, PATTERN holding
//                    the number as one printf-style %d, optionally with a
//                    zero-padded width of one or two digits (%d, %4d, %04d);
//                    no other '%' is allowed
//   ceiling:MAP,POSE the simulated ceiling camera (platform/ceiling_camera):
//                    the view of the ceiling map image MAP from the true
//                    pose of the simulated base in the pose file POSE
//
// PATH and PATTERN are taken as they stand, relative to the working
// directory unless they start with "/". A video file or image sequence ends
// after its last frame, and stays ended; a camera gives no frame while it
// stops giving frames.
#pragma once

#include <memory>
#include <string>

#include "CameraFrame.h"

namespace frame_grabber {

enum class SourceKind { Camera, Video, Images, Ceiling };

struct SourceSetting {
  SourceKind kind = SourceKind::Camera;
  int device = 0;    // Camera: the N of /dev/videoN
  std::string path;  // Video: the file; Images: the pattern; Ceiling: "MAP,POSE"
};

// Reads a setting text of the form above. False, with the reason in
// `message`, for any other text.
bool parseSourceSetting(const std::string& text, SourceSetting* setting, std::string* message);

// The source in words, as messages name it: "camera /dev/video1",
// "video file 'ceiling.avi'", "image sequence 'frames/%04d.png'".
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
  // own size: for them the request changes nothing. Frames are never
  // scaled, so a reader that needs a size checks each frame's.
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
  // camera never ends: it may give a frame again after giving none.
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
