/*
 * Passes samples between the controller and the arm inside port listeners, adding a gripper
 * velocity in one direction and taking the gripper width off in the other. onInitialize attaches
 * the listeners, binds the settings and sizes the output records, which the listeners then fill in
 * place. The two directions meet in the servant: the JointVel listener reads its mode, and the
 * ThPos listener reports the width that can end a move, after which velocity samples carry 0 for
 * the gripper until the next command.
 */
#include "GripperBridge.h"

#include <cmath>
#include <string>

#include "morlet/Manager.h"

// clang-format off
const char* const gripperbridge_spec[] = {
    "implementation_id", "GripperBridge",
    "type_name", "GripperBridge",
    "description", "Vemmetハンド制御用ラッパーモジュール",
    "version", "1.0.0",
    "vendor", "Zanvor",
    "category", "GripperBridge",
    "activity_type", "PERIODIC",
    "kind", "DataFlowComponent",
    "max_instance", "0",
    "language", "C++",
    "lang_type", "compile",
    ""};
// clang-format on

const morlet::Parameter<gripperbridge::GripperSettings> GripperBridge::kParameters[] = {
    {"max_width", "0.07", &gripperbridge::GripperSettings::max_width_m, "m"},
    {"grip_vel", "0.01", &gripperbridge::GripperSettings::grip_vel_mps, "m/s"},
    {"jointnum", "6", &gripperbridge::GripperSettings::jointnum, ""},
};

quarn::Properties GripperBridge::profile() {
  // The defaults come from the same table that onInitialize binds, so the registered profile and
  // the bound members stay in step when a row is added.
  quarn::Properties profile = morlet::profileWith(gripperbridge_spec, kParameters);
  // Every parameter is edited as text in the control tools.
  for (const auto& row : kParameters) profile.setProperty(std::string("conf.__widget__.") + row.key, "text");
  return profile;
}

GripperBridge::GripperBridge(RTC::Manager* manager)
    : RTC::DataFlowComponentBase(manager),
      m_ComVTHandWrapPort("ComVTHandWrap"),
      m_ThOut("Th", m_Th),
      m_JointGripVelOut("JointGripVel", m_JointGripVel),
      m_JointVelIn("JointVel", m_JointVel),
      m_ThPosIn("ThPos", m_ThPos) {
  // Generated records leave their stamps unset.
  for (RTC::TimedDoubleSeq* record : {&m_JointVel, &m_ThPos, &m_Th, &m_JointGripVel}) {
    record->tm.sec = 0;
    record->tm.nsec = 0;
  }
}

GripperBridge::~GripperBridge() {
  // No service call may reach the servant once it is gone.
  m_ComVTHandWrapPort.deactivate();
}

RTC::ReturnCode_t GripperBridge::onInitialize() {
  // The last argument hands the listener to the in-port, so nothing here deletes it. Samples are
  // taken from the listener's argument; the in-ports are not read anywhere in this component.
  m_JointVelIn.addConnectorDataListener(RTC::ON_BUFFER_WRITE, new ExecJointVel(this), true);
  m_ThPosIn.addConnectorDataListener(RTC::ON_BUFFER_WRITE, new ExecThPos(this), true);

  addInPort("JointVel", m_JointVelIn);
  addInPort("ThPos", m_ThPosIn);
  addOutPort("Th", m_ThOut);
  addOutPort("JointGripVel", m_JointGripVelOut);

  m_ComVTHandWrapPort.registerProvider("com_tool_ctrl", "ComToolCtrl", m_ComToolCtrl);
  addPort(m_ComVTHandWrapPort);

  // Has to come before the sizing below, which takes its lengths from the bound jointnum.
  morlet::bindParameters(*this, m_settings, kParameters);

  // The bound default: the outputs keep these lengths whatever jointnum
  // becomes later.
  const int joints = m_settings.jointnum > 0 ? m_settings.jointnum : 0;
  // One value more than the joints, for the gripper: jointnum 6 gives 7 values here and 6 in Th.
  // If jointnum is later raised to 7, the merge needs 8 and drops the samples. The count is held
  // at 0 or above because a negative one would turn into a huge unsigned length.
  m_JointGripVel.data.length(static_cast<CORBA::ULong>(joints) + 1);
  // The gripper value needs a defined start, because a sample merged under an unknown mode is sent
  // with that value untouched.
  for (CORBA::ULong i = 0; i < m_JointGripVel.data.length(); ++i) m_JointGripVel.data[i] = 0.0;
  m_Th.data.length(static_cast<CORBA::ULong>(joints));
  for (CORBA::ULong i = 0; i < m_Th.data.length(); ++i) m_Th.data[i] = 0.0;
  return RTC::RTC_OK;
}

morlet::ConfigCheck GripperBridge::validate() const {
  morlet::ConfigCheck check;
  // Only the upper bounds: zero and negative values pass.
  check.require(!(std::isnan(m_settings.max_width_m) || m_settings.max_width_m > gripperbridge::kMaxWidthLimit_m),
                "max_width", m_settings.max_width_m, "above the gripper's software limit of 0.085 m");
  // NaN is tested by name because NaN > limit is false and would pass. A speed of exactly 0.02 is
  // accepted, 0.03 is refused. This check runs even if max_width has failed, so one call can
  // report both.
  check.require(!(std::isnan(m_settings.grip_vel_mps) || m_settings.grip_vel_mps > gripperbridge::kGripVelLimit_mps),
                "grip_vel", m_settings.grip_vel_mps, "above the gripper's software limit of 0.02 m/s");
  return check;
}

RTC::ReturnCode_t GripperBridge::onActivated(RTC::UniqueId) {
  // Comes before the checks, so a refused activation also leaves the gripper READY.
  m_ComToolCtrl.resetMode();
  const morlet::ConfigCheck check = validate();
  // validate() decides the result and lists each refusal, while this check stops at the first and
  // only picks the log lines. With max_width 0.09 and grip_vel 0.03 the lines below name max_width
  // alone, then both refusals follow. The two must use the same limits, or the log would
  // contradict the result.
  const gripperbridge::SettingsCheck which = gripperbridge::check_settings(m_settings);
  if (which == gripperbridge::SettingsCheck::max_width_over) {
    RTC_ERROR(("OVER software limit:0.0850, max_width = %.4f.", m_settings.max_width_m));
  } else {
    RTC_INFO(("config max_width is set: %.4f.", m_settings.max_width_m));
    if (which == gripperbridge::SettingsCheck::grip_vel_over) {
      RTC_ERROR(("OVER software limit:0.0200, grip_vel = %.4f.", m_settings.grip_vel_mps));
    } else {
      RTC_INFO(("config grip_vel is set: %.4f.", m_settings.grip_vel_mps));
    }
  }
  if (!check.ok()) {
    for (const std::string& refusal : check.refusals()) RTC_ERROR(("%s", refusal.c_str()));
    return RTC::RTC_ERROR;
  }
  return RTC::RTC_OK;
}

RTC::ReturnCode_t GripperBridge::onDeactivated(RTC::UniqueId) {
  // A move under way is no longer commanded, but get_cond goes on answering 2 (moving), since the
  // reset keeps the condition.
  m_ComToolCtrl.resetMode();
  return RTC::RTC_OK;
}

RTC::ReturnCode_t GripperBridge::onAborting(RTC::UniqueId) {
  m_ComToolCtrl.resetMode();
  return RTC::RTC_OK;
}

RTC::ReturnCode_t GripperBridge::onError(RTC::UniqueId) {
  m_ComToolCtrl.resetMode();
  return RTC::RTC_OK;
}

void ExecJointVel::operator()(const RTC::ConnectorInfo&, const RTC::TimedDoubleSeq& data) {
  GripperBridge& c = *m_comp;
  // Read once per sample, so the log loop below runs over the same count that the merge has
  // checked against the buffers, even if the configuration changes in between.
  const int jointnum = c.m_settings.jointnum;
  const double grip_vel_mps = c.m_settings.grip_vel_mps;
  int mode = c.m_ComToolCtrl.mode();
  // Activation refuses a speed above the software limit, but the channel
  // runs in every state and takes a change at once: it never carries such
  // a speed, whenever it was set.
  if (!(grip_vel_mps <= gripperbridge::kGripVelLimit_mps) &&
      (mode == gripperbridge::kOpen || mode == gripperbridge::kClose)) {
    RTC_WARN(
        ("grip_vel = %g: above the gripper's software limit of 0.02 m/s; the gripper channel carries 0", grip_vel_mps));
    // Only the local copy changes. The servant stays in OPEN or CLOSE, so the move resumes with
    // the first sample after grip_vel is back within the limit; meanwhile the joint velocities
    // still pass.
    mode = gripperbridge::kReady;
  }
  const gripperbridge::SampleStatus status =
      gripperbridge::merge_joint_grip(data.data.get_buffer(), data.data.length(), jointnum, mode, grip_vel_mps,
                                      c.m_JointGripVel.data.get_buffer(), c.m_JointGripVel.data.length());
  switch (status) {
    case gripperbridge::SampleStatus::ok: break;
    case gripperbridge::SampleStatus::unknown_mode:
      // The joints pass; the gripper value stays as it was.
      RTC_ERROR(("UNKNOWN action mode!"));
      break;
    case gripperbridge::SampleStatus::too_short:
      RTC_WARN(("JointVel sample of %u values dropped: jointnum = %d needed", data.data.length(), jointnum));
      // A refused sample returns before write(), so the arm is sent nothing for it rather than the
      // previous record again.
      return;
    case gripperbridge::SampleStatus::not_finite:
      RTC_WARN(("JointVel sample dropped: a joint velocity is not a finite number"));
      return;
    case gripperbridge::SampleStatus::bad_jointnum:
      RTC_WARN(("JointVel sample dropped: jointnum = %d does not fit the %u values of JointGripVel", jointnum,
                c.m_JointGripVel.data.length()));
      return;
  }
  // Testing the level once spares the whole loop when the lines would be discarded, which matters
  // at the rate of the samples.
  if (rtclog.isEnabled(RTC::Logger::RTL_INFO)) {
    for (int i = 0; i < jointnum; ++i) {
      RTC_INFO(("JointGripVel[%d] = %.4f", i, c.m_JointGripVel.data[static_cast<CORBA::ULong>(i)]));
    }
  }
  c.m_JointGripVelOut.write();
}

void ExecThPos::operator()(const RTC::ConnectorInfo&, const RTC::TimedDoubleSeq& data) {
  GripperBridge& c = *m_comp;
  const int jointnum = c.m_settings.jointnum;
  // Fills m_Th and m_hand_width only if the whole sample is accepted; otherwise both keep the
  // values of the last good one.
  const gripperbridge::SampleStatus status =
      gripperbridge::split_th_pos(data.data.get_buffer(), data.data.length(), jointnum, c.m_Th.data.get_buffer(),
                                  c.m_Th.data.length(), &c.m_hand_width);
  switch (status) {
    case gripperbridge::SampleStatus::ok: break;
    case gripperbridge::SampleStatus::too_short:
      RTC_WARN(("ThPos sample of %u values dropped: jointnum + 1 = %d needed", data.data.length(), jointnum + 1));
      return;
    case gripperbridge::SampleStatus::not_finite:
      RTC_WARN(("ThPos sample dropped: a joint angle is not a finite number"));
      return;
    // Stands for bad_jointnum: the split does not look at the mode and so cannot return
    // unknown_mode.
    default:
      RTC_WARN(
          ("ThPos sample dropped: jointnum = %d does not fit the %u values of Th", jointnum, c.m_Th.data.length()));
      return;
  }
  // A width that ends the move sets the mode to READY in this call. In OPEN with max_width 0.07, a
  // width of 0.0702 returns open_completed, and a velocity sample that reads the mode afterwards
  // carries 0.
  const gripperbridge::Completion completion = c.m_ComToolCtrl.reportWidth(c.m_hand_width, c.m_settings);
  if (completion == gripperbridge::Completion::unknown_mode) {
    RTC_ERROR(("UNKNOWN action mode!"));
  } else if (completion != gripperbridge::Completion::none && rtclog.isEnabled(RTC::Logger::RTL_INFO)) {
    // The longest fixed text takes 40 characters, which leaves 55 for the number and one for the
    // terminator; a longer number is cut off by snprintf.
    char line[96];
    gripperbridge::format_completion(completion, c.m_hand_width, line, sizeof line);
    RTC_INFO(("%s", line));
  }
  if (rtclog.isEnabled(RTC::Logger::RTL_INFO)) {
    for (int i = 0; i < jointnum; ++i) RTC_INFO(("ThPos[%d] = %f", i, c.m_Th.data[static_cast<CORBA::ULong>(i)]));
    // The width is logged under index jointnum, its place in the incoming sample, although Th does
    // not contain it.
    RTC_INFO(("ThPos[%d] = %.4f", jointnum, c.m_hand_width));
  }
  c.m_ThOut.write();
}

extern "C" void GripperBridgeInit(RTC::Manager* manager) {
  // The manager creates and destroys instances through these two functions, so both must name the
  // same class.
  manager->registerFactory(GripperBridge::profile(), RTC::Create<GripperBridge>, RTC::Delete<GripperBridge>);
}
