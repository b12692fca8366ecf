/*
 * Decides from the previous state and the trigger whether an order is due, and from its mode which
 * reply follows.
 */
#include "OrderRule.h"

namespace regionatlas {

int nextTriggerState(int state, unsigned trigger) {
  if (trigger == 0) return kTriggerIdle;
  if (trigger == 1 && state == kTriggerIdle) return kTriggerRise;
  return kTriggerBlocked;
}

Reply replyFor(std::uint16_t mode) {
  switch (mode & 3) {
    case 0: return Reply::Raster;
    case 1: return Reply::Vector;
    default: return Reply::None;
  }
}

}  // namespace regionatlas
