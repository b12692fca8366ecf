// The least-squares solver: small systems solved by hand, the singular value
// cut, the row bookkeeping and its refusals, and random, rank-deficient and
// ill-conditioned systems against LAPACK's dgelsd with the same cut.
#include "SVD.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <ostream>
#include <string>
#include <vector>

#include "FK.h"
#include "lapack_reference.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator, which stands in for the C library's in that
// build (declared by hand: GCC ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
// A request that cannot be met returns null, as the C library's malloc
// does, instead of ending the program: the solver's refusal of rows past the
// memory available is what a test here checks.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace {

using armratecontrol::SVD;
using armratecontrol::svd_size_problem;
using armratecontrol::SvdStatus;

constexpr double kCut = 0.0001;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using Matrix = std::vector<double>;  // row-major

// Puts the m rows of a and y, solves with the cut, and returns x.
std::vector<double> solve(SVD& svd, const Matrix& a, int m, int n, const std::vector<double>& y, double cut = kCut) {
  EXPECT_EQ(svd.set_m(m), 0);
  for (int i = 0; i < m; ++i) EXPECT_EQ(svd.put_row_and_y(i, y[i], &a[static_cast<size_t>(i) * n], n), 0);
  EXPECT_EQ(svd.do_svdcmp(), SvdStatus::ok);
  EXPECT_EQ(svd.do_round_off(cut), 0);
  EXPECT_EQ(svd.do_svbksb(), SvdStatus::ok);
  std::vector<double> x(n);
  EXPECT_EQ(svd.get_result(x.data(), n), 0);
  return x;
}

double max_abs(const std::vector<double>& v) {
  double m = 0;
  for (double e : v) m = std::max(m, std::fabs(e));
  return m;
}

// ---------------------------------------------------------------------------
// Sizes.

struct SizeCase {
  std::string name;
  int m_max, n_size;
  bool accepted;
};

std::ostream& operator<<(std::ostream& os, const SizeCase& c) { return os << c.name; }

class SolverSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SolverSizes, row_capacity_and_columns_are_checked_together) {
  const SizeCase& c = GetParam();
  EXPECT_EQ(svd_size_problem(c.m_max, c.n_size) == nullptr, c.accepted);
  SVD svd(c.m_max, c.n_size);
  EXPECT_EQ(svd.valid(), c.accepted);
  if (c.accepted) {
    EXPECT_EQ(svd.row_capacity(), c.m_max);
    EXPECT_EQ(svd.columns(), c.n_size);
    return;
  }
  // A refused solver holds nothing and does nothing.
  double row[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  double out[8] = {7, 7, 7, 7, 7, 7, 7, 7};
  EXPECT_EQ(svd.set_m(1), -1);
  EXPECT_EQ(svd.put_row(0, row, 8), -1);
  EXPECT_EQ(svd.put_row_and_y(0, 1.0, row, 8), -1);
  EXPECT_EQ(svd.put_ys(row, 8), -1);
  EXPECT_EQ(svd.do_svdcmp(), SvdStatus::bad_size);
  EXPECT_EQ(svd.do_round_off(kCut), -1);
  EXPECT_EQ(svd.do_svbksb(), SvdStatus::bad_size);
  EXPECT_EQ(svd.get_result(out, 8), -1);
  EXPECT_EQ(svd.get_sv(out, 8), -1);
  EXPECT_EQ(out[0], 7);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SolverSizes,
    ::testing::Values(SizeCase{"arm_defaults", 100, 6, true}, SizeCase{"square", 6, 6, true},
                      SizeCase{"one_by_one", 1, 1, true}, SizeCase{"stored_default_n_size", 100, 7, true},
                      SizeCase{"fewer_rows_than_columns", 5, 6, false}, SizeCase{"zero_columns", 6, 0, false},
                      SizeCase{"negative_columns", 6, -6, false}, SizeCase{"zero_rows", 0, 6, false},
                      SizeCase{"negative_rows", -100, 6, false}, SizeCase{"both_zero", 0, 0, false}),
    [](const ::testing::TestParamInfo<SizeCase>& p) { return p.param.name; });

// Heap bytes in use, as the allocator of this build counts them (blocks
// from the heap and mapped ones alike).
std::size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

TEST(SolverSizes, a_row_capacity_far_beyond_the_rows_used_costs_only_those_rows) {
  // A million rows of six doubles would be 48 MB; the arm's six rows and
  // the decomposition of a 6 x 6 system take a few kilobytes.
  const std::size_t before = heap_in_use();
  SVD svd(1000000, 6);
  ASSERT_TRUE(svd.valid());
  EXPECT_EQ(svd.row_capacity(), 1000000);
  Matrix a(36, 0.0);
  for (int i = 0; i < 6; ++i) a[i * 6 + i] = i + 1;
  const std::vector<double> x = solve(svd, a, 6, 6, std::vector<double>(6, 1.0));
  for (int j = 0; j < 6; ++j) EXPECT_NEAR(x[j], 1.0 / (j + 1), 1e-15) << j;
  const std::size_t after = heap_in_use();
  EXPECT_LT(after > before ? after - before : 0, 64u * 1024u) << "bytes taken by a solver of a million rows";
}

// ---------------------------------------------------------------------------
// Row bookkeeping.

TEST(RowsInUse, set_m_clamps_to_the_capacity) {
  SVD svd(10, 6);
  EXPECT_EQ(svd.rows_in_use(), 0);
  EXPECT_EQ(svd.set_m(-1), -1);
  EXPECT_EQ(svd.rows_in_use(), 0);
  EXPECT_EQ(svd.set_m(11), -1);
  EXPECT_EQ(svd.rows_in_use(), 10);
  EXPECT_EQ(svd.set_m(3), 0);
  EXPECT_EQ(svd.rows_in_use(), 3);
  EXPECT_EQ(svd.set_m(10), 0);
  EXPECT_EQ(svd.set_m(0), 0);
}

TEST(RowsInUse, rows_outside_the_capacity_or_short_are_not_stored) {
  SVD svd(6, 6);
  const double good[6] = {1, 0, 0, 0, 0, 0};
  const double bad[6] = {9, 9, 9, 9, 9, 9};
  EXPECT_EQ(svd.put_row(-1, bad, 6), -1);
  EXPECT_EQ(svd.put_row(6, bad, 6), -1);
  EXPECT_EQ(svd.put_row_and_y(6, 9.0, bad, 6), -1);
  EXPECT_EQ(svd.put_row(0, bad, 5), -1);
  EXPECT_EQ(svd.put_row_and_y(0, 9.0, bad, 5), -1);
  EXPECT_EQ(svd.put_row(0, nullptr, 6), -1);
  // Row 0 is still unset: the identity's first row solves x0 = y0.
  svd.set_m(1);
  EXPECT_EQ(svd.put_row_and_y(0, 2.0, good, 6), 0);
  svd.do_svdcmp();
  svd.do_round_off(kCut);
  svd.do_svbksb();
  double x[6];
  svd.get_result(x, 6);
  EXPECT_NEAR(x[0], 2.0, 1e-15);
  for (int j = 1; j < 6; ++j) EXPECT_EQ(x[j], 0.0);
}

// The address space of this process limited to what it uses now and 1 GB
// more, so that a request past it fails at once, whatever the machine's
// memory and overcommit. Not under the address sanitizer, whose shadow
// memory takes terabytes of address space: there the requests below pass
// its largest allocation (1 TB) and fail as such.
bool limit_address_space() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#else
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return false;
  unsigned long pages = 0;
  const int read = std::fscanf(f, "%lu", &pages);
  std::fclose(f);
  if (read != 1) return false;
  const rlim_t limit = static_cast<rlim_t>(pages) * 4096u + (rlim_t{1} << 30);
  const struct rlimit rl = {limit, limit};
  return setrlimit(RLIMIT_AS, &rl) == 0;
#endif
}

TEST(RowsInUse, rows_past_the_memory_available_are_refused_and_the_solver_goes_on) {
  // Row 2^31 - 2 of 100 columns needs 1.7 TB of storage: refused with -1
  // and nothing changed, never an exception out of the solver. Run in a
  // child process, whose address space is limited.
  EXPECT_EXIT(
      {
        if (!limit_address_space()) std::exit(2);
        SVD svd(INT_MAX, 100);
        if (!svd.valid()) std::exit(3);
        std::vector<double> row(100, 9.0);
        if (svd.put_row(INT_MAX - 1, row.data(), 100) != -1) std::exit(4);
        if (svd.put_row_and_y(INT_MAX - 1, 9.0, row.data(), 100) != -1) std::exit(5);
        if (svd.set_m(INT_MAX) != -1 || svd.rows_in_use() != 0) std::exit(6);
        // The solver still works: the diagonal 1..100 with y all ones.
        if (svd.set_m(100) != 0) std::exit(7);
        for (int i = 0; i < 100; ++i) {
          std::fill(row.begin(), row.end(), 0.0);
          row[static_cast<size_t>(i)] = i + 1;
          if (svd.put_row_and_y(i, 1.0, row.data(), 100) != 0) std::exit(8);
        }
        if (svd.solve(kCut) != SvdStatus::ok) std::exit(9);
        std::vector<double> x(100);
        svd.get_result(x.data(), 100);
        for (int j = 0; j < 100; ++j)
          if (std::fabs(x[static_cast<size_t>(j)] - 1.0 / (j + 1)) > 1e-14) std::exit(10);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "")
      << "exit 2: no limit set; 3 to 10: the step that failed; a signal: an exception left the solver";
}

TEST(RowsInUse, put_ys_sets_the_right_hand_side_of_the_rows_in_use) {
  SVD svd(6, 3);
  const double rows[3][3] = {{2, 0, 0}, {0, 4, 0}, {0, 0, 8}};
  svd.set_m(3);
  for (int i = 0; i < 3; ++i) svd.put_row(i, rows[i], 3);
  const double ys[3] = {2, 2, 2};
  EXPECT_EQ(svd.put_ys(ys, 2), -1);
  EXPECT_EQ(svd.put_ys(ys, 3), 0);
  svd.do_svdcmp();
  svd.do_round_off(kCut);
  svd.do_svbksb();
  double x[3];
  svd.get_result(x, 3);
  EXPECT_NEAR(x[0], 1.0, 1e-15);
  EXPECT_NEAR(x[1], 0.5, 1e-15);
  EXPECT_NEAR(x[2], 0.25, 1e-15);
  double too_small[2];
  EXPECT_EQ(svd.get_result(too_small, 2), -1);
  EXPECT_EQ(svd.get_sv(too_small, 2), -1);
}

// ---------------------------------------------------------------------------
// Systems solved by hand.

TEST(HandWorked, diagonal_one_to_six_with_ones) {
  SVD svd(100, 6);
  Matrix a(36, 0.0);
  for (int i = 0; i < 6; ++i) a[i * 6 + i] = i + 1;
  const std::vector<double> x = solve(svd, a, 6, 6, std::vector<double>(6, 1.0));
  for (int j = 0; j < 6; ++j) EXPECT_NEAR(x[j], 1.0 / (j + 1), 1e-15) << j;
  double w[6];
  svd.get_sv(w, 6);
  std::sort(w, w + 6);
  for (int j = 0; j < 6; ++j) EXPECT_NEAR(w[j], j + 1, 1e-14);
}

TEST(HandWorked, all_zero_matrix_gives_zero_and_cuts_nothing) {
  SVD svd(6, 6);
  const std::vector<double> x = solve(svd, Matrix(36, 0.0), 6, 6, std::vector<double>(6, 1.0));
  for (double v : x) EXPECT_EQ(v, 0.0);
  double w[6];
  svd.get_sv(w, 6);
  for (double v : w) EXPECT_EQ(v, 0.0);
}

TEST(HandWorked, overdetermined_line_fit_is_the_least_squares_one) {
  // y = p + q t through (0, 1), (1, 2), (2, 2): normal equations give
  // p = 7/6, q = 1/2.
  SVD svd(3, 2);
  const Matrix a = {1, 0, 1, 1, 1, 2};
  const std::vector<double> x = solve(svd, a, 3, 2, {1, 2, 2});
  EXPECT_NEAR(x[0], 7.0 / 6.0, 1e-14);
  EXPECT_NEAR(x[1], 0.5, 1e-14);
}

TEST(HandWorked, underdetermined_row_gives_the_minimum_norm_solution) {
  // x0 + x1 = 2: the shortest solution is (1, 1).
  SVD svd(2, 2);
  const std::vector<double> x = solve(svd, {1, 1}, 1, 2, {2});
  EXPECT_NEAR(x[0], 1.0, 1e-15);
  EXPECT_NEAR(x[1], 1.0, 1e-15);
}

// ---------------------------------------------------------------------------
// The cut.

// Orthonormal n x n matrix from random columns by Gram-Schmidt, twice over.
Matrix random_orthonormal(int n, std::mt19937& gen) {
  std::normal_distribution<double> g;
  Matrix q(static_cast<size_t>(n) * n);
  for (double& v : q) v = g(gen);
  for (int pass = 0; pass < 2; ++pass)
    for (int j = 0; j < n; ++j) {
      for (int k = 0; k < j; ++k) {
        double d = 0;
        for (int i = 0; i < n; ++i) d += q[i * n + j] * q[i * n + k];
        for (int i = 0; i < n; ++i) q[i * n + j] -= d * q[i * n + k];
      }
      double len = 0;
      for (int i = 0; i < n; ++i) len += q[i * n + j] * q[i * n + j];
      len = std::sqrt(len);
      for (int i = 0; i < n; ++i) q[i * n + j] /= len;
    }
  return q;
}

// U diag(s) V^T, with U m x m and V n x n orthonormal, s of length min(m, n).
Matrix with_singular_values(int m, int n, const std::vector<double>& s, std::mt19937& gen, Matrix* v_out = nullptr) {
  const Matrix u = random_orthonormal(m, gen);
  const Matrix v = random_orthonormal(n, gen);
  Matrix a(static_cast<size_t>(m) * n, 0.0);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j)
      for (size_t k = 0; k < s.size(); ++k) a[i * n + j] += u[i * m + k] * s[k] * v[j * n + k];
  if (v_out != nullptr) *v_out = v;
  return a;
}

TEST(Cut, values_strictly_below_the_ratio_are_zeroed_and_the_rest_kept) {
  std::mt19937 gen(5);
  const std::vector<double> s = {2.0, 1.0, 0.3, 2.04e-4, 1.96e-4, 1e-9};
  const Matrix a = with_singular_values(6, 6, s, gen);
  SVD svd(6, 6);
  svd.set_m(6);
  for (int i = 0; i < 6; ++i) svd.put_row_and_y(i, 1.0, &a[i * 6], 6);
  ASSERT_EQ(svd.do_svdcmp(), SvdStatus::ok);
  double w[6];
  svd.get_sv(w, 6);
  std::sort(w, w + 6, std::greater<double>());
  for (int j = 0; j < 6; ++j) EXPECT_NEAR(w[j], s[j], 1e-14) << j;
  svd.do_round_off(kCut);
  svd.get_sv(w, 6);
  std::sort(w, w + 6, std::greater<double>());
  EXPECT_NEAR(w[3], 2.04e-4, 1e-14) << "just above 1e-4 of the largest (2e-4): kept";
  EXPECT_EQ(w[4], 0.0) << "just below it: cut";
  EXPECT_EQ(w[5], 0.0);
}

TEST(Cut, a_cut_direction_contributes_nothing_to_x) {
  std::mt19937 gen(6);
  Matrix v;
  const std::vector<double> s = {1.0, 0.8, 0.5, 0.2, 0.1, 5e-5};
  const Matrix a = with_singular_values(6, 6, s, gen, &v);
  SVD svd(6, 6);
  const std::vector<double> y = {1, -1, 2, 0.5, -0.3, 1.5};
  const std::vector<double> x = solve(svd, a, 6, 6, y);
  // The weakest input direction is V's last column; uncut, it alone would
  // put about |y| / 5e-5 into x.
  double along = 0;
  for (int i = 0; i < 6; ++i) along += x[i] * v[i * 6 + 5];
  EXPECT_NEAR(along, 0.0, 1e-10);
  EXPECT_LT(max_abs(x), 100.0);
  // The same system solved with no cut does take that direction.
  const std::vector<double> uncut = solve(svd, a, 6, 6, y, 0.0);
  double along_uncut = 0;
  for (int i = 0; i < 6; ++i) along_uncut += uncut[i] * v[i * 6 + 5];
  EXPECT_GT(std::fabs(along_uncut), 100.0);
}

TEST(Cut, a_value_equal_to_the_threshold_stays) {
  // Exactly representable: 0.5 * 2 = 1 is not below 1.
  SVD svd(2, 2);
  const std::vector<double> x = solve(svd, {2, 0, 0, 1}, 2, 2, {2, 1}, 0.5);
  EXPECT_NEAR(x[0], 1.0, 1e-15);
  EXPECT_NEAR(x[1], 1.0, 1e-15);
}

// ---------------------------------------------------------------------------
// Against LAPACK.

enum class Kind { random, rank_deficient, ill_conditioned, cut_values };

struct ReferenceCase {
  std::string name;
  Kind kind;
  int capacity, m, n;
  unsigned seed;
  int rank;          // rank_deficient: the rank
  double weakest;    // ill_conditioned, cut_values: smallest singular value
  double tolerance;  // on |x - x_ref|, relative to max(1, |x_ref|)
};

std::ostream& operator<<(std::ostream& os, const ReferenceCase& c) { return os << c.name; }

class AgainstLapack : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(AgainstLapack, same_minimum_norm_solution_and_singular_values) {
  const ReferenceCase& c = GetParam();
  std::mt19937 gen(c.seed);
  std::uniform_real_distribution<double> uni(-1, 1);
  Matrix a(static_cast<size_t>(c.m) * c.n);
  switch (c.kind) {
    case Kind::random:
      for (double& v : a) v = uni(gen);
      break;
    case Kind::rank_deficient: {
      Matrix b(static_cast<size_t>(c.m) * c.rank), d(static_cast<size_t>(c.rank) * c.n);
      for (double& v : b) v = uni(gen);
      for (double& v : d) v = uni(gen);
      std::fill(a.begin(), a.end(), 0.0);
      for (int i = 0; i < c.m; ++i)
        for (int j = 0; j < c.n; ++j)
          for (int k = 0; k < c.rank; ++k) a[i * c.n + j] += b[i * c.rank + k] * d[k * c.n + j];
      break;
    }
    case Kind::ill_conditioned:
    case Kind::cut_values: {
      // Singular values spread evenly in their logarithm from 1 down to the
      // weakest.
      const int k = std::min(c.m, c.n);
      std::vector<double> s(k);
      for (int i = 0; i < k; ++i) s[i] = std::pow(c.weakest, k == 1 ? 0.0 : double(i) / (k - 1));
      a = with_singular_values(c.m, c.n, s, gen);
      break;
    }
  }
  std::vector<double> y(c.m);
  for (double& v : y) v = 100 * uni(gen);

  const lapack_reference::Solution ref = lapack_reference::min_norm_solve(a, c.m, c.n, y, kCut);
  ASSERT_TRUE(ref.ok);

  SVD svd(c.capacity, c.n);
  ASSERT_TRUE(svd.valid());
  svd.set_m(c.m);
  for (int i = 0; i < c.m; ++i) svd.put_row_and_y(i, y[i], &a[static_cast<size_t>(i) * c.n], c.n);
  ASSERT_EQ(svd.do_svdcmp(), SvdStatus::ok);
  std::vector<double> w(c.n);
  svd.get_sv(w.data(), c.n);
  std::sort(w.begin(), w.end(), std::greater<double>());
  const double wmax = ref.singular.empty() ? 0.0 : ref.singular[0];
  for (size_t j = 0; j < ref.singular.size(); ++j)
    EXPECT_NEAR(w[j], ref.singular[j], 1e-12 * std::max(1.0, wmax)) << "singular value " << j;
  // Rows padded up to the columns add zero singular values only.
  for (size_t j = ref.singular.size(); j < w.size(); ++j) EXPECT_NEAR(w[j], 0.0, 1e-12 * std::max(1.0, wmax));

  svd.do_round_off(kCut);
  int kept = 0;
  svd.get_sv(w.data(), c.n);
  for (double v : w) kept += v != 0.0;
  EXPECT_EQ(kept, ref.rank) << "singular values kept by the cut";

  ASSERT_EQ(svd.do_svbksb(), SvdStatus::ok);
  std::vector<double> x(c.n);
  svd.get_result(x.data(), c.n);
  const double scale = std::max(1.0, max_abs(ref.x));
  for (int j = 0; j < c.n; ++j) EXPECT_NEAR(x[j], ref.x[j], c.tolerance * scale) << "x[" << j << "]";
}

INSTANTIATE_TEST_SUITE_P(
    Table, AgainstLapack,
    ::testing::Values(
        ReferenceCase{"random_6x6", Kind::random, 6, 6, 6, 1, 0, 0, 1e-11},
        ReferenceCase{"random_6x6_in_a_capacity_of_100", Kind::random, 100, 6, 6, 2, 0, 0, 1e-11},
        ReferenceCase{"random_10x6_overdetermined", Kind::random, 100, 10, 6, 3, 0, 0, 1e-11},
        ReferenceCase{"random_100x6_full_capacity", Kind::random, 100, 100, 6, 4, 0, 0, 1e-11},
        ReferenceCase{"random_3x6_padded", Kind::random, 100, 3, 6, 5, 0, 0, 1e-11},
        ReferenceCase{"random_1x6_padded", Kind::random, 6, 1, 6, 6, 0, 0, 1e-11},
        ReferenceCase{"random_12x9", Kind::random, 20, 12, 9, 7, 0, 0, 1e-11},
        ReferenceCase{"rank_3_of_6x6", Kind::rank_deficient, 6, 6, 6, 8, 3, 0, 1e-10},
        ReferenceCase{"rank_5_of_6x6", Kind::rank_deficient, 6, 6, 6, 9, 5, 0, 1e-10},
        ReferenceCase{"rank_1_of_6x6", Kind::rank_deficient, 6, 6, 6, 10, 1, 0, 1e-10},
        ReferenceCase{"rank_2_of_10x6", Kind::rank_deficient, 100, 10, 6, 11, 2, 0, 1e-10},
        ReferenceCase{"rank_2_of_4x6_padded", Kind::rank_deficient, 6, 4, 6, 12, 2, 0, 1e-10},
        ReferenceCase{"condition_1e3", Kind::ill_conditioned, 6, 6, 6, 13, 0, 1e-3, 1e-9},
        ReferenceCase{"condition_just_inside_the_cut", Kind::ill_conditioned, 6, 6, 6, 14, 0, 2e-4, 1e-9},
        ReferenceCase{"condition_1e3_overdetermined", Kind::ill_conditioned, 100, 20, 6, 15, 0, 1e-3, 1e-9},
        ReferenceCase{"weakest_values_cut", Kind::cut_values, 6, 6, 6, 16, 0, 1e-7, 1e-9},
        ReferenceCase{"weakest_values_cut_overdetermined", Kind::cut_values, 100, 30, 6, 17, 0, 1e-9, 1e-9},
        ReferenceCase{"weakest_values_cut_padded", Kind::cut_values, 6, 5, 6, 18, 0, 1e-9, 1e-9}),
    [](const ::testing::TestParamInfo<ReferenceCase>& p) { return p.param.name; });

TEST(AgainstLapack, many_random_6x6_systems_in_one_solver) {
  // The arm's use: one solver, a new system every cycle; nothing of one
  // solve may leak into the next.
  std::mt19937 gen(99);
  std::uniform_real_distribution<double> uni(-1, 1);
  SVD svd(100, 6);
  for (int n = 0; n < 200; ++n) {
    Matrix a(36);
    for (double& v : a) v = 500 * uni(gen);
    // Every fourth system loses a direction: the arm at a singular pose.
    if (n % 4 == 3)
      for (int i = 0; i < 6; ++i) a[i * 6 + 5] = a[i * 6 + 0];
    std::vector<double> y(6);
    for (double& v : y) v = 200 * uni(gen);
    const lapack_reference::Solution ref = lapack_reference::min_norm_solve(a, 6, 6, y, kCut);
    ASSERT_TRUE(ref.ok);
    const std::vector<double> x = solve(svd, a, 6, 6, y);
    const double scale = std::max(1.0, max_abs(ref.x));
    for (int j = 0; j < 6; ++j) ASSERT_NEAR(x[j], ref.x[j], 1e-10 * scale) << "system " << n << " x[" << j << "]";
  }
}

TEST(AgainstLapack, six_by_six_systems_of_every_rank_and_far_scales_are_decomposed) {
  // Dependent columns leave columns of rounding in the decomposition, and
  // entries near the ends of the double range overflow or vanish when
  // squared: every system must still be decomposed, to LAPACK's values.
  std::mt19937 gen(2024);
  std::uniform_real_distribution<double> uni(-1, 1);
  SVD svd(6, 6);
  int systems = 0;
  for (const double scale : {1e-290, 1e-150, 1.0, 1e150, 1e290}) {
    for (int rank = 0; rank <= 6; ++rank) {
      for (int n = 0; n < 40; ++n, ++systems) {
        Matrix b(6 * 6), d(6 * 6), a(36, 0.0);
        for (double& v : b) v = uni(gen);
        for (double& v : d) v = uni(gen);
        for (int i = 0; i < 6; ++i)
          for (int j = 0; j < 6; ++j)
            for (int k = 0; k < rank; ++k) a[i * 6 + j] += b[i * 6 + k] * d[k * 6 + j];
        for (double& v : a) v *= scale;
        std::vector<double> y(6);
        for (double& v : y) v = uni(gen);
        const lapack_reference::Solution ref = lapack_reference::min_norm_solve(a, 6, 6, y, kCut);
        ASSERT_TRUE(ref.ok);
        SCOPED_TRACE("scale " + std::to_string(scale) + ", rank " + std::to_string(rank) + ", system " +
                     std::to_string(n));
        ASSERT_EQ(svd.set_m(6), 0);
        for (int i = 0; i < 6; ++i) ASSERT_EQ(svd.put_row_and_y(i, y[i], &a[i * 6], 6), 0);
        ASSERT_EQ(svd.do_svdcmp(), SvdStatus::ok);
        double w[6];
        svd.get_sv(w, 6);
        EXPECT_TRUE(std::is_sorted(w, w + 6, std::greater<double>())) << "largest first";
        for (int j = 0; j < 6; ++j) ASSERT_NEAR(w[j], ref.singular[j], 1e-12 * ref.singular[0]) << j;
        ASSERT_EQ(svd.do_round_off(kCut), 0);
        ASSERT_EQ(svd.do_svbksb(), SvdStatus::ok);
        std::vector<double> x(6);
        svd.get_result(x.data(), 6);
        const double size = std::max(max_abs(ref.x), std::numeric_limits<double>::min());
        for (int j = 0; j < 6; ++j) ASSERT_NEAR(x[j], ref.x[j], 1e-10 * size) << "x[" << j << "]";
      }
    }
  }
  EXPECT_EQ(systems, 5 * 7 * 40);
}

// Scales of A and y far from 1, both ways (the three steps and solve()):
// each gives the right answer (the unit-scale system's LAPACK solution
// times y's scale over A's) or, where x itself lies beyond the double
// range, not_finite with x all zeros. Entries above about 1e154 overflow
// A^T A, |A| |y| beyond the double range overflows A^T y, and entries and y
// both near 1e-162 make those products vanish; none of these may decide
// the rank or the result. Twenty systems a row.
struct ScaleCase {
  std::string name;
  int m, rank;  // m x 6 with the given rank
  double a_scale, y_scale;
  SvdStatus expected;
};
std::ostream& operator<<(std::ostream& os, const ScaleCase& c) { return os << c.name; }

class FarScales : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(FarScales, right_answer_or_not_finite) {
  const ScaleCase& c = GetParam();
  std::mt19937 gen(77);
  std::uniform_real_distribution<double> uni(-1, 1);
  SVD three_steps(c.m, 6);
  SVD one_call(c.m, 6);
  for (int n = 0; n < 20; ++n) {
    SCOPED_TRACE("system " + std::to_string(n));
    Matrix b(static_cast<size_t>(c.m) * c.rank), d(static_cast<size_t>(c.rank) * 6), a(static_cast<size_t>(c.m) * 6);
    for (double& v : b) v = uni(gen);
    for (double& v : d) v = uni(gen);
    for (int i = 0; i < c.m; ++i)
      for (int j = 0; j < 6; ++j) {
        double sum = 0.0;
        for (int k = 0; k < c.rank; ++k) sum += b[i * c.rank + k] * d[k * 6 + j];
        a[i * 6 + j] = sum;
      }
    std::vector<double> y(c.m);
    for (double& v : y) v = uni(gen);
    const lapack_reference::Solution ref = lapack_reference::min_norm_solve(a, c.m, 6, y, kCut);
    ASSERT_TRUE(ref.ok);
    ASSERT_EQ(ref.rank, c.rank);

    Matrix a_far = a;
    for (double& v : a_far) v *= c.a_scale;
    std::vector<double> y_far = y;
    for (double& v : y_far) v *= c.y_scale;
    for (SVD* svd : {&three_steps, &one_call}) {
      const bool solve_call = svd == &one_call;
      SCOPED_TRACE(solve_call ? "solve()" : "three steps");
      ASSERT_EQ(svd->set_m(c.m), 0);
      for (int i = 0; i < c.m; ++i) ASSERT_EQ(svd->put_row_and_y(i, y_far[i], &a_far[i * 6], 6), 0);
      SvdStatus status;
      armratecontrol::SolvePath path = armratecontrol::SolvePath::cut_svd;
      if (solve_call) {
        status = svd->solve(kCut, &path);
      } else {
        ASSERT_EQ(svd->do_svdcmp(), SvdStatus::ok);
        ASSERT_EQ(svd->do_round_off(kCut), 0);
        status = svd->do_svbksb();
      }
      ASSERT_EQ(status, c.expected);
      if (solve_call && c.rank < 6) {
        EXPECT_EQ(path, armratecontrol::SolvePath::cut_svd) << "a rank-deficient system";
      }
      double x[6];
      svd->get_result(x, 6);
      if (c.expected != SvdStatus::ok) {
        for (double v : x) EXPECT_EQ(v, 0.0);
        continue;
      }
      const double factor = c.y_scale / c.a_scale;
      const double size = max_abs(ref.x) * factor;
      for (int j = 0; j < 6; ++j) EXPECT_NEAR(x[j], ref.x[j] * factor, 1e-9 * size) << "x[" << j << "]";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FarScales,
    ::testing::Values(ScaleCase{"entries_1e_minus_290", 6, 6, 1e-290, 1.0, SvdStatus::ok},
                      ScaleCase{"entries_1e_minus_290_rank_5", 6, 5, 1e-290, 1.0, SvdStatus::ok},
                      ScaleCase{"entries_1e290", 6, 6, 1e290, 1.0, SvdStatus::ok},
                      ScaleCase{"entries_1e290_rank_5", 6, 5, 1e290, 1.0, SvdStatus::ok},
                      ScaleCase{"entries_1e160_overflow_the_normal_matrix", 6, 6, 1e160, 1.0, SvdStatus::ok},
                      ScaleCase{"entries_1e160_rank_5", 6, 5, 1e160, 1.0, SvdStatus::ok},
                      ScaleCase{"entries_and_y_1e200_overflow_their_product", 6, 6, 1e200, 1e200, SvdStatus::ok},
                      ScaleCase{"entries_and_y_1e200_rank_5", 6, 5, 1e200, 1e200, SvdStatus::ok},
                      ScaleCase{"entries_and_y_1e_minus_162_vanish_in_products", 6, 6, 1e-162, 1e-162, SvdStatus::ok},
                      ScaleCase{"entries_and_y_1e_minus_162_rank_5", 6, 5, 1e-162, 1e-162, SvdStatus::ok},
                      ScaleCase{"entries_and_y_1e290", 6, 6, 1e290, 1e290, SvdStatus::ok},
                      ScaleCase{"entries_and_y_1e_minus_290_rank_5", 6, 5, 1e-290, 1e-290, SvdStatus::ok},
                      ScaleCase{"y_1e280", 6, 6, 1.0, 1e280, SvdStatus::ok},
                      ScaleCase{"y_1e_minus_290_rank_5", 6, 5, 1.0, 1e-290, SvdStatus::ok},
                      ScaleCase{"x_beyond_the_double_range", 6, 6, 1e-200, 1e200, SvdStatus::not_finite},
                      ScaleCase{"x_beyond_the_double_range_rank_5", 6, 5, 1e-200, 1e200, SvdStatus::not_finite},
                      ScaleCase{"overdetermined_entries_1e290", 10, 6, 1e290, 1.0, SvdStatus::ok},
                      ScaleCase{"overdetermined_entries_and_y_1e200", 10, 5, 1e200, 1e200, SvdStatus::ok},
                      ScaleCase{"overdetermined_entries_and_y_1e_minus_162", 10, 6, 1e-162, 1e-162, SvdStatus::ok},
                      ScaleCase{"overdetermined_x_beyond_the_double_range", 10, 6, 1e-200, 1e200,
                                SvdStatus::not_finite}),
    [](const ::testing::TestParamInfo<ScaleCase>& p) { return p.param.name; });

TEST(AgainstLapack, row_count_changes_between_solves) {
  std::mt19937 gen(123);
  std::uniform_real_distribution<double> uni(-1, 1);
  SVD svd(12, 6);
  for (int m : {6, 12, 3, 6, 9}) {
    Matrix a(static_cast<size_t>(m) * 6);
    for (double& v : a) v = uni(gen);
    std::vector<double> y(m);
    for (double& v : y) v = uni(gen);
    const lapack_reference::Solution ref = lapack_reference::min_norm_solve(a, m, 6, y, kCut);
    const std::vector<double> x = solve(svd, a, m, 6, y);
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(x[j], ref.x[j], 1e-11 * std::max(1.0, max_abs(ref.x))) << "m " << m;
  }
}

// ---------------------------------------------------------------------------
// solve(): the full-rank test, then a plain solve, or the decomposition with
// the cut when the test fails. Whichever way it goes, x is the one of the
// decomposition's path (within 1e-9 of its size) and LAPACK's.

enum class Shape { singular_values, rank, uniform, arm_pose };

struct PathCase {
  std::string name;
  Shape shape;
  double weakest;            // singular_values: the smallest of (1, 0.8, 0.5, 0.2, 0.1, weakest)
  int rank;                  // rank: the rank of a product of random factors
  std::vector<double> pose;  // arm_pose: joint angles (rad), each shaken by up to 0.2
  int path;                  // 1 the plain solve, 2 the decomposition, 0 either
};
std::ostream& operator<<(std::ostream& os, const PathCase& c) { return os << c.name; }

class SolvePaths : public ::testing::TestWithParam<PathCase> {};

Matrix arm_jacobian(const std::vector<double>& th) {
  armratecontrol::FK fk;
  double a[6];
  for (int k = 0; k < 6; ++k) a[k] = th[static_cast<size_t>(k)];
  fk.calc_fk(a);
  double j[6][6];
  fk.jacob(j);
  Matrix out(36);
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 6; ++c) out[r * 6 + c] = j[r][c];
  return out;
}

TEST_P(SolvePaths, give_the_decompositions_solution) {
  const PathCase& c = GetParam();
  std::mt19937 gen(2024);
  std::uniform_real_distribution<double> uni(-1, 1);
  SVD fast(100, 6);
  SVD reference(100, 6);
  for (int n = 0; n < 25; ++n) {
    Matrix a(36);
    switch (c.shape) {
      case Shape::singular_values:
        a = with_singular_values(6, 6, {1.0, 0.8, 0.5, 0.2, 0.1, c.weakest}, gen);
        for (double& v : a) v *= 300.0;
        break;
      case Shape::rank: {
        Matrix b(static_cast<size_t>(6) * c.rank), d(static_cast<size_t>(c.rank) * 6);
        for (double& v : b) v = uni(gen);
        for (double& v : d) v = uni(gen);
        std::fill(a.begin(), a.end(), 0.0);
        for (int i = 0; i < 6; ++i)
          for (int j = 0; j < 6; ++j)
            for (int k = 0; k < c.rank; ++k) a[i * 6 + j] += b[i * c.rank + k] * d[k * 6 + j];
        break;
      }
      case Shape::uniform:
        for (double& v : a) v = 500 * uni(gen);
        break;
      case Shape::arm_pose: {
        std::vector<double> th = c.pose;
        for (double& t : th) t += 0.2 * uni(gen);
        a = arm_jacobian(th);
        break;
      }
    }
    std::vector<double> y(6);
    for (double& v : y) v = 200 * uni(gen);

    fast.set_m(6);
    for (int i = 0; i < 6; ++i) fast.put_row_and_y(i, y[i], &a[static_cast<size_t>(i) * 6], 6);
    armratecontrol::SolvePath path = armratecontrol::SolvePath::cut_svd;
    ASSERT_EQ(fast.solve(kCut, &path), SvdStatus::ok) << "system " << n;
    std::vector<double> x(6);
    fast.get_result(x.data(), 6);
    if (c.path == 1) {
      EXPECT_EQ(path, armratecontrol::SolvePath::full_rank) << "system " << n;
    } else if (c.path == 2) {
      EXPECT_EQ(path, armratecontrol::SolvePath::cut_svd) << "system " << n;
    }

    const std::vector<double> x_svd = solve(reference, a, 6, 6, y);
    const lapack_reference::Solution ref = lapack_reference::min_norm_solve(a, 6, 6, y, kCut);
    ASSERT_TRUE(ref.ok);
    const double size = max_abs(x_svd);
    for (int j = 0; j < 6; ++j) {
      EXPECT_NEAR(x[j], x_svd[j], 1e-9 * size) << "system " << n << " x[" << j << "] against the decomposition's";
      EXPECT_NEAR(x[j], ref.x[j], 1e-9 * std::max(1.0, max_abs(ref.x)))
          << "system " << n << " x[" << j << "] against LAPACK";
    }
  }
}

// |A|_F^2 of the singular_values shape is 1.9 + weakest^2 (times 300^2):
// the test passes when weakest^2 > 2e-8 x 1.9, that is weakest above about
// 1.95e-4 of the largest.
INSTANTIATE_TEST_SUITE_P(
    Table, SolvePaths,
    ::testing::Values(PathCase{"well_conditioned", Shape::singular_values, 1e-2, 0, {}, 1},
                      PathCase{"weakest_at_three_cuts", Shape::singular_values, 3e-4, 0, {}, 1},
                      PathCase{"weakest_at_one_and_a_half_cuts", Shape::singular_values, 1.5e-4, 0, {}, 2},
                      PathCase{"weakest_just_above_the_cut", Shape::singular_values, 1.01e-4, 0, {}, 2},
                      PathCase{"weakest_just_below_the_cut", Shape::singular_values, 0.99e-4, 0, {}, 2},
                      PathCase{"weakest_far_below_the_cut", Shape::singular_values, 1e-9, 0, {}, 2},
                      PathCase{"rank_5", Shape::rank, 0, 5, {}, 2}, PathCase{"rank_3", Shape::rank, 0, 3, {}, 2},
                      PathCase{"rank_1", Shape::rank, 0, 1, {}, 2},
                      PathCase{"uniform_entries", Shape::uniform, 0, 0, {}, 0},
                      PathCase{"arm_regular_poses", Shape::arm_pose, 0, 0, {0.3, 0.4, 0.9, 0.2, 0.7, 0.1}, 1},
                      // Joint 5 near 0 lines up the axes of joints 4 and 6: the wrist
                      // singularity, where the cut decides.
                      PathCase{
                          "arm_near_the_wrist_singularity", Shape::arm_pose, 0, 0, {0.3, 0.4, 0.9, 0.2, 0.0, 0.1}, 0}),
    [](const ::testing::TestParamInfo<PathCase>& p) { return p.param.name; });

TEST(SolvePaths, the_straight_up_arm_and_the_zero_matrix_take_the_decomposition) {
  SVD svd(6, 6);
  armratecontrol::SolvePath path = armratecontrol::SolvePath::full_rank;
  // Straight up, joints 1, 4 and 6 share one axis: rank 3.
  const Matrix up = arm_jacobian({0, 0, 0, 0, 0, 0});
  svd.set_m(6);
  for (int i = 0; i < 6; ++i) svd.put_row_and_y(i, i == 0 ? 10.0 : 0.0, &up[static_cast<size_t>(i) * 6], 6);
  ASSERT_EQ(svd.solve(kCut, &path), SvdStatus::ok);
  EXPECT_EQ(path, armratecontrol::SolvePath::cut_svd);
  // The shortest joint speeds for 10 mm/s along x, worked by hand: joints
  // 2, 3 and 5 (levers 505, 255, 55 mm) with 505 q2 + 255 q3 + 55 q5 = 10
  // and q2 + q3 + q5 = 0 give (7000, -500, -6500) / 305000.
  double x[6];
  svd.get_result(x, 6);
  EXPECT_NEAR(x[1], 7000.0 / 305000.0, 1e-12);
  EXPECT_NEAR(x[2], -500.0 / 305000.0, 1e-12);
  EXPECT_NEAR(x[4], -6500.0 / 305000.0, 1e-12);

  const double zeros[6] = {0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 6; ++i) svd.put_row_and_y(i, 1.0, zeros, 6);
  ASSERT_EQ(svd.solve(kCut, &path), SvdStatus::ok);
  EXPECT_EQ(path, armratecontrol::SolvePath::cut_svd);
  svd.get_result(x, 6);
  for (double v : x) EXPECT_EQ(v, 0.0);
}

TEST(SolvePaths, a_non_finite_row_or_right_hand_side_is_reported_and_x_is_zero) {
  SVD svd(6, 6);
  Matrix a(36, 0.0);
  for (int i = 0; i < 6; ++i) a[i * 6 + i] = i + 1;
  svd.set_m(6);
  for (int i = 0; i < 6; ++i) svd.put_row_and_y(i, 1.0, &a[static_cast<size_t>(i) * 6], 6);
  double x[6];
  ASSERT_EQ(svd.solve(kCut), SvdStatus::ok);
  svd.get_result(x, 6);
  EXPECT_NEAR(x[5], 1.0 / 6.0, 1e-15);
  a[7] = kNaN;
  svd.put_row(1, &a[6], 6);
  EXPECT_EQ(svd.solve(kCut), SvdStatus::not_finite);
  svd.get_result(x, 6);
  for (double v : x) EXPECT_EQ(v, 0.0);
  a[7] = 2.0;
  svd.put_row_and_y(1, std::numeric_limits<double>::infinity(), &a[6], 6);
  EXPECT_EQ(svd.solve(kCut), SvdStatus::not_finite);
  svd.get_result(x, 6);
  for (double v : x) EXPECT_EQ(v, 0.0);
}

// ---------------------------------------------------------------------------
// Failures are statuses, and the solver works again afterwards.

TEST(Failures, non_finite_row_in_use_is_reported_and_x_is_zero) {
  SVD svd(6, 2);
  const double good[2] = {1, 0};
  const double bad[2] = {kNaN, 1};
  svd.set_m(2);
  svd.put_row_and_y(0, 1.0, good, 2);
  svd.put_row_and_y(1, 1.0, bad, 2);
  EXPECT_EQ(svd.do_svdcmp(), SvdStatus::not_finite);
  EXPECT_EQ(svd.do_round_off(kCut), -1);
  EXPECT_EQ(svd.do_svbksb(), SvdStatus::failed);
  double x[2] = {5, 5};
  svd.get_result(x, 2);
  EXPECT_EQ(x[0], 0.0);
  EXPECT_EQ(x[1], 0.0);

  // A bad row beyond the rows in use plays no part.
  svd.set_m(1);
  EXPECT_EQ(svd.do_svdcmp(), SvdStatus::ok);
  svd.do_round_off(kCut);
  EXPECT_EQ(svd.do_svbksb(), SvdStatus::ok);
  svd.get_result(x, 2);
  EXPECT_NEAR(x[0], 1.0, 1e-15);
}

TEST(Failures, infinite_right_hand_side_is_reported_and_x_is_zero) {
  SVD svd(2, 2);
  const double rows[2][2] = {{1, 0}, {0, 1}};
  svd.set_m(2);
  svd.put_row_and_y(0, std::numeric_limits<double>::infinity(), rows[0], 2);
  svd.put_row_and_y(1, 1.0, rows[1], 2);
  EXPECT_EQ(svd.do_svdcmp(), SvdStatus::ok);
  svd.do_round_off(kCut);
  EXPECT_EQ(svd.do_svbksb(), SvdStatus::not_finite);
  double x[2] = {5, 5};
  svd.get_result(x, 2);
  EXPECT_EQ(x[0], 0.0);
  EXPECT_EQ(x[1], 0.0);
  svd.put_row_and_y(0, 3.0, rows[0], 2);
  EXPECT_EQ(svd.do_svbksb(), SvdStatus::ok);
  svd.get_result(x, 2);
  EXPECT_NEAR(x[0], 3.0, 1e-15);
  EXPECT_NEAR(x[1], 1.0, 1e-15);
}

TEST(Failures, back_substitution_before_any_decomposition) {
  SVD svd(6, 6);
  EXPECT_EQ(svd.do_round_off(kCut), -1);
  EXPECT_EQ(svd.do_svbksb(), SvdStatus::failed);
  double x[6] = {5, 5, 5, 5, 5, 5};
  svd.get_result(x, 6);
  for (double v : x) EXPECT_EQ(v, 0.0);
}

}  // namespace
