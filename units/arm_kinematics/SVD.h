// Least-squares solve of A x = y (m equations, N unknowns) through a
// singular value decomposition, with singular values below a chosen
// fraction of the largest set to zero: the minimum-norm least-squares
// solution, that is the pseudo-inverse applied to y.
//
// Storage is sized by the rows put, not by the row capacity: a capacity of
// millions costs nothing until rows that far are used. A solve with an
// unchanged row count allocates nothing. Rows and results are zero-based
// arrays of the caller, each with its length passed along and checked.
#pragma once

#include <memory>

namespace armratecontrol {

// Which way solve() went.
enum class SolvePath {
  full_rank,  // every singular value passed the cut: a plain solve of the square system
  cut_svd,    // the decomposition, the cut and the back-substitution
};

enum class SvdStatus {
  ok = 0,
  bad_size,    // the solver was built with refused sizes: it holds nothing
  not_finite,  // a row or right-hand side in use is not finite: x is zero
  failed,      // no decomposition to use (none made yet, or the last failed): x is zero
};

// Why a row capacity of m_max and n_size columns cannot make a solver, or
// nullptr when they can: both positive, and m_max at least n_size (fewer
// rows are padded up to n_size with zeros).
const char* svd_size_problem(int m_max, int n_size);

class SVD {
 public:
  // Row capacity M, N columns. Sizes that svd_size_problem refuses give an
  // empty solver: valid() is false and every operation refuses. Room for N
  // rows is made here; rows beyond are made when set_m or a put asks for
  // them.
  SVD(int M, int N);
  ~SVD();
  SVD(const SVD&) = delete;
  SVD& operator=(const SVD&) = delete;

  bool valid() const;
  int row_capacity() const;  // M (0 when not valid)
  int columns() const;       // N (0 when not valid)
  int rows_in_use() const;   // m

  // Rows in use: m when 0 <= m <= M; 0 below, M above. Returns 0 when m was
  // taken as it is, -1 otherwise; -1 with nothing changed when there is no
  // memory for that many rows.
  int set_m(int m);

  // Row i (0 to M - 1) of A from row[0..N - 1]. Returns 0; -1, with nothing
  // stored, for a row outside the capacity, fewer than N values, or no
  // memory for rows that far.
  int put_row(int i, const double* row, int count);
  // y[0..m - 1] from ys. Returns 0; -1, with nothing stored, for fewer than
  // m values.
  int put_ys(const double* ys, int count);
  // y[i] and row i of A together; -1 and nothing stored as for put_row.
  int put_row_and_y(int i, double y_i, const double* row, int count);

  // Decomposes the first m rows (padded with zero rows up to N). not_finite
  // also when a singular value lies beyond the double range (entries near
  // its top).
  SvdStatus do_svdcmp();
  // Zeroes every singular value strictly below ratio times the largest.
  // Returns 0; -1 when there is no decomposition to cut.
  int do_round_off(double ratio);
  // x := V diag(1 / w_j) U^T y, leaving out every w_j that is 0; y padded
  // with zeros up to N rows. On any status but ok, x is all zeros;
  // not_finite also when x lies beyond the double range. Right at any scale
  // of A and y otherwise (the 6 x 6 system is solved scaled).
  SvdStatus do_svbksb();

  // do_svdcmp, do_round_off(ratio) and do_svbksb in one, with the same x
  // (to rounding: within 1e-9 relative at the arm's cut of 1e-4). A square
  // 6 x 6 system is first tested for rank: when the Cholesky factorisation
  // of A^T A - 2 (ratio |A|_F)^2 I succeeds, every singular value lies above
  // ratio times the largest, the cut zeroes nothing and the pseudo-inverse
  // is the inverse: x comes from an LU solve of A x = y, and no
  // decomposition is made (get_sv then gives zeros). The test and the solve
  // work on A and y scaled to largest entries near 1, so that A^T A neither
  // overflows nor vanishes. Otherwise, and for every other shape, the
  // decomposition runs. `path`, when given, says which way it went.
  SvdStatus solve(double ratio, SolvePath* path = nullptr);

  // The N singular values (largest first; zeros after a failure). Returns
  // 0; -1, with nothing written, for fewer than N places.
  int get_sv(double* out, int count) const;
  // The N values of x. Returns 0; -1, with nothing written, for fewer than
  // N places.
  int get_result(double* out, int count) const;

 private:
  // Storage for at least `rows` rows (at most M), the new ones zero; false,
  // with nothing changed, when there is no memory for them.
  bool make_rows(int rows);

  struct Work;
  std::unique_ptr<Work> work_;
  int M_ = 0;
  int N_ = 0;
  int m_ = 0;
};

}  // namespace armratecontrol
