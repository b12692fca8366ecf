/*
 * Takes gains, tool frames and move targets from service callers and hands them to the control
 * cycle. Gains and tool frames are checked, stored under a lock and picked up at a later sample,
 * so those calls return at once. A move_to instead blocks: it stores its target, queues a Waiter
 * and sleeps until the cycle calls arrive() or stop(), the lifecycle calls close(), or its time
 * runs out. The first three meet in endLocked(), which settles every queued caller; open() must
 * come first, or move_to refuses.
 */
#include "ArmRateControlSVC_impl.h"

#include <algorithm>
#include <chrono>
#include <cmath>

using namespace armratecontrol;

namespace {

bool finite3(const double (&v)[3]) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

}  // namespace

// ---------------------------------------------------------------------------

ComFrmCtrlSVC_impl::ComFrmCtrlSVC_impl() = default;
ComFrmCtrlSVC_impl::~ComFrmCtrlSVC_impl() = default;

void ComFrmCtrlSVC_impl::set_param(CORBA::Double k_gain, CORBA::Double v_max, CORBA::Double k_pos_rot) {
  // Checked before the lock is taken, so a refused call leaves all three former gains in force.
  if (!std::isfinite(k_gain) || !std::isfinite(v_max) || !std::isfinite(k_pos_rot)) {
    const std::string reason = quarn::sprintf(
        "set_param() refused: k_gain = %f, v_max = %f, k_pos_rot = %f: every gain must be a finite number", k_gain,
        v_max, k_pos_rot);
    RTC_WARN(("%s", reason.c_str()));
    throw ArmRefused(reason.c_str());
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    gains_ = RateGains{k_gain, v_max, k_pos_rot};
  }
  RTC_INFO(("set_param() was completed:k_gain = %f, v_max = %f, k_pos_rot = %f", k_gain, v_max, k_pos_rot));
}

RateGains ComFrmCtrlSVC_impl::gains() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return gains_;
}

void ComFrmCtrlSVC_impl::recordLaw(int state, const Vec3& p_vel, const Vec3& r_vel) {
  state_.store(state);
  RTC_INFO(("calc_vel() was completed:p_vel = [%f, %f, %f][mm/sec], r_vel = [%f, %f, %f][rad/sec]", p_vel[0], p_vel[1],
            p_vel[2], r_vel[0], r_vel[1], r_vel[2]));
}

// ---------------------------------------------------------------------------

ComFkSVC_impl::ComFkSVC_impl() = default;
ComFkSVC_impl::~ComFkSVC_impl() = default;

void ComFkSVC_impl::set_tool(const ::Frame& tool) {
  FRAME frame;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) frame.mat[i][j] = tool.mat[i][j];
    frame.pos[i] = tool.pos[i];
  }
  if (!finite3(frame.mat[0]) || !finite3(frame.mat[1]) || !finite3(frame.mat[2]) || !finite3(frame.pos)) {
    const char* reason = "set_tool() refused: the tool frame holds a value that is not a finite number";
    RTC_WARN(("%s", reason));
    throw ArmRefused(reason);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_tool_ = frame;
    // Set under the lock, after the frame is complete. Two calls before the next sample leave only
    // the later frame to be taken in.
    tool_pending_.store(true);
  }
  RTC_INFO(
      ("set_tool() was completed.\n    tool position:[%f, %f, %f ]\n    tool atitude :[%f, %f, %f \n"
       "                      %f, %f, %f \n                      %f, %f, %f] \n",
       frame.pos[0], frame.pos[1], frame.pos[2], frame.mat[0][0], frame.mat[0][1], frame.mat[0][2], frame.mat[1][0],
       frame.mat[1][1], frame.mat[1][2], frame.mat[2][0], frame.mat[2][1], frame.mat[2][2]));
}

FK& ComFkSVC_impl::kinematics() {
  // Checked without the lock first: the cycle pays for the lock only in
  // the sample after a set_tool.
  if (tool_pending_.load()) {
    // The flag is cleared under the lock that set_tool holds to set it, so a frame stored just
    // after this block raises it again and is not lost. fk_ itself has no lock, which is why only
    // the cycle may call this.
    std::lock_guard<std::mutex> lock(mutex_);
    fk_.set_tool(&pending_tool_);
    tool_pending_.store(false);
  }
  return fk_;
}

// ---------------------------------------------------------------------------

ComMoveSVC_impl::ComMoveSVC_impl() = default;
ComMoveSVC_impl::~ComMoveSVC_impl() = default;

void ComMoveSVC_impl::move_to(const ::Vector& pos, const ::Vector& abc) {
  const double p[3] = {pos.pos[0], pos.pos[1], pos.pos[2]};
  const double a[3] = {abc.pos[0], abc.pos[1], abc.pos[2]};
  FRAME target;
  if (target_frame(p, a, target) != 0) {
    const std::string reason =
        quarn::sprintf("move_to() refused: pos = [%f, %f, %f], abc = [%f, %f, %f]: every value must be a finite number",
                       p[0], p[1], p[2], a[0], a[1], a[2]);
    RTC_WARN(("%s", reason.c_str()));
    throw ArmRefused(reason.c_str());
  }

  std::unique_lock<std::mutex> lock(mutex_);
  // Tested under the lock that also covers the queueing below, so close() cannot slip in between
  // and leave a caller waiting on a closed servant.
  if (!open_) {
    lock.unlock();
    const char* reason = "move_to() refused: the arm rate control is not active";
    RTC_WARN(("%s", reason));
    throw ArmRefused(reason);
  }
  reference_ = target;
  for (int i = 0; i < 3; ++i) {
    target_pos_mm_[i] = p[i];
    target_abc_deg_[i] = a[i];
  }
  // Lives on this caller's stack while waiters_ points to it, so it must be out of the list before
  // this function is left: endLocked() clears the list, and the time-out path erases the entry
  // itself.
  Waiter mine;
  mine.move = ++move_number_;
  waiters_.push_back(&mine);
  flag_.store(1);
  const double timeout_s = arrival_timeout_s_;
  // The condition guards against spurious wake-ups and is tested once more when time runs out, so
  // an ending that comes just then still counts.
  const bool ended = ended_cv_.wait_for(lock, std::chrono::duration<double>(timeout_s), [&] { return mine.ended; });
  if (!ended) {
    // This caller stops waiting; the move is stopped only if it still
    // drives to this caller's target (callers of targets it replaced are
    // told). A newer target's move runs on for its own caller.
    waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &mine));
    std::string reason;
    // With a 60 s time-out, move 1 at 0 s and move 2 at 30 s, the first caller gives up at 60 s
    // and finds move_number_ = 2, so the arm drives on. The second times out at 90 s, finds its
    // own number and stops the arm.
    if (mine.move == move_number_) {
      endLocked(false, quarn::sprintf("move_to() stopped: the target that replaced this one was not reached within "
                                      "arrival_timeout = %g s; the arm holds where it is",
                                      timeout_s));
      reason = quarn::sprintf("move_to() stopped: no arrival within arrival_timeout = %g s; the arm holds where it is",
                              timeout_s);
    } else {
      reason = quarn::sprintf(
          "move_to() gave up: no arrival within arrival_timeout = %g s; a newer move_to replaced this target and the "
          "arm goes on to [%g, %g, %g] mm, [%g, %g, %g] deg",
          timeout_s, target_pos_mm_[0], target_pos_mm_[1], target_pos_mm_[2], target_abc_deg_[0], target_abc_deg_[1],
          target_abc_deg_[2]);
    }
    lock.unlock();
    RTC_WARN(("%s", reason.c_str()));
    throw ArmRefused(reason.c_str());
  }
  lock.unlock();
  // Read without the lock: endLocked() has filled in the entry and dropped its pointer, so no
  // other thread reaches it now.
  if (!mine.arrived) {
    RTC_WARN(("%s", mine.reason.c_str()));
    throw ArmRefused(mine.reason.c_str());
  }

  const double(&r)[3][3] = target.mat;
  RTC_INFO(
      ("move_to() was completed.\n    reference position:[%f, %f, %f ]\n    reference atitude :[%f, %f, %f \n"
       "                      %f, %f, %f \n                      %f, %f, %f] \n",
       target.pos[0], target.pos[1], target.pos[2], r[0][0], r[0][1], r[0][2], r[1][0], r[1][1], r[1][2], r[2][0],
       r[2][1], r[2][2]));
}

FRAME ComMoveSVC_impl::reference(std::uint64_t* move) {
  std::lock_guard<std::mutex> lock(mutex_);
  *move = move_number_;
  return reference_;
}

bool ComMoveSVC_impl::arrive(std::uint64_t move) {
  std::lock_guard<std::mutex> lock(mutex_);
  // If the cycle worked on move 3 and move_to has since started move 4, arrive(3) changes nothing
  // and move 4 runs on. The flag test covers a move that was stopped or timed out meanwhile, since
  // that leaves the number unchanged.
  if (move != move_number_ || flag_.load() == 0) return false;
  endLocked(true, quarn::sprintf("move_to() replaced: the arm went to the newer target [%g, %g, %g] mm, "
                                 "[%g, %g, %g] deg, not to this one",
                                 target_pos_mm_[0], target_pos_mm_[1], target_pos_mm_[2], target_abc_deg_[0],
                                 target_abc_deg_[1], target_abc_deg_[2]));
  return true;
}

bool ComMoveSVC_impl::stop(std::uint64_t move, const std::string& why) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (move != move_number_ || flag_.load() == 0) return false;
  endLocked(false, "move_to() stopped: " + why + "; the arm holds where it is");
  return true;
}

void ComMoveSVC_impl::endLocked(bool arrived, const std::string& reason) {
  // The cycle reads this flag once per sample, so a sample already being worked on may still write
  // its velocities.
  flag_.store(0);
  for (Waiter* w : waiters_) {
    w->ended = true;
    // On an arrival `reason` tells the callers whose targets were replaced.
    w->arrived = arrived && w->move == move_number_;
    if (!w->arrived) w->reason = reason;
  }
  // Must happen before the lock is released: the woken callers then return, and their Waiter
  // entries vanish with them.
  waiters_.clear();
  ended_cv_.notify_all();
}

void ComMoveSVC_impl::open(double arrival_timeout_s) {
  std::lock_guard<std::mutex> lock(mutex_);
  arrival_timeout_s_ = arrival_timeout_s;
  open_ = true;
}

void ComMoveSVC_impl::close(const char* why) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Closing and ending share one lock, so no new move can start between them. With nobody waiting,
  // this only clears the flags.
  open_ = false;
  endLocked(false, std::string("move_to() stopped: ") + why + " before the arm arrived; the arm holds where it is");
}
