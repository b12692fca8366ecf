/*
 * Advances the relay by one order; from open, triggers 0, 1, 1, 0, 1 are all relayed except the
 * third.
 */
#include "OrderRelay.h"

namespace riskgrid {

RelayDecision relayOrder(int state, std::uint16_t trigger) {
  if (trigger == 0) {
    state = kRelayOpen;
  } else if (trigger == 1 && state == kRelayOpen) {
    state = kRelayRise;
  } else {
    state = kRelayClosed;
  }
  RelayDecision d;
  d.relay = state == kRelayOpen || state == kRelayRise;
  d.state = state == kRelayRise ? kRelayClosed : state;
  return d;
}

}  // namespace riskgrid
