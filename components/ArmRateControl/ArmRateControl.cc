#include "ArmRateControl.h"

#include <time.h>

#include <cmath>
#include <string>

#include "VelocityLaw.h"
#include "morlet/Manager.h"

using namespace armratecontrol;

// clang-format off
const char* const armratecontrol_spec[] = {
    "implementation_id", "ArmRateControl",
    "type_name", "ArmRateControl",
    "description", "分解運動速度制御",
    "version", "1.0.0",
    "vendor", "Zanvor",
    "category", "ArmRateControl",
    "activity_type", "PERIODIC",
    "kind", "DataFlowComponent",
    "max_instance", "0",
    "language", "C++",
    "lang_type", "compile",
    ""};
// clang-format on

const morlet::Parameter<ArmRateControl> ArmRateControl::kParameters[] = {
    // The stored default is not the arm's joint count: a deployment sets 6,
    // and activation refuses anything else.
    {"n_size", "7", &ArmRateControl::n_size, ""},
    {"m_max", "100", &ArmRateControl::m_max, ""},
    {"arrival_timeout", "60", &ArmRateControl::arrival_timeout_s_, "s"},
};

namespace {

// The longest arrival time-out taken: a day.
constexpr double kLongestTimeout_s = 86400.0;

// A stamp of the monotonic clock: a cycle's duration must not jump when the
// time of day is set.
RTC::Time monotonicStamp() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  RTC::Time stamp;
  stamp.sec = static_cast<CORBA::ULong>(now.tv_sec);
  stamp.nsec = static_cast<CORBA::ULong>(now.tv_nsec);
  return stamp;
}

}  // namespace

float calc_tm_dif(RTC::Time a, RTC::Time b) {
  const std::uint32_t sec = static_cast<std::uint32_t>(a.sec) - static_cast<std::uint32_t>(b.sec);
  const std::uint32_t nsec =
      static_cast<std::uint32_t>(a.nsec) - static_cast<std::uint32_t>(b.nsec) + 1000000000u;
  return static_cast<float>(static_cast<double>(sec) + static_cast<double>(nsec) / 1e9 - 1.0);
}

quarn::Properties ArmRateControl::profile() {
  quarn::Properties profile = morlet::profileWith(armratecontrol_spec, kParameters);
  for (const morlet::Parameter<ArmRateControl>& row : kParameters) {
    profile.setProperty(std::string("conf.__widget__.") + row.key, "text");
  }
  return profile;
}

ArmRateControl::ArmRateControl(RTC::Manager* manager)
    : RTC::DataFlowComponentBase(manager),
      m_ComArmRateControlPort("ComArmRateControl"),
      m_VelOut("Vel", m_Vel),
      m_ThIn("Th", m_Th) {}

ArmRateControl::~ArmRateControl() {
  // The servants are members and go before the port: no call may reach them
  // any more. A move_to still waiting returns first.
  move_.close();
  m_ComArmRateControlPort.deactivate();
}

RTC::ReturnCode_t ArmRateControl::onInitialize() {
  listener_ = new ExecTh(this);
  m_ThIn.addConnectorDataListener(RTC::ON_BUFFER_WRITE, listener_, true);

  addInPort("Th", m_ThIn);
  addOutPort("Vel", m_VelOut);
  m_ComArmRateControlPort.registerProvider("com_frm_ctrl", "ComFrmCtrl", frm_ctrl_);
  m_ComArmRateControlPort.registerProvider("com_fk", "ComFk", fk_);
  m_ComArmRateControlPort.registerProvider("com_move", "ComMove", move_);
  addPort(m_ComArmRateControlPort);

  morlet::bindParameters(*this, *this, kParameters);

  // Whatever n_size says, only six values are ever written: the cycle runs
  // with six joints or not at all.
  m_Vel.data.length(kJoints);
  for (int j = 0; j < kJoints; ++j) m_Vel.data[j] = 0.0;
  m_Vel.tm.sec = 0;
  m_Vel.tm.nsec = 0;

  frm_ctrl_.set_param(1.0, 200.0, 200.0);
  frm_ctrl_.setState(kArrived);
  frm_ctrl_.setTolerance_mm(kDefaultTolerance_mm);
  move_.close();
  return RTC::RTC_OK;
}

RTC::ReturnCode_t ArmRateControl::onStartup(RTC::UniqueId) {
  // The configuration is applied by now: until the first activation the
  // cycle works with the n_size that the deployment set.
  std::lock_guard<std::mutex> lock(cycle_mutex_);
  if (solver_n_ == 0) joints_in_force_ = n_size;
  return RTC::RTC_OK;
}

morlet::ConfigCheck ArmRateControl::validate() const {
  morlet::ConfigCheck check;
  check.require(n_size == kJoints, "n_size", n_size,
                "the arm has 6 joints (its kinematics, Jacobian and speed floors are six wide)");
  if (const char* problem = svd_size_problem(m_max, n_size)) {
    if (n_size > 0) check.require(false, "m_max", m_max, problem);
  }
  check.require(std::isfinite(arrival_timeout_s_) && arrival_timeout_s_ > 0.0 &&
                    arrival_timeout_s_ <= kLongestTimeout_s,
                "arrival_timeout", arrival_timeout_s_, "must be a number of seconds above 0, at most 86400");
  return check;
}

RTC::ReturnCode_t ArmRateControl::onActivated(RTC::UniqueId) {
  const morlet::ConfigCheck check = validate();
  if (!check.ok()) {
    for (const std::string& refusal : check.refusals()) RTC_ERROR(("%s", refusal.c_str()));
    stopMoves();
    return RTC::RTC_ERROR;
  }
  for (const std::string& line : morlet::parameterLines(*this, kParameters)) RTC_INFO(("%s", line.c_str()));
  {
    std::lock_guard<std::mutex> lock(cycle_mutex_);
    remembered_state_ = frm_ctrl_.state();
    // A new solver only for new sizes; the cycle never sees a size that
    // its solver was not made with.
    if (n_size != solver_n_ || m_max != solver_m_ || !solver_) {
      solver_ = std::make_unique<SVD>(m_max, n_size);
      solver_n_ = n_size;
      solver_m_ = m_max;
    }
    joints_in_force_ = n_size;
  }
  move_.open(arrival_timeout_s_);
  return RTC::RTC_OK;
}

void ArmRateControl::stopMoves() { move_.close(); }

RTC::ReturnCode_t ArmRateControl::onDeactivated(RTC::UniqueId) {
  stopMoves();
  return RTC::RTC_OK;
}

RTC::ReturnCode_t ArmRateControl::onAborting(RTC::UniqueId) {
  stopMoves();
  return RTC::RTC_OK;
}

RTC::ReturnCode_t ArmRateControl::onError(RTC::UniqueId) {
  stopMoves();
  return RTC::RTC_OK;
}

RTC::ReturnCode_t ArmRateControl::onReset(RTC::UniqueId) {
  stopMoves();
  return RTC::RTC_OK;
}

void ExecTh::operator()(const RTC::ConnectorInfo&, const RTC::TimedDoubleSeq& sample) {
  constexpr int kJoints = ArmRateControl::kJoints;
  ArmRateControl& c = *component_;
  const bool timed = rtclog.isEnabled(RTC::Logger::RTL_INFO);
  RTC::Time start{};
  if (timed) start = monotonicStamp();

  std::lock_guard<std::mutex> lock(c.cycle_mutex_);
  const int n = c.joints_in_force_;
  const CORBA::ULong length = sample.data.length();
  if (n < 0 || length < static_cast<CORBA::ULong>(n)) {
    RTC_WARN(("joint-angle sample of %u values, fewer than n_size = %d: dropped", static_cast<unsigned>(length), n));
    return;
  }
  if (n != kJoints) {
    RTC_WARN(("n_size = %d: the arm has %d joints; joint-angle sample dropped", n, kJoints));
    return;
  }

  double th[kJoints];
  for (int j = 0; j < kJoints; ++j) th[j] = sample.data[static_cast<CORBA::ULong>(j)];
  FK& fk = c.fk_.kinematics();
  const bool moving = c.move_.moving();
  if (fk.calc_fk(th) != 0) {
    // No pose to steer by: the arm holds until a usable sample comes.
    RTC_WARN(("joint-angle sample with a value that is not a finite number: zero joint velocities written"));
    for (int j = 0; j < kJoints; ++j) c.m_Vel.data[static_cast<CORBA::ULong>(j)] = 0.0;
    c.m_VelOut.write();
    return;
  }
  fk.link_frame(kJoints, &c.current_);
  double jacobian[6][kJoints];
  fk.jacob(jacobian);

  bool run = moving;
  bool arrived_now = false;
  double p_vel[3] = {0.0, 0.0, 0.0};
  double r_vel[3] = {0.0, 0.0, 0.0};
  if (moving) {
    std::uint64_t move = 0;
    const FRAME reference = c.move_.reference(&move);
    const int state = c.frm_ctrl_.calc_vel(reference, c.current_, p_vel, r_vel);
    if (state == kRefused) {
      RTC_WARN(("no velocity towards the target from this pose: the move is stopped"));
      c.move_.endMove(move);
      run = false;
    } else {
      if (state != c.remembered_state_) {
        c.remembered_state_ = state;
        RTC_INFO(("state was changed:%d", state));
      }
      // Arrived also when the state did not change: a target within the
      // tolerance at the start ends the move at once instead of driving
      // every joint at its floor speed away from it.
      if (state == kArrived && c.move_.endMove(move)) {
        arrived_now = true;
        const double(&r)[3][3] = c.current_.mat;
        RTC_INFO(
            ("\n    current position:[%f, %f, %f ]\n    current atitude :[%f, %f, %f \n"
             "                      %f, %f, %f \n                      %f, %f, %f] \n",
             c.current_.pos[0], c.current_.pos[1], c.current_.pos[2], r[0][0], r[0][1], r[0][2], r[1][0], r[1][1], r[1][2],
             r[2][0], r[2][1], r[2][2]));
      }
    }
  }

  if (!run) {
    // No move: the arm holds, also after a move cut short.
    for (int j = 0; j < kJoints; ++j) c.m_Vel.data[static_cast<CORBA::ULong>(j)] = 0.0;
  } else if (!arrived_now) {
    double out[kJoints];
    SvdStatus status = SvdStatus::bad_size;
    if (c.solver_) status = solve_joint_velocities(*c.solver_, jacobian, p_vel, r_vel, out);
    if (status != SvdStatus::ok) {
      RTC_WARN(("no joint velocities from the least-squares solve (status %d): zero written", static_cast<int>(status)));
      for (double& v : out) v = 0.0;
    }
    for (int j = 0; j < kJoints; ++j) c.m_Vel.data[static_cast<CORBA::ULong>(j)] = out[j];
  }
  // In the sample that arrives the previous velocities go out once more.
  c.m_VelOut.write();

  if (timed) RTC_INFO(("_Interval: %f[sec]", calc_tm_dif(monotonicStamp(), start)));
}

extern "C" void ArmRateControlInit(RTC::Manager* manager) {
  manager->registerFactory(ArmRateControl::profile(), RTC::Create<ArmRateControl>, RTC::Delete<ArmRateControl>);
}
