/*
 * Builds the viewer's header text by formatting the same fields twice, first to measure the length
 * and then to fill a buffer of that size, so long location or explanation texts are not cut.
 */
#include "MeshMessages.h"

#include <cstdio>
#include <vector>

namespace route {

std::string meshHeaderText(const MeshHeader& h) {
  const char* format = "%ld,%ld,%d,%s,%s,%s,%ld,%ld,%ld,%ld,%s,%ld,%ld,%ld,%ld,%ld,%ld,%ld";
  // Shared by both passes so that their arguments cannot differ. The casts matter: a variadic call
  // does not convert a value to the type its conversion expects.
  auto print = [&](char* out, std::size_t size) {
    return std::snprintf(out, size, format, static_cast<long>(h.sec), static_cast<long>(h.nsec),
                         static_cast<int>(h.mode), h.location.c_str(), h.mapset.c_str(), h.type.c_str(),
                         static_cast<long>(h.origin_x), static_cast<long>(h.origin_y), static_cast<long>(h.size_x),
                         static_cast<long>(h.size_y), h.explanation.c_str(), static_cast<long>(h.map_origin_x),
                         static_cast<long>(h.map_origin_y), static_cast<long>(h.map_size_x),
                         static_cast<long>(h.map_size_y), static_cast<long>(h.pixel_size_x),
                         static_cast<long>(h.pixel_size_y), static_cast<long>(h.values));
  };
  const int length = print(nullptr, 0);
  if (length <= 0) return std::string();
  // One byte more than the text, for the terminating NUL that snprintf writes; the returned string
  // leaves it out.
  std::vector<char> text(static_cast<std::size_t>(length) + 1);
  print(text.data(), text.size());
  return std::string(text.data(), static_cast<std::size_t>(length));
}

}  // namespace route
