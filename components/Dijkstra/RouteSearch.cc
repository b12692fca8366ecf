#include "RouteSearch.h"

#include <algorithm>
#include <new>

// The distances must be the dense search's sums to the last bit; fast-math
// would let the compiler reorder or contract them.
#if defined(__FAST_MATH__)
#error "RouteSearch needs exact IEEE arithmetic: build it without -ffast-math"
#endif

namespace route {

namespace {

// The distance of the frame and of every cell without steps: below any sum.
constexpr double kUnsafe = -1.0;

// The safety id as a cell value, when a cell can hold it at all.
struct SafeValue {
  bool possible;
  std::uint32_t value;
};

SafeValue safeValueOf(std::int64_t safety_id) {
  if (safety_id < 0 || safety_id > static_cast<std::int64_t>(0xFFFFFFFFu)) return SafeValue{false, 0};
  return SafeValue{true, static_cast<std::uint32_t>(safety_id)};
}

// Batches of equal distance are mostly a handful of cells.
void sortSmall(std::vector<std::uint32_t>* cells) {
  if (cells->size() > 24) {
    std::sort(cells->begin(), cells->end());
    return;
  }
  for (std::size_t i = 1; i < cells->size(); ++i) {
    const std::uint32_t c = (*cells)[i];
    std::size_t j = i;
    for (; j > 0 && (*cells)[j - 1] > c; --j) (*cells)[j] = (*cells)[j - 1];
    (*cells)[j] = c;
  }
}

}  // namespace

void RouteSearch::EntryQueue::grow() {
  const std::size_t capacity = ring_.empty() ? 256 : 2 * ring_.size();
  std::vector<Entry> larger(capacity);
  for (std::size_t i = 0; i < size_; ++i) larger[i] = ring_[(head_ + i) & (ring_.size() - 1)];
  ring_.swap(larger);
  head_ = 0;
}

void RouteSearch::run(const SearchGrid& grid, std::size_t start, std::size_t goal, Extent extent) {
  const std::uint64_t framed_count =
      (static_cast<std::uint64_t>(grid.columns) + 2) * (static_cast<std::uint64_t>(grid.rows) + 2);
  if (framed_count > 0xFFFFFFFFu) throw std::bad_alloc();
  cells_ = grid.cellCount();
  columns_ = grid.columns;
  framed_columns_ = columns_ + 2;
  start_ = start;
  if (distance_.size() < framed_count) {
    distance_.resize(framed_count);
    predecessor_.resize(framed_count);
  }

  // Safe cells wait at kNoStep; the frame and all other cells can never be
  // stepped on.
  const SafeValue safe = safeValueOf(grid.safety_id);
  double* framed_row = distance_.data();
  std::fill_n(framed_row, framed_columns_, kUnsafe);
  for (std::size_t row = 0; row < grid.rows; ++row) {
    framed_row += framed_columns_;
    const std::uint32_t* cells = grid.cells + row * columns_;
    framed_row[0] = kUnsafe;
    for (std::size_t column = 0; column < columns_; ++column) {
      framed_row[column + 1] = (safe.possible && cells[column] == safe.value) ? kNoStep : kUnsafe;
    }
    framed_row[framed_columns_ - 1] = kUnsafe;
  }
  std::fill_n(framed_row + framed_columns_, framed_columns_, kUnsafe);
  straight_.clear();
  diagonal_.clear();

  // The start takes no step unless it is safe, but counts as reached.
  const std::uint32_t framed_start = static_cast<std::uint32_t>(framed(start));
  const bool start_safe = distance_[framed_start] == kNoStep;
  const std::size_t framed_goal = framed(goal);
  distance_[framed_start] = 0.0;
  batch_.assign(1, framed_start);
  for (;;) {
    for (const std::uint32_t at : batch_) {
      if (extent == Extent::UntilGoal && at == framed_goal) return;
      if (at != framed_start || start_safe) relaxFrom(at);
    }
    // The next distance: the smaller of the two queues' valid fronts. Every
    // cell of that distance is queued already, since settling adds at least 1.
    dropStale(&straight_);
    dropStale(&diagonal_);
    if (straight_.empty() && diagonal_.empty()) return;
    double next = 0.0;
    if (straight_.empty()) {
      next = diagonal_.front().distance;
    } else if (diagonal_.empty()) {
      next = straight_.front().distance;
    } else {
      next = std::min(straight_.front().distance, diagonal_.front().distance);
    }
    batch_.clear();
    takeRun(&straight_, next);
    takeRun(&diagonal_, next);
    // Among equal distances the dense search settles the smallest index first.
    sortSmall(&batch_);
  }
}

double RouteSearch::distance(std::size_t cell) const {
  const double d = distance_[framed(cell)];
  return d < 0.0 ? kNoStep : d;
}

std::uint32_t RouteSearch::predecessor(std::size_t cell) const {
  if (cell == start_ || !reached(cell)) return 0;
  return static_cast<std::uint32_t>(unframed(predecessor_[framed(cell)]));
}

void RouteSearch::dropStale(EntryQueue* queue) const {
  // A cell is queued once per strict improvement, so an entry is current
  // exactly while its distance is the cell's.
  while (!queue->empty() && distance_[queue->front().cell] != queue->front().distance) queue->pop();
}

void RouteSearch::takeRun(EntryQueue* queue, double distance) {
  while (!queue->empty() && queue->front().distance == distance) {
    const std::uint32_t cell = queue->front().cell;
    if (distance_[cell] == distance) batch_.push_back(cell);
    queue->pop();
  }
}

void RouteSearch::relaxFrom(std::uint32_t at) {
  const double here = distance_[at];
  const double straight_sum = here + kStraightCost;
  const double diagonal_sum = here + kDiagonalCost;
  const std::uint32_t row = static_cast<std::uint32_t>(framed_columns_);

  // The dense search's relaxation: the same sum, replaced only when strictly
  // smaller, so that the predecessor set first survives a tie. A settled cell
  // never takes a sum (its distance is no larger than this cell's), nor does
  // an unsafe one or the frame (negative).
  auto straight = [&](std::uint32_t next) {
    if (straight_sum < distance_[next]) {
      distance_[next] = straight_sum;
      predecessor_[next] = at;
      straight_.push(Entry{straight_sum, next});
    }
  };
  auto diagonal = [&](std::uint32_t next) {
    if (diagonal_sum < distance_[next]) {
      distance_[next] = diagonal_sum;
      predecessor_[next] = at;
      diagonal_.push(Entry{diagonal_sum, next});
    }
  };
  diagonal(at - row - 1);
  straight(at - row);
  diagonal(at - row + 1);
  straight(at - 1);
  straight(at + 1);
  diagonal(at + row - 1);
  straight(at + row);
  diagonal(at + row + 1);
}

bool RouteSearch::routeTo(std::size_t goal, std::vector<std::uint32_t>* route) const {
  route->clear();
  if (goal == start_) return true;
  if (!reached(goal)) return false;
  // A reached cell's chain ends at the start in fewer than N steps; the bound
  // only guards against misuse.
  const std::size_t framed_start = framed(start_);
  std::size_t at = framed(goal);
  while (at != framed_start) {
    if (route->size() >= cells_) {
      route->clear();
      return false;
    }
    at = predecessor_[at];
    route->push_back(static_cast<std::uint32_t>(unframed(at)));
  }
  return true;
}

std::size_t RouteSearch::workspaceBytes() const {
  return distance_.capacity() * sizeof(double) + predecessor_.capacity() * sizeof(std::uint32_t) +
         straight_.capacityBytes() + diagonal_.capacityBytes() + batch_.capacity() * sizeof(std::uint32_t);
}

}  // namespace route
