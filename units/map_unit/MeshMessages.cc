/*
 * Turns a mesh into text and passes it on through a caller's function. The header line and the row
 * text are built separately, and sendMesh then sends the header followed by one slice of the text
 * per row. The column count must be the same in both steps, since the text has no row separators.
 */
#include "MeshMessages.h"

#include <cstdio>

namespace mapunit {

namespace {

// The header formatted into `buffer` of `size` characters (nullptr and 0 to
// measure); returns the length the whole line needs.
int formatHeader(char* buffer, std::size_t size, const MeshHeader& h) {
  // The casts make each argument match its %ld or %d, which a variadic call doesn't do by itself.
  return std::snprintf(
      buffer, size, "%ld,%ld,%d,%s,%s,%s,%ld,%ld,%ld,%ld,%s,%ld,%ld,%ld,%ld,%ld,%ld,%ld", static_cast<long>(h.sec),
      static_cast<long>(h.nsec), static_cast<int>(h.mode), h.location.c_str(), h.mapset.c_str(), h.type.c_str(),
      static_cast<long>(h.origin_x), static_cast<long>(h.origin_y), static_cast<long>(h.size_x),
      static_cast<long>(h.size_y), h.explanation.c_str(), static_cast<long>(h.map_origin_x),
      static_cast<long>(h.map_origin_y), static_cast<long>(h.map_size_x), static_cast<long>(h.map_size_y),
      static_cast<long>(h.pixel_size_x), static_cast<long>(h.pixel_size_y), static_cast<long>(h.values));
}

}  // namespace

std::string meshHeaderLine(const MeshHeader& header) {
  // Measured first, so that no text length can overrun the line.
  const int length = formatHeader(nullptr, 0, header);
  // snprintf returns a negative number on failure, which becomes an empty line.
  if (length <= 0) return std::string();
  // The extra character is room for the terminating zero that snprintf writes; the resize below
  // removes it.
  std::string line(static_cast<std::size_t>(length) + 1, '\0');
  formatHeader(line.data(), line.size(), header);
  line.resize(static_cast<std::size_t>(length));
  return line;
}

std::string meshRowText(const std::vector<std::uint32_t>& values, std::uint64_t columns, std::uint64_t rows) {
  std::string text(columns * rows, '0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = cellCharacter(values[i]);
  return text;
}

MeshSendStatus sendMesh(const std::string& header_line, const std::string& row_text, std::uint64_t columns,
                        std::uint64_t rows, const std::function<bool(const std::string&)>& send,
                        const std::function<void()>& after_row) {
  if (!send(header_line)) return MeshSendStatus::HeaderFailed;
  for (std::uint64_t r = 0; r < rows; ++r) {
    // With 3 columns, row 2 is the slice from character 6 to 8.
    if (!send(row_text.substr(r * columns, columns))) return MeshSendStatus::RowFailed;
    // Also runs after the last row, but not after the header or a failed send.
    after_row();
  }
  return MeshSendStatus::Ok;
}

}  // namespace mapunit
