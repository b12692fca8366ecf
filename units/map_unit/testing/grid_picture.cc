/*
 * Converts between character pictures and flat row-by-row value lists. idsOf throws on input it
 * cannot map, draw puts a substitute character instead, and joined ends its rows as draw does, so
 * that expected and drawn pictures compare as plain strings.
 */
#include "grid_picture.h"

#include <stdexcept>

namespace gridpicture {

std::vector<std::uint32_t> idsOf(const std::vector<std::string>& rows, const std::map<char, std::uint32_t>& legend) {
  std::vector<std::uint32_t> ids;
  for (const std::string& row : rows) {
    if (row.size() != rows.front().size()) throw std::invalid_argument("rows of different widths: " + row);
    for (char c : row) {
      const auto it = legend.find(c);
      if (it == legend.end()) throw std::invalid_argument(std::string("no legend for '") + c + "'");
      ids.push_back(it->second);
    }
  }
  return ids;
}

std::string draw(const std::vector<std::uint32_t>& values, std::size_t width,
                 const std::map<std::uint32_t, char>& legend, char other) {
  std::string picture;
  // A width of 0 would make the remainder below a division by zero.
  if (width == 0) return picture;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto it = legend.find(values[i]);
    picture.push_back(it == legend.end() ? other : it->second);
    // With width 4 the breaks follow indexes 3, 7 and 11; an incomplete last row gets none.
    if ((i + 1) % width == 0) picture.push_back('\n');
  }
  return picture;
}

std::string joined(const std::vector<std::string>& rows) {
  std::string out;
  for (const std::string& r : rows) out += r + "\n";
  return out;
}

const std::map<std::uint32_t, char>& meshLegend() {
  static const std::map<std::uint32_t, char> legend = {{1, '.'}, {2, '#'}};
  return legend;
}

}  // namespace gridpicture
