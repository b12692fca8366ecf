// The category text of a mesh: category ids and names, comma-separated in
// turn ("1,safety,2,hazard"). The planner needs the ids of "hazard" (cells it
// must not start or end on) and "safety" (the only cells a route crosses).
#pragma once

#include <cstdint>
#include <string>

namespace route {

struct CategoryIds {
  std::int64_t hazard = 0;
  std::int64_t safety = 0;
};

// Splits `text` at every comma into fields that alternate id, name, id, name;
// a name field that is exactly "hazard" or "safety" takes the field before it
// as its id, read as a decimal number the way strtol reads it (leading blanks
// and a sign allowed, digits up to the first other character, no digits
// giving 0). The scan stops once both names are seen; a name seen again
// before that replaces its id. False, leaving `ids` alone, when the text ends
// before both are seen.
bool findCategoryIds(const std::string& text, CategoryIds* ids);

// True when a cell value is the category `id`. Compared as numbers: an id
// that no 32-bit cell value can hold (negative, or beyond 4294967295)
// matches no cell.
inline bool isCategory(std::uint32_t value, std::int64_t id) { return static_cast<std::int64_t>(value) == id; }

}  // namespace route
