// The production search against the dense search it replaces: the same distances
// to the last bit, the same predecessors, routes and corners, on random
// meshes and on drawn fixtures full of exact ties.
#include "RouteSearch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>

#include "LiteralSearch.h"
#include "MeshPicture.h"
#include "PathShape.h"

using route::RouteSearch;
using route::SearchGrid;

namespace {

std::uint64_t bitsOf(double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

struct Grid {
  std::vector<std::uint32_t> cells;
  std::uint32_t columns = 0;
  std::uint32_t rows = 0;
  std::int64_t safety_id = 1;
  SearchGrid view() const { return SearchGrid{cells.data(), columns, rows, safety_id}; }
};

std::string describe(const Grid& g) {
  std::ostringstream out;
  out << g.columns << " x " << g.rows << " mesh, safety id " << g.safety_id << ":\n";
  for (std::uint32_t r = 0; r < g.rows; ++r) {
    for (std::uint32_t c = 0; c < g.columns; ++c) out << g.cells[r * g.columns + c];
    out << "\n";
  }
  return out.str();
}

// What the comparisons covered: goals with a route of a corner or more
// between its ends, and goals that no route reaches.
struct Coverage {
  std::size_t routes_with_corners = 0;
  std::size_t unreached_goals = 0;
};

// Checks one start against the dense search: every distance bit for bit and
// every predecessor over the whole grid, then for every goal the route and
// its corners, with the search stopped at that goal as the planner runs it.
// Corners are compared with the index rule except on meshes two cells wide,
// where that rule loses corners (path_shape_test shows it).
void expectSameAsDense(const Grid& g, std::size_t start, Coverage* coverage = nullptr) {
  SCOPED_TRACE(describe(g) + "start " + std::to_string(start));
  const std::size_t n = g.cells.size();
  const literal::DenseResult dense = literal::denseSearch(g.cells.data(), g.columns, g.rows, g.safety_id, start);

  RouteSearch search;
  search.run(g.view(), start, start, RouteSearch::Extent::AllCells);
  for (std::size_t cell = 0; cell < n; ++cell) {
    ASSERT_EQ(bitsOf(search.distance(cell)), bitsOf(dense.distance[cell]))
        << "distance of cell " << cell << ": " << search.distance(cell) << " vs " << dense.distance[cell];
    ASSERT_EQ(search.predecessor(cell), dense.predecessor[cell]) << "predecessor of cell " << cell;
  }

  RouteSearch until_goal;
  std::vector<std::uint32_t> route, dense_route, corners;
  for (std::size_t goal = 0; goal < n; ++goal) {
    SCOPED_TRACE("goal " + std::to_string(goal));
    until_goal.run(g.view(), start, goal, RouteSearch::Extent::UntilGoal);
    const bool reached = goal == start || dense.distance[goal] < route::kNoStep;
    ASSERT_EQ(until_goal.routeTo(goal, &route), reached);
    if (!reached) {
      if (coverage) ++coverage->unreached_goals;
      continue;
    }
    ASSERT_EQ(bitsOf(until_goal.distance(goal)), bitsOf(dense.distance[goal]));
    ASSERT_TRUE(literal::walkBack(dense, start, goal, &dense_route));
    ASSERT_EQ(route, dense_route);
    route::findCorners(route, goal, g.columns, &corners);
    if (g.columns != 2) {
      ASSERT_EQ(corners, literal::indexCorners(dense_route, start, goal));
      if (coverage && !corners.empty()) ++coverage->routes_with_corners;
    }
  }
}

// Cell values drawn with the generator's own numbers (the standard's
// distributions differ between libraries): the safety id, a hazard, 0 or
// another category.
Grid randomGrid(std::mt19937& rng, std::uint32_t columns, std::uint32_t rows, unsigned hazard_percent,
                std::int64_t safety_id) {
  Grid g;
  g.columns = columns;
  g.rows = rows;
  g.safety_id = safety_id;
  for (std::uint32_t i = 0; i < columns * rows; ++i) {
    if (rng() % 100 >= hazard_percent) {
      g.cells.push_back(static_cast<std::uint32_t>(safety_id));
    } else {
      const std::uint32_t others[] = {2, 2, 2, 0, 3};
      g.cells.push_back(others[rng() % 5]);
    }
  }
  return g;
}

// Every cell of the outer rows and columns, and a few inside.
std::vector<std::size_t> edgeAndInnerStarts(const Grid& g, std::mt19937& rng) {
  std::vector<std::size_t> starts;
  for (std::uint32_t r = 0; r < g.rows; ++r) {
    for (std::uint32_t c = 0; c < g.columns; ++c) {
      if (r == 0 || c == 0 || r + 1 == g.rows || c + 1 == g.columns) starts.push_back(r * g.columns + c);
    }
  }
  for (int i = 0; i < 3; ++i) starts.push_back(rng() % g.cells.size());
  return starts;
}

Grid fromPicture(const std::vector<std::string>& rows) {
  const meshtest::Picture p = meshtest::parse(rows);
  Grid g;
  g.cells = p.cells;
  g.columns = p.columns;
  g.rows = p.rows;
  return g;
}

}  // namespace

TEST(RouteSearchDifferential, random_small_meshes_match_the_dense_search_from_every_edge) {
  std::mt19937 rng(20240611);
  const unsigned densities[] = {0, 10, 25, 40, 60};
  int meshes = 0;
  Coverage coverage;
  for (std::uint32_t columns = 1; columns <= 10; ++columns) {
    for (std::uint32_t rows = 1; rows <= 10; ++rows) {
      for (const unsigned density : densities) {
        const std::int64_t safety_id = (meshes % 3 == 0) ? 7 : 1;
        const Grid g = randomGrid(rng, columns, rows, density, safety_id);
        for (const std::size_t start : edgeAndInnerStarts(g, rng)) {
          expectSameAsDense(g, start, &coverage);
          if (HasFatalFailure()) return;
        }
        ++meshes;
      }
    }
  }
  // The random meshes must hold both outcomes and routes that turn, or the
  // comparisons above would prove little.
  EXPECT_GT(coverage.routes_with_corners, 1000u);
  EXPECT_GT(coverage.unreached_goals, 1000u);
}

TEST(RouteSearchDifferential, larger_random_meshes_match_the_dense_search) {
  std::mt19937 rng(7001);
  const struct {
    std::uint32_t columns, rows;
    unsigned density;
  } sizes[] = {{30, 20, 0}, {30, 20, 25}, {25, 24, 40}, {2, 150, 20}, {150, 2, 20}, {1, 300, 5}, {40, 15, 33}};
  for (const auto& s : sizes) {
    const Grid g = randomGrid(rng, s.columns, s.rows, s.density, 1);
    const std::size_t n = g.cells.size();
    for (const std::size_t start : {std::size_t{0}, n - 1, n / 2, static_cast<std::size_t>(rng() % n)}) {
      expectSameAsDense(g, start);
      if (HasFatalFailure()) return;
    }
  }
}

// Drawn meshes where routes of equal cost abound, so that only the same
// settling order (distance, then index) and the same strict relaxation give
// the same predecessors. Every start against every goal.
struct TieFixture {
  const char* name;
  std::vector<std::string> rows;
};

class RouteSearchTies : public ::testing::TestWithParam<TieFixture> {};

TEST_P(RouteSearchTies, every_start_and_goal_match_the_dense_search) {
  const Grid g = fromPicture(GetParam().rows);
  for (std::size_t start = 0; start < g.cells.size(); ++start) {
    expectSameAsDense(g, start);
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, RouteSearchTies,
    ::testing::Values(TieFixture{"open_field", {"......", "......", "......", "......", "......"}},
                      TieFixture{"checkerboard_of_diagonal_steps_only",
                                 {".#.#.#", "#.#.#.", ".#.#.#", "#.#.#.", ".#.#.#"}},
                      TieFixture{"ring_around_a_block",
                                 {
                                     ".......",
                                     ".#####.",
                                     ".#####.",
                                     ".......",
                                 }},
                      TieFixture{"unit_step_corridors", {"...#...", ".#.#.#.", ".#...#.", ".#####.", "......."}},
                      TieFixture{"serpentine", {".......", "######.", ".......", ".######", "......."}},
                      TieFixture{"two_wide", {"..", "..", "#.", "..", ".#", "..", ".."}},
                      TieFixture{"one_row", {"....#...."}}, TieFixture{"one_column", {".", ".", "#", ".", "."}},
                      TieFixture{"islands_of_other_values", {"..0..", ".o#o.", "..0..", "#...#"}}),
    [](const ::testing::TestParamInfo<TieFixture>& c) { return std::string(c.param.name); });

TEST(RouteSearch, two_routes_of_equal_cost_keep_the_predecessor_set_first) {
  // (0,1)-(1,2) and (1,0)-(2,1) both reach the goal at 1 + 1.414 + 1. Cell 5
  // (row 1, column 2) is settled before cell 7 among the equal distances, so
  // the goal keeps the predecessor 5: the route passes to the north-east.
  const meshtest::Picture p = meshtest::parse({
      "S..",
      ".#.",
      "..G",
  });
  RouteSearch search;
  search.run(SearchGrid{p.cells.data(), p.columns, p.rows, 1}, p.start, p.goal, RouteSearch::Extent::AllCells);
  EXPECT_EQ(bitsOf(search.distance(5)), bitsOf(search.distance(7)));
  EXPECT_EQ(search.predecessor(p.goal), 5u);
  std::vector<std::uint32_t> route, corners;
  ASSERT_TRUE(search.routeTo(p.goal, &route));
  route::findCorners(route, p.goal, p.columns, &corners);
  EXPECT_EQ(meshtest::draw(p, route, corners), gridpicture::joined({
                                                   "S+.",
                                                   ".#+",
                                                   "..G",
                                               }));
}

TEST(RouteSearch, a_diagonal_step_squeezes_between_two_hazards) {
  const meshtest::Picture p = meshtest::parse({
      "S#",
      "#G",
  });
  RouteSearch search;
  search.run(SearchGrid{p.cells.data(), p.columns, p.rows, 1}, p.start, p.goal, RouteSearch::Extent::UntilGoal);
  EXPECT_EQ(search.distance(p.goal), 1.414);
  std::vector<std::uint32_t> route;
  ASSERT_TRUE(search.routeTo(p.goal, &route));
  EXPECT_EQ(route, (std::vector<std::uint32_t>{static_cast<std::uint32_t>(p.start)}));
}

TEST(RouteSearch, a_start_that_is_not_safe_reaches_no_cell) {
  for (const char* start_row : {"0..", "o.."}) {
    const meshtest::Picture p = meshtest::parse({start_row, "..G"});
    RouteSearch search;
    search.run(SearchGrid{p.cells.data(), p.columns, p.rows, 1}, 0, p.goal, RouteSearch::Extent::AllCells);
    for (std::size_t cell = 1; cell < p.cells.size(); ++cell) {
      EXPECT_FALSE(search.reached(cell)) << start_row << " cell " << cell;
      EXPECT_EQ(search.predecessor(cell), 0u);
    }
    std::vector<std::uint32_t> route{99};
    EXPECT_FALSE(search.routeTo(p.goal, &route));
    EXPECT_TRUE(route.empty());
  }
}

TEST(RouteSearch, a_walled_off_goal_is_not_reached_and_has_no_route) {
  const meshtest::Picture p = meshtest::parse({
      "S..#..",
      "...#.G",
      "...#..",
  });
  RouteSearch search;
  search.run(SearchGrid{p.cells.data(), p.columns, p.rows, 1}, p.start, p.goal, RouteSearch::Extent::UntilGoal);
  EXPECT_FALSE(search.reached(p.goal));
  EXPECT_EQ(search.distance(p.goal), route::kNoStep);
  std::vector<std::uint32_t> route;
  EXPECT_FALSE(search.routeTo(p.goal, &route));
}

TEST(RouteSearch, a_goal_in_the_start_cell_has_an_empty_route) {
  const meshtest::Picture p = meshtest::parse({"...", ".S."});
  RouteSearch search;
  search.run(SearchGrid{p.cells.data(), p.columns, p.rows, 1}, p.start, p.start, RouteSearch::Extent::UntilGoal);
  std::vector<std::uint32_t> route{1, 2};
  EXPECT_TRUE(search.routeTo(p.start, &route));
  EXPECT_TRUE(route.empty());
}

TEST(RouteSearch, a_route_costing_9999_or_more_counts_as_unreached_as_in_the_dense_search) {
  // One row of 10001 safe cells: cell 9998 costs 9998.0, cell 9999 would cost
  // 9999.0, which is not below the initial 9999.0.
  const std::vector<std::uint32_t> cells(10001, 1);
  RouteSearch search;
  search.run(SearchGrid{cells.data(), 10001, 1, 1}, 0, 0, RouteSearch::Extent::AllCells);
  EXPECT_TRUE(search.reached(9998));
  EXPECT_EQ(search.distance(9998), 9998.0);
  EXPECT_FALSE(search.reached(9999));
  EXPECT_EQ(search.predecessor(9999), 0u);
  EXPECT_FALSE(search.reached(10000));
}

TEST(RouteSearch, a_safety_id_no_cell_can_hold_makes_every_cell_unsafe) {
  const std::vector<std::uint32_t> cells(6, 0xFFFFFFFFu);
  RouteSearch search;
  for (const std::int64_t id : {std::int64_t{-1}, std::int64_t{0x100000000}}) {
    search.run(SearchGrid{cells.data(), 3, 2, id}, 0, 5, RouteSearch::Extent::AllCells);
    EXPECT_FALSE(search.reached(1)) << id;
  }
  search.run(SearchGrid{cells.data(), 3, 2, 0xFFFFFFFF}, 0, 5, RouteSearch::Extent::AllCells);
  EXPECT_TRUE(search.reached(5));
}

TEST(RouteSearch, the_workspace_is_reused_and_stays_linear_in_the_cells) {
  // The default region at its default cell size: 170 x 80 cells.
  const std::vector<std::uint32_t> cells(170 * 80, 1);
  RouteSearch search;
  search.run(SearchGrid{cells.data(), 170, 80, 1}, 0, cells.size() - 1, RouteSearch::Extent::UntilGoal);
  const std::size_t bytes = search.workspaceBytes();
  EXPECT_LE(bytes, 20u * cells.size());
  EXPECT_LT(bytes, 1024u * 1024u);
  // A smaller mesh afterwards takes no new memory, and the answers are its own.
  const meshtest::Picture p = meshtest::parse({"S#G", "..."});
  search.run(SearchGrid{p.cells.data(), p.columns, p.rows, 1}, p.start, p.goal, RouteSearch::Extent::UntilGoal);
  EXPECT_EQ(search.workspaceBytes(), bytes);
  EXPECT_EQ(search.distance(p.goal), 1.414 + 1.414);
}
