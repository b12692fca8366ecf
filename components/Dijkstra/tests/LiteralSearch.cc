/*
 * Settles every cell by rescanning the list of unvisited cells each round, then turns the result
 * into a route and its corners. denseSearch fills distances and predecessors from a start cell,
 * walkBack follows the predecessors into a list that runs from the goal back to the start, and
 * indexCorners reads that list backwards. The three share no state, so the caller passes the same
 * start to each.
 */
#include "LiteralSearch.h"

#include <algorithm>

namespace literal {

namespace {

constexpr double kNoStep = 9999.0;

}  // namespace

DenseResult denseSearch(const std::uint32_t* cells, std::uint32_t columns, std::uint32_t rows, std::int64_t safety_id,
                        std::size_t start) {
  const std::size_t nx = columns;
  const std::size_t ny = rows;
  const std::size_t n = nx * ny;
  auto safe = [&](std::size_t cell) { return static_cast<std::int64_t>(cells[cell]) == safety_id; };

  // Cost table: 9999.0 everywhere, then the steps between safe neighbours.
  std::vector<double> cost(n * n, kNoStep);
  for (std::size_t u = 0; u < n; ++u) {
    if (!safe(u)) continue;
    const std::size_t row = u / nx;
    const std::size_t column = u % nx;
    const bool first_row = row == 0;
    const bool last_row = row == ny - 1;
    const bool first_column = column == 0;
    const bool last_column = column == nx - 1;
    auto set = [&](std::size_t v, double c) {
      if (safe(v)) cost[u * n + v] = c;
    };
    if (!first_row && !first_column) set(u - nx - 1, 1.414);
    if (!first_row) set(u - nx, 1.0);
    if (!first_row && !last_column) set(u - nx + 1, 1.414);
    if (!first_column) set(u - 1, 1.0);
    if (!last_column) set(u + 1, 1.0);
    if (!last_row && !first_column) set(u + nx - 1, 1.414);
    if (!last_row) set(u + nx, 1.0);
    if (!last_row && !last_column) set(u + nx + 1, 1.414);
  }

  DenseResult r;
  r.distance.assign(n, kNoStep);
  r.predecessor.assign(n, 0);
  r.distance[start] = 0.0;

  std::vector<std::uint32_t> unvisited;
  for (std::size_t cell = 0; cell < n; ++cell) {
    if (cell != start) unvisited.push_back(static_cast<std::uint32_t>(cell));
  }
  std::size_t current = start;
  for (std::size_t round = 0; round + 1 < n; ++round) {
    // Relax.
    for (const std::uint32_t v : unvisited) {
      const double step = cost[current * n + v];
      // An equal sum changes nothing, so among routes of equal cost the predecessor settled first
      // stays.
      if (step < kNoStep && r.distance[current] + step < r.distance[v]) {
        r.distance[v] = r.distance[current] + step;
        r.predecessor[v] = static_cast<std::uint32_t>(current);
      }
    }
    // Select: the last cell strictly below a falling bound.
    double bound = 1.0e7;
    std::size_t candidate = 0;
    for (const std::uint32_t v : unvisited) {
      // The list stays in ascending index order, so the strict comparison gives a tie to the
      // lowest index. Unreached cells hold 9999.0, below the bound of 1.0e7, so each round finds a
      // candidate.
      if (r.distance[v] < bound) {
        bound = r.distance[v];
        candidate = v;
      }
    }
    current = candidate;
    // Remove, keeping the order of the others.
    unvisited.erase(std::find(unvisited.begin(), unvisited.end(), static_cast<std::uint32_t>(current)));
  }
  return r;
}

bool walkBack(const DenseResult& result, std::size_t start, std::size_t goal, std::vector<std::uint32_t>* route) {
  route->clear();
  std::size_t cell = goal;
  while (cell != start) {
    // An unreached goal has predecessor 0, which need not lead to the start; the cap of N entries
    // ends such a walk.
    if (route->size() >= result.predecessor.size()) return false;
    cell = result.predecessor[cell];
    route->push_back(static_cast<std::uint32_t>(cell));
  }
  return true;
}

std::vector<std::uint32_t> indexCorners(const std::vector<std::uint32_t>& route, std::size_t start, std::size_t goal) {
  std::vector<std::int64_t> p;
  // The route lists the start last, and this loop skips it: {11, 5, 0} gives 5, then 11, and the
  // goal follows.
  for (std::size_t i = route.size(); i-- > 1;) p.push_back(route[i - 1]);
  if (!route.empty()) p.push_back(static_cast<std::int64_t>(goal));
  std::vector<std::uint32_t> corners;
  if (p.empty()) return corners;
  std::int64_t previous = static_cast<std::int64_t>(start);
  std::int64_t expected = p[0];
  for (const std::int64_t cell : p) {
    if (cell != expected) corners.push_back(static_cast<std::uint32_t>(previous));
    // Repeats the last step: going from 0 to 6 expects 12 next, so a next cell of 7 makes 6 a
    // corner.
    expected = 2 * cell - previous;
    previous = cell;
  }
  return corners;
}

}  // namespace literal
