#include "SVD.h"

#include <Eigen/Core>
#include <Eigen/SVD>

#include <algorithm>

namespace armratecontrol {

namespace {
constexpr unsigned int kOptions = Eigen::ComputeThinU | Eigen::ComputeThinV;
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
  bool decomposed = false;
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
  k.svd.compute(k.u);
  if (k.svd.info() != Eigen::Success) return SvdStatus::failed;
  k.w = k.svd.singularValues();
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

  const Eigen::MatrixXd& u = k.svd.matrixU();
  const Eigen::MatrixXd& v = k.svd.matrixV();
  for (int j = 0; j < N_; ++j) {
    double s = 0.0;
    if (k.w(j) != 0.0) {
      for (Eigen::Index i = 0; i < rows; ++i) s += u(i, j) * k.y(i);
      s /= k.w(j);
    }
    k.scaled(j) = s;
  }
  for (int i = 0; i < N_; ++i) {
    double s = 0.0;
    for (int j = 0; j < N_; ++j) s += v(i, j) * k.scaled(j);
    k.x(i) = s;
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
