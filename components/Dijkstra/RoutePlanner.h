// The planning pass over one mesh: the categories, the robot's and the goal's
// cells, the search, the route's corners and the path of way-points that
// ends in the goal pose. Plain inputs, no middleware: the component turns its
// port records into a Mesh and the kept positions, and the result back into
// its path record and viewer datagrams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "MeshGrid.h"
#include "RouteSearch.h"

namespace route {

// A received mesh: its geometry, its category text and the cell values it
// carried (row by row, northernmost first; values beyond the grid's cells
// are ignored).
struct Mesh {
  MeshGeometry geometry;
  std::string category;
  const std::uint32_t* values = nullptr;
  std::size_t value_count = 0;
};

struct Position {
  std::int32_t x_mm = 0;
  std::int32_t y_mm = 0;
};

struct Waypoint {
  double x = 0.0;      // metres
  double y = 0.0;      // metres
  double theta = 0.0;  // radians; the goal's heading on the last way-point, 0 on corners
};

enum class PlanStatus {
  Ok,
  CellSizeZero,      // a cell width or height of 0
  NoCells,           // the grid has no whole cell
  TooFewValues,      // fewer cell values than the grid has cells
  NoMemory,          // the workspace cannot be allocated
  CategoryError,     // "hazard" and "safety" not both named
  RobotOutsideMesh,  // the robot's position is on no cell of the grid
  GoalOutsideMesh,   // the goal is on no cell of the grid
  RobotOnHazard,     // the robot's cell is a hazard
  GoalOnHazard,      // the goal's cell is a hazard
  GoalUnreachable,   // no route of safe cells leads from the robot's cell to the goal's
};

// The message the component logs for a status (empty for Ok).
const char* planMessage(PlanStatus status);

class RoutePlanner {
 public:
  // Plans from the robot's cell to the goal's cell. On Ok, path() holds the
  // centres of the route's corners, then the goal itself (its whole
  // millimetres in metres, and its heading); a goal in the robot's cell gives
  // that last way-point alone. Any other status leaves no path.
  PlanStatus plan(const Mesh& mesh, Position robot, Position goal, double goal_heading);

  // The results of the last plan that returned Ok.
  const std::vector<Waypoint>& path() const { return path_; }
  // From the goal's predecessor back to the start, the start last.
  const std::vector<std::uint32_t>& route() const { return route_; }
  const std::vector<std::uint32_t>& corners() const { return corners_; }
  const RouteSearch& search() const { return search_; }

  // The viewer's text of the mesh the last plan ran on (the same `mesh`):
  // one character per cell, "0" plus its value, with the start and the goal
  // shown as 3 and the route's other cells as 4.
  void markedCells(const Mesh& mesh, std::string* text) const;

 private:
  PlanStatus planOver(const Mesh& mesh, Position robot, Position goal, double goal_heading);

  RouteSearch search_;
  std::size_t start_ = 0;
  std::size_t goal_ = 0;
  std::vector<std::uint32_t> route_;
  std::vector<std::uint32_t> corners_;
  std::vector<Waypoint> path_;
};

}  // namespace route
