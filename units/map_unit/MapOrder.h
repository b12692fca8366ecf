// A map order as the map components keep it (the region atlas answers it,
// the risk grid relays it, a mesh order adds a cell size), and the order
// line the region atlas sends its viewer.
#pragma once

#include <cstdint>
#include <string>

namespace mapunit {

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

// "%s,%ld.%ld,%d,%d,%s,%s,%s,%ld,%ld,%ld,%ld": the map directory, the stamp,
// trigger, mode, location, map set, type, origin and size.
std::string orderLine(const std::string& map_dir, const MapOrder& order);

}  // namespace mapunit
