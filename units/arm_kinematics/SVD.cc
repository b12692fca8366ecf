#include "SVD.h"

#include <Eigen/Cholesky>
#include <Eigen/Core>
#include <Eigen/LU>
#include <Eigen/SVD>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

namespace armratecontrol {

namespace {
constexpr unsigned int kOptions = Eigen::ComputeThinU | Eigen::ComputeThinV;

// The arm's system: six rows, six columns. Its decomposition leaves U
// out: the solve takes U^T y as diag(1 / w) V^T A^T y instead
// (U = A V diag(1 / w) for every w_j kept).
constexpr int kArm = 6;
using Arm = Eigen::Matrix<double, kArm, kArm>;
using ArmVector = Eigen::Matrix<double, kArm, 1>;

// The arm's decomposition: one-sided Jacobi. Pairs of columns of the work
// matrix W (at first A, scaled to entries of at most 1) are rotated until
// every pair is orthogonal to the working precision; then W = U diag(w)
// and the rotations, gathered, are V. The fifteen pairs are taken in five
// rounds of three disjoint pairs, so that the three rotations of a round
// (each a chain of divisions and square roots) do not wait for each other.
// Every W_ij and V_ij are accurate to the rounding of A's largest entry;
// the singular values come out sorted, largest first.
constexpr int kPairs[5][3][2] = {{{0, 5}, {1, 4}, {2, 3}},
                                 {{0, 4}, {5, 3}, {1, 2}},
                                 {{0, 3}, {4, 2}, {5, 1}},
                                 {{0, 2}, {3, 1}, {4, 5}},
                                 {{0, 1}, {2, 5}, {3, 4}}};
// A pair counts as orthogonal when |w_p . w_q| is within six roundings of
// |w_p| |w_q|; each sweep roughly squares the pairs' cosines, and a sweep
// that rotates nothing ends the decomposition. A column whose length is
// within six roundings of |A|_F is rounding left of a dependent column: its
// direction means nothing and it is turned no more (its singular value is
// of that size all the same). A finite matrix is done in four or five
// sweeps; the bound is never reached by one.
constexpr double kOrthogonal = 6.0 * std::numeric_limits<double>::epsilon();
constexpr int kMaxSweeps = 40;

bool decomposeArm(const Arm& a, ArmVector& w, Arm& v) {
  const double scale = a.cwiseAbs().maxCoeff();
  v.setIdentity();
  if (scale == 0.0) {
    w.setZero();
    return true;
  }
  Arm u = a / scale;
  ArmVector norm2 = u.colwise().squaredNorm().transpose();
  const double rounding2 = kOrthogonal * kOrthogonal * norm2.sum();
  bool done = false;
  for (int sweep = 0; sweep < kMaxSweeps && !done; ++sweep) {
    done = true;
    for (const auto& round : kPairs) {
      double c[3], s[3], shift[3];
      bool turn[3];
      for (int k = 0; k < 3; ++k) {
        const int p = round[k][0], q = round[k][1];
        const double g = u.col(p).dot(u.col(q));
        const double a_pp = norm2(p), a_qq = norm2(q);
        turn[k] = std::fabs(g) > kOrthogonal * std::sqrt(a_pp * a_qq) && std::min(a_pp, a_qq) > rounding2;
        if (!turn[k]) continue;
        // The rotation that zeroes the pair's inner product, its angle the
        // smaller root.
        const double zeta = (a_qq - a_pp) / (2.0 * g);
        const double t = std::copysign(1.0, zeta) / (std::fabs(zeta) + std::sqrt(1.0 + zeta * zeta));
        c[k] = 1.0 / std::sqrt(1.0 + t * t);
        s[k] = c[k] * t;
        shift[k] = t * g;
      }
      for (int k = 0; k < 3; ++k) {
        if (!turn[k]) continue;
        done = false;
        const int p = round[k][0], q = round[k][1];
        for (int i = 0; i < kArm; ++i) {
          const double up = u(i, p), uq = u(i, q);
          u(i, p) = c[k] * up - s[k] * uq;
          u(i, q) = s[k] * up + c[k] * uq;
          const double vp = v(i, p), vq = v(i, q);
          v(i, p) = c[k] * vp - s[k] * vq;
          v(i, q) = s[k] * vp + c[k] * vq;
        }
        norm2(p) -= shift[k];
        norm2(q) += shift[k];
      }
    }
    // The norms carried through the rotations drift by their rounding:
    // each sweep starts from fresh ones.
    norm2 = u.colwise().squaredNorm().transpose();
  }
  if (!done) return false;
  ArmVector sv = norm2.cwiseSqrt();
  // Largest first, V's columns with them.
  int order[kArm] = {0, 1, 2, 3, 4, 5};
  std::sort(order, order + kArm, [&](int i, int j) { return sv(i) > sv(j); });
  const Arm unsorted = v;
  for (int j = 0; j < kArm; ++j) {
    w(j) = sv(order[j]) * scale;
    v.col(j) = unsorted.col(order[j]);
  }
  return true;
}

// The full-rank test of solve(): A^T A - kRankSlack (ratio |A|_F)^2 I must
// be positive definite. |A|_F bounds the largest singular value from above,
// and the slack of 2 keeps the rounding of A^T A (about 1e-15 of its
// largest eigenvalue) far from deciding: no value that the cut would zero
// can pass. Below kRankTestMinRatio the cut's square comes near that
// rounding, and the decomposition decides.
constexpr double kRankSlack = 2.0;
constexpr double kRankTestMinRatio = 1e-6;

// The arm's solve works on A and y scaled to largest entries in [1, 2) by
// powers of two (exact), and scales x back at the end: A^T A, A^T y and
// their products then neither overflow nor vanish at any scale of A or y,
// and only an x that itself lies beyond the double range is lost (reported
// as not finite). The exponent of the largest entry; 0 for all zeros.
template <class D>
int largestExponent(const Eigen::MatrixBase<D>& v) {
  const double largest = v.cwiseAbs().maxCoeff();
  return largest == 0.0 ? 0 : std::ilogb(largest);
}

// 2^e for e in -1000..1000, built from its bits.
double powerOfTwo(int e) {
  const std::uint64_t bits = static_cast<std::uint64_t>(e + 1023) << 52;
  double p;
  std::memcpy(&p, &bits, sizeof p);
  return p;
}

// v := v 2^e, in steps that 2^step itself can hold.
template <class D>
void scaleByPowerOfTwo(Eigen::MatrixBase<D>& v, int e) {
  while (e != 0) {
    const int step = std::clamp(e, -1000, 1000);
    v *= powerOfTwo(step);
    e -= step;
  }
}

// x := V diag(1 / w_j) U^T y over the first `rows` entries of y, leaving out
// every w_j that is 0.
template <class U, class V>
void backSubstitute(const U& u, const V& v, const Eigen::VectorXd& w, const Eigen::VectorXd& y, Eigen::Index rows,
                    Eigen::VectorXd& scaled, Eigen::VectorXd& x) {
  const Eigen::Index n = w.size();
  for (Eigen::Index j = 0; j < n; ++j) {
    double s = 0.0;
    if (w(j) != 0.0) {
      for (Eigen::Index i = 0; i < rows; ++i) s += u(i, j) * y(i);
      s /= w(j);
    }
    scaled(j) = s;
  }
  for (Eigen::Index i = 0; i < n; ++i) {
    double s = 0.0;
    for (Eigen::Index j = 0; j < n; ++j) s += v(i, j) * scaled(j);
    x(i) = s;
  }
}
}  // namespace

const char* svd_size_problem(int m_max, int n_size) {
  if (n_size <= 0) return "the number of columns must be positive";
  if (m_max <= 0) return "the row capacity must be positive";
  if (m_max < n_size) return "the row capacity must be at least the number of columns";
  return nullptr;
}

// Sized here for N rows; more rows are made in set_m and the puts (see
// SVD::make_rows), never in a solve.
struct SVD::Work {
  explicit Work(int N)
      : a(Eigen::MatrixXd::Zero(N, N)),
        u(Eigen::MatrixXd::Zero(N, N)),
        y(Eigen::VectorXd::Zero(N)),
        w(Eigen::VectorXd::Zero(N)),
        x(Eigen::VectorXd::Zero(N)),
        scaled(Eigen::VectorXd::Zero(N)),
        svd(N, N, kOptions) {}

  Eigen::MatrixXd a;       // rows as the caller put them; rows never put are zero
  Eigen::MatrixXd u;       // the rows decomposed: max(m, N) of them
  Eigen::VectorXd y;       // right-hand side
  Eigen::VectorXd w;       // singular values, cut in place
  Eigen::VectorXd x;       // solution
  Eigen::VectorXd scaled;  // (U^T y)_j / w_j
  Eigen::JacobiSVD<Eigen::MatrixXd> svd;
  Arm arm = Arm::Zero();    // the rows decomposed when they are 6 x 6
  Arm arm_v = Arm::Zero();  // and their V
  ArmVector arm_w = ArmVector::Zero();
  Eigen::LLT<Arm> rank_test;       // of A^T A shifted by the cut
  Eigen::PartialPivLU<Arm> plain;  // A itself, when it passed
  bool decomposed = false;
  bool arm_sized = false;  // the last decomposition was the 6 x 6 one
};

SVD::SVD(int M, int N) {
  if (svd_size_problem(M, N) != nullptr) return;
  try {
    work_ = std::make_unique<Work>(N);
  } catch (const std::bad_alloc&) {
    return;  // not valid: no memory for N columns
  }
  M_ = M;
  N_ = N;
}

SVD::~SVD() = default;

bool SVD::valid() const { return work_ != nullptr; }
int SVD::row_capacity() const { return M_; }
int SVD::columns() const { return N_; }
int SVD::rows_in_use() const { return m_; }

bool SVD::make_rows(int rows) {
  Work& k = *work_;
  const Eigen::Index had = k.a.rows();
  if (rows <= had) return true;
  // Doubling, so that rows put one by one beyond the storage cost few
  // copies; never beyond the capacity. Without memory for that many, rows
  // just enough are tried, then nothing changes.
  const Eigen::Index wanted = std::min<Eigen::Index>(M_, std::max<Eigen::Index>(rows, 2 * had));
  for (const Eigen::Index now : {wanted, static_cast<Eigen::Index>(rows)}) {
    try {
      Eigen::MatrixXd a(now, N_);
      Eigen::VectorXd y(now);
      a.topRows(had) = k.a;
      a.bottomRows(now - had).setZero();
      y.head(had) = k.y;
      y.tail(now - had).setZero();
      k.a.swap(a);
      k.y.swap(y);
      return true;
    } catch (const std::bad_alloc&) {
    }
  }
  return false;
}

int SVD::set_m(int m) {
  if (!valid()) return -1;
  const int taken = std::clamp(m, 0, M_);
  if (!make_rows(taken)) return -1;
  const int rows = std::max(taken, N_);
  if (work_->u.rows() != rows) {
    try {
      Eigen::MatrixXd u = Eigen::MatrixXd::Zero(rows, N_);
      Eigen::JacobiSVD<Eigen::MatrixXd> svd(rows, N_, kOptions);
      work_->u.swap(u);
      work_->svd = std::move(svd);
    } catch (const std::bad_alloc&) {
      return -1;
    }
    work_->decomposed = false;
  }
  m_ = taken;
  return taken == m ? 0 : -1;
}

int SVD::put_row(int i, const double* row, int count) {
  if (!valid() || i < 0 || i >= M_ || row == nullptr || count < N_) return -1;
  if (!make_rows(i + 1)) return -1;
  for (int j = 0; j < N_; ++j) work_->a(i, j) = row[j];
  return 0;
}

int SVD::put_ys(const double* ys, int count) {
  if (!valid() || count < m_ || (m_ > 0 && ys == nullptr)) return -1;
  for (int i = 0; i < m_; ++i) work_->y(i) = ys[i];
  return 0;
}

int SVD::put_row_and_y(int i, double y_i, const double* row, int count) {
  if (put_row(i, row, count) != 0) return -1;
  work_->y(i) = y_i;
  return 0;
}

SvdStatus SVD::do_svdcmp() {
  if (!valid()) return SvdStatus::bad_size;
  Work& k = *work_;
  k.decomposed = false;
  k.w.setZero();
  const Eigen::Index rows = k.u.rows();
  k.u.topRows(m_) = k.a.topRows(m_);
  k.u.bottomRows(rows - m_).setZero();
  if (!k.u.allFinite()) return SvdStatus::not_finite;
  k.arm_sized = rows == kArm && N_ == kArm;
  if (k.arm_sized) {
    k.arm = k.u;
    if (!decomposeArm(k.arm, k.arm_w, k.arm_v)) return SvdStatus::failed;
    k.w = k.arm_w;
  } else {
    k.svd.compute(k.u);
    if (k.svd.info() != Eigen::Success) return SvdStatus::failed;
    k.w = k.svd.singularValues();
  }
  // Entries near the top of the double range can have singular values
  // beyond it.
  if (!k.w.allFinite()) {
    k.w.setZero();
    return SvdStatus::not_finite;
  }
  k.decomposed = true;
  return SvdStatus::ok;
}

int SVD::do_round_off(double ratio) {
  if (!valid() || !work_->decomposed) return -1;
  Eigen::VectorXd& w = work_->w;
  const double threshold = ratio * std::max(0.0, w.maxCoeff());
  for (Eigen::Index j = 0; j < w.size(); ++j)
    if (threshold > w(j)) w(j) = 0.0;
  return 0;
}

SvdStatus SVD::do_svbksb() {
  if (!valid()) return SvdStatus::bad_size;
  Work& k = *work_;
  k.x.setZero();
  if (!k.decomposed) return SvdStatus::failed;
  const Eigen::Index rows = k.u.rows();
  for (Eigen::Index i = m_; i < rows; ++i) k.y(i) = 0.0;
  if (!k.y.head(rows).allFinite()) return SvdStatus::not_finite;

  if (k.arm_sized) {
    const Arm& v = k.arm_v;
    const int ea = largestExponent(k.arm);
    const int ey = largestExponent(k.y.head<kArm>());
    Arm a = k.arm;
    scaleByPowerOfTwo(a, -ea);
    ArmVector y = k.y.head<kArm>();
    scaleByPowerOfTwo(y, -ey);
    ArmVector w = k.w.head<kArm>();
    scaleByPowerOfTwo(w, -ea);
    const ArmVector z = v.transpose() * (a.transpose() * y);
    // Divided twice, not by w_j squared, which may leave the double range.
    for (int j = 0; j < kArm; ++j) k.scaled(j) = w(j) != 0.0 ? z(j) / w(j) / w(j) : 0.0;
    k.x = v * k.scaled;
    scaleByPowerOfTwo(k.x, ey - ea);
  } else {
    backSubstitute(k.svd.matrixU(), k.svd.matrixV(), k.w, k.y, rows, k.scaled, k.x);
  }
  // An x beyond the double range.
  if (!k.x.allFinite()) {
    k.x.setZero();
    return SvdStatus::not_finite;
  }
  return SvdStatus::ok;
}

SvdStatus SVD::solve(double ratio, SolvePath* path) {
  if (path != nullptr) *path = SolvePath::cut_svd;
  if (!valid()) return SvdStatus::bad_size;
  Work& k = *work_;
  if (m_ == kArm && N_ == kArm && std::isfinite(ratio) && ratio >= kRankTestMinRatio) {
    k.arm = k.a.topRows<kArm>();
    ArmVector y = k.y.head<kArm>();
    if (k.arm.allFinite() && y.allFinite() && k.arm.cwiseAbs().maxCoeff() > 0.0) {
      // Scaled as in the back-substitution; the test and x do not depend on
      // the scale.
      const int ea = largestExponent(k.arm);
      const int ey = largestExponent(y);
      scaleByPowerOfTwo(k.arm, -ea);
      scaleByPowerOfTwo(y, -ey);
      Arm shifted;
      shifted.noalias() = k.arm.transpose() * k.arm;
      // The trace of A^T A is |A|_F^2.
      shifted.diagonal().array() -= kRankSlack * ratio * ratio * shifted.trace();
      k.rank_test.compute(shifted);
      if (k.rank_test.info() == Eigen::Success) {
        k.plain.compute(k.arm);
        ArmVector x = k.plain.solve(y);
        if (x.allFinite()) {
          k.w.setZero();
          k.decomposed = false;
          if (path != nullptr) *path = SolvePath::full_rank;
          scaleByPowerOfTwo(x, ey - ea);
          if (!x.allFinite()) {
            // The solution itself lies beyond the double range.
            k.x.setZero();
            return SvdStatus::not_finite;
          }
          k.x = x;
          return SvdStatus::ok;
        }
      }
    }
  }
  const SvdStatus status = do_svdcmp();
  if (status != SvdStatus::ok) {
    k.x.setZero();
    return status;
  }
  do_round_off(ratio);
  return do_svbksb();
}

int SVD::get_sv(double* out, int count) const {
  if (!valid() || out == nullptr || count < N_) return -1;
  for (int j = 0; j < N_; ++j) out[j] = work_->w(j);
  return 0;
}

int SVD::get_result(double* out, int count) const {
  if (!valid() || out == nullptr || count < N_) return -1;
  for (int j = 0; j < N_; ++j) out[j] = work_->x(j);
  return 0;
}

}  // namespace armratecontrol
