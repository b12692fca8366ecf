// The shape of a route: the cells where it turns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace route {

// The corner cells of the route from `start` to `goal`, in travel order.
// `route` lists the cells from the goal's predecessor back to the start, the
// start last, as RouteSearch::routeTo gives it. A cell is a corner when the
// step out of it differs from the step into it; the start and the goal never
// are. Steps are compared as (rows, columns) moves, not as index offsets,
// which coincide on a mesh two cells wide (one step east and one south-west
// both add 1 to the index there).
void findCorners(const std::vector<std::uint32_t>& route, std::size_t goal, std::uint32_t columns,
                 std::vector<std::uint32_t>* corners);

}  // namespace route
