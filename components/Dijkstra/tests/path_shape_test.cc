// The corners of a route: where the step out of a cell differs from the step
// into it, compared as rows and columns.
#include "PathShape.h"

#include <gtest/gtest.h>

#include "LiteralSearch.h"
#include "MeshPicture.h"
#include "RouteSearch.h"

namespace {

struct ShapeCase {
  const char* name;
  std::vector<std::string> mesh;      // with S and G
  std::vector<std::string> expected;  // '*' route, '+' corners
};

class RouteCorners : public ::testing::TestWithParam<ShapeCase> {};

std::string routeDrawing(const meshtest::Picture& p, std::vector<std::uint32_t>* route,
                         std::vector<std::uint32_t>* corners) {
  route::RouteSearch search;
  search.run(route::SearchGrid{p.cells.data(), p.columns, p.rows, meshtest::kSafe}, p.start, p.goal,
             route::RouteSearch::Extent::UntilGoal);
  if (!search.routeTo(p.goal, route)) return "no route";
  route::findCorners(*route, p.goal, p.columns, corners);
  return meshtest::draw(p, *route, *corners);
}

}  // namespace

TEST_P(RouteCorners, marks_the_cells_where_the_route_turns) {
  const meshtest::Picture p = meshtest::parse(GetParam().mesh);
  std::vector<std::uint32_t> route, corners;
  EXPECT_EQ(routeDrawing(p, &route, &corners), gridpicture::joined(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Table, RouteCorners,
    ::testing::Values(ShapeCase{"straight_along_a_row", {"S...G"}, {"S***G"}},
                      ShapeCase{"straight_along_a_column", {"S", ".", "G"}, {"S", "*", "G"}},
                      ShapeCase{"straight_along_a_diagonal", {"S..", "...", "..G"}, {"S..", ".*.", "..G"}},
                      ShapeCase{"goal_next_to_the_start", {"SG.", "..."}, {"SG.", "..."}},
                      // The first cell after the start is a corner only when the direction
                      // changes there: here it goes on east, and the next cell turns.
                      ShapeCase{"one_turn_after_going_on", {"S....", "###..", "####G"}, {"S*+..", "###*.", "####G"}},
                      // East, then south-east, then south: two turns, the first right
                      // after the start.
                      ShapeCase{"first_cell_turns", {"S..", "##.", "##G"}, {"S+.", "##+", "##G"}}),
    [](const ::testing::TestParamInfo<ShapeCase>& c) { return std::string(c.param.name); });

// On a mesh two cells wide a step east and a step south-west both add 1 to the
// index, and a step west and a step north-east both subtract 1. A shortest
// route never takes such a pair in a row (the straight step between their
// ends is cheaper), but the rule must not depend on that: these routes are
// drawn by hand.
struct TwoWideCase {
  const char* name;
  std::vector<std::uint32_t> route;  // the goal's predecessor first, the start last
  std::size_t goal;
  std::vector<std::uint32_t> corners;
  std::vector<std::uint32_t> index_rule_corners;
};

class RouteCornersTwoWide : public ::testing::TestWithParam<TwoWideCase> {};

TEST_P(RouteCornersTwoWide, compares_rows_and_columns_not_index_offsets) {
  std::vector<std::uint32_t> corners;
  route::findCorners(GetParam().route, GetParam().goal, 2, &corners);
  EXPECT_EQ(corners, GetParam().corners);
  EXPECT_EQ(literal::indexCorners(GetParam().route, GetParam().route.back(), GetParam().goal),
            GetParam().index_rule_corners)
      << "the index rule loses the first turn";
}

INSTANTIATE_TEST_SUITE_P(Table, RouteCornersTwoWide,
                         ::testing::Values(
                             // 0 -> 1 east, 1 -> 2 south-west, 2 -> 4 south.
                             TwoWideCase{"east_then_south_west", {2, 1, 0}, 4, {1, 2}, {2}},
                             // 5 -> 4 west, 4 -> 3 north-east, 3 -> 1 north.
                             TwoWideCase{"west_then_north_east", {3, 4, 5}, 1, {4, 3}, {3}}),
                         [](const ::testing::TestParamInfo<TwoWideCase>& c) { return std::string(c.param.name); });

TEST(RouteCorners, an_empty_route_has_no_corners) {
  std::vector<std::uint32_t> corners{3};
  route::findCorners({}, 5, 4, &corners);
  EXPECT_TRUE(corners.empty());
}
