/*
 * Turns the outcome of each viewer link operation into an RTC return code and a line in the
 * component's log. An activation checks the settings, calls reset() to drop an old link and then
 * open(); the cycles send text or a mesh and take answers, and close() ends the link. The
 * pending-signal flag wait_flag is set back to 1 in reset() or in open(), as the scheme chooses.
 */
#include "ViewerLifecycle.h"

#include <chrono>
#include <thread>

#include "MeshMessages.h"

namespace mapunit {

namespace {

// The viewer takes one mesh row per millisecond.
constexpr auto kRowPause = std::chrono::milliseconds(1);

}  // namespace

void checkViewer(morlet::ConfigCheck& check, const ViewerParameters& parameters, const ViewerSettings& settings) {
  addRefusals(check, refusedSettings(parameters, settings));
}

void addRefusals(morlet::ConfigCheck& check, const std::vector<SettingRefusal>& refusals) {
  // The condition is a constant false because the settings were judged before this call; require()
  // serves here only to record each refusal with its key, value and reason.
  for (const SettingRefusal& r : refusals) check.require(false, r.key, r.value, r.reason);
}

RTC::ReturnCode_t refuseConfiguration(RTC::Logger& log, const morlet::ConfigCheck& check) {
  if (log.isEnabled(RTC::Logger::RTL_ERROR)) {
    for (const std::string& refusal : check.refusals())
      log.write(RTC::Logger::RTL_ERROR, "configuration error:" + refusal);
  }
  return RTC::RTC_ERROR;
}

// The component and the logger are held by reference and have to outlive this object, while the
// scheme is copied.
ViewerLifecycle::ViewerLifecycle(const RTC::DataFlowComponentBase& component, RTC::Logger& log,
                                 const ViewerScheme& scheme)
    : component_(component), log_(log), scheme_(scheme), link_(scheme.receive_size) {}

void ViewerLifecycle::check(morlet::ConfigCheck& check, const ViewerSettings& settings) const {
  checkViewer(check, scheme_.parameters, settings);
}

void ViewerLifecycle::reset() {
  // The result is dropped: a failed close of the old link is neither logged here nor allowed to
  // stop the new activation.
  link_.close(0.0);
  // After the close: an answer that the old viewer signalled until then
  // went with the old socket, and waiting for it would fail the first cycle.
  if (scheme_.signal_reset == SignalReset::EveryActivation) wait_flag = 1;
}

RTC::ReturnCode_t ViewerLifecycle::open(const ViewerSettings& settings) {
  // Anything but exactly "on" succeeds without a link, so a misspelt switch is reported only by
  // check(), which has to come first.
  if (settings.gui != "on") return RTC::RTC_OK;
  // A program set at run time is looked up by plain name only.
  std::string refused;
  // A copy, because only the program changes: the link gets the looked-up program and all other
  // settings as configured.
  ViewerSettings resolved = settings;
  resolved.program = component_.programFor(scheme_.parameters.program.key, settings.program, &refused);
  if (resolved.program.empty()) {
    logError("configuration error:" + refused);
    return RTC::RTC_ERROR;
  }
  // Done before the link opens, so that a signal raised once the new viewer is running is not
  // wiped out.
  if (scheme_.signal_reset == SignalReset::LinkOpen) wait_flag = 1;
  const LinkStatus status = link_.open(resolved, start_wait_s_);
  // Logged before the status is looked at, so the warnings also appear when opening fails; they do
  // not change the result.
  if (log_.isEnabled(RTC::Logger::RTL_WARN)) {
    for (const std::string& warning : link_.warnings()) log_.write(RTC::Logger::RTL_WARN, warning);
  }
  if (status != LinkStatus::Ok) {
    logError(link_.failure());
    return RTC::RTC_ERROR;
  }
  return RTC::RTC_OK;
}

RTC::ReturnCode_t ViewerLifecycle::send(const std::string& text) {
  if (link_.send(text) == LinkStatus::Ok) return RTC::RTC_OK;
  logError("send error!!");
  return RTC::RTC_ERROR;
}

RTC::ReturnCode_t ViewerLifecycle::showMesh(const std::string& header_line, const std::string& row_text,
                                            std::uint64_t columns, std::uint64_t rows, const char* row_failure) {
  // sendMesh() sets the order of the sends and gets the link and the pause as callables. The pause
  // blocks the calling thread: a mesh of 500 rows holds it for at least half a second.
  const MeshSendStatus sent = sendMesh(
      header_line, row_text, columns, rows,
      [this](const std::string& text) { return link_.send(text) == LinkStatus::Ok; },
      [] { std::this_thread::sleep_for(kRowPause); });
  switch (sent) {
    case MeshSendStatus::HeaderFailed: logError("send error!!"); return RTC::RTC_ERROR;
    case MeshSendStatus::RowFailed: logError(row_failure); return RTC::RTC_ERROR;
    case MeshSendStatus::Ok: break;
  }
  return RTC::RTC_OK;
}

RTC::ReturnCode_t ViewerLifecycle::takeAnswer() {
  // Only a receive error fails the cycle; any other status, such as no answer waiting, counts as
  // success.
  if (link_.takeDatagram() != LinkStatus::ReceiveError) return RTC::RTC_OK;
  logError("receive error!!");
  return RTC::RTC_ERROR;
}

RTC::ReturnCode_t ViewerLifecycle::close() {
  if (link_.close() == LinkStatus::Ok) return RTC::RTC_OK;
  logError("send error!!");
  return RTC::RTC_ERROR;
}

void ViewerLifecycle::logError(const std::string& text) {
  if (log_.isEnabled(RTC::Logger::RTL_ERROR)) log_.write(RTC::Logger::RTL_ERROR, text);
}

}  // namespace mapunit
