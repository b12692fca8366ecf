// Whether the camera frame in use may give a published pose. A pose is a
// measurement: it comes from a frame that no pose has come from yet, and
// only while that frame is younger than an age limit. Stamps and times are
// seconds of the time of day (the stamp the grabber puts on a frame when it
// grabs it); a frame without a stamp (0) is as old as can be.
#pragma once

namespace overhead_locator {

enum class FrameVerdict {
  Current,           // a pose may be published from it
  NoFrame,           // no frame has come since start()
  AlreadyPublished,  // the frame in use has given its pose; waiting for the next
  TooOld,            // the frame in use is older than the limit
};

class FrameFreshness {
 public:
  // Forgets every frame: from `now_s` on, nothing has come.
  void start(double now_s);
  // A new frame, grabbed at `stamp_s`, is in use.
  void frameTaken(double stamp_s);
  // The frame in use has given a pose.
  void published();

  // TooOld before AlreadyPublished, so that a camera that stopped shows as
  // a frame growing old.
  FrameVerdict verdict(double now_s, double max_age_s) const;
  // How old the frame in use is at `now_s`; with no frame, the time since
  // start().
  double age(double now_s) const { return now_s - (have_frame_ ? stamp_s_ : since_s_); }

 private:
  double since_s_ = 0.0;
  bool have_frame_ = false;
  double stamp_s_ = 0.0;
  bool have_published_ = false;
  double published_stamp_s_ = 0.0;
};

}  // namespace overhead_locator
