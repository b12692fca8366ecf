// When the frame in use may give a pose: new since the last pose, and
// younger than the limit, at times given by the test.
#include <gtest/gtest.h>

#include <limits>

#include "FrameFreshness.h"

namespace overhead_locator {
namespace {

constexpr double kLimit_s = 0.5;

TEST(FrameFreshness, before_any_frame_there_is_none_and_its_wait_counts_from_the_start) {
  FrameFreshness f;
  f.start(1000.0);
  EXPECT_EQ(f.verdict(1000.2, kLimit_s), FrameVerdict::NoFrame);
  EXPECT_DOUBLE_EQ(f.age(1000.75), 0.75);
}

TEST(FrameFreshness, a_frame_gives_one_pose_and_the_next_frame_the_next) {
  FrameFreshness f;
  f.start(1000.0);
  f.frameTaken(1000.10);
  EXPECT_EQ(f.verdict(1000.12, kLimit_s), FrameVerdict::Current);
  f.published();
  EXPECT_EQ(f.verdict(1000.13, kLimit_s), FrameVerdict::AlreadyPublished);
  f.frameTaken(1000.10);  // the same frame sent again
  EXPECT_EQ(f.verdict(1000.14, kLimit_s), FrameVerdict::AlreadyPublished);
  f.frameTaken(1000.05);  // an older one, out of order
  EXPECT_EQ(f.verdict(1000.14, kLimit_s), FrameVerdict::AlreadyPublished);
  f.frameTaken(1000.14);
  EXPECT_EQ(f.verdict(1000.15, kLimit_s), FrameVerdict::Current);
}

// A camera that stops leaves its last frame in use, growing old.
TEST(FrameFreshness, the_last_frame_of_a_stopped_camera_grows_too_old) {
  FrameFreshness f;
  f.start(1000.0);
  f.frameTaken(1000.0);
  f.published();
  EXPECT_EQ(f.verdict(1000.5, kLimit_s), FrameVerdict::AlreadyPublished);  // at the limit: still young
  EXPECT_EQ(f.verdict(1000.51, kLimit_s), FrameVerdict::TooOld);
  EXPECT_DOUBLE_EQ(f.age(1010.0), 10.0);
}

TEST(FrameFreshness, a_frame_older_than_the_limit_gives_no_pose_even_if_new) {
  FrameFreshness f;
  f.start(1000.0);
  f.frameTaken(990.0);  // grabbed before the grabber was stopped
  EXPECT_EQ(f.verdict(1000.0, kLimit_s), FrameVerdict::TooOld);
  EXPECT_EQ(f.verdict(1000.0, 20.0), FrameVerdict::Current);
  f.frameTaken(0.0);  // never stamped
  EXPECT_EQ(f.verdict(1000.0, kLimit_s), FrameVerdict::TooOld);
}

TEST(FrameFreshness, a_limit_that_is_not_a_number_lets_nothing_through) {
  FrameFreshness f;
  f.start(1000.0);
  f.frameTaken(1000.0);
  EXPECT_EQ(f.verdict(1000.0, std::numeric_limits<double>::quiet_NaN()), FrameVerdict::TooOld);
}

TEST(FrameFreshness, starting_again_forgets_the_frame_of_the_last_run) {
  FrameFreshness f;
  f.start(1000.0);
  f.frameTaken(1000.0);
  f.start(1001.0);
  EXPECT_EQ(f.verdict(1001.0, kLimit_s), FrameVerdict::NoFrame);
}

}  // namespace
}  // namespace overhead_locator
