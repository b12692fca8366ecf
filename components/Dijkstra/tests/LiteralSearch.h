// The route planner's grid search exactly as it was first designed: a dense
// N × N table of step costs and N − 1 rounds over an ordered list of unvisited
// cells. Far too slow and large for the robot (8 · N² bytes: 1.48 GB at the
// default 13,600 cells), it is kept here, beside the tests, as the oracle that
// the production search must match bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace literal {

struct DenseResult {
  std::vector<double> distance;
  std::vector<std::uint32_t> predecessor;
};

// The cost table, the search and nothing else: every cell settled.
// `cells` holds columns × rows values; a cell is safe when it equals
// `safety_id`.
DenseResult denseSearch(const std::uint32_t* cells, std::uint32_t columns, std::uint32_t rows, std::int64_t safety_id,
                        std::size_t start);

// The walk back from the goal: the goal's predecessor, its predecessor, ...,
// the start last. The dense search's walk does not end for a goal it did not
// reach; this one gives up after N cells and returns false.
bool walkBack(const DenseResult& result, std::size_t start, std::size_t goal, std::vector<std::uint32_t>* route);

// The corner rule by index arithmetic: with the previous cell at the start
// and the expected cell at P[0], each P[i] that differs from the expected
// cell makes the previous cell a corner; then expected = 2 · P[i] − previous.
std::vector<std::uint32_t> indexCorners(const std::vector<std::uint32_t>& route, std::size_t start, std::size_t goal);

}  // namespace literal
