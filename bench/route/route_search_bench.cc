// The route planner's search on fixed-seed terrains over the default region
// (170 by 80 m), at cell sizes from 2000 mm (3,400 cells) to 100 mm
// (1,360,000 cells):
//   Production  the planning pass as the component runs it (RoutePlanner::plan)
//   Literal     the original dense search (components/Dijkstra/tests/LiteralSearch),
//               up to the default 13,600 cells, where its table takes 1.48 GB
//   Textbook    Dijkstra with std::priority_queue and lazy deletion
//   Floor       one plain pass over every cell and its eight neighbours
// Each reports the time per plan and, per plan, the allocations and the peak
// of heap memory above what was live before it (all measured by this
// program's own operator new). Production also reports its workspace, which
// it keeps between plans, and checks that its answers are the dense search's
// (Literal, bit for bit over every cell) or the textbook's (the route).
//
// Run it from a Release build, alone (the dense search at 13,600 cells needs
// 1.5 GB and some seconds per plan):
//   build/bin/route_search_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "LiteralSearch.h"
#include "PathShape.h"
#include "RoutePlanner.h"
#include "RouteSearch.h"

// --- heap accounting ------------------------------------------------------------

namespace {

std::atomic<std::size_t> g_allocations{0};
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

// Each block carries its size in front, so that delete knows what it frees.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* allocate(std::size_t size) {
  void* block = std::malloc(size + kHeader);
  if (!block) throw std::bad_alloc();
  *static_cast<std::size_t*>(block) = size;
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  const std::size_t live = g_live.fetch_add(size, std::memory_order_relaxed) + size;
  std::size_t peak = g_peak.load(std::memory_order_relaxed);
  while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
  return static_cast<char*>(block) + kHeader;
}

void release(void* p) {
  if (!p) return;
  void* block = static_cast<char*>(p) - kHeader;
  g_live.fetch_sub(*static_cast<std::size_t*>(block), std::memory_order_relaxed);
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

namespace {

// Allocations and peak heap above the start, over a stretch of code.
class HeapWatch {
 public:
  HeapWatch() : allocations_(g_allocations.load()), base_(g_live.load()) { g_peak.store(base_); }
  std::size_t allocations() const { return g_allocations.load() - allocations_; }
  std::size_t peakBytes() const { return g_peak.load() - base_; }

 private:
  std::size_t allocations_;
  std::size_t base_;
};

// --- terrains ---------------------------------------------------------------------

constexpr std::uint32_t kSafe = 1;
constexpr std::uint32_t kHazard = 2;

struct Terrain {
  std::uint32_t columns = 0;
  std::uint32_t rows = 0;
  std::vector<std::uint32_t> cells;
  std::size_t start = 0;  // near the south-west corner
  std::size_t goal = 0;   // near the north-east corner
};

enum class Kind { Open, Hazards10, Hazards25, Hazards40, Serpentine, WalledOff };

const char* kindName(Kind kind) {
  switch (kind) {
    case Kind::Open: return "open";
    case Kind::Hazards10: return "hazards10";
    case Kind::Hazards25: return "hazards25";
    case Kind::Hazards40: return "hazards40";
    case Kind::Serpentine: return "serpentine";
    case Kind::WalledOff: return "walled_off";
  }
  return "";
}

// The default region's cells at a cell size.
Terrain makeTerrain(Kind kind, std::uint32_t cell_mm) {
  Terrain t;
  t.columns = 170000 / cell_mm;
  t.rows = 80000 / cell_mm;
  const std::size_t n = static_cast<std::size_t>(t.columns) * t.rows;
  t.cells.assign(n, kSafe);
  auto at = [&](std::uint32_t row, std::uint32_t column) -> std::uint32_t& {
    return t.cells[row * t.columns + column];
  };
  const std::uint32_t margin = 1;
  t.start = static_cast<std::size_t>(t.rows - 1 - margin) * t.columns + margin;
  t.goal = static_cast<std::size_t>(margin) * t.columns + (t.columns - 1 - margin);

  std::mt19937 rng(12345u + cell_mm);
  auto scatter = [&](unsigned percent) {
    for (auto& c : t.cells) c = rng() % 100 < percent ? kHazard : kSafe;
  };
  switch (kind) {
    case Kind::Open: break;
    case Kind::Hazards10: scatter(10); break;
    case Kind::Hazards25: scatter(25); break;
    case Kind::Hazards40: scatter(40); break;
    case Kind::Serpentine: {
      // Four walls across the region, each open at alternate ends: a route
      // of about five widths, below the search's 9999-step bound at every
      // cell size measured here.
      for (std::uint32_t w = 1; w <= 4; ++w) {
        const std::uint32_t row = w * t.rows / 5;
        for (std::uint32_t c = 0; c < t.columns; ++c) at(row, c) = kHazard;
        const std::uint32_t gap = (w % 2 == 1) ? 0 : t.columns - 1;
        at(row, gap) = kSafe;
      }
      break;
    }
    case Kind::WalledOff: {
      // Light hazards, and a closed ring round the goal: the whole reachable
      // area is searched before the goal is refused.
      scatter(10);
      const std::uint32_t goal_row = margin;
      const std::uint32_t goal_column = t.columns - 1 - margin;
      for (std::uint32_t r = 0; r <= goal_row + 2 && r < t.rows; ++r) {
        for (std::uint32_t c = goal_column - 2; c < t.columns; ++c) {
          const bool ring = r == goal_row + 2 || c == goal_column - 2;
          at(r, c) = ring ? kHazard : kSafe;
        }
      }
      break;
    }
  }
  // Open ground round the start, and round the goal where no ring closes
  // it: a random field must not wall them in by chance.
  auto clearAround = [&](std::size_t cell) {
    const std::int64_t row = static_cast<std::int64_t>(cell / t.columns);
    const std::int64_t column = static_cast<std::int64_t>(cell % t.columns);
    for (std::int64_t r = std::max<std::int64_t>(0, row - 2); r <= std::min<std::int64_t>(t.rows - 1, row + 2); ++r) {
      for (std::int64_t c = std::max<std::int64_t>(0, column - 2);
           c <= std::min<std::int64_t>(t.columns - 1, column + 2); ++c) {
        at(static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c)) = kSafe;
      }
    }
  };
  clearAround(t.start);
  if (kind != Kind::WalledOff) clearAround(t.goal);
  return t;
}

const Terrain& terrain(Kind kind, std::uint32_t cell_mm) {
  static std::map<std::pair<int, std::uint32_t>, std::unique_ptr<Terrain>> cache;
  auto& slot = cache[{static_cast<int>(kind), cell_mm}];
  if (!slot) slot = std::make_unique<Terrain>(makeTerrain(kind, cell_mm));
  return *slot;
}

route::Mesh meshOf(const Terrain& t, std::uint32_t cell_mm) {
  route::Mesh mesh;
  mesh.geometry.origin_x = 100000;
  mesh.geometry.origin_y = -100000;
  mesh.geometry.size_x = t.columns * cell_mm;
  mesh.geometry.size_y = t.rows * cell_mm;
  mesh.geometry.pixel_size_x = cell_mm;
  mesh.geometry.pixel_size_y = cell_mm;
  mesh.category = "1,safety,2,hazard";
  mesh.values = t.cells.data();
  mesh.value_count = t.cells.size();
  return mesh;
}

route::Position centreOf(const Terrain& t, std::size_t cell, std::uint32_t cell_mm) {
  const std::int64_t column = static_cast<std::int64_t>(cell % t.columns);
  const std::int64_t row = static_cast<std::int64_t>(cell / t.columns);
  return route::Position{static_cast<std::int32_t>(100000 + column * cell_mm + cell_mm / 2),
                         static_cast<std::int32_t>(-100000 + (t.rows - 1 - row) * cell_mm + cell_mm / 2)};
}

route::SearchGrid gridOf(const Terrain& t) { return route::SearchGrid{t.cells.data(), t.columns, t.rows, kSafe}; }

std::uint64_t bitsOf(double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

void report(benchmark::State& state, const HeapWatch& watch, std::size_t cells) {
  state.counters["cells"] = static_cast<double>(cells);
  state.counters["allocs/plan"] =
      benchmark::Counter(static_cast<double>(watch.allocations()), benchmark::Counter::kAvgIterations);
  state.counters["peak_heap_B"] = static_cast<double>(watch.peakBytes());
}

// --- the four searches --------------------------------------------------------------

// The textbook heap: std::priority_queue of (distance, cell) with lazy
// deletion, fresh arrays every plan. Ordered by (distance, cell) as well, so
// its routes are the same.
bool textbookSearch(const Terrain& t, std::vector<std::uint32_t>* route) {
  const std::size_t n = t.cells.size();
  std::vector<double> distance(n, route::kNoStep);
  std::vector<std::uint32_t> predecessor(n, 0);
  std::vector<bool> settled(n, false);
  using Entry = std::pair<double, std::uint32_t>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
  distance[t.start] = 0.0;
  queue.push({0.0, static_cast<std::uint32_t>(t.start)});
  const std::int64_t nx = t.columns;
  const std::int64_t ny = t.rows;
  while (!queue.empty()) {
    const auto [d, u] = queue.top();
    queue.pop();
    if (settled[u]) continue;
    settled[u] = true;
    if (u == t.goal) break;
    if (t.cells[u] != kSafe) continue;
    const std::int64_t row = u / nx;
    const std::int64_t column = u % nx;
    for (std::int64_t dr = -1; dr <= 1; ++dr) {
      for (std::int64_t dc = -1; dc <= 1; ++dc) {
        if ((dr == 0 && dc == 0) || row + dr < 0 || row + dr >= ny || column + dc < 0 || column + dc >= nx) continue;
        const std::size_t v = static_cast<std::size_t>((row + dr) * nx + column + dc);
        if (t.cells[v] != kSafe || settled[v]) continue;
        const double sum = d + ((dr != 0 && dc != 0) ? route::kDiagonalCost : route::kStraightCost);
        if (sum < distance[v]) {
          distance[v] = sum;
          predecessor[v] = u;
          queue.push({sum, static_cast<std::uint32_t>(v)});
        }
      }
    }
  }
  route->clear();
  if (!(distance[t.goal] < route::kNoStep)) return false;
  for (std::size_t c = t.goal; c != t.start;) {
    c = predecessor[c];
    route->push_back(static_cast<std::uint32_t>(c));
  }
  return true;
}

void production(benchmark::State& state, Kind kind, std::uint32_t cell_mm) {
  const Terrain& t = terrain(kind, cell_mm);
  const route::Mesh mesh = meshOf(t, cell_mm);
  const route::Position robot = centreOf(t, t.start, cell_mm);
  const route::Position goal = centreOf(t, t.goal, cell_mm);
  route::RoutePlanner planner;
  // The workspace is taken by the first plan and kept.
  const route::PlanStatus first = planner.plan(mesh, robot, goal, 0.0);
  const bool expect_path = kind != Kind::WalledOff;
  if ((first == route::PlanStatus::Ok) != expect_path) {
    state.SkipWithError(route::planMessage(first));
    return;
  }
  HeapWatch watch;
  for (auto _ : state) {
    benchmark::DoNotOptimize(planner.plan(mesh, robot, goal, 0.0));
    benchmark::ClobberMemory();
  }
  report(state, watch, t.cells.size());
  state.counters["workspace_B"] = static_cast<double>(planner.search().workspaceBytes());
  state.counters["path_points"] = static_cast<double>(planner.path().size());

  // The textbook search finds the same route.
  std::vector<std::uint32_t> textbook_route;
  textbookSearch(t, &textbook_route);
  state.counters["same_as_textbook"] = textbook_route == planner.route() ? 1 : 0;
  if (textbook_route != planner.route()) state.SkipWithError("route differs from the textbook search");
}

void literal(benchmark::State& state, Kind kind, std::uint32_t cell_mm) {
  const Terrain& t = terrain(kind, cell_mm);
  literal::DenseResult dense;
  HeapWatch watch;
  for (auto _ : state) {
    dense = literal::denseSearch(t.cells.data(), t.columns, t.rows, kSafe, t.start);
    benchmark::ClobberMemory();
  }
  report(state, watch, t.cells.size());

  // Bit for bit against the production search over every cell.
  route::RouteSearch search;
  search.run(gridOf(t), t.start, t.goal, route::RouteSearch::Extent::AllCells);
  bool identical = true;
  for (std::size_t c = 0; c < t.cells.size() && identical; ++c) {
    identical =
        bitsOf(search.distance(c)) == bitsOf(dense.distance[c]) && search.predecessor(c) == dense.predecessor[c];
  }
  state.counters["identical"] = identical ? 1 : 0;
  if (!identical) state.SkipWithError("the production search differs from the dense search");
}

void textbook(benchmark::State& state, Kind kind, std::uint32_t cell_mm) {
  const Terrain& t = terrain(kind, cell_mm);
  std::vector<std::uint32_t> route;
  route.reserve(t.cells.size());
  HeapWatch watch;
  for (auto _ : state) {
    benchmark::DoNotOptimize(textbookSearch(t, &route));
    benchmark::ClobberMemory();
  }
  report(state, watch, t.cells.size());
}

void floorPass(benchmark::State& state, Kind kind, std::uint32_t cell_mm) {
  const Terrain& t = terrain(kind, cell_mm);
  const std::uint32_t nx = t.columns;
  const std::uint32_t ny = t.rows;
  HeapWatch watch;
  for (auto _ : state) {
    std::size_t safe_steps = 0;
    for (std::uint32_t r = 0; r < ny; ++r) {
      for (std::uint32_t c = 0; c < nx; ++c) {
        const std::size_t u = static_cast<std::size_t>(r) * nx + c;
        if (t.cells[u] != kSafe) continue;
        const bool north = r > 0, south = r + 1 < ny, west = c > 0, east = c + 1 < nx;
        if (north) {
          safe_steps += west && t.cells[u - nx - 1] == kSafe;
          safe_steps += t.cells[u - nx] == kSafe;
          safe_steps += east && t.cells[u - nx + 1] == kSafe;
        }
        safe_steps += west && t.cells[u - 1] == kSafe;
        safe_steps += east && t.cells[u + 1] == kSafe;
        if (south) {
          safe_steps += west && t.cells[u + nx - 1] == kSafe;
          safe_steps += t.cells[u + nx] == kSafe;
          safe_steps += east && t.cells[u + nx + 1] == kSafe;
        }
      }
    }
    benchmark::DoNotOptimize(safe_steps);
  }
  report(state, watch, t.cells.size());
}

// Cell sizes in millimetres: 3,400, 13,600 (the default), 54,400, 217,600 and
// 1,360,000 cells.
const std::uint32_t kCellSizes[] = {2000, 1000, 500, 250, 100};
const Kind kKinds[] = {Kind::Open,      Kind::Hazards10,  Kind::Hazards25,
                       Kind::Hazards40, Kind::Serpentine, Kind::WalledOff};

int registerAll() {
  for (const std::uint32_t cell_mm : kCellSizes) {
    for (const Kind kind : kKinds) {
      const std::string suffix = std::string("/") + kindName(kind) + "/" + std::to_string(cell_mm) + "mm";
      benchmark::RegisterBenchmark(("Production" + suffix).c_str(), production, kind, cell_mm)
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(("Textbook" + suffix).c_str(), textbook, kind, cell_mm)
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(("Floor" + suffix).c_str(), floorPass, kind, cell_mm)->Unit(benchmark::kMicrosecond);
      // The dense table needs 8 N² bytes: 1.48 GB at 1000 mm, 23.7 GB at 500 mm.
      if (cell_mm >= 1000) {
        auto* b = benchmark::RegisterBenchmark(("Literal" + suffix).c_str(), literal, kind, cell_mm);
        b->Unit(benchmark::kMillisecond);
        if (cell_mm == 1000) b->Iterations(1);
      }
    }
  }
  return 0;
}

const int kRegistered = registerAll();

}  // namespace

BENCHMARK_MAIN();
