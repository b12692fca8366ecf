// The viewer link as a map component lives it: the switch and the settings
// checked with the component's configuration, the link opened at
// activation, the component's datagrams sent and the viewer's answers taken
// in its cycles, "quit" at deactivation, and a link that a failed cycle left
// open closed by the next activation. The three map components (region
// atlas, risk grid, route planner) each hold one; what differs between them
// is their ViewerScheme. Failures are logged on the component's logger at
// error level with the messages the components share ("socket error!!",
// "send error!!", "receive error!!", "configuration error:...").
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

#include "ViewerLink.h"
#include "morlet/ConfigTable.h"
#include "morlet/DataFlowComponentBase.h"

namespace mapunit {

// When a datagram signal left pending by an earlier link is forgotten.
enum class SignalReset {
  EveryActivation,  // first thing in every activation, the viewer on or off
  LinkOpen,         // when an activation opens the link
};

// What one component sets for itself, all else being common: the keys and
// defaults of its five settings, written once here.
struct ViewerScheme {
  ViewerParameters parameters;
  std::size_t receive_size;  // bytes: the largest viewer datagram taken
  SignalReset signal_reset;
};

// A component's configuration table as one array: its own rows first, then
// the rows of its viewer settings (see viewerTable).
template <class Configuration, std::size_t N>
struct ParameterTable {
  morlet::Parameter<Configuration> rows[N];
};

// The rows of the five viewer settings, in configuration order, with the
// keys and defaults of `parameters`: `Configuration` is a ViewerSettings.
template <class Configuration>
ParameterTable<Configuration, kViewerSettingCount> viewerTable(const ViewerParameters& parameters) {
  static_assert(std::is_base_of_v<ViewerSettings, Configuration>, "the configuration holds the viewer settings");
  ParameterTable<Configuration, kViewerSettingCount> table{};
  for (std::size_t i = 0; i < kViewerSettingCount; ++i) {
    const ViewerSetting& s = kViewerSettings[i];
    const ViewerParameter& p = parameters.*s.parameter;
    table.rows[i] = {p.key, p.default_value, static_cast<std::string Configuration::*>(s.value), ""};
  }
  return table;
}

// `own` rows, then the rows of the viewer settings.
template <class Configuration, std::size_t N>
ParameterTable<Configuration, N + kViewerSettingCount> viewerTable(const morlet::Parameter<Configuration> (&own)[N],
                                                                   const ViewerParameters& parameters) {
  const ParameterTable<Configuration, kViewerSettingCount> viewer = viewerTable<Configuration>(parameters);
  ParameterTable<Configuration, N + kViewerSettingCount> table{};
  std::copy(std::begin(own), std::end(own), table.rows);
  std::copy(std::begin(viewer.rows), std::end(viewer.rows), table.rows + N);
  return table;
}

// Adds to `check` the refusals of the switch (neither "on" nor "off") and,
// when it is "on", of every setting the link cannot use: a program path
// empty or longer than 255 characters, an address that is not dotted IPv4,
// a port that is not 1..65535 in at most 5 digits.
void checkViewer(morlet::ConfigCheck& check, const ViewerParameters& parameters, const ViewerSettings& settings);

// Adds each of `refusals` to `check`.
void addRefusals(morlet::ConfigCheck& check, const std::vector<SettingRefusal>& refusals);

// Logs each refusal of a component's configuration check on `log` at error
// level as "configuration error:<key> = <value>: <reason>"; RTC_ERROR.
RTC::ReturnCode_t refuseConfiguration(RTC::Logger& log, const morlet::ConfigCheck& check);

class ViewerLifecycle {
 public:
  // `log` is the component's logger; `component` looks up a viewer program
  // set at run time (DataFlowComponentBase::programFor).
  ViewerLifecycle(const RTC::DataFlowComponentBase& component, RTC::Logger& log, const ViewerScheme& scheme);

  // The refusals of checkViewer, by this component's keys.
  void check(morlet::ConfigCheck& check, const ViewerSettings& settings) const;

  // The first step of every activation: closes a link that a failed cycle
  // left open (the error state keeps the viewer), so that the old viewer
  // gets its "quit" and the new one a free port; then forgets a pending
  // signal when the scheme says so at every activation.
  void reset();

  // The last step of an activation whose configuration passed check():
  // with the switch "on", starts the viewer program and opens the link
  // (forgetting a pending signal first when the scheme says so at opening).
  // RTC_ERROR, logged, when a program set at run time is refused, a socket
  // cannot be opened or a port is taken; RTC_OK otherwise, also when the
  // viewer program could not be started (a warning).
  RTC::ReturnCode_t open(const ViewerSettings& settings);

  // True from a successful open until close (or the next activation).
  bool isOn() const { return link_.isOpen(); }

  // Sends `text` as one datagram; "send error!!" and RTC_ERROR when it
  // cannot be sent.
  RTC::ReturnCode_t send(const std::string& text);

  // Sends the mesh header line, then `rows` rows of `columns` characters of
  // `row_text`, pausing 1 ms after each row so that the viewer keeps up. A
  // header that cannot be sent is "send error!!", a row `row_failure`;
  // nothing after a failed send is sent.
  RTC::ReturnCode_t showMesh(const std::string& header_line, const std::string& row_text, std::uint64_t columns,
                             std::uint64_t rows, const char* row_failure);

  // The datagram take at the end of a cycle: one signalled viewer datagram,
  // if any; "receive error!!" and RTC_ERROR when the signal finds none.
  RTC::ReturnCode_t takeAnswer();

  // Deactivation: sends "quit" and closes the link when it is open. The
  // sockets close even when "quit" cannot be sent ("send error!!",
  // RTC_ERROR), so that the next activation can bind the ports again.
  RTC::ReturnCode_t close();

  // The wait for the viewer program to start when the link opens, 1 s by
  // default; tests that wait for the viewer themselves set it to zero.
  void setStartWait(double seconds) { start_wait_s_ = seconds; }
  const ViewerLink& link() const { return link_; }

 private:
  void logError(const std::string& text);

  const RTC::DataFlowComponentBase& component_;
  RTC::Logger& log_;
  ViewerScheme scheme_;
  ViewerLink link_;
  double start_wait_s_ = 1.0;
};

}  // namespace mapunit
