// The risk grid's mesh order as it keeps it, and the relay rule that decides
// which orders go on to the region atlas as map orders.
#pragma once

#include <cstdint>

#include "MapOrder.h"

namespace riskgrid {

// The last mesh order read: the map order it is relayed as, and the cell
// size it asks for. Lengths in mm.
struct MeshOrder : mapunit::MapOrder {
  std::uint32_t pixel_size_x = 0;  // the requested cell size
  std::uint32_t pixel_size_y = 0;
};

// Relay states: 0 open, 1 a rise of the trigger just seen (relay this order,
// then close), -1 closed until an order with trigger 0.
constexpr int kRelayOpen = 0;
constexpr int kRelayRise = 1;
constexpr int kRelayClosed = -1;

struct RelayDecision {
  bool relay = false;
  int state = kRelayOpen;  // the state after this order
};

// The rule for one order with `trigger` taken in `state`: every trigger 0 is
// relayed and opens the relay; the first trigger 1 of an open relay is
// relayed and closes it; any other order is dropped and closes it. So the
// region atlas, which answers a rise of the trigger, sees exactly one rise
// per rise on the planner's side.
RelayDecision relayOrder(int state, std::uint16_t trigger);

}  // namespace riskgrid
