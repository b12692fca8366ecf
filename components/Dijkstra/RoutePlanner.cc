/*
 * Turns a mesh and two positions into way-points, refusing unusable input before any search runs.
 * plan() resets the results and handles failure, while planOver() does the work in order: grid
 * checks, categories, end cells, search, corners, path. The end cells and the route stay in
 * members afterwards, and markedCells() draws from them, so it depends on the preceding plan.
 */
#include "RoutePlanner.h"

#include <new>

#include "CategoryText.h"
#include "MeshMessages.h"
#include "PathShape.h"

namespace route {

const char* planMessage(PlanStatus status) {
  switch (status) {
    case PlanStatus::Ok: return "";
    case PlanStatus::CellSizeZero: return "mesh error!! [pixel size 0]";
    case PlanStatus::NoCells: return "mesh error!! [no cells]";
    case PlanStatus::TooFewValues: return "mesh error!! [fewer values than cells]";
    case PlanStatus::NoMemory: return "memory securing error!!";
    case PlanStatus::CategoryError: return "category error!! [hazard]";
    case PlanStatus::RobotOutsideMesh: return "robot position error!! [outside mesh]";
    case PlanStatus::GoalOutsideMesh: return "goal position error!! [outside mesh]";
    case PlanStatus::RobotOnHazard: return "robot position error!! [hazard]";
    case PlanStatus::GoalOnHazard: return "goal position error!! [hazard]";
    case PlanStatus::GoalUnreachable: return "goal position error!! [unreachable]";
  }
  return "";
}

// The old results are cleared first, and the path again on failure, so a caller never finds
// way-points from an earlier or half-finished plan. Running out of memory anywhere in the pass is
// reported as a status instead of an exception.
PlanStatus RoutePlanner::plan(const Mesh& mesh, Position robot, Position goal, double goal_heading) {
  path_.clear();
  route_.clear();
  corners_.clear();
  try {
    const PlanStatus status = planOver(mesh, robot, goal, goal_heading);
    if (status != PlanStatus::Ok) path_.clear();
    return status;
  } catch (const std::bad_alloc&) {
    path_.clear();
    return PlanStatus::NoMemory;
  }
}

PlanStatus RoutePlanner::planOver(const Mesh& mesh, Position robot, Position goal, double goal_heading) {
  const MeshGeometry& g = mesh.geometry;
  // Comes before the cell count, which is also 0 for a zero cell size and would report NoCells
  // instead.
  if (g.pixel_size_x == 0 || g.pixel_size_y == 0) return PlanStatus::CellSizeZero;
  const std::uint64_t cells = g.cells();
  if (cells == 0) return PlanStatus::NoCells;
  // Everything below indexes the values by cell, so this bound keeps those reads inside the array.
  if (cells > mesh.value_count) return PlanStatus::TooFewValues;
  if (cells > RouteSearch::kMaxCells) return PlanStatus::NoMemory;

  CategoryIds ids;
  if (!findCategoryIds(mesh.category, &ids)) return PlanStatus::CategoryError;

  if (!cellOf(g, robot.x_mm, robot.y_mm, &start_)) return PlanStatus::RobotOutsideMesh;
  if (!cellOf(g, goal.x_mm, goal.y_mm, &goal_)) return PlanStatus::GoalOutsideMesh;
  // A cell that is neither hazard nor safety passes these two tests. The search takes no step from
  // or onto it, so the plan ends as GoalUnreachable unless robot and goal share the cell.
  if (isCategory(mesh.values[start_], ids.hazard)) return PlanStatus::RobotOnHazard;
  if (isCategory(mesh.values[goal_], ids.hazard)) return PlanStatus::GoalOnHazard;

  const SearchGrid grid{mesh.values, g.columns(), g.rows(), ids.safety};
  // Stops once the goal is settled, when its distance is final; cells farther away may be left
  // unsettled.
  search_.run(grid, start_, goal_, RouteSearch::Extent::UntilGoal);
  // A goal in the start cell needs no step; any other must have been reached,
  // or its chain of predecessors would lead nowhere.
  if (!search_.routeTo(goal_, &route_)) return PlanStatus::GoalUnreachable;
  findCorners(route_, goal_, g.columns(), &corners_);

  path_.reserve(corners_.size() + 1);
  for (const std::uint32_t corner : corners_) {
    const PointM centre = cellCentre(g, corner);
    path_.push_back(Waypoint{centre.x, centre.y, 0.0});
  }
  // Uses the goal's own position, not its cell's centre, so the path ends where asked. The robot's
  // cell adds no way-point.
  path_.push_back(
      Waypoint{static_cast<double>(goal.x_mm) / 1000.0, static_cast<double>(goal.y_mm) / 1000.0, goal_heading});
  return PlanStatus::Ok;
}

// Call it after a plan that returned Ok: an earlier refusal can leave start_ and goal_ from
// another mesh, and they index the text here.
void RoutePlanner::markedCells(const Mesh& mesh, std::string* text) const {
  const std::size_t cells = static_cast<std::size_t>(mesh.geometry.cells());
  text->resize(cells);
  for (std::size_t i = 0; i < cells; ++i) (*text)[i] = mapunit::cellCharacter(mesh.values[i]);
  (*text)[start_] = mapunit::cellCharacter(mapunit::kMarkEnd);
  (*text)[goal_] = mapunit::cellCharacter(mapunit::kMarkEnd);
  // The route's last cell is the start, which keeps its mark.
  for (std::size_t i = 0; i + 1 < route_.size(); ++i) (*text)[route_[i]] = mapunit::cellCharacter(mapunit::kMarkRoute);
}

}  // namespace route
