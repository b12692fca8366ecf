// The shortest eight-connected route over the safe cells of a mesh.
//
// Dijkstra's algorithm giving bit for bit the answers of the dense search the
// route planner was first designed with (an N × N cost table and a scan of
// every unvisited cell per round): cells are settled in ascending (distance,
// cell index) order, a distance is replaced only by a strictly smaller sum,
// and each sum is formed as that search forms it, distance(current) + step
// cost, in double precision. So distances, predecessors and the ties between
// routes of equal cost come out the same, in time about linear in N (plus
// the sorting of equal distances by index) and memory linear in N.
//
// The queue: with only two step costs, the sums made with one cost come out
// in ascending order, because cells are settled in ascending order and adding
// a constant keeps the order under rounding. So two FIFO queues, one per
// cost, hold every tentative distance in order, and their heads give the
// smallest. All cells of that distance are in the queues by then (any new sum
// is at least 1 more); they are settled together, in ascending index order.
// An entry whose cell has since got a smaller distance is skipped.
//
// The arrays: distances and predecessors over the grid framed by one more
// row and column on each side. The frame and the unsafe cells hold a
// negative distance, which no sum undercuts, so a step is one comparison:
// no bounds and no safety test.
//
// Steps: between two neighbouring cells (the eight around a cell) that both
// hold the safety id, 1.0 along a row or column and 1.414 diagonally; a
// diagonal step may pass between two unsafe cells. Costs count cells, not
// millimetres. A cell whose cheapest route would cost kNoStep (9999.0) or
// more keeps kNoStep and counts as not reached, as in the dense search.
//
// The sums rely on exact IEEE double arithmetic: the component must not be
// built with -ffast-math (RouteSearch.cc refuses to compile then).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace route {

// The dense search's "no step" cost and the distance of a cell not reached.
constexpr double kNoStep = 9999.0;
constexpr double kStraightCost = 1.0;
constexpr double kDiagonalCost = 1.414;

// The grid a search runs on: columns × rows category ids, row by row, row 0
// the northernmost; a cell is safe when it holds `safety_id`.
struct SearchGrid {
  const std::uint32_t* cells = nullptr;
  std::uint32_t columns = 0;
  std::uint32_t rows = 0;
  std::int64_t safety_id = 0;

  std::size_t cellCount() const { return static_cast<std::size_t>(columns) * rows; }
};

class RouteSearch {
 public:
  // The largest grid a search takes: cell indices, the frame included, are
  // 32-bit. A larger grid makes run() throw std::bad_alloc.
  static constexpr std::size_t kMaxCells = 0xFFFFFFFFu;

  enum class Extent {
    UntilGoal,  // stop once the goal is settled: enough for its route
    AllCells,   // settle every reachable cell, as the dense search does
  };

  // Searches from `start` (both cells below grid.cellCount()). With
  // UntilGoal, the goal's distance, its chain of predecessors and every cell
  // settled before it are final; cells not yet settled hold provisional
  // values. The workspace grows to the largest grid
  // seen and is reused (std::bad_alloc when it cannot grow).
  void run(const SearchGrid& grid, std::size_t start, std::size_t goal, Extent extent);

  // After run(): the distance (kNoStep when not reached) and the cell that
  // the cheapest route came from (0 for the start and for cells not reached,
  // as in the dense search).
  double distance(std::size_t cell) const;
  std::uint32_t predecessor(std::size_t cell) const;
  bool reached(std::size_t cell) const { return distance(cell) < kNoStep; }

  // The cells from the goal's predecessor back to the start, the start last;
  // empty when the goal is the start. Requires a reached goal; returns false,
  // with `route` empty, otherwise.
  bool routeTo(std::size_t goal, std::vector<std::uint32_t>* route) const;

  // Bytes the workspace holds now.
  std::size_t workspaceBytes() const;

 private:
  struct Entry {
    double distance;
    std::uint32_t cell;
  };

  // A FIFO of entries in a ring that doubles when full; it keeps its memory
  // between searches.
  class EntryQueue {
   public:
    bool empty() const { return size_ == 0; }
    const Entry& front() const { return ring_[head_]; }
    void pop() {
      head_ = (head_ + 1) & (ring_.size() - 1);
      --size_;
    }
    void push(const Entry& entry) {
      if (size_ == ring_.size()) grow();
      ring_[(head_ + size_) & (ring_.size() - 1)] = entry;
      ++size_;
    }
    void clear() {
      head_ = 0;
      size_ = 0;
    }
    std::size_t capacityBytes() const { return ring_.capacity() * sizeof(Entry); }

   private:
    void grow();
    std::vector<Entry> ring_;  // a power of two long
    std::size_t head_ = 0;
    std::size_t size_ = 0;
  };

  // Cell indices of the framed arrays and of the grid.
  std::size_t framed(std::size_t cell) const { return cell + 2 * (cell / columns_) + framed_columns_ + 1; }
  std::size_t unframed(std::size_t at) const { return at - 2 * (at / framed_columns_) - framed_columns_ + 1; }
  void relaxFrom(std::uint32_t at);
  // Drops the entries at the front that a smaller distance has overtaken.
  void dropStale(EntryQueue* queue) const;
  // Moves the valid entries of `distance` at the front of `queue` into batch_.
  void takeRun(EntryQueue* queue, double distance);

  std::size_t cells_ = 0;
  std::size_t columns_ = 0;
  std::size_t framed_columns_ = 0;  // columns + 2
  std::size_t start_ = 0;           // the grid's index
  // Over the framed grid: kNoStep for a safe cell not reached, kUnsafe for
  // the frame and every cell without steps.
  std::vector<double> distance_;
  // Over the framed grid, framed indices; set for every reached cell but the
  // start, left as it was elsewhere.
  std::vector<std::uint32_t> predecessor_;
  EntryQueue straight_;  // sums made with kStraightCost, ascending; framed indices
  EntryQueue diagonal_;  // sums made with kDiagonalCost, ascending; framed indices
  // The cells of one distance, framed indices, settled in ascending order
  // (which is the grid's index order too).
  std::vector<std::uint32_t> batch_;
};

}  // namespace route
