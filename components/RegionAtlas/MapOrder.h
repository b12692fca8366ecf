// A map order as the region atlas keeps it, the trigger rule that decides
// which orders are processed, and the order line sent to the viewer.
#pragma once

#include <cstdint>
#include <string>

namespace regionatlas {

struct MapOrder {
  std::uint32_t sec = 0;
  std::uint32_t nsec = 0;
  std::uint16_t trigger = 0;
  std::uint16_t mode = 0;
  std::string location;
  std::string mapset;
  std::string type;
  std::int32_t origin_x = 0;  // mm
  std::int32_t origin_y = 0;
  std::uint32_t size_x = 0;  // mm
  std::uint32_t size_y = 0;
};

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

// "%s,%ld.%ld,%d,%d,%s,%s,%s,%ld,%ld,%ld,%ld": the map directory, the stamp,
// trigger, mode, location, map set, type, origin and size.
std::string orderLine(const std::string& map_dir, const MapOrder& order);

}  // namespace regionatlas
