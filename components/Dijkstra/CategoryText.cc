/*
 * Scans a comma-separated list once from left to right, holding each id back until the name after
 * it tells whose it is.
 */
#include "CategoryText.h"

#include <cstdlib>

namespace route {

namespace {

std::int64_t idOf(const std::string& field) {
  // strtoll saturates at the ends of its range, so no id wraps.
  return static_cast<std::int64_t>(std::strtoll(field.c_str(), nullptr, 10));
}

}  // namespace

bool findCategoryIds(const std::string& text, CategoryIds* ids) {
  CategoryIds found = *ids;
  bool hazard = false;
  bool safety = false;
  std::string id_field;
  bool is_name = false;
  std::size_t begin = 0;
  // The comparison includes the size so that an empty last field still counts: for "1," the second
  // field begins at 2, equal to the size, and is empty; begin then becomes 3 and the loop ends.
  while (begin <= text.size()) {
    std::size_t end = text.find(',', begin);
    if (end == std::string::npos) end = text.size();
    const std::string field = text.substr(begin, end - begin);
    if (is_name) {
      if (field == "hazard") {
        found.hazard = idOf(id_field);
        hazard = true;
      } else if (field == "safety") {
        found.safety = idOf(id_field);
        safety = true;
      }
      if (hazard && safety) {
        *ids = found;
        return true;
      }
    } else {
      id_field = field;
    }
    is_name = !is_name;
    begin = end + 1;
  }
  return false;
}

}  // namespace route
