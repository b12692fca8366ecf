/*
 * Turns comma-separated datagrams into order lines and mesh headers, and gathers mesh rows into
 * one array of cell values. Both parsers split at every comma and then index fields from the end
 * as well as the start, since one field of each message may itself hold commas. They fill a local
 * record and copy it out only once every check has passed, so a failed parse leaves the caller's
 * record untouched. MeshAssembler takes a parsed header first and then accepts rows until the
 * header's row count is reached.
 */
#include "ViewerMessages.h"

#include <cerrno>
#include <cstdlib>

namespace mapviewer {

namespace {

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    fields.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return fields;
    start = comma + 1;
  }
}

std::string join(const std::vector<std::string>& fields, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) out += (i > from ? "," : "") + fields[i];
  return out;
}

bool toLong(const std::string& text, long* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  // strtol stops at the first character it cannot use, so "12x" leaves end on the x. An
  // out-of-range number shows only in errno, which is why it is cleared before the call.
  if (*end != '\0' || errno == ERANGE || text[0] == ' ') return false;
  *value = v;
  return true;
}

bool toU32(const std::string& text, std::uint32_t* value) {
  long v = 0;
  if (text.empty() || text[0] == '-' || text[0] == '+' || !toLong(text, &v) || v > 0xFFFFFFFFL) return false;
  *value = static_cast<std::uint32_t>(v);
  return true;
}

}  // namespace

bool parseOrderLine(const std::string& text, OrderLine* line) {
  const std::vector<std::string> f = split(text);
  if (f.size() < 11) return false;
  const std::size_t n = f.size();
  // Counting from the end keeps commas in the directory harmless: "d,e/,1.0,1,2,l,s,t,0,0,1,1" has
  // 12 fields, so the stamp is f[2] and the directory is joined back to "d,e/".
  const std::string& stamp = f[n - 10];
  const std::size_t dot = stamp.find('.');
  OrderLine l;
  if (dot == std::string::npos || !toU32(stamp.substr(0, dot), &l.sec) || !toU32(stamp.substr(dot + 1), &l.nsec)) {
    return false;
  }
  l.map_dir = join(f, 0, n - 10);
  l.location = f[n - 7];
  l.mapset = f[n - 6];
  l.type = f[n - 5];
  if (!toLong(f[n - 9], &l.trigger) || !toLong(f[n - 8], &l.mode) || !toLong(f[n - 4], &l.origin_x) ||
      !toLong(f[n - 3], &l.origin_y) || !toLong(f[n - 2], &l.size_x) || !toLong(f[n - 1], &l.size_y)) {
    return false;
  }
  *line = l;
  return true;
}

bool parseMeshHeader(const std::string& text, MeshHeader* header) {
  const std::vector<std::string> f = split(text);
  if (f.size() < 18) return false;
  const std::size_t n = f.size();
  MeshHeader h;
  h.location = f[3];
  h.mapset = f[4];
  h.type = f[5];
  h.explanation = join(f, 10, n - 7);
  if (!toU32(f[0], &h.sec) || !toU32(f[1], &h.nsec) || !toLong(f[2], &h.mode) || !toLong(f[6], &h.origin_x) ||
      !toLong(f[7], &h.origin_y) || !toLong(f[8], &h.size_x) || !toLong(f[9], &h.size_y) ||
      !toLong(f[n - 7], &h.map_origin_x) || !toLong(f[n - 6], &h.map_origin_y) || !toLong(f[n - 5], &h.map_size_x) ||
      !toLong(f[n - 4], &h.map_size_y) || !toLong(f[n - 3], &h.pixel_size_x) || !toLong(f[n - 2], &h.pixel_size_y) ||
      !toLong(f[n - 1], &h.values)) {
    return false;
  }
  if (h.pixel_size_x <= 0 || h.pixel_size_y <= 0 || h.size_x <= 0 || h.size_y <= 0) return false;
  h.columns = h.size_x / h.pixel_size_x;
  h.rows = h.size_y / h.pixel_size_y;
  // Dividing the limit by the rows, already known to be at least 1, bounds the product without
  // computing it, so the multiplications after this cannot overflow.
  if (h.columns < 1 || h.rows < 1 || h.columns > kMaxMeshCells / h.rows) return false;
  if (h.values != h.columns * h.rows + 1) return false;
  *header = h;
  return true;
}

void MeshAssembler::start(const MeshHeader& header) {
  header_ = header;
  cells_.clear();
  cells_.reserve(static_cast<std::size_t>(header.columns * header.rows));
  rows_ = 0;
  collecting_ = true;
}

bool MeshAssembler::addRow(const std::string& text) {
  // A text of the wrong width is refused without ending the collection, so the caller can still
  // try it as another kind of message.
  if (!collecting_ || static_cast<long>(text.size()) != header_.columns) return false;
  for (char c : text) cells_.push_back(static_cast<std::uint8_t>(static_cast<unsigned char>(c) - '0'));
  if (++rows_ == header_.rows) collecting_ = false;
  return true;
}

}  // namespace mapviewer
