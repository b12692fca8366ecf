/*
 * Reduces a cell-by-cell route to its turning points by comparing each step with the one before
 * it.
 */
#include "PathShape.h"

namespace route {

namespace {

struct Step {
  std::int64_t rows;
  std::int64_t columns;
  bool operator!=(const Step& other) const { return rows != other.rows || columns != other.columns; }
};

Step stepBetween(std::size_t from, std::size_t to, std::uint32_t columns) {
  const auto row = [columns](std::size_t cell) { return static_cast<std::int64_t>(cell / columns); };
  const auto column = [columns](std::size_t cell) { return static_cast<std::int64_t>(cell % columns); };
  return Step{row(to) - row(from), column(to) - column(from)};
}

}  // namespace

// With 3 columns, route {1, 0} and goal 5, travel runs 0, 1, 5. The steps are (0, 1) and (1, 1),
// so cell 1 is the only corner.
void findCorners(const std::vector<std::uint32_t>& route, std::size_t goal, std::uint32_t columns,
                 std::vector<std::uint32_t>* corners) {
  corners->clear();
  if (route.empty()) return;
  // Travel order: the route reversed (start first), then the goal.
  const std::size_t cells = route.size();
  auto travel = [&](std::size_t i) -> std::size_t { return i < cells ? route[cells - 1 - i] : goal; };
  Step previous = stepBetween(travel(0), travel(1), columns);
  // Starts at the first cell after the start and ends at the goal's predecessor, whose outgoing
  // step reaches the goal. A route of one cell skips the loop and has no corners.
  for (std::size_t i = 1; i + 1 <= cells; ++i) {
    const Step next = stepBetween(travel(i), travel(i + 1), columns);
    if (next != previous) corners->push_back(static_cast<std::uint32_t>(travel(i)));
    previous = next;
  }
}

}  // namespace route
