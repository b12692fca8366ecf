#include "SVD.h"

#include <Eigen/Core>
#include <Eigen/SVD>

#include <algorithm>

namespace armratecontrol {

namespace {
constexpr unsigned int kOptions = Eigen::ComputeThinU | Eigen::ComputeThinV;

// The arm's system: six rows, six columns. Its decomposition is the same
// Jacobi method on a matrix of fixed size, whose storage lives in the
// object, and it leaves U out: the solve takes U^T y as
// diag(1 / w) V^T A^T y instead (U = A V diag(1 / w) for every w_j kept),
// which spares the rotations of U. A square matrix needs no QR
// preconditioning.
constexpr int kArm = 6;
using Arm = Eigen::Matrix<double, kArm, kArm>;
using ArmVector = Eigen::Matrix<double, kArm, 1>;
using ArmSvd = Eigen::JacobiSVD<Arm, Eigen::NoQRPreconditioner>;
constexpr unsigned int kArmOptions = Eigen::ComputeFullV;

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

// Everything is sized here once; a row count that changes resizes the
// decomposition's own storage in set_m, never in a solve.
struct SVD::Work {
  Work(int M, int N)
      : a(Eigen::MatrixXd::Zero(M, N)),
        u(Eigen::MatrixXd::Zero(N, N)),
        y(Eigen::VectorXd::Zero(M)),
        w(Eigen::VectorXd::Zero(N)),
        x(Eigen::VectorXd::Zero(N)),
        scaled(Eigen::VectorXd::Zero(N)),
        svd(N, N, kOptions) {}

  Eigen::MatrixXd a;       // rows as the caller put them
  Eigen::MatrixXd u;       // the rows decomposed: max(m, N) of them
  Eigen::VectorXd y;       // right-hand side
  Eigen::VectorXd w;       // singular values, cut in place
  Eigen::VectorXd x;       // solution
  Eigen::VectorXd scaled;  // (U^T y)_j / w_j
  Eigen::JacobiSVD<Eigen::MatrixXd> svd;
  Arm arm = Arm::Zero();  // the rows decomposed when they are 6 x 6
  ArmSvd arm_svd{kArm, kArm, kArmOptions};
  bool decomposed = false;
  bool arm_sized = false;  // the last decomposition was the 6 x 6 one
};

SVD::SVD(int M, int N) {
  if (svd_size_problem(M, N) != nullptr) return;
  work_ = std::make_unique<Work>(M, N);
  M_ = M;
  N_ = N;
}

SVD::~SVD() = default;

bool SVD::valid() const { return work_ != nullptr; }
int SVD::row_capacity() const { return M_; }
int SVD::columns() const { return N_; }
int SVD::rows_in_use() const { return m_; }

int SVD::set_m(int m) {
  if (!valid()) return -1;
  const int taken = std::clamp(m, 0, M_);
  m_ = taken;
  const int rows = std::max(m_, N_);
  if (work_->u.rows() != rows) {
    work_->u.setZero(rows, N_);
    work_->svd = Eigen::JacobiSVD<Eigen::MatrixXd>(rows, N_, kOptions);
    work_->decomposed = false;
  }
  return taken == m ? 0 : -1;
}

int SVD::put_row(int i, const double* row, int count) {
  if (!valid() || i < 0 || i >= M_ || row == nullptr || count < N_) return -1;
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
    k.arm_svd.compute(k.arm, kArmOptions);
    if (k.arm_svd.info() != Eigen::Success) return SvdStatus::failed;
    k.w = k.arm_svd.singularValues();
  } else {
    k.svd.compute(k.u);
    if (k.svd.info() != Eigen::Success) return SvdStatus::failed;
    k.w = k.svd.singularValues();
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
    const Arm& v = k.arm_svd.matrixV();
    const ArmVector z = v.transpose() * (k.arm.transpose() * k.y.head<kArm>());
    for (int j = 0; j < kArm; ++j) k.scaled(j) = k.w(j) != 0.0 ? z(j) / (k.w(j) * k.w(j)) : 0.0;
    k.x = v * k.scaled;
  } else {
    backSubstitute(k.svd.matrixU(), k.svd.matrixV(), k.w, k.y, rows, k.scaled, k.x);
  }
  return SvdStatus::ok;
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
