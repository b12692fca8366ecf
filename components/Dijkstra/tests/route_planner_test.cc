// The planning pass on plain inputs: the path's shape and numbers, the goal
// pose last, every refusal, and the viewer's marked cells.
#include "RoutePlanner.h"

#include <gtest/gtest.h>

#include "MeshPicture.h"

using route::PlanStatus;
using route::RoutePlanner;

namespace {

// Cells of 1000 mm from (10000, 20000) mm.
constexpr std::int32_t kOriginX = 10000;
// The origin is away from 0 and differs between the axes, so dropping it or swapping x and y shows
// in the expected numbers. It also puts a position of zeros outside the mesh.
constexpr std::int32_t kOriginY = 20000;

// `mesh.values` points into `picture.cells`, so the picture must live as long as the mesh is used.
// Changing a cell through `picture` changes what the planner reads. A copied Scene would still
// point at the cells of the one it was copied from; a moved one keeps the vector's buffer, and
// with it a valid pointer.
struct Scene {
  meshtest::Picture picture;
  route::Mesh mesh;
  route::Position robot;
  route::Position goal;
};

// The robot at the centre of S, the goal at the centre of G (offset within
// the cell by `goal_dx`, `goal_dy` mm).
Scene scene(const std::vector<std::string>& rows, std::int32_t goal_dx = 0, std::int32_t goal_dy = 0) {
  Scene s;
  s.picture = meshtest::parse(rows);
  s.mesh.geometry = meshtest::geometryOf(s.picture, 1000, kOriginX, kOriginY);
  s.mesh.category = meshtest::kCategory;
  s.mesh.values = s.picture.cells.data();
  s.mesh.value_count = s.picture.cells.size();
  s.robot = {meshtest::centreX(s.picture.start, s.picture, 1000, kOriginX),
             meshtest::centreY(s.picture.start, s.picture, 1000, kOriginY)};
  // An offset from -500 to 499 mm keeps the goal in its drawn cell, since the centre lies 500 mm
  // from the cell's lower edges.
  s.goal = {meshtest::centreX(s.picture.goal, s.picture, 1000, kOriginX) + goal_dx,
            meshtest::centreY(s.picture.goal, s.picture, 1000, kOriginY) + goal_dy};
  return s;
}

// Row 0 is the top line of the drawing and has the highest y, while y in millimetres grows upwards
// from the last row.
struct RowColumn {
  std::uint32_t row;
  std::uint32_t column;
};

// `corners` holds the cells where the direction of travel changes, without the start and the goal.
// An empty list means a straight run, whose path is the goal pose alone.
struct ShapeCase {
  const char* name;
  std::vector<std::string> mesh;
  std::vector<RowColumn> corners;  // in travel order
};

class PathShape : public ::testing::TestWithParam<ShapeCase> {};

}  // namespace

TEST_P(PathShape, gives_the_corner_centres_then_the_goal_pose) {
  // The offset moves the goal to 821 mm and 1 mm from its cell's lower edges: the same cell, but a
  // point that cannot be mistaken for the centre.
  Scene s = scene(GetParam().mesh, 321, -499);
  RoutePlanner planner;
  ASSERT_EQ(planner.plan(s.mesh, s.robot, s.goal, 0.75), PlanStatus::Ok);
  const auto& path = planner.path();
  // This has to stop the test on a mismatch, because the loop below indexes `path` by the expected
  // corners.
  ASSERT_EQ(path.size(), GetParam().corners.size() + 1);
  for (std::size_t i = 0; i < GetParam().corners.size(); ++i) {
    const RowColumn rc = GetParam().corners[i];
    // The comparison is exact: whole millimetres divided once by 1000.0. In "one_turn" the corner
    // in row 0, column 2 gives (10000 + 2000 + 500) / 1000.0 = 12.5 for x and (20000 + 2 * 1000 +
    // 500) / 1000.0 = 22.5 for y.
    EXPECT_EQ(path[i].x, (kOriginX + rc.column * 1000 + 500) / 1000.0) << "corner " << i;
    EXPECT_EQ(path[i].y, (kOriginY + (s.picture.rows - 1 - rc.row) * 1000 + 500) / 1000.0) << "corner " << i;
    EXPECT_EQ(path[i].theta, 0.0);
  }
  // The goal itself in whole millimetres, not its cell's centre, with its heading.
  EXPECT_EQ(path.back().x, s.goal.x_mm / 1000.0);
  EXPECT_EQ(path.back().y, s.goal.y_mm / 1000.0);
  EXPECT_EQ(path.back().theta, 0.75);
}

// In "around_a_wall" the route goes south, south-east, north-east twice, south-east and south. The
// cell at row 1, column 2 lies between the two north-east steps, so it is on the route but is no
// corner. In "straight_along_a_diagonal" the middle step passes between two hazards that touch at
// their corners.
INSTANTIATE_TEST_SUITE_P(
    Table, PathShape,
    ::testing::Values(ShapeCase{"straight_along_a_row", {"S...G"}, {}},
                      ShapeCase{"straight_along_a_column", {"G", ".", ".", "S"}, {}},
                      ShapeCase{"straight_along_a_diagonal", {"...G", ".#..", "..#.", "S..."}, {}},
                      ShapeCase{"one_turn", {"S....", "###..", "####G"}, {{0, 2}}},
                      ShapeCase{"goal_next_to_the_start", {"...", ".SG", "..."}, {}},
                      ShapeCase{"first_cell_after_the_start_turns", {"S..", "##.", "##G"}, {{0, 1}, {1, 2}}},
                      ShapeCase{"around_a_wall", {"S#...", ".#.#.", "...#G"}, {{1, 0}, {2, 1}, {0, 3}, {1, 4}}}),
    [](const ::testing::TestParamInfo<ShapeCase>& c) { return std::string(c.param.name); });

TEST(RoutePlanner, a_goal_in_the_start_cell_gives_the_goal_pose_alone) {
  Scene s = scene({"...", ".S.", "..G"});
  // The drawn G is replaced by a point in the robot's own cell: the robot is at (11500, 21500) mm,
  // the goal at (11900, 21050), and the cell spans 11000 to 11999 and 21000 to 21999.
  s.goal = {s.robot.x_mm + 400, s.robot.y_mm - 450};
  RoutePlanner planner;
  ASSERT_EQ(planner.plan(s.mesh, s.robot, s.goal, -1.5), PlanStatus::Ok);
  // A straight run also has a path of one pose, but its route still lists the start. Only a goal
  // in the start cell leaves the route empty.
  EXPECT_TRUE(planner.route().empty());
  ASSERT_EQ(planner.path().size(), 1u);
  EXPECT_EQ(planner.path()[0].x, s.goal.x_mm / 1000.0);
  EXPECT_EQ(planner.path()[0].theta, -1.5);
  std::string text;
  planner.markedCells(s.mesh, &text);
  EXPECT_EQ(text, "111131111") << "the start's mark alone";
}

TEST(RoutePlanner, marks_start_goal_and_route_for_the_viewer) {
  Scene s = scene({
      "S#...",
      ".#.#.",
      "...#G",
  });
  RoutePlanner planner;
  ASSERT_EQ(planner.plan(s.mesh, s.robot, s.goal, 0.0), PlanStatus::Ok);
  std::string text;
  planner.markedCells(s.mesh, &text);
  // One digit for each cell, row by row from the top and without separators: 3 for the start and
  // the goal, 4 for the route cells between them, and the cell's own value elsewhere. Straight
  // cells are marked as well as corners, such as the 4 in the middle of the second row.
  EXPECT_EQ(text,
            "32141"
            "42424"
            "14123");
}

// One planner runs all three plans, so anything kept from an earlier plan would show. The lengths
// fall from two corners and the goal, to the goal alone, to nothing.
TEST(RoutePlanner, a_new_plan_replaces_the_last_one_and_a_failed_plan_leaves_no_path) {
  Scene s = scene({"S.#..", "..#.G", "....."});
  RoutePlanner planner;
  ASSERT_EQ(planner.plan(s.mesh, s.robot, s.goal, 0.0), PlanStatus::Ok);
  EXPECT_EQ(planner.path().size(), 3u);
  Scene t = scene({"S...G"});
  ASSERT_EQ(planner.plan(t.mesh, t.robot, t.goal, 0.0), PlanStatus::Ok);
  EXPECT_EQ(planner.path().size(), 1u);
  Scene walled = scene({"S#G"});
  ASSERT_EQ(planner.plan(walled.mesh, walled.robot, walled.goal, 0.0), PlanStatus::GoalUnreachable);
  EXPECT_TRUE(planner.path().empty());
}

namespace {

// `change` is a plain function pointer, so the lambdas in the table must not capture anything.
struct Refusal {
  const char* name;
  std::vector<std::string> mesh;
  PlanStatus status;
  const char* message;
  // Changes to the scene before planning.
  void (*change)(Scene&);
};

class PlanRefusal : public ::testing::TestWithParam<Refusal> {};

// The test calls `change` without checking it, so a row that needs no change passes this function
// and not a null pointer.
void none(Scene&) {}

}  // namespace

TEST_P(PlanRefusal, names_the_fault_and_writes_no_path) {
  Scene s = scene(GetParam().mesh);
  // The change comes after the scene is built and before planning. Cells written here reach the
  // planner because the mesh points at them.
  GetParam().change(s);
  RoutePlanner planner;
  const PlanStatus status = planner.plan(s.mesh, s.robot, s.goal, 0.0);
  EXPECT_EQ(status, GetParam().status);
  EXPECT_STREQ(route::planMessage(status), GetParam().message);
  EXPECT_TRUE(planner.path().empty());
}

// The mesh is half open: with four columns of 1000 mm, x = 13999 is the last millimetre inside and
// 14000 is outside. A height of 999 mm holds no whole row, hence "no cells". A category that lacks
// either the hazard or the safety entry gives the same status and message.
INSTANTIATE_TEST_SUITE_P(
    Table, PlanRefusal,
    ::testing::Values(Refusal{"robot_on_a_hazard",
                              {"S.G"},
                              PlanStatus::RobotOnHazard,
                              "robot position error!! [hazard]",
                              [](Scene& s) { s.picture.cells[s.picture.start] = meshtest::kHazard; }},
                      Refusal{"goal_on_a_hazard",
                              {"S.G"},
                              PlanStatus::GoalOnHazard,
                              "goal position error!! [hazard]",
                              [](Scene& s) { s.picture.cells[s.picture.goal] = meshtest::kHazard; }},
                      // Both on hazards: the robot is reported.
                      Refusal{"both_on_hazards",
                              {"S.G"},
                              PlanStatus::RobotOnHazard,
                              "robot position error!! [hazard]",
                              [](Scene& s) {
                                s.picture.cells[s.picture.start] = meshtest::kHazard;
                                s.picture.cells[s.picture.goal] = meshtest::kHazard;
                              }},
                      Refusal{"walled_off_goal",
                              {"S.#..", "..#.G", "..#.."},
                              PlanStatus::GoalUnreachable,
                              "goal position error!! [unreachable]",
                              none},
                      // Not hazards, so they pass the hazard check, but they have no steps.
                      Refusal{"start_of_another_category",
                              {"So.G"},
                              PlanStatus::GoalUnreachable,
                              "goal position error!! [unreachable]",
                              [](Scene& s) { s.picture.cells[s.picture.start] = meshtest::kOther; }},
                      Refusal{"goal_of_value_0",
                              {"S..G"},
                              PlanStatus::GoalUnreachable,
                              "goal position error!! [unreachable]",
                              [](Scene& s) { s.picture.cells[s.picture.goal] = 0; }},
                      Refusal{"robot_west_of_the_mesh",
                              {"S..G"},
                              PlanStatus::RobotOutsideMesh,
                              "robot position error!! [outside mesh]",
                              [](Scene& s) { s.robot.x_mm = kOriginX - 1; }},
                      Refusal{"robot_on_the_far_edge",
                              {"S..G"},
                              PlanStatus::RobotOutsideMesh,
                              "robot position error!! [outside mesh]",
                              [](Scene& s) { s.robot.y_mm = kOriginY + 1000; }},
                      Refusal{"robot_before_its_first_position",
                              {"S..G"},
                              PlanStatus::RobotOutsideMesh,
                              "robot position error!! [outside mesh]",
                              [](Scene& s) {
                                s.robot = {0, 0};
                              }},
                      Refusal{"goal_on_the_far_edge",
                              {"S..G"},
                              PlanStatus::GoalOutsideMesh,
                              "goal position error!! [outside mesh]",
                              [](Scene& s) { s.goal.x_mm = kOriginX + 4000; }},
                      Refusal{"category_without_hazard",
                              {"S..G"},
                              PlanStatus::CategoryError,
                              "category error!! [hazard]",
                              [](Scene& s) { s.mesh.category = "1,safety"; }},
                      Refusal{"category_without_safety",
                              {"S..G"},
                              PlanStatus::CategoryError,
                              "category error!! [hazard]",
                              [](Scene& s) { s.mesh.category = "2,hazard,3,path"; }},
                      Refusal{"empty_mesh",
                              {"S..G"},
                              PlanStatus::NoCells,
                              "mesh error!! [no cells]",
                              [](Scene& s) { s.mesh.geometry.size_y = 999; }},
                      Refusal{"cell_size_0",
                              {"S..G"},
                              PlanStatus::CellSizeZero,
                              "mesh error!! [pixel size 0]",
                              [](Scene& s) { s.mesh.geometry.pixel_size_x = 0; }},
                      Refusal{"fewer_values_than_cells",
                              {"S..G"},
                              PlanStatus::TooFewValues,
                              "mesh error!! [fewer values than cells]",
                              [](Scene& s) { s.mesh.value_count = 3; }}),
    [](const ::testing::TestParamInfo<Refusal>& c) { return std::string(c.param.name); });

TEST(RoutePlanner, values_beyond_the_cells_are_ignored) {
  // The risk grid sends one closing value more; a cell size that does not
  // divide the size leaves a remainder with more values unread.
  Scene s = scene({"S..G"});
  std::vector<std::uint32_t> values = s.picture.cells;
  values.push_back(0);
  values.push_back(2);
  // The copied vector has its own buffer, so both the pointer and the count must be moved over to
  // it.
  s.mesh.values = values.data();
  s.mesh.value_count = values.size();
  // The width becomes 4999 mm, which still holds four whole cells; the last 999 mm must not become
  // a fifth column.
  s.mesh.geometry.size_x += 999;
  RoutePlanner planner;
  ASSERT_EQ(planner.plan(s.mesh, s.robot, s.goal, 0.0), PlanStatus::Ok);
  EXPECT_EQ(planner.path().size(), 1u);
}

TEST(RoutePlanner, a_category_with_other_ids_is_followed) {
  // Safety 7, hazard 9; the cells of 1 are another category here.
  Scene s = scene({"S...G"});
  std::vector<std::uint32_t> values = {7, 7, 1, 7, 7,  //
                                       9, 7, 7, 9, 9};
  s.mesh.geometry.size_y = 2000;
  // The second row is added below the drawn one, so the robot and the goal move up by 1000 mm to
  // stay in row 0, at cells 0 and 4.
  s.robot.y_mm += 1000;
  s.goal.y_mm += 1000;
  s.mesh.values = values.data();
  s.mesh.value_count = values.size();
  s.mesh.category = "9,hazard,1,path,7,safety";
  RoutePlanner planner;
  ASSERT_EQ(planner.plan(s.mesh, s.robot, s.goal, 0.0), PlanStatus::Ok);
  // Round the path cell (index 2) through row 1: east, south-east,
  // north-east, east.
  EXPECT_EQ(planner.route(), (std::vector<std::uint32_t>{3, 7, 1, 0}));
  // The route runs from the goal back to the start, leaving out the goal; the corners are in
  // travel order and leave out both ends. Cell 7 costs 1 + 1.414 through cell 1 and the same
  // through cell 6. Cell 1 is settled first, at 1 against 1.414, and an equal cost does not
  // replace it, so the route passes through 1.
  EXPECT_EQ(planner.corners(), (std::vector<std::uint32_t>{1, 7, 3}));
}
