// The trigger rule that decides which map orders the region atlas
// processes, and the reply an order asks for.
#pragma once

#include <cstdint>

namespace regionatlas {

// Trigger states: 0 waiting for a rise, 1 a rise just seen (process the
// order), -1 processed or blocked until a trigger of 0.
constexpr int kTriggerIdle = 0;
constexpr int kTriggerRise = 1;
constexpr int kTriggerBlocked = -1;

// The state after taking an order with `trigger` in state `state`: only a
// rise from 0 to 1 gives kTriggerRise.
int nextTriggerState(int state, unsigned trigger);

// What an order asks for, from the two lowest bits of its mode.
enum class Reply { Raster, Vector, None };
Reply replyFor(std::uint16_t mode);

}  // namespace regionatlas
