// Block matching: the lookup table's geometry, sampling, scores, the search
// order and its ties, windows at the map's edge, and tracking on frames cut
// from the shipped ceiling map at known poses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "BlockMatching.h"
#include "CeilingFrames.h"
#include "CeilingMap.h"
#include "LiteralMatching.h"

namespace overhead_locator {
namespace {

constexpr double kStep = kPi / 180;  // one angle step at the default resolution

struct Point {
  int x, y;
};

Point pointOf(std::int32_t position, int half_width) { return {position % half_width, position / half_width}; }

ImageData filled(std::uint32_t width, std::uint32_t height, std::uint8_t value) {
  ImageData image;
  image.CreateImage(width, height);
  image.Clear(value);
  return image;
}

void paint(ImageData* image, int x0, int y0, int size, std::uint8_t value) {
  for (int y = y0; y < y0 + size; ++y) {
    for (int x = x0; x < x0 + size; ++x) image->pixels()[y * image->width() + x] = value;
  }
}

CeilingMap mapOf(const ImageData& image, std::uint32_t x, std::uint32_t y, double theta) {
  CeilingMap map;
  map.SetImage(image);
  map.SetLocation(x, y, theta);
  return map;
}

// --- the table -----------------------------------------------------------------

TEST(BlockTable, default_settings_on_a_640_by_480_frame_give_the_worked_geometry) {
  BlockMatching matcher;
  ASSERT_EQ(matcher.CreateBlockMap(160, 120, 640, 480, 96, 0.414, 1, 220), TableStatus::Built);
  const BlockGeometry& g = matcher.geometry();
  EXPECT_EQ(g.halfWidth, 320);
  EXPECT_EQ(g.halfHeight, 240);
  EXPECT_EQ(g.originX, 45);  // 160 - trunc(48 / 0.414) = 160 - 115
  EXPECT_EQ(g.originY, 5);
  EXPECT_EQ(g.angleSteps, 180);

  const int a0 = 180;  // angle step 0
  struct Sample {
    int c, r, x, y;
  };
  for (const Sample s : {Sample{0, 0, 45, 5}, Sample{48, 48, 160, 120}, Sample{95, 95, 274, 234}}) {
    const Point p = pointOf(matcher.entry(a0, s.c, s.r), 320);
    EXPECT_EQ(p.x, s.x) << "column " << s.c << " row " << s.r;
    EXPECT_EQ(p.y, s.y) << "column " << s.c << " row " << s.r;
  }
  // A quarter turn each way, worked from u = c - 48, v = r - 48:
  // +pi/2: px = (48 - v) / 0.414 + 45, py = (u + 48) / 0.414 + 5;
  // -pi/2: px = (v + 48) / 0.414 + 45, py = (48 - u) / 0.414 + 5.
  Point p = pointOf(matcher.entry(a0 + 90, 95, 0), 320);
  EXPECT_EQ(p.x, 276);  // 96 / 0.414 + 45 = 276.9
  EXPECT_EQ(p.y, 234);  // 95 / 0.414 + 5 = 234.5
  p = pointOf(matcher.entry(a0 - 90, 0, 95), 320);
  EXPECT_EQ(p.x, 274);  // 95 / 0.414 + 45 = 274.5
  EXPECT_EQ(p.y, 236);  // 96 / 0.414 + 5 = 236.9
}

struct Resolution {
  std::uint16_t resolution;
  int steps;
};

class BlockTableResolution : public ::testing::TestWithParam<Resolution> {};

TEST_P(BlockTableResolution, gives_n_steps_per_half_turn_and_2n_plus_1_angles) {
  const Resolution r = GetParam();
  BlockMatching matcher;
  ASSERT_EQ(matcher.CreateBlockMap(-1, -1, 64, 48, 8, 1.0, r.resolution, 220), TableStatus::Built);
  EXPECT_EQ(matcher.angleSteps(), r.steps);
  const double step = kPi / r.steps;
  EXPECT_EQ(matcher.angleIndex(0.0), r.steps);
  EXPECT_EQ(matcher.angleIndex((r.steps - 0.5) * step), 2 * r.steps - 1);
  EXPECT_EQ(matcher.angleIndex(-(r.steps - 0.5) * step), 1);
  // The last angle's entries exist and lie in the 32 x 24 half image.
  const std::int32_t last = matcher.entry(2 * r.steps, 7, 7);
  EXPECT_GE(last, 0);
  EXPECT_LT(last, 32 * 24);
}

INSTANTIATE_TEST_SUITE_P(Steps, BlockTableResolution,
                         ::testing::Values(Resolution{1, 180}, Resolution{7, 25}, Resolution{180, 1}),
                         [](const ::testing::TestParamInfo<Resolution>& p) {
                           return "resolution_" + std::to_string(p.param.resolution);
                         });

struct BadSettings {
  const char* name;
  std::uint16_t block_size;
  double coefficient;
  std::uint16_t resolution;
  TableStatus status;
  const char* words;
};

class BlockTableRefusal : public ::testing::TestWithParam<BadSettings> {};

TEST_P(BlockTableRefusal, builds_no_table_and_names_the_setting) {
  const BadSettings b = GetParam();
  BlockMatching matcher;
  ASSERT_EQ(matcher.CreateBlockMap(160, 120, 640, 480, 96, 0.414, 1, 220), TableStatus::Built);
  std::string message;
  EXPECT_EQ(matcher.CreateBlockMap(160, 120, 640, 480, b.block_size, b.coefficient, b.resolution, 220, &message),
            b.status);
  EXPECT_FALSE(matcher.hasTable());
  EXPECT_NE(message.find(b.words), std::string::npos) << message;

  // Tracking does nothing until good settings come.
  CeilingMap map = mapOf(filled(200, 200, 0), 50, 50, 0.0);
  const ImageData frame = filled(640, 480, 255);
  EXPECT_EQ(matcher.MapTracking(&map, frame), TrackStatus::NoTable);
  EXPECT_EQ(map.GetLocation().x, 50u);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, BlockTableRefusal,
    ::testing::Values(
        BadSettings{"resolution_0", 96, 0.414, 0, TableStatus::BadResolution, "BlockResolution = 0"},
        BadSettings{"resolution_181", 96, 0.414, 181, TableStatus::BadResolution, "BlockResolution = 181"},
        BadSettings{"coefficient_0", 96, 0.0, 1, TableStatus::BadCoefficient, "BlockCoefficient"},
        BadSettings{"coefficient_negative", 96, -0.414, 1, TableStatus::BadCoefficient, "BlockCoefficient"},
        BadSettings{"coefficient_nan", 96, std::numeric_limits<double>::quiet_NaN(), 1, TableStatus::BadCoefficient,
                    "BlockCoefficient"},
        BadSettings{"coefficient_infinite", 96, std::numeric_limits<double>::infinity(), 1, TableStatus::BadCoefficient,
                    "BlockCoefficient"},
        BadSettings{"table_past_1_GiB", 2000, 0.414, 1, TableStatus::TooLarge, "BlockSize = 2000"}),
    [](const ::testing::TestParamInfo<BadSettings>& case_info) { return std::string(case_info.param.name); });

TEST(BlockTable, waits_for_the_first_frame_and_follows_its_size) {
  BlockMatching matcher;
  std::string message;
  // Activation before any frame: nothing to build the table for.
  EXPECT_EQ(matcher.CreateBlockMap(160, 120, 0, 0, 96, 0.414, 1, 220, &message), TableStatus::Deferred);
  EXPECT_FALSE(matcher.hasTable());

  ImageData ceiling = filled(400, 400, 100);
  CeilingMap map = mapOf(ceiling, 100, 100, 0.0);
  EXPECT_EQ(matcher.MapTracking(&map, filled(640, 480, 0), &message), TrackStatus::Tracked);
  EXPECT_TRUE(matcher.hasTable());
  EXPECT_EQ(matcher.frameWidth(), 640u);
  EXPECT_EQ(message, "lookup table built for frames of 640 x 480 pixels");

  EXPECT_EQ(matcher.MapTracking(&map, filled(640, 480, 0), &message), TrackStatus::Tracked);
  EXPECT_EQ(message, "") << "a frame of the same size keeps the table";

  // A smaller frame: the table is rebuilt for it, the block centre (-1 is
  // not set here, so 160, 120) clamped into its 160 x 120 half image.
  EXPECT_EQ(matcher.MapTracking(&map, filled(320, 240, 0), &message), TrackStatus::Tracked);
  EXPECT_EQ(matcher.frameWidth(), 320u);
  EXPECT_EQ(matcher.geometry().halfWidth, 160);
  EXPECT_EQ(message, "lookup table built for frames of 320 x 240 pixels");
  for (int c : {0, 95}) {
    for (int r : {0, 95}) {
      EXPECT_LT(matcher.entry(180, c, r), 160 * 120);
    }
  }

  // A frame too small for any half image.
  EXPECT_EQ(matcher.MapTracking(&map, filled(1, 480, 0), &message), TrackStatus::NoTable);
  EXPECT_NE(message.find("1 x 480"), std::string::npos) << message;
}

// --- sampling --------------------------------------------------------------------

struct Clamp {
  const char* name;
  double px, py;
  int x, y;
};

class SamplePositionClamp : public ::testing::TestWithParam<Clamp> {};

TEST_P(SamplePositionClamp, reads_inside_a_320_by_240_half_image) {
  const Clamp c = GetParam();
  EXPECT_EQ(samplePosition(c.px, c.py, 320, 240), c.y * 320 + c.x);
}

INSTANTIATE_TEST_SUITE_P(Samples, SamplePositionClamp,
                         ::testing::Values(Clamp{"left_of_the_image", -3, 10, 0, 10},  // column 0
                                           Clamp{"right_of_it", 400, 10, 319, 10},     // the last column
                                           Clamp{"above", 50, -2, 0, 0},               // column 0 of the top row
                                           Clamp{"below", 50, 300, 0, 239},            // column 0 of the bottom row
                                           Clamp{"column_truncated_toward_zero", -0.9, 10, 0, 10},
                                           Clamp{"row_truncated_to_0_inside", 50, -0.9, 50, 0},
                                           Clamp{"last_pixel_truncated", 319.9, 239.9, 319, 239},
                                           // never converted out of range
                                           Clamp{"beyond_any_integer", 1e300, -1e300, 0, 0}),
                         [](const ::testing::TestParamInfo<Clamp>& p) { return std::string(p.param.name); });

TEST(Packing, angle_index_truncates_toward_zero_and_takes_any_angle) {
  BlockMatching matcher;
  ASSERT_EQ(matcher.CreateBlockMap(160, 120, 640, 480, 96, 0.414, 1, 220), TableStatus::Built);
  EXPECT_EQ(matcher.angleIndex(kStep / 2), 180);  // half a step either way: unrotated
  EXPECT_EQ(matcher.angleIndex(-kStep / 2), 180);
  EXPECT_EQ(matcher.angleIndex(1.5 * kStep), 181);
  EXPECT_EQ(matcher.angleIndex(-1.5 * kStep), 179);
  EXPECT_EQ(matcher.angleIndex(kTwoPi + 10.5 * kStep), 190);  // one turn more
  EXPECT_EQ(matcher.angleIndex(7 * kPi + 0.5 * kStep), 1);    // -pi + half a step: -179.5 steps
  EXPECT_EQ(matcher.angleIndex(std::remainder(1e6, kTwoPi)), matcher.angleIndex(1e6));
  EXPECT_GE(matcher.angleIndex(1e300), 0);
  EXPECT_LE(matcher.angleIndex(1e300), 360);
  EXPECT_EQ(matcher.angleIndex(std::numeric_limits<double>::quiet_NaN()), 180);
}

TEST(Packing, whole_steps_reached_by_sums_stay_whole) {
  BlockMatching matcher;
  ASSERT_EQ(matcher.CreateBlockMap(160, 120, 640, 480, 96, 0.414, 1, 220), TableStatus::Built);
  // Angles as the tracking makes them: a start plus whole steps, normalised.
  for (int start = -180; start <= 180; start += 7) {
    for (int k = -4; k <= 4; ++k) {
      const double angle = normaliseAngle(start * kPi / 180 + kPi * k / 180);
      int expected = start + k;
      if (expected > 180) expected -= 360;
      if (expected < -180) expected += 360;
      EXPECT_EQ(matcher.angleIndex(angle), 180 + expected) << start << " + " << k << " steps";
    }
  }
}

TEST(Packing, a_resolution_of_180_has_the_angles_minus_pi_0_and_pi) {
  BlockMatching matcher;
  ASSERT_EQ(matcher.CreateBlockMap(-1, -1, 64, 48, 8, 1.0, 180, 220), TableStatus::Built);
  EXPECT_EQ(matcher.angleIndex(-kPi), 0);
  EXPECT_EQ(matcher.angleIndex(0.0), 1);
  EXPECT_EQ(matcher.angleIndex(kPi), 2);
}

TEST(Packing, binarises_at_the_threshold) {
  BlockMatching matcher;
  // 16 x 16 frame, half image 8 x 8, block 8, coefficient 1: block pixel
  // (c, r) at angle 0 samples half-image pixel (c, r).
  ASSERT_EQ(matcher.CreateBlockMap(4, 4, 16, 16, 8, 1.0, 180, 220), TableStatus::Built);
  ImageData half = filled(8, 8, 0);
  half.pixels()[0] = 220;  // not above the threshold
  half.pixels()[1] = 221;
  half.pixels()[9] = 255;
  ImageData block;
  matcher.Packing(half, &block, 0.0);
  ASSERT_EQ(block.width(), 8u);
  EXPECT_EQ(block.at(0, 0), 0);
  EXPECT_EQ(block.at(1, 0), 255);
  EXPECT_EQ(block.at(1, 1), 255);
  EXPECT_EQ(block.at(2, 0), 0);
  // A half image smaller than the table's: positions past it sample 0.
  ImageData small = filled(2, 1, 255);
  matcher.Packing(small, &block, 0.0);
  EXPECT_EQ(block.at(1, 0), 255);
  EXPECT_EQ(block.at(0, 1), 0);
}

// --- scores ------------------------------------------------------------------------

TEST(Score, counts_only_block_pixels_brighter_than_the_map) {
  ImageData block = filled(2, 2, 255);
  block.pixels()[1] = 0;
  ImageData map = filled(4, 3, 0);
  // Under the block at (1, 1): 100, 200 / 255, 250.
  map.pixels()[1 * 4 + 1] = 100;
  map.pixels()[1 * 4 + 2] = 200;
  map.pixels()[2 * 4 + 1] = 255;
  map.pixels()[2 * 4 + 2] = 250;
  // 255 - 100, nothing for a black block pixel, nothing where the map is as
  // bright, 255 - 250.
  EXPECT_EQ(BlockMatching::SumOfAbsoluteDifference(map, block, 1, 1), 155 + 0 + 0 + 5);
  EXPECT_EQ(BlockMatching::SumOfAbsoluteDifference(map, filled(2, 2, 0), 1, 1), 0);
  // Windows that leave the map.
  EXPECT_EQ(BlockMatching::SumOfAbsoluteDifference(map, block, -1, 0), -1);
  EXPECT_EQ(BlockMatching::SumOfAbsoluteDifference(map, block, 3, 0), -1);
  EXPECT_EQ(BlockMatching::SumOfAbsoluteDifference(map, block, 0, 2), -1);
  EXPECT_EQ(BlockMatching::SumOfAbsoluteDifference(map, block, 2, 1), 55 + 0 + 5 + 255);  // over 200, 0 / 250, 0
}

TEST(Score, agrees_with_the_literal_sum_for_every_block_size_and_place) {
  std::mt19937 random(7);
  ImageData map(filled(150, 140, 0));
  for (std::uint32_t i = 0; i < 150 * 140; ++i) map.pixels()[i] = static_cast<std::uint8_t>(random());
  for (std::uint32_t size : {1u, 15u, 16u, 17u, 40u, 96u, 100u}) {
    ImageData block = filled(size, size, 0);
    for (std::uint32_t i = 0; i < size * size; ++i) block.pixels()[i] = (random() & 1) ? 255 : 0;
    for (int trial = 0; trial < 20; ++trial) {
      const std::int64_t x = static_cast<std::int64_t>(random() % (151 - size));
      const std::int64_t y = static_cast<std::int64_t>(random() % (141 - size));
      ASSERT_EQ(BlockMatching::SumOfAbsoluteDifference(map, block, x, y), literal::score(map, block, x, y))
          << "block " << size << " at " << x << ", " << y;
    }
  }
}

// --- the search ----------------------------------------------------------------------

// A matcher over a 64 x 64 frame whose half image (32 x 32) is sampled one
// to one: block 8, coefficient 1, centre 16 16, 4 angle steps (45 degrees).
BlockMatching smallMatcher() {
  BlockMatching matcher;
  EXPECT_EQ(matcher.CreateBlockMap(-1, -1, 64, 64, 8, 1.0, 45, 220), TableStatus::Built);
  return matcher;
}

TEST(Matching, an_all_black_block_never_moves) {
  BlockMatching matcher = smallMatcher();
  CeilingMap map = mapOf(filled(40, 40, 50), 16, 16, 0.3);
  MatchInfo info;
  const SignedOdometry step = matcher.Matching(map, filled(32, 32, 0), 0, &info);
  EXPECT_EQ(step.x, 0);
  EXPECT_EQ(step.y, 0);
  EXPECT_EQ(step.theta, 0.0);
  EXPECT_EQ(info.bestScore, 0);
  EXPECT_EQ(info.windowsSkipped, 0);
}

TEST(Matching, a_score_equal_to_the_unmoved_one_does_not_move) {
  BlockMatching matcher = smallMatcher();
  ImageData ceiling = filled(40, 40, 0);
  paint(&ceiling, 16, 16, 8, 255);  // where the pose is
  paint(&ceiling, 18, 16, 8, 255);  // and as good 1 and 2 pixels right, and 3 down
  paint(&ceiling, 16, 19, 8, 255);
  CeilingMap map = mapOf(ceiling, 16, 16, 0.0);
  const SignedOdometry step = matcher.Matching(map, filled(32, 32, 255), 0);
  EXPECT_EQ(step.x, 0);
  EXPECT_EQ(step.y, 0);
  EXPECT_EQ(step.theta, 0.0);
}

TEST(Matching, ties_go_to_the_smaller_angle_step_then_x_then_y) {
  BlockMatching matcher = smallMatcher();
  // A white block fits two places equally well, (+1, +2) and (-1, +3); it is
  // the same at every angle, so every angle step ties too.
  ImageData ceiling = filled(40, 40, 0);
  paint(&ceiling, 17, 18, 8, 255);
  paint(&ceiling, 15, 19, 8, 255);
  CeilingMap map = mapOf(ceiling, 16, 16, 0.0);
  MatchInfo info;
  const SignedOdometry step = matcher.Matching(map, filled(32, 32, 255), 0, &info);
  EXPECT_EQ(info.bestScore, 0);
  EXPECT_EQ(step.x, -1);
  EXPECT_EQ(step.y, 3);
  EXPECT_DOUBLE_EQ(step.theta, -4 * kPi / 4);  // step -4 of 45 degrees
}

TEST(Matching, skips_windows_that_leave_the_map_and_reads_none_of_them) {
  BlockMatching matcher = smallMatcher();
  ImageData ceiling = filled(20, 20, 0);
  paint(&ceiling, 0, 0, 8, 255);
  CeilingMap map = mapOf(ceiling, 1, 1, 0.0);
  MatchInfo info;
  const SignedOdometry step = matcher.Matching(map, filled(32, 32, 255), 0, &info);
  EXPECT_EQ(step.x, -1);
  EXPECT_EQ(step.y, -1);
  // Of 9 x 9 windows per angle, x and y each fit from -1 to +4 (6 of 9):
  // 81 - 36 = 45 skipped at each of the 9 angles.
  EXPECT_EQ(info.windowsSkipped, 45 * 9);

  // A corner that wrapped below zero (x = -2 stored as 4294967294) is taken
  // as -2: the windows from +2 on lie inside, and the best is the corner.
  map.SetLocation(4294967294u, 0, 0.0);
  const SignedOdometry back = matcher.Matching(map, filled(32, 32, 255), 0, &info);
  EXPECT_EQ(back.x, 2);
  EXPECT_EQ(back.y, 0);
  // The unmoved window, and at each angle all but the 3 x 5 windows from
  // x = 0 and y = 0 on.
  EXPECT_EQ(info.windowsSkipped, 1 + 9 * (81 - 3 * 5));
}

TEST(MapTracking, leaves_the_pose_alone_without_a_frame_a_map_or_a_window_on_the_map) {
  BlockMatching matcher;
  ASSERT_EQ(matcher.CreateBlockMap(160, 120, 640, 480, 96, 0.414, 1, 220), TableStatus::Built);
  std::string message;
  CeilingMap no_map;
  no_map.SetLocation(88, 76, 0.0);
  EXPECT_EQ(matcher.MapTracking(&no_map, filled(640, 480, 255), &message), TrackStatus::NoMap);
  EXPECT_EQ(message, "no ceiling map");

  CeilingMap map = mapOf(filled(200, 150, 0), 5, 5, 0.25);
  EXPECT_EQ(matcher.MapTracking(&map, ImageData(), &message), TrackStatus::NoFrame);
  EXPECT_EQ(message, "no camera frame");

  map.SetLocation(1000000000u, 1000000000u, 0.25);
  EXPECT_EQ(matcher.MapTracking(&map, filled(640, 480, 255), &message), TrackStatus::OffMap);
  EXPECT_EQ(message,
            "the search window around (1000000000, 1000000000) lies outside the ceiling map of 200 x 150 pixels");
  EXPECT_EQ(map.GetLocation().x, 1000000000u);
  EXPECT_EQ(map.GetLocation().theta, 0.25);
}

// --- tracking on the shipped ceiling map ---------------------------------------------------

class ShippedCeiling : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string message;
    ASSERT_TRUE(map_.ReadNavigationMap(CEILING_MAP, &message)) << message;
    ASSERT_EQ(matcher_.CreateBlockMap(BlockSettings{}, 640, 480, &message), TableStatus::Built) << message;
  }
  CeilingMap map_;
  BlockMatching matcher_;
};

struct KnownPose {
  const char* name;
  std::uint32_t x, y;
  int start_steps;    // the angle where the search starts, in whole steps
  int dx, dy, steps;  // where the frame was cut, from there
};

class ShippedCeilingRecovery : public ShippedCeiling, public ::testing::WithParamInterface<KnownPose> {};

TEST_P(ShippedCeilingRecovery, finds_the_offset_and_angle_the_frame_was_cut_at) {
  const KnownPose k = GetParam();
  const double start = k.start_steps * kStep;
  const double true_theta = start + k.steps * kStep;
  const ImageData frame =
      testing::grabbedFrame(map_.image(), static_cast<double>(k.x) + k.dx, static_cast<double>(k.y) + k.dy, true_theta);
  map_.SetLocation(k.x, k.y, start);
  std::string message;
  ASSERT_EQ(matcher_.MapTracking(&map_, frame, &message), TrackStatus::Tracked) << message;
  const CeilingOdometry found = map_.GetLocation();
  EXPECT_EQ(static_cast<std::int64_t>(found.x), static_cast<std::int64_t>(k.x) + k.dx);
  EXPECT_EQ(static_cast<std::int64_t>(found.y), static_cast<std::int64_t>(k.y) + k.dy);
  EXPECT_NEAR(std::remainder(found.theta - true_theta, kTwoPi), 0.0, 1e-9)
      << "found " << found.theta / kStep << " steps, cut at " << true_theta / kStep;
}

INSTANTIATE_TEST_SUITE_P(Poses, ShippedCeilingRecovery,
                         ::testing::Values(KnownPose{"start_unmoved", 88, 76, 0, 0, 0, 0},  // the locator's start
                                           KnownPose{"moved_not_turned", 88, 76, 0, 3, -2, 0},
                                           KnownPose{"turned_not_moved", 88, 76, 0, 0, 0, 3},
                                           // the window's corners
                                           KnownPose{"corner_minus_x_plus_y", 120, 150, 0, -4, 4, 2},
                                           KnownPose{"corner_plus_x_minus_y", 150, 90, 57, 4, -4, -4},
                                           KnownPose{"inside_the_window_turned_back", 60, 200, -115, 1, 2, -3},
                                           // past pi: the angle wraps
                                           KnownPose{"wraps_past_pi", 200, 200, 178, -2, 1, 4},
                                           KnownPose{"wraps_past_minus_pi", 180, 60, -178, 2, 3, -4},
                                           KnownPose{"quarter_turn_start", 230, 240, 90, -3, -1, 1}),
                         [](const ::testing::TestParamInfo<KnownPose>& p) { return std::string(p.param.name); });

TEST_F(ShippedCeiling, unrotated_shared_block_is_the_map_window_binarised) {
  const ImageData frame = testing::grabbedFrame(map_.image(), 130, 140, 0.0);
  map_.SetLocation(132, 138, 0.0);
  ASSERT_EQ(matcher_.MapTracking(&map_, frame), TrackStatus::Tracked);
  ASSERT_EQ(map_.GetLocation().x, 130u);
  const ImageData& block = matcher_.sharedBlock();
  ASSERT_EQ(block.width(), 96u);
  int agree = 0;
  for (std::uint32_t r = 0; r < 96; ++r) {
    for (std::uint32_t c = 0; c < 96; ++c) {
      const std::uint8_t pixel = block.at(c, r);
      ASSERT_TRUE(pixel == 0 || pixel == 255);
      const bool white_on_map = map_.image().at(130 + c, 140 + r) > 220;
      if ((pixel == 255) == white_on_map) ++agree;
    }
  }
  // Only the edges of the lights, where the resampling lands either side
  // of the threshold, may differ.
  EXPECT_GT(agree, 96 * 96 * 95 / 100);
}

TEST_F(ShippedCeiling, search_agrees_with_the_literal_one) {
  std::mt19937 random(11);
  for (int trial = 0; trial < 12; ++trial) {
    const std::uint32_t x = 20 + random() % 220;
    const std::uint32_t y = 20 + random() % 220;
    const double theta = (static_cast<int>(random() % 629) - 314) / 100.0;  // off the step grid
    const int dx = static_cast<int>(random() % 11) - 5;
    const int dy = static_cast<int>(random() % 11) - 5;
    const ImageData frame = testing::grabbedFrame(map_.image(), x + dx, y + dy, theta + 0.03);
    ImageData half;
    ASSERT_TRUE(frame.PyrDown(&half));
    map_.SetLocation(x, y, theta);
    MatchInfo info;
    const SignedOdometry fast = matcher_.Matching(map_, half, 0, &info);
    std::int64_t best = -1;
    const SignedOdometry slow = literal::matching(matcher_, map_, half, 0, &best);
    EXPECT_EQ(fast.x, slow.x) << "trial " << trial;
    EXPECT_EQ(fast.y, slow.y) << "trial " << trial;
    EXPECT_EQ(fast.theta, slow.theta) << "trial " << trial;
    EXPECT_EQ(info.bestScore, best) << "trial " << trial;
  }
}

}  // namespace
}  // namespace overhead_locator
