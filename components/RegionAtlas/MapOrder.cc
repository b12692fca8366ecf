/*
 * Turns a map order into a trigger state, a reply kind and a comma-separated viewer line, keeping
 * no state between calls.
 */
#include "MapOrder.h"

namespace regionatlas {

// From idle, triggers 1, 1, 0, 1 give rise, blocked, idle, rise.
int nextTriggerState(int state, unsigned trigger) {
  if (trigger == 0) return kTriggerIdle;
  if (trigger == 1 && state == kTriggerIdle) return kTriggerRise;
  return kTriggerBlocked;
}

Reply replyFor(std::uint16_t mode) {
  // Higher bits are ignored: mode 5 gives 1, Vector.
  switch (mode & 3) {
    case 0:
      return Reply::Raster;
    case 1:
      return Reply::Vector;
    default:
      return Reply::None;
  }
}

std::string orderLine(const std::string& map_dir, const MapOrder& o) {
  return map_dir + "," + std::to_string(o.sec) + "." + std::to_string(o.nsec) + "," + std::to_string(o.trigger) + "," +
         std::to_string(o.mode) + "," + o.location + "," + o.mapset + "," + o.type + "," + std::to_string(o.origin_x) +
         "," + std::to_string(o.origin_y) + "," + std::to_string(o.size_x) + "," + std::to_string(o.size_y);
}

}  // namespace regionatlas
