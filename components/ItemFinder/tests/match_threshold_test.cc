// The decision (strictly above the threshold) on plain numbers, apart from
// any image, and the threshold's life: fixed at the first call, changed
// only by the trackbar.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "MatchThreshold.h"

namespace item_finder {
namespace {

// The name becomes the suffix of the test's name, so it has to be unique in its suite and made of
// letters, digits and underscores.
struct Decision {
  const char* name;
  double score;
  double threshold;
  bool found;
};

class FoundDecision : public ::testing::TestWithParam<Decision> {};

TEST_P(FoundDecision, is_strictly_above_the_threshold) {
  const Decision d = GetParam();
  // A stream prints six significant digits by default, so the rows one step away from 0.8 would
  // print as "0.8 against 0.8"; the row's name tells them apart.
  EXPECT_EQ(isFound(d.score, d.threshold), d.found) << d.score << " against " << d.threshold;
}

// Every ordered comparison with NaN is false, so "score > threshold" gives not found whichever
// side it is on. The same test written as "not (score <= threshold)" would give found.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The step rows use the doubles next to 0.8, about 1.1e-16 away, so a comparison with a tolerance
// would fail them. Rounding to single precision can go either way: 0.8f lies above 0.8 and is
// found, while 0.65f is about 0.64999998 and is not. With the threshold at 1.0 even a perfect
// score is not found.
INSTANTIATE_TEST_SUITE_P(Scores, FoundDecision,
                         ::testing::Values(Decision{"above_default", 0.81, 0.80, true},
                                           Decision{"below_default", 0.79, 0.80, false},
                                           Decision{"equal_default", 0.80, 0.80, false},
                                           Decision{"one_step_above", std::nextafter(0.8, 1.0), 0.80, true},
                                           Decision{"one_step_below", std::nextafter(0.8, 0.0), 0.80, false},
                                           // A score comes as a 32-bit float; taken as it is, 0.8f
                                           // is 0.800000011920929 and so lies above 0.8.
                                           Decision{"single_precision_0_8", static_cast<double>(0.8f), 0.80, true},
                                           Decision{"single_precision_0_65", static_cast<double>(0.65f), 0.65, false},
                                           Decision{"perfect_at_level_100", 1.0, 1.0, false},
                                           Decision{"worst_at_threshold_minus_one", -1.0, -1.0, false},
                                           Decision{"anything_above_minus_one", -0.99, -1.0, true},
                                           Decision{"zero_at_level_0", 0.0, 0.0, false},
                                           Decision{"not_a_number_score", kNaN, 0.80, false},
                                           Decision{"not_a_number_threshold", 0.9, kNaN, false}),
                         [](const ::testing::TestParamInfo<Decision>& param) { return std::string(param.param.name); });

// An unset threshold reads as 0.0 at position 0, just as one fixed at level 0 would, so fixed() is
// what tells the two apart.
TEST(MatchThreshold, is_unset_until_the_first_call) {
  MatchThreshold threshold;
  EXPECT_FALSE(threshold.fixed());
  EXPECT_EQ(threshold.trackbarPosition(), 0);
  EXPECT_EQ(threshold.threshold(), 0.0);
}

TEST(MatchThreshold, first_call_fixes_it_from_the_level_and_later_levels_change_nothing) {
  MatchThreshold threshold;
  // The level is a percentage, 80 giving 0.8. Exact equality holds because 80 / 100.0 rounds to
  // the same double as the literal 0.8.
  EXPECT_EQ(threshold.forCall(80), 0.8);
  EXPECT_TRUE(threshold.fixed());
  EXPECT_EQ(threshold.trackbarPosition(), 80);
  // At the default level 80 a best score of 0.81 is found and 0.79 is not.
  EXPECT_TRUE(isFound(0.81, threshold.threshold()));
  EXPECT_FALSE(isFound(0.79, threshold.threshold()));

  // One lower and one higher level, so that neither a minimum nor a maximum of the levels passed
  // could go unnoticed.
  EXPECT_EQ(threshold.forCall(30), 0.8);
  EXPECT_EQ(threshold.forCall(95), 0.8);
  EXPECT_EQ(threshold.trackbarPosition(), 80);
}

TEST(MatchThreshold, trackbar_sets_it_for_every_later_call_whatever_level_they_pass) {
  MatchThreshold threshold;
  threshold.forCall(80);
  // The line is compared byte for byte, with its spelling, the two spaces before the number and
  // the space before the line break.
  EXPECT_EQ(threshold.moveTrackbar(65), "matching_leve 65  0.650000 \n");
  EXPECT_EQ(threshold.threshold(), 0.65);
  EXPECT_EQ(threshold.trackbarPosition(), 65);
  EXPECT_EQ(threshold.forCall(80), 0.65);
  EXPECT_EQ(threshold.forCall(10), 0.65);
  // A score equal to the moved threshold is not found, although the call passes level 80; 0.66 is
  // above 0.65 and is found, although it is below 0.8.
  EXPECT_FALSE(isFound(0.65, threshold.forCall(80)));
  EXPECT_TRUE(isFound(0.66, threshold.forCall(80)));
}

struct TrackbarLine {
  int value;
  const char* line;
  double threshold;
};

class TrackbarLines : public ::testing::TestWithParam<TrackbarLine> {};

TEST_P(TrackbarLines, say_the_value_and_the_threshold_as_printed) {
  const TrackbarLine t = GetParam();
  MatchThreshold threshold;
  // Fixed at 80 first, so each row is a move away from a threshold in use, and the row for 80 is a
  // move to the position it already has.
  threshold.forCall(80);
  EXPECT_EQ(threshold.moveTrackbar(t.value), t.line);
  EXPECT_EQ(threshold.threshold(), t.threshold);
}

// 0 and 100 are the ends of the scale. 7 shows that a single digit is not padded, while the
// threshold has six decimals.
INSTANTIATE_TEST_SUITE_P(Values, TrackbarLines,
                         ::testing::Values(TrackbarLine{0, "matching_leve 0  0.000000 \n", 0.0},
                                           TrackbarLine{7, "matching_leve 7  0.070000 \n", 0.07},
                                           TrackbarLine{80, "matching_leve 80  0.800000 \n", 0.8},
                                           TrackbarLine{100, "matching_leve 100  1.000000 \n", 1.0}),
                         [](const ::testing::TestParamInfo<TrackbarLine>& p) {
                           // Built from the value alone, so two rows with the same value would
                           // clash in their test names.
                           return "value_" + std::to_string(p.param.value);
                         });

TEST(MatchThreshold, racing_first_calls_all_get_the_one_threshold_that_won) {
  // A single race may happen to run in sequence, so it is repeated with a new, unset threshold
  // each round.
  for (int round = 0; round < 20; ++round) {
    MatchThreshold threshold;
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    // No level gives -1.0, so a slot that was not written would show up as a second distinct
    // value.
    std::vector<double> got(kThreads, -1.0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      // The index is captured by value because the loop changes it while the threads run. Each
      // thread writes its own element, so the vector needs no lock.
      threads.emplace_back([&, i] {
        ready.fetch_add(1);
        while (!go.load()) std::this_thread::yield();
        got[static_cast<std::size_t>(i)] = threshold.forCall(10 * (i + 1));
      });
    }
    while (ready.load() < kThreads) std::this_thread::yield();
    // Released only once all eight threads have counted themselves in, so that their first calls
    // overlap as closely as possible.
    go.store(true);
    // Joined before the results are read, which makes the threads' writes visible here, and before
    // the fatal check, since leaving with a thread still joinable would end the program.
    for (std::thread& t : threads) t.join();

    const std::set<double> distinct(got.begin(), got.end());
    ASSERT_EQ(distinct.size(), 1u) << "round " << round;
    const int winner = threshold.trackbarPosition();
    // The threads pass 10, 20 and so on up to 80, so the position has to be one of these. If 30
    // won, every thread has to have received 0.3.
    EXPECT_TRUE(winner % 10 == 0 && winner >= 10 && winner <= 10 * kThreads) << winner;
    EXPECT_EQ(*distinct.begin(), winner / 100.0);
  }
}

}  // namespace
}  // namespace item_finder
