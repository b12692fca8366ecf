#include "VemmetVt2.h"

#include <sys/time.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "Saturate.h"
#include "ServoLink.h"
#include "SideFile.h"

// clang-format off
const char* const vemmetvt2_spec[] = {
    "implementation_id", "VemmetVt2",
    "type_name", "VemmetVt2",
    "description", "Vemmet VelocutyVersion VT2",
    "version", "4.0.0",
    "vendor", "Holmra Pexlor",
    "category", "Motor",
    "activity_type", "PERIODIC",
    "kind", "DataFlowComponent",
    "max_instance", "10",
    "language", "C++",
    "lang_type", "compile",
    "exec_cxt.periodic.rate", "1000.0",
    ""};
// clang-format on

namespace {

using vemmet::DriveParameters;

// Binding order is the table's order.
const morlet::Parameter<DriveParameters> kParameters[] = {
    {"DeviceFileName", "/dev/ttyUSB0", &DriveParameters::DeviceFileName, ""},
    {"gain_P", "10", &DriveParameters::gain_P, ""},
    {"gain_I", "0", &DriveParameters::gain_I, ""},
    {"gain_D", "0", &DriveParameters::gain_D, ""},
    {"gain_VP", "50", &DriveParameters::gain_VP, ""},
    {"gain_VI", "0", &DriveParameters::gain_VI, ""},
    {"gain_VD", "0", &DriveParameters::gain_VD, ""},
    {"Velocity_limit", "10.0", &DriveParameters::Velocity_limit, "rad/s"},
    // Times kRampFactor over the wheel radius: the largest change of a
    // wheel's speed per cycle, rad/s.
    {"Acceleration_limit", "50.0", &DriveParameters::Acceleration_limit, ""},
    {"WheelTread", "0.441", &DriveParameters::WheelTread, "m"},
    {"WheelRadiusLeft", "0.1", &DriveParameters::WheelRadiusLeft, "m"},
    {"WheelRadiusRight", "0.1", &DriveParameters::WheelRadiusRight, "m"},
    {"GearRatio", "66.22", &DriveParameters::GearRatio, "motor turns per wheel turn"},
    {"EncoderCount", "2000", &DriveParameters::EncoderCount, "lines per motor turn"},
    {"EncoderConstant_L", "1.0", &DriveParameters::EncoderConstant_L, ""},
    {"EncoderConstant_R", "1.0", &DriveParameters::EncoderConstant_R, ""},
};

bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

VemmetVt2::VemmetVt2(RTC::Manager* manager)
    : RTC::DataFlowComponentBase(manager),
      m_TargetVelocityIn("InTargetVelocity", m_TargetVelocity),
      m_WheelAngleOut("OutWheelAngle", m_WheelAngle),
      m_BumpProvPort("BumpProv"),
      m_PexlorGUIProvPort("PexlorGUIProv"),
      m_servo(&vemmet::svmLibrary()),
      m_cycleClock(steadySeconds),
      m_log(rtclog) {}

VemmetVt2::~VemmetVt2() {
  // The servants are members and go before the ports: no call may reach
  // them any more. Finalisation has done this already when it ran.
  m_PexlorGUIProvPort.deactivate();
  m_BumpProvPort.deactivate();
}

quarn::Properties VemmetVt2::profile() { return morlet::profileWith(vemmetvt2_spec, kParameters); }

RTC::ReturnCode_t VemmetVt2::onInitialize() {
  addInPort("InTargetVelocity", m_TargetVelocityIn);
  addOutPort("OutWheelAngle", m_WheelAngleOut);
  m_BumpProvPort.registerProvider("BumpVemmet", "Vemmet", m_bumper);
  m_PexlorGUIProvPort.registerProvider("PexlorGUIVemmet", "Vemmet", m_panel);
  addPort(m_BumpProvPort);
  addPort(m_PexlorGUIProvPort);

  morlet::bindParameters(*this, m_conf, kParameters);

  m_WheelAngle.data.length(2);
  m_WheelAngle.data[0] = 0.0;
  m_WheelAngle.data[1] = 0.0;
  std::cout << std::fixed << std::setprecision(11);

  // The device comes from the side file, not from DeviceFileName.
  std::string device;
  switch (vemmet::readSideFile(vemmet::kSideFileName, &device)) {
    case vemmet::SideFileResult::Missing:
      std::cerr << "[ERROR] not found [" << vemmet::kSideFileName << "]" << std::endl;
      m_open = false;
      break;
    case vemmet::SideFileResult::NoDeviceName:
      std::cerr << "[ERROR] Retrieval failure of DeviceName" << std::endl;
      m_open = false;
      break;
    case vemmet::SideFileResult::Found: m_open = OpenDev(device, vemmet::kServoBaud); break;
  }
  return RTC::RTC_OK;
}

bool VemmetVt2::OpenDev(std::string device, int baud) {
  if (!vemmet::openServoLink(*m_servo, vemmet::runSetserial, device, baud, &m_handle, m_log)) return false;
  m_handleCopy = m_handle;
  m_linkOpen = true;
  return true;
}

bool VemmetVt2::ParameterSet(svm_mode_t mode, svm_param_t* records) {
  if (vemmet::setUpServo(*m_servo, &m_handle, mode, records, m_log, std::cout)) return true;
  m_linkOpen = false;  // closed by the failed set-up
  return false;
}

void VemmetVt2::setCycleClock(std::function<double()> clock) {
  m_cycleClock = clock ? std::move(clock) : std::function<double()>(steadySeconds);
}

double VemmetVt2::cyclePeriod() {
  // The period the execution context runs at; a context stepped by hand
  // has none, and the profile's rate stands in for it.
  const double period_s = cycleStats().period_s;
  if (period_s > 0.0) return period_s;
  double rate_hz = 0.0;
  if (quarn::stringTo(rate_hz, getProperties().getProperty("exec_cxt.periodic.rate").c_str()) && rate_hz > 0.0) {
    return 1.0 / rate_hz;
  }
  return 0.0;
}

RTC::Time VemmetVt2::GetTime() {
  RTC::Time stamp;
  timeval tv{};
  if (gettimeofday(&tv, nullptr) != 0) {
    std::cout << "[ERROR] failed to gettimeofday" << std::endl;
    stamp.sec = 0;
    stamp.nsec = 0;
    return stamp;
  }
  stamp.sec = static_cast<CORBA::ULong>(tv.tv_sec);
  stamp.nsec = static_cast<CORBA::ULong>(tv.tv_usec * 1000);
  return stamp;
}

RTC::ReturnCode_t VemmetVt2::onActivated(RTC::UniqueId) {
  RTC_INFO((" onActivated"));
  RTC_INFO(("------------- configuration -------------"));
  RTC_INFO((" Selected Configuration : %s", config().activeSet().c_str()));
  // One line per number, in table order; the device name is bound only.
  // GearRatio's line ends in a blank and EncoderCount's is a number
  // without the blank after the colon, as the robot's log readers expect.
  for (const morlet::Parameter<DriveParameters>& row : kParameters) {
    std::visit(
        [&](auto member) {
          using Value = std::decay_t<decltype(m_conf.*member)>;
          if constexpr (std::is_arithmetic_v<Value>) {
            const auto value = m_conf.*member;
            if (std::strcmp(row.key, "EncoderCount") == 0) {
              RTC_INFO((" %s :%f ", row.key, static_cast<double>(value)));
            } else if (std::strcmp(row.key, "GearRatio") == 0) {
              RTC_INFO((" %s : %f ", row.key, static_cast<double>(value)));
            } else if (std::is_integral_v<Value>) {
              RTC_INFO((" %s : %lld", row.key, static_cast<long long>(value)));
            } else {
              RTC_INFO((" %s : %f", row.key, static_cast<double>(value)));
            }
          }
        },
        row.member);
  }
  RTC_INFO(("------------- configuration -------------"));

  const morlet::ConfigCheck check = validate();
  for (const std::string& warning : check.refusals()) RTC_WARN(("%s", warning.c_str()));
  // A wheel speed is the body speed over the wheel's radius: a radius that
  // is not a positive length would turn the wheel at the motor's full speed.
  morlet::ConfigCheck unsafe;
  for (const auto& [key, radius_m] : {std::pair<const char*, double>{"WheelRadiusLeft", m_conf.WheelRadiusLeft},
                                      std::pair<const char*, double>{"WheelRadiusRight", m_conf.WheelRadiusRight}}) {
    unsafe.require(std::isfinite(radius_m) && radius_m > 0.0, key, radius_m,
                   "must be a positive length (the wheel speed is the body speed over it)");
  }
  if (!unsafe.ok()) {
    for (const std::string& refusal : unsafe.refusals()) RTC_ERROR(("%s", refusal.c_str()));
    return RTC::RTC_ERROR;
  }

  m_wheels = vemmet::makeWheelRecords(m_conf);
  m_control.configure(m_wheels);

  svm_param_t records[2];
  records[0] = records[1] = vemmet::makeServoParam(m_conf);
  if (m_linkOpen) m_open = ParameterSet(vemmet::kServoMode, records);

  m_control.reset();
  m_watch.reset(cyclePeriod());
  m_WheelAngle.data[0] = 0.0;
  m_WheelAngle.data[1] = 0.0;
  return RTC::RTC_OK;
}

morlet::ConfigCheck VemmetVt2::validate() const {
  morlet::ConfigCheck check;
  const svm_param_t sent = vemmet::makeServoParam(m_conf);
  for (const morlet::Parameter<DriveParameters>& row : kParameters) {
    if (!startsWith(row.key, "gain_")) continue;
    const int gain = m_conf.*std::get<int DriveParameters::*>(row.member);
    check.require(gain >= 0 && gain <= 65535, row.key, gain,
                  "beyond the servo's 16-bit field (0 to 65535); sent as " +
                      std::to_string(vemmet::saturateUint16(static_cast<long long>(gain))));
  }
  // The limit goes to the servo in its velocity units, one encoder count
  // per 10 ms.
  const double units = std::trunc(m_conf.Velocity_limit / vemmet::velocityUnit(m_conf));
  check.require(!(units < 0.0 || units > 65535.0), "Velocity_limit", m_conf.Velocity_limit,
                quarn::sprintf("%g servo velocity units, beyond the servo's 16-bit field (0 to 65535); sent as %u",
                               units, static_cast<unsigned>(sent.veloc_limit)));
  return check;
}

RTC::ReturnCode_t VemmetVt2::onExecute(RTC::UniqueId) {
  const double cycle_start_s = m_cycleClock();
  if (!m_open) {
    RTC_ERROR((" Device error"));
    return RTC::RTC_OK;
  }

  std::int32_t counts[2];
  if (m_servo->getPosit(m_handle, counts) != 0) {
    RTC_ERROR((" not get Wheel Angle data"));
    sendZero();
    m_open = false;
    return RTC::RTC_OK;
  }
  m_counts = {counts[0], counts[1]};
  RTC_INFO((" get Angle data"));
  m_WheelAngle.tm = GetTime();
  for (CORBA::ULong i = 0; i < 2; ++i) {
    m_WheelAngle.data[i] =
        vemmet::wheelAngle(m_followers[i].update(counts[i]), m_wheels[i].counts_per_rad, m_wheels[i].encoder_constant);
  }
  m_WheelAngleOut.write();

  // Commands are not data: the newest is taken, those that piled up behind
  // it are stale and dropped with a warning.
  const bool has_sample = m_newestCommand.take(m_TargetVelocityIn, cycle_start_s, rtclog);
  m_control.intake(has_sample, m_TargetVelocity.vx, m_TargetVelocity.w, m_log);
  // Slow cycles make a stop reach the controller late: said once a
  // second, not silently.
  m_watch.cycle(cycle_start_s, m_log);

  vemmet::StopGoRequests requests;
  requests.bump_stop = m_bumper.takeStop();
  requests.panel_stop = m_panel.takeStop();
  requests.panel_go = m_panel.takeGo();
  // The bumper's go is never taken: it does not release the base.
  m_control.command(requests, m_conf.Acceleration_limit, m_log);

  if (m_servo->setVeloc(m_handle, m_control.commands().data()) != 0) {
    RTC_ERROR((" Velocity set error"));
    sendZero();
    m_open = false;
    return RTC::RTC_OK;
  }
  logCycle(m_counts);
  return RTC::RTC_OK;
}

void VemmetVt2::logCycle(const std::array<std::int32_t, 2>& counts) {
  if (!rtclog.isEnabled(RTC::Logger::RTL_INFO)) return;
  const RTC::Time& angle_tm = m_WheelAngle.tm;
  const RTC::Time& command_tm = m_TargetVelocity.tm;
  RTC_INFO((" --- Angle Data"));
  RTC_INFO((" Time:%f", angle_tm.sec + angle_tm.nsec * 1e-9));
  RTC_INFO((" sec:%ld nsec:%ld", static_cast<long>(angle_tm.sec), static_cast<long>(angle_tm.nsec)));
  RTC_INFO((" L-Angle:%f R-Angle:%f", m_WheelAngle.data[0], m_WheelAngle.data[1]));
  RTC_INFO((" --- Velocity Data"));
  RTC_INFO((" Time:%f", command_tm.sec + command_tm.nsec * 1e-9));
  RTC_INFO((" sec:%ld nsec:%ld", static_cast<long>(command_tm.sec), static_cast<long>(command_tm.nsec)));
  RTC_INFO((" m/s:%f rad/s:%f", m_control.targetVx(), m_control.targetW()));
  RTC_INFO((" R-WheelVel:%f L-WheelVel:%f", m_control.wanted()[1], m_control.wanted()[0]));
  RTC_INFO((" --- Motor Data"));
  RTC_INFO((" L-Encoder:%f R-Encoder:%f", static_cast<double>(counts[0]), static_cast<double>(counts[1])));
  RTC_INFO((" L-veloc:%f R-veloc:%f", static_cast<double>(m_control.commands()[0]),
            static_cast<double>(m_control.commands()[1])));
}

bool VemmetVt2::sendZero() {
  if (!m_linkOpen) return false;
  const std::int16_t zero[2] = {0, 0};
  return m_servo->setVeloc(m_handle, zero) == 0;
}

RTC::ReturnCode_t VemmetVt2::onDeactivated(RTC::UniqueId) {
  RTC_INFO((" onDeactivated"));
  m_control.zeroCommands();
  if (sendZero()) RTC_INFO((" The motor is stopped"));
  return RTC::RTC_OK;
}

RTC::ReturnCode_t VemmetVt2::onShutdown(RTC::UniqueId) {
  RTC_INFO((" onShutdown"));
  m_control.zeroCommands();
  if (sendZero()) RTC_INFO((" The motor is stopped"));
  // Closed whenever it is still open, not only while usable: a link lost in
  // the cycle would otherwise stay open after the component is gone.
  if (m_linkOpen) {
    m_servo->close(&m_handleCopy);
    m_linkOpen = false;
    m_open = false;
    m_handle = nullptr;
  }
  return RTC::RTC_OK;
}

extern "C" void VemmetVt2Init(RTC::Manager* manager) {
  manager->registerFactory(VemmetVt2::profile(), RTC::Create<VemmetVt2>, RTC::Delete<VemmetVt2>);
}
