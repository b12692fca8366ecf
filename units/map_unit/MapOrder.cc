/*
 * Turns a map order into one comma-separated line, copying its texts unescaped.
 */
#include "MapOrder.h"

namespace mapunit {

std::string orderLine(const std::string& map_dir, const MapOrder& o) {
  // Seconds and nanoseconds are joined as plain integers, so 5 and 7 give "5.7".
  return map_dir + "," + std::to_string(o.sec) + "." + std::to_string(o.nsec) + "," + std::to_string(o.trigger) + "," +
         std::to_string(o.mode) + "," + o.location + "," + o.mapset + "," + o.type + "," + std::to_string(o.origin_x) +
         "," + std::to_string(o.origin_y) + "," + std::to_string(o.size_x) + "," + std::to_string(o.size_y);
}

}  // namespace mapunit
