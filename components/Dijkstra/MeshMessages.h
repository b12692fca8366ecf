// The mesh as the viewer link carries it: one header datagram, then one
// datagram per row of the marked cells.
#pragma once

#include <cstdint>
#include <string>

namespace route {

// The members of the mesh record that the header repeats, in record order,
// and the number of values the viewer is told of (cells plus one).
struct MeshHeader {
  std::uint32_t sec = 0;
  std::uint32_t nsec = 0;
  std::uint16_t mode = 0;
  std::string location;
  std::string mapset;
  std::string type;
  std::int32_t origin_x = 0;
  std::int32_t origin_y = 0;
  std::uint32_t size_x = 0;
  std::uint32_t size_y = 0;
  std::string explanation;
  std::int32_t map_origin_x = 0;
  std::int32_t map_origin_y = 0;
  std::uint32_t map_size_x = 0;
  std::uint32_t map_size_y = 0;
  std::uint32_t pixel_size_x = 0;
  std::uint32_t pixel_size_y = 0;
  std::uint64_t values = 0;
};

// "%ld,%ld,%d,%s,%s,%s,%ld,%ld,%ld,%ld,%s,%ld,%ld,%ld,%ld,%ld,%ld,%ld" of
// the header's fields, without a NUL.
std::string meshHeaderText(const MeshHeader& header);

// Cell marks on the viewer.
constexpr std::uint32_t kMarkEnd = 3;    // start and goal
constexpr std::uint32_t kMarkRoute = 4;  // the route's cells between them

// The character of a cell value on the viewer: "0" plus its low byte.
inline char cellCharacter(std::uint32_t value) { return static_cast<char>('0' + (value & 0xFFu)); }

}  // namespace route
