// One control cycle of the arm's rate control while a move runs, as the
// component's listener does it for every joint-angle sample:
//   Cycle        kinematics, tool frame, Jacobian, velocity law, solve
//   Kinematics   calc_fk, link_frame(6), jacob
//   VelocityLaw  calc_vel
//   Solve        solve_joint_velocities (the rank test, then the plain
//                solve or the cut SVD, then the floors)
//   Decompose    the solver's decomposition alone (one-sided Jacobi, 6 x 6),
//                over the regular and the elbow-singular stream
//   HeapControl  one Eigen 6 x 6 matrix made per cycle: shows that the
//                counter sees Eigen's allocations (1 per cycle)
// over a stream of 1024 joint-angle samples along a smooth path, with a
// fixed target. Cycle and Solve run over these streams (slowest_pose
// Cycle only):
//   regular        0.2 rad about a regular pose: every solve passes the rank
//                  test (the plain solve)
//   wrist_singular the same with joint 5 within 0.01 rad of 0, where the
//                  axes of joints 4 and 6 line up: every solve fails the
//                  rank test and goes through the cut SVD
//   elbow_singular the regular stream with joint 3 within 0.01 rad of 0,
//                  where upper arm and forearm line up (the stretched
//                  elbow, at joint 3's limit): the cut SVD
//   straight_up    every joint within 0.01 rad of 0, the stretched arm of
//                  rank 3: the cut SVD too
//   slowest_pose   one pose over and over: the slowest of 4096 drawn within
//                  the arm's joint limits with joint 3 or joint 5 within
//                  0.01 rad of 0 (fixed seed), picked by timing each in the
//                  set-up (best of 3 runs of 50 cycles); its joint
//                  angles are reported as counters
// Each reports the heap allocations per cycle, counted by this program's
// own malloc (Eigen allocates with malloc, not operator new), and the share
// of solves that took the plain solve ("full_rank"); the solver is built
// before the timed loop, as the component builds it at activation.
//
// Run it from a Release build:
//   build/bin/arm_cycle_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "FK.h"
#include "FrameMath.h"
#include "SVD.h"
#include "VelocityLaw.h"

// --- heap accounting ------------------------------------------------------------

namespace {
std::atomic<std::size_t> g_allocations{0};
}  // namespace

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* p);

void* malloc(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  void* p = __libc_memalign(alignment, size);
  if (p == nullptr) return 12;  // ENOMEM
  *out = p;
  return 0;
}
void free(void* p) { __libc_free(p); }
}

namespace {

using namespace armratecontrol;

constexpr int kSamples = 1024;

enum class Poses { regular, wrist_singular, elbow_singular, straight_up, slowest_pose };

FRAME target() {
  FRAME f;
  target_frame(Vec3{350, 120, 400}, Vec3{20, 60, -30}, f);
  return f;
}

// One cycle's maths for the joint angles th, as the component's listener
// does it: kinematics, tool frame, Jacobian, velocity law, solve.
SolvePath cycle_once(FK& fk, SVD& svd, const FRAME& ref, const RateGains& gains, const double (&th)[6],
                     double (&qdot)[6]) {
  FRAME cur;
  double j[6][6];
  fk.calc_fk(th);
  fk.link_frame(6, &cur);
  fk.jacob(j);
  double p_vel[3], r_vel[3];
  const int moving = calc_vel(ref, cur, gains, kDefaultTolerance_mm, p_vel, r_vel);
  benchmark::DoNotOptimize(moving);
  SolvePath path = SolvePath::cut_svd;
  solve_joint_velocities(svd, j, p_vel, r_vel, qdot, &path);
  return path;
}

std::array<double, 6> find_slowest_pose() {
  const double lower[6] = {-2.7925267, -1.134464, 0.0, -2.7750735, -1.553343, -2.8797932};
  const double upper[6] = {2.7925267, 2.268928, 2.6179938, 2.7750735, 2.2514746, 2.8797932};
  std::mt19937 gen(41);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const FRAME ref = target();
  const RateGains gains;
  FK fk;
  SVD svd(100, 6);
  std::array<double, 6> slowest{};
  double slowest_ns = 0.0;
  for (int n = 0; n < 4096; ++n) {
    double th[6];
    for (int j = 0; j < 6; ++j) th[j] = lower[j] + (upper[j] - lower[j]) * unit(gen);
    if (n % 2 == 0) {
      th[2] = 0.01 * unit(gen);  // the elbow stretched (its limit is 0)
    } else {
      th[4] = 0.01 * (2.0 * unit(gen) - 1.0);  // the wrist's axes 4 and 6 in line
    }
    double best_ns = 1e300;
    for (int run = 0; run < 3; ++run) {
      const auto start = std::chrono::steady_clock::now();
      for (int k = 0; k < 50; ++k) {
        double qdot[6];
        cycle_once(fk, svd, ref, gains, th, qdot);
        benchmark::DoNotOptimize(qdot);
      }
      const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
      best_ns = std::min(best_ns, took.count() / 50.0);
    }
    if (best_ns > slowest_ns) {
      slowest_ns = best_ns;
      for (int j = 0; j < 6; ++j) slowest[j] = th[j];
    }
  }
  return slowest;
}

// Joint angles along a smooth path, as the arm's samples arrive during a
// move (or the slowest pose, over and over).
std::vector<std::array<double, 6>> joint_stream(Poses poses = Poses::regular) {
  if (poses == Poses::slowest_pose) {
    static const std::array<double, 6> slowest = find_slowest_pose();
    return std::vector<std::array<double, 6>>(kSamples, slowest);
  }
  const double centre[6] = {0.3, 0.4, 0.9, 0.2, 0.7, 0.1};
  std::vector<std::array<double, 6>> s(kSamples);
  for (int k = 0; k < kSamples; ++k)
    for (int j = 0; j < 6; ++j) {
      const double wave = std::sin(0.01 * k + 0.9 * j);
      switch (poses) {
        case Poses::regular: s[k][j] = centre[j] + 0.2 * wave; break;
        case Poses::wrist_singular: s[k][j] = j == 4 ? 0.01 * wave : centre[j] + 0.2 * wave; break;
        case Poses::elbow_singular: s[k][j] = j == 2 ? 0.01 * wave : centre[j] + 0.2 * wave; break;
        case Poses::straight_up: s[k][j] = 0.01 * wave; break;
        case Poses::slowest_pose: break;
      }
    }
  return s;
}

void report_allocations(benchmark::State& state, std::size_t before) {
  const double cycles = static_cast<double>(state.iterations());
  state.counters["allocs/cycle"] = static_cast<double>(g_allocations.load() - before) / cycles;
}

void report_full_rank(benchmark::State& state, std::size_t full_rank) {
  state.counters["full_rank"] = static_cast<double>(full_rank) / static_cast<double>(state.iterations());
}

void Cycle(benchmark::State& state, Poses poses) {
  const auto stream = joint_stream(poses);
  const FRAME ref = target();
  const RateGains gains;
  FK fk;
  SVD svd(100, 6);
  double th[6];
  double qdot[6];
  std::size_t k = 0;
  std::size_t full_rank = 0;
  const std::size_t before = g_allocations.load();
  for (auto _ : state) {
    for (int i = 0; i < 6; ++i) th[i] = stream[k][i];
    k = (k + 1) % kSamples;
    full_rank += cycle_once(fk, svd, ref, gains, th, qdot) == SolvePath::full_rank;
    benchmark::DoNotOptimize(qdot);
  }
  report_allocations(state, before);
  report_full_rank(state, full_rank);
  if (poses == Poses::slowest_pose) {
    for (int i = 0; i < 6; ++i) state.counters["th" + std::to_string(i + 1)] = th[i];
  }
}

void Kinematics(benchmark::State& state) {
  const auto stream = joint_stream();
  FK fk;
  FRAME cur;
  double j[6][6];
  double th[6];
  std::size_t k = 0;
  const std::size_t before = g_allocations.load();
  for (auto _ : state) {
    for (int i = 0; i < 6; ++i) th[i] = stream[k][i];
    k = (k + 1) % kSamples;
    fk.calc_fk(th);
    fk.link_frame(6, &cur);
    fk.jacob(j);
    benchmark::DoNotOptimize(j);
    benchmark::DoNotOptimize(cur);
  }
  report_allocations(state, before);
}

// Current frames and Jacobians of the stream, computed once.
struct Prepared {
  std::vector<FRAME> frames;
  std::vector<std::array<std::array<double, 6>, 6>> jacobians;
  std::vector<std::array<double, 6>> cartesian;  // p_vel, r_vel
};

Prepared prepare(Poses poses = Poses::regular) {
  const auto stream = joint_stream(poses);
  const FRAME ref = target();
  Prepared p;
  FK fk;
  for (const auto& s : stream) {
    double th[6];
    for (int i = 0; i < 6; ++i) th[i] = s[i];
    fk.calc_fk(th);
    FRAME cur;
    fk.link_frame(6, &cur);
    double j[6][6];
    fk.jacob(j);
    std::array<std::array<double, 6>, 6> jj;
    for (int r = 0; r < 6; ++r)
      for (int c = 0; c < 6; ++c) jj[r][c] = j[r][c];
    double p_vel[3], r_vel[3];
    calc_vel(ref, cur, RateGains{}, kDefaultTolerance_mm, p_vel, r_vel);
    p.frames.push_back(cur);
    p.jacobians.push_back(jj);
    p.cartesian.push_back({p_vel[0], p_vel[1], p_vel[2], r_vel[0], r_vel[1], r_vel[2]});
  }
  return p;
}

void VelocityLaw(benchmark::State& state) {
  const Prepared p = prepare();
  const FRAME ref = target();
  const RateGains gains;
  std::size_t k = 0;
  const std::size_t before = g_allocations.load();
  for (auto _ : state) {
    double p_vel[3], r_vel[3];
    const int moving = calc_vel(ref, p.frames[k], gains, kDefaultTolerance_mm, p_vel, r_vel);
    k = (k + 1) % kSamples;
    benchmark::DoNotOptimize(moving);
    benchmark::DoNotOptimize(p_vel);
    benchmark::DoNotOptimize(r_vel);
  }
  report_allocations(state, before);
}

void Solve(benchmark::State& state, Poses poses) {
  const Prepared p = prepare(poses);
  SVD svd(100, 6);
  double j[6][6];
  double qdot[6];
  std::size_t k = 0;
  std::size_t full_rank = 0;
  const std::size_t before = g_allocations.load();
  for (auto _ : state) {
    for (int r = 0; r < 6; ++r)
      for (int c = 0; c < 6; ++c) j[r][c] = p.jacobians[k][r][c];
    const auto& v = p.cartesian[k];
    k = (k + 1) % kSamples;
    SolvePath path;
    solve_joint_velocities(svd, j, Vec3{v[0], v[1], v[2]}, Vec3{v[3], v[4], v[5]}, qdot, &path);
    full_rank += path == SolvePath::full_rank;
    benchmark::DoNotOptimize(qdot);
  }
  report_allocations(state, before);
  report_full_rank(state, full_rank);
}

void Decompose(benchmark::State& state, Poses poses) {
  const Prepared p = prepare(poses);
  SVD svd(100, 6);
  svd.set_m(6);
  std::size_t k = 0;
  const std::size_t before = g_allocations.load();
  for (auto _ : state) {
    for (int r = 0; r < 6; ++r) svd.put_row(r, p.jacobians[k][r].data(), 6);
    k = (k + 1) % kSamples;
    benchmark::DoNotOptimize(svd.do_svdcmp());
  }
  report_allocations(state, before);
}

void HeapControl(benchmark::State& state) {
  const std::size_t before = g_allocations.load();
  for (auto _ : state) {
    Eigen::MatrixXd m(6, 6);
    benchmark::DoNotOptimize(m.data());
  }
  report_allocations(state, before);
}

}  // namespace

BENCHMARK_CAPTURE(Cycle, regular, Poses::regular);
BENCHMARK_CAPTURE(Cycle, wrist_singular, Poses::wrist_singular);
BENCHMARK_CAPTURE(Cycle, elbow_singular, Poses::elbow_singular);
BENCHMARK_CAPTURE(Cycle, straight_up, Poses::straight_up);
BENCHMARK_CAPTURE(Cycle, slowest_pose, Poses::slowest_pose);
BENCHMARK(Kinematics);
BENCHMARK(VelocityLaw);
BENCHMARK_CAPTURE(Solve, regular, Poses::regular);
BENCHMARK_CAPTURE(Solve, wrist_singular, Poses::wrist_singular);
BENCHMARK_CAPTURE(Solve, elbow_singular, Poses::elbow_singular);
BENCHMARK_CAPTURE(Solve, straight_up, Poses::straight_up);
BENCHMARK_CAPTURE(Decompose, regular, Poses::regular);
BENCHMARK_CAPTURE(Decompose, elbow_singular, Poses::elbow_singular);
BENCHMARK(HeapControl);

BENCHMARK_MAIN();
