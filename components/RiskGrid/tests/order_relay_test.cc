// The relay rule: which mesh orders go on to the region atlas.
#include "OrderRelay.h"

#include <gtest/gtest.h>

#include <vector>

using riskgrid::kRelayClosed;
using riskgrid::kRelayOpen;
using riskgrid::relayOrder;

namespace {

// The triggers of the orders that are relayed, for orders taken in turn
// from the state of a fresh activation.
std::vector<unsigned> relayed(const std::vector<unsigned>& triggers) {
  // An open start lets a leading 1 through, so {1, 1} gives {1}: the first 1 is relayed and closes
  // the relay, the second finds it closed.
  int state = kRelayOpen;
  std::vector<unsigned> out;
  for (unsigned trigger : triggers) {
    // The cast keeps the low 16 bits, so a trigger above 65535 in a table would wrap, 65536
    // becoming 0.
    const riskgrid::RelayDecision d = relayOrder(state, static_cast<std::uint16_t>(trigger));
    if (d.relay) out.push_back(trigger);
    // The state is carried on after a dropped order too. In {2, 1, 0, 1} the dropped 2 closes the
    // relay, the 1 is dropped, the 0 reopens it and the last 1 passes, giving {0, 1}.
    state = d.state;
  }
  return out;
}

struct RelayCase {
  const char* name;
  std::vector<unsigned> triggers;
  std::vector<unsigned> relayed;
};
// Declared in the namespace of RelayCase, because GoogleTest finds PrintTo through the argument's
// type. A failing case then shows its name.
void PrintTo(const RelayCase& c, std::ostream* os) { *os << c.name; }

class RelaySequence : public ::testing::TestWithParam<RelayCase> {};

}  // namespace

TEST_P(RelaySequence, relays_every_zero_and_one_order_per_rise) {
  EXPECT_EQ(relayed(GetParam().triggers), GetParam().relayed);
}

INSTANTIATE_TEST_SUITE_P(Table, RelaySequence,
                         ::testing::Values(RelayCase{"repeated_ones_dropped", {0, 1, 1, 1, 0, 1}, {0, 1, 0, 1}},
                                           RelayCase{"first_one_after_activation", {1, 1}, {1}},
                                           RelayCase{"two_closes_until_a_zero", {2, 1, 0, 1}, {0, 1}},
                                           RelayCase{"two_after_a_zero", {0, 2, 1, 1, 0}, {0, 0}},
                                           RelayCase{"largest_trigger_closes", {0, 65535, 1, 0, 1}, {0, 0, 1}},
                                           RelayCase{"zeros_all_relayed", {0, 0, 0}, {0, 0, 0}},
                                           RelayCase{"route_planner_pairs", {0, 1, 0, 1, 0, 1}, {0, 1, 0, 1, 0, 1}},
                                           RelayCase{"back_to_zero_reopens", {1, 0, 0, 1, 1}, {1, 0, 0, 1}}),
                         [](const ::testing::TestParamInfo<RelayCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

TEST(RelayRule, state_table) {
  struct Row {
    int state;
    unsigned trigger;
    bool relay;
    int next;
  };
  // A 0 passes and opens from either state, a 1 passes from open alone, and a trigger above 1 is
  // dropped and leaves the relay closed.
  const Row rows[] = {
      {kRelayOpen, 0, true, kRelayOpen},      {kRelayOpen, 1, true, kRelayClosed},
      {kRelayOpen, 2, false, kRelayClosed},   {kRelayClosed, 0, true, kRelayOpen},
      {kRelayClosed, 1, false, kRelayClosed}, {kRelayClosed, 7, false, kRelayClosed},
  };
  for (const Row& r : rows) {
    const riskgrid::RelayDecision d = relayOrder(r.state, static_cast<std::uint16_t>(r.trigger));
    EXPECT_EQ(d.relay, r.relay) << "state " << r.state << " trigger " << r.trigger;
    EXPECT_EQ(d.state, r.next) << "state " << r.state << " trigger " << r.trigger;
  }
}
