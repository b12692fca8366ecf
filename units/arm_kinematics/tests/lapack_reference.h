// An independent least-squares solver for the tests: LAPACK's dgelsd
// (bidiagonal divide and conquer), which treats singular values at or below
// rcond times the largest as zero and returns the minimum-norm solution.
#pragma once

#include <vector>

namespace lapack_reference {

struct Solution {
  bool ok = false;
  std::vector<double> x;         // n values
  std::vector<double> singular;  // min(m, n) values, largest first
  int rank = 0;                  // singular values above the cut
};

// a is m x n, row-major; y has m values.
Solution min_norm_solve(const std::vector<double>& a, int m, int n, const std::vector<double>& y, double rcond);

}  // namespace lapack_reference
