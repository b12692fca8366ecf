// The mesh messages of the viewer link, as the risk grid and the route
// planner send them: a header line describing the mesh, then one datagram
// per mesh row, paced by a pause after each row. Plain text, no sockets:
// the caller sends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mapunit {

// The mesh record's members without its category and cells, then the number
// of values the mesh holds (cells plus the closing one).
struct MeshHeader {
  std::uint32_t sec = 0;
  std::uint32_t nsec = 0;
  std::uint16_t mode = 0;
  std::string location;
  std::string mapset;
  std::string type;
  std::int32_t origin_x = 0;
  std::int32_t origin_y = 0;
  std::uint32_t size_x = 0;  // mm: columns times cell width
  std::uint32_t size_y = 0;
  std::string explanation;
  std::int32_t map_origin_x = 0;
  std::int32_t map_origin_y = 0;
  std::uint32_t map_size_x = 0;
  std::uint32_t map_size_y = 0;
  std::uint32_t pixel_size_x = 0;  // the cell width
  std::uint32_t pixel_size_y = 0;
  std::uint64_t values = 0;
};

// The header of a mesh record: any record with the mesh members, its texts
// read by `text` (sequence to string); `values` is cells plus one.
template <class Record, class Text>
MeshHeader meshHeaderOf(const Record& record, std::uint64_t values, Text text) {
  MeshHeader h;
  h.sec = record.tm.sec;
  h.nsec = record.tm.nsec;
  h.mode = record.mode;
  h.location = text(record.location);
  h.mapset = text(record.mapset);
  h.type = text(record.type);
  h.origin_x = record.origin_x;
  h.origin_y = record.origin_y;
  h.size_x = record.size_x;
  h.size_y = record.size_y;
  h.explanation = text(record.explanation);
  h.map_origin_x = record.map_origin_x;
  h.map_origin_y = record.map_origin_y;
  h.map_size_x = record.map_size_x;
  h.map_size_y = record.map_size_y;
  h.pixel_size_x = record.pixel_size_x;
  h.pixel_size_y = record.pixel_size_y;
  h.values = values;
  return h;
}

// "%ld,%ld,%d,%s,%s,%s,%ld,%ld,%ld,%ld,%s,%ld,%ld,%ld,%ld,%ld,%ld,%ld" of
// the header's members in order, however long its texts.
std::string meshHeaderLine(const MeshHeader& header);

// One character per cell, '0' plus the cell's value, row by row; `values`
// holds at least columns times rows cells (the closing value is left out).
std::string meshRowText(const std::vector<std::uint32_t>& values, std::uint64_t columns, std::uint64_t rows);

// Cell marks the route planner shows on the viewer.
constexpr std::uint32_t kMarkEnd = 3;    // start and goal
constexpr std::uint32_t kMarkRoute = 4;  // the route's cells between them

// The character of a cell value on the viewer: "0" plus its low byte.
inline char cellCharacter(std::uint32_t value) { return static_cast<char>('0' + (value & 0xFFu)); }

enum class MeshSendStatus { Ok, HeaderFailed, RowFailed };

// Sends the header, then each row of `row_text` (`columns` characters, the
// first row first), calling `after_row` after every row sent. Stops at the
// first send that fails (`send` returns false): the rest is not sent.
MeshSendStatus sendMesh(const std::string& header_line, const std::string& row_text, std::uint64_t columns,
                        std::uint64_t rows, const std::function<bool(const std::string&)>& send,
                        const std::function<void()>& after_row);

}  // namespace mapunit
