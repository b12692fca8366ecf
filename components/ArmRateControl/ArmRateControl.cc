/*
 * Runs one control cycle for each joint-angle sample and ties it to the component's lifecycle.
 * onInitialize wires ports, servants and listener; onActivated checks the configuration, makes the
 * solver and only then lets moves in. A sample enters through ExecTh, which calls answer(): that
 * gathers move, gains and tool frame, steps the cycle, tells the move servant the outcome and
 * writes the velocities. Activation and the delivering thread share the solver and sizes under
 * cycle_mutex_. Leaving the active state closes the move servant, while samples go on being
 * answered.
 */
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
  // Unsigned subtraction survives a wrap of the 32-bit seconds: a.sec = 0 and b.sec = 4294967295
  // give 1. The later stamp must therefore be passed first.
  const std::uint32_t sec = static_cast<std::uint32_t>(a.sec) - static_cast<std::uint32_t>(b.sec);
  // The added second keeps the nanosecond difference from going below zero and is taken off again
  // at the end. From 4 s 900000000 ns to 5 s 100000000 ns, sec is 1 and nsec is 200000000: 1 + 0.2
  // - 1 = 0.2 s.
  const std::uint32_t nsec = static_cast<std::uint32_t>(a.nsec) - static_cast<std::uint32_t>(b.nsec) + 1000000000u;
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
  move_.close("the arm rate control is shutting down");
  m_ComArmRateControlPort.deactivate();
}

RTC::ReturnCode_t ArmRateControl::onInitialize() {
  listener_ = new ExecTh(this);
  // The last argument hands the listener over to the port, so nothing here deletes it.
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
  move_.close("the arm rate control is not active");
  return RTC::RTC_OK;
}

RTC::ReturnCode_t ArmRateControl::onStartup(RTC::UniqueId) {
  // The configuration is applied by now: until the first activation the
  // cycle works with the n_size that the deployment set.
  std::lock_guard<std::mutex> lock(cycle_mutex_);
  // solver_n_ is 0 until an activation has made a solver. From then on a restart of the execution
  // context must not take in a changed n_size, which the existing solver was not made for.
  if (solver_n_ == 0) joints_in_force_ = n_size;
  return RTC::RTC_OK;
}

morlet::ConfigCheck ArmRateControl::validate() const {
  morlet::ConfigCheck check;
  check.require(n_size == kJoints, "n_size", n_size,
                "the arm has 6 joints (its kinematics, Jacobian and speed floors are six wide)");
  // The solver's size rule is reported against m_max only for a positive n_size; a zero or
  // negative one has already been refused above, and blaming m_max for it would mislead.
  if (const char* problem = svd_size_problem(m_max, n_size)) {
    if (n_size > 0) check.require(false, "m_max", m_max, problem);
  }
  check.require(
      std::isfinite(arrival_timeout_s_) && arrival_timeout_s_ > 0.0 && arrival_timeout_s_ <= kLongestTimeout_s,
      "arrival_timeout", arrival_timeout_s_, "must be a number of seconds above 0, at most 86400");
  return check;
}

RTC::ReturnCode_t ArmRateControl::onActivated(RTC::UniqueId) {
  const morlet::ConfigCheck check = validate();
  if (!check.ok()) {
    for (const std::string& refusal : check.refusals()) RTC_ERROR(("%s", refusal.c_str()));
    // The solver and joints_in_force_ keep their former values after a refusal, so samples are
    // still answered, but no move can start.
    stopMoves("the arm rate control refused its configuration");
    return RTC::RTC_ERROR;
  }
  for (const std::string& line : morlet::parameterLines(*this, kParameters)) RTC_INFO(("%s", line.c_str()));
  {
    // answer() hands the raw solver pointer to the cycle under this mutex, so the solver is never
    // replaced while a sample is using it.
    std::lock_guard<std::mutex> lock(cycle_mutex_);
    cycle_.remember(frm_ctrl_.state());
    // A new solver only for new sizes; the cycle never sees a size that
    // its solver was not made with.
    if (n_size != solver_n_ || m_max != solver_m_ || !solver_) {
      solver_ = std::make_unique<SVD>(m_max, n_size);
      solver_n_ = n_size;
      solver_m_ = m_max;
    }
    joints_in_force_ = n_size;
  }
  // Opened last: a move accepted any earlier could meet a sample before its solver and sizes are
  // in place.
  move_.open(arrival_timeout_s_);
  return RTC::RTC_OK;
}

void ArmRateControl::stopMoves(const char* why) { move_.close(why); }

RTC::ReturnCode_t ArmRateControl::onDeactivated(RTC::UniqueId) {
  stopMoves("the arm rate control was deactivated");
  return RTC::RTC_OK;
}

RTC::ReturnCode_t ArmRateControl::onAborting(RTC::UniqueId) {
  stopMoves("the arm rate control went into error");
  return RTC::RTC_OK;
}

RTC::ReturnCode_t ArmRateControl::onError(RTC::UniqueId) {
  stopMoves("the arm rate control went into error");
  return RTC::RTC_OK;
}

RTC::ReturnCode_t ArmRateControl::onReset(RTC::UniqueId) {
  stopMoves("the arm rate control was reset");
  return RTC::RTC_OK;
}

// Holds cycle_mutex_ until the velocities are written, so two samples cannot mix their steps or
// their use of m_Vel. The servants' own locks are taken inside it. Service calls do not take
// cycle_mutex_, and must not while holding a servant lock, or the two sides could block each
// other.
CycleReport ArmRateControl::answer(const RTC::TimedDoubleSeq& sample) {
  CycleReport report;
  std::lock_guard<std::mutex> lock(cycle_mutex_);
  const int n = joints_in_force_;
  report.joints = n;
  report.length = static_cast<unsigned>(sample.data.length());
  // With n = 7, a sample of six values is dropped here as short, and one of seven is dropped below
  // because the arm has six joints. With n = 6, a sample of eight passes and its last two values
  // are ignored.
  if (n < 0 || report.length < static_cast<unsigned>(n)) {
    report.dropped = CycleReport::Dropped::short_sample;
    return report;
  }
  if (n != kJoints) {
    report.dropped = CycleReport::Dropped::not_six_joints;
    return report;
  }

  double th[kJoints];
  for (int j = 0; j < kJoints; ++j) th[j] = sample.data[static_cast<CORBA::ULong>(j)];
  CycleInput in;
  std::uint64_t move = 0;
  // Flag and target are read in two steps, so the move may end or be replaced in between. The
  // number taken together with the target settles it: arrive() and stop() do nothing once that
  // move is no longer in progress.
  in.moving = move_.moving();
  if (in.moving) in.reference = move_.reference(&move);
  in.gains = frm_ctrl_.gains();
  in.tolerance_mm = frm_ctrl_.tolerance_mm();
  const CycleResult& r = report.result = cycle_.step(fk_.kinematics(), solver_.get(), th, in);

  // A sample without a move, or one where the law gave no result, leaves the servant's controller
  // state as it was.
  if (r.law_ran) frm_ctrl_.recordLaw(r.state, r.p_vel, r.r_vel);
  switch (r.move) {
    case MoveStep::arrived: report.move_ended = move_.arrive(move); break;
    case MoveStep::error_not_finite:
      report.move_ended = move_.stop(move, "the error to the target is not a finite number");
      break;
    case MoveStep::no_velocity:
      report.move_ended = move_.stop(move, "the velocity law gives no usable velocity towards the target");
      break;
    default: break;
  }
  for (int j = 0; j < kJoints; ++j) m_Vel.data[static_cast<CORBA::ULong>(j)] = r.velocities[j];
  m_VelOut.write();
  return report;
}

void ExecTh::operator()(const RTC::ConnectorInfo&, const RTC::TimedDoubleSeq& sample) {
  const bool timed = rtclog.isEnabled(RTC::Logger::RTL_INFO);
  RTC::Time start{};
  if (timed) start = monotonicStamp();

  const CycleReport report = component_->answer(sample);
  switch (report.dropped) {
    case CycleReport::Dropped::short_sample:
      RTC_WARN(("joint-angle sample of %u values, fewer than n_size = %d: dropped", report.length, report.joints));
      return;
    case CycleReport::Dropped::not_six_joints:
      RTC_WARN(
          ("n_size = %d: the arm has %d joints; joint-angle sample dropped", report.joints, ArmRateControl::kJoints));
      return;
    case CycleReport::Dropped::no: break;
  }
  const CycleResult& r = report.result;
  // The move is not ended here: it goes on with the next usable sample, as long as its time-out
  // allows.
  if (!r.pose) {
    RTC_WARN(("joint-angle sample with a value that is not a finite number: zero joint velocities written"));
    return;
  }
  if (r.state_changed) RTC_INFO(("state was changed:%d", r.state));
  switch (r.move) {
    case MoveStep::arrived:
      // False when the move was replaced, stopped or timed out while the cycle ran; the pose is
      // then not logged as an arrival.
      if (report.move_ended) {
        const double(&m)[3][3] = r.current.mat;
        RTC_INFO(
            ("\n    current position:[%f, %f, %f ]\n    current atitude :[%f, %f, %f \n"
             "                      %f, %f, %f \n                      %f, %f, %f] \n",
             r.current.pos[0], r.current.pos[1], r.current.pos[2], m[0][0], m[0][1], m[0][2], m[1][0], m[1][1], m[1][2],
             m[2][0], m[2][1], m[2][2]));
      }
      break;
    case MoveStep::error_not_finite:
      RTC_WARN(("the error to the target is not a finite number: the move is stopped"));
      break;
    case MoveStep::no_velocity:
      RTC_WARN(("no usable velocity towards the target from this pose: the move is stopped"));
      break;
    case MoveStep::driving:
      // A failed solve does not stop the move: the next sample tries again, until arrival, a stop
      // or the time-out.
      if (r.solve != SvdStatus::ok)
        RTC_WARN(
            ("no joint velocities from the least-squares solve (status %d): zero written", static_cast<int>(r.solve)));
      break;
    case MoveStep::none: break;
  }

  if (timed) RTC_INFO(("_Interval: %f[sec]", calc_tm_dif(monotonicStamp(), start)));
}

extern "C" void ArmRateControlInit(RTC::Manager* manager) {
  manager->registerFactory(ArmRateControl::profile(), RTC::Create<ArmRateControl>, RTC::Delete<ArmRateControl>);
}
