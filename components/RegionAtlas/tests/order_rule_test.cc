// The trigger rule and the reply chosen by the mode.
#include "OrderRule.h"

#include <gtest/gtest.h>

#include <vector>

using regionatlas::nextTriggerState;
using regionatlas::Reply;

namespace {

// Feeds triggers through the rule from the state of a fresh activation and
// lists the positions (from 1) of the orders that are processed.
std::vector<int> processed(const std::vector<unsigned>& triggers) {
  // The loop plays the caller's part as well as the rule's. For {0, 1, 1, 0, 1} the states run
  // idle, rise, blocked, idle, rise, so positions 2 and 5 come out.
  int state = regionatlas::kTriggerIdle;
  std::vector<int> out;
  for (std::size_t i = 0; i < triggers.size(); ++i) {
    state = nextTriggerState(state, triggers[i]);
    if (state == regionatlas::kTriggerRise) {
      out.push_back(static_cast<int>(i + 1));
      // The order counts as taken once it is listed. A 1 that stays up then finds the blocked
      // state and is not listed again; a 0 has to come first.
      state = regionatlas::kTriggerBlocked;  // processing starts
    }
  }
  return out;
}

}  // namespace

struct TriggerCase {
  const char* name;
  std::vector<unsigned> triggers;
  std::vector<int> processed;
};
// Test names print the case, not its bytes.
void PrintTo(const TriggerCase& c, std::ostream* os) { *os << c.name; }

class TriggerRule : public ::testing::TestWithParam<TriggerCase> {};

TEST_P(TriggerRule, processes_only_a_rise_from_0_to_1) {
  EXPECT_EQ(processed(GetParam().triggers), GetParam().processed);
}

// A value above 1 blocks just as a held 1 does: in {0, 2, 1} the 2 leads to blocked, and the 1
// after it is no rise. 65535, the largest 16-bit value, behaves like 2.
INSTANTIATE_TEST_SUITE_P(Sequences, TriggerRule,
                         ::testing::Values(TriggerCase{"rise_fall_rise", {0, 1, 1, 0, 1}, {2, 5}},
                                           TriggerCase{"first_one_after_activation", {1, 1}, {1}},
                                           TriggerCase{"two_blocks_the_next_one", {0, 2, 1}, {}},
                                           TriggerCase{"two_then_zero_reopens", {0, 2, 1, 0, 1}, {5}},
                                           TriggerCase{"zeros_only", {0, 0, 0}, {}},
                                           TriggerCase{"large_trigger", {0, 65535, 1}, {}},
                                           TriggerCase{"route_planner_pairs", {0, 1, 0, 1, 0, 1}, {2, 4, 6}}),
                         [](const ::testing::TestParamInfo<TriggerCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

TEST(TriggerRule, state_table) {
  using regionatlas::kTriggerBlocked;
  using regionatlas::kTriggerIdle;
  using regionatlas::kTriggerRise;
  // From whichever state, 0 leads to idle and 2 to blocked; the earlier state matters when the
  // trigger is 1, which the three lines after the loop check.
  for (int state : {kTriggerIdle, kTriggerRise, kTriggerBlocked}) {
    EXPECT_EQ(nextTriggerState(state, 0), kTriggerIdle) << state;
    EXPECT_EQ(nextTriggerState(state, 2), kTriggerBlocked) << state;
  }
  EXPECT_EQ(nextTriggerState(kTriggerIdle, 1), kTriggerRise);
  EXPECT_EQ(nextTriggerState(kTriggerRise, 1), kTriggerBlocked);
  EXPECT_EQ(nextTriggerState(kTriggerBlocked, 1), kTriggerBlocked);
}

TEST(ReplyFor, looks_only_at_the_two_lowest_bits_of_the_mode) {
  // The eight entries are two equal halves because bit 2 has no effect: mode 5 is binary 101, its
  // low bits are 01, and it gives Vector as mode 1 does.
  const Reply expected[] = {Reply::Raster, Reply::Vector, Reply::None, Reply::None,
                            Reply::Raster, Reply::Vector, Reply::None, Reply::None};
  for (std::uint16_t mode = 0; mode < 8; ++mode) EXPECT_EQ(regionatlas::replyFor(mode), expected[mode]) << mode;
  // 0xFFFD ends in binary 01, so with all the higher bits set the mode still selects Vector.
  EXPECT_EQ(regionatlas::replyFor(0xFFFD), Reply::Vector);
}
