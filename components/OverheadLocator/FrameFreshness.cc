#include "FrameFreshness.h"

namespace overhead_locator {

void FrameFreshness::start(double now_s) {
  since_s_ = now_s;
  have_frame_ = false;
  have_published_ = false;
}

void FrameFreshness::frameTaken(double stamp_s) {
  have_frame_ = true;
  stamp_s_ = stamp_s;
}

void FrameFreshness::published() {
  if (!have_frame_) return;
  have_published_ = true;
  published_stamp_s_ = stamp_s_;
}

FrameVerdict FrameFreshness::verdict(double now_s, double max_age_s) const {
  if (!have_frame_) return FrameVerdict::NoFrame;
  // Written so that a limit that is not a number lets no frame through.
  if (!(age(now_s) <= max_age_s)) return FrameVerdict::TooOld;
  // The same frame sent twice carries the same stamp; one sent out of
  // order an older one: neither is a new measurement.
  if (have_published_ && stamp_s_ <= published_stamp_s_) return FrameVerdict::AlreadyPublished;
  return FrameVerdict::Current;
}

}  // namespace overhead_locator
