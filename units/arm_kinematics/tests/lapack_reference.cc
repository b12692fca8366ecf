/*
 * Solves a least-squares system by calling one LAPACK routine twice, first for workspace sizes and
 * then for the solution; if either call fails, the default Solution returns with ok false.
 */
#include "lapack_reference.h"

#include <algorithm>

extern "C" void dgelsd_(const int* m, const int* n, const int* nrhs, double* a, const int* lda, double* b,
                        const int* ldb, double* s, const double* rcond, int* rank, double* work, const int* lwork,
                        int* iwork, int* info);

namespace lapack_reference {

Solution min_norm_solve(const std::vector<double>& a, int m, int n, const std::vector<double>& y, double rcond) {
  Solution out;
  const int nrhs = 1;
  const int lda = std::max(1, m);
  const int ldb = std::max(m, n);
  // LAPACK stores by columns: with m = 3 and n = 2, a[3] (row 1, column 1) moves to index 4. The
  // solve overwrites this copy, not a.
  std::vector<double> col_major(static_cast<size_t>(lda) * n);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) col_major[static_cast<size_t>(j) * lda + i] = a[static_cast<size_t>(i) * n + j];
  // Holds y going in and x coming out, hence max(m, n) long: six for a 1 x 6 system.
  std::vector<double> b(static_cast<size_t>(ldb), 0.0);
  for (int i = 0; i < m; ++i) b[i] = y[i];
  std::vector<double> s(static_cast<size_t>(std::min(m, n)));
  int rank = 0;
  int info = 0;
  double work_size = 0;
  int iwork_size = 0;
  const int query = -1;
  dgelsd_(&m, &n, &nrhs, col_major.data(), &lda, b.data(), &ldb, s.data(), &rcond, &rank, &work_size, &query,
          &iwork_size, &info);
  if (info != 0) return out;
  // The size arrives as a double; one more covers any fraction the cast drops.
  const int lwork = static_cast<int>(work_size) + 1;
  std::vector<double> work(static_cast<size_t>(lwork));
  std::vector<int> iwork(static_cast<size_t>(std::max(1, iwork_size)));
  dgelsd_(&m, &n, &nrhs, col_major.data(), &lda, b.data(), &ldb, s.data(), &rcond, &rank, work.data(), &lwork,
          iwork.data(), &info);
  if (info != 0) return out;
  out.ok = true;
  out.x.assign(b.begin(), b.begin() + n);
  out.singular = s;
  out.rank = rank;
  return out;
}

}  // namespace lapack_reference
