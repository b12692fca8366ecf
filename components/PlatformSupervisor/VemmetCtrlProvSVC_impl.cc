#include "VemmetCtrlProvSVC_impl.h"

#include <iostream>
#include <stdexcept>
#include <utility>

#include "morlet/Logger.h"

namespace {

// A report that did not reach the terminal: it ends the operation there.
class ReportFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The terminal as the component's consumer holds it at each moment.
class ConsumerTerminal : public supervisor::Terminal {
 public:
  explicit ConsumerTerminal(RTC::CorbaConsumer<StateChangeFromVT>* consumer) : consumer_(consumer) {}
  bool connected() override { return consumer_ && !CORBA::is_nil(consumer_->getObject()); }
  void setState(int code, const std::string& text) override {
    if (!consumer_) return;
    // Held for the whole call, so a disconnection meanwhile cannot pull the
    // reference away; one that came since connected() leaves nothing to call.
    const auto call = consumer_->operator->();
    if (CORBA::is_nil(call.operator->())) return;
    try {
      call->SetState(code, text.c_str());
    } catch (const CORBA::SystemException& e) {
      throw ReportFailed(std::string("StateChangeFromVT SetState(") + std::to_string(code) + ", \"" + text +
                         "\") failed: " + e._name());
    }
  }

 private:
  RTC::CorbaConsumer<StateChangeFromVT>* consumer_;
};

std::string position(const char* label, const Position2D& p) {
  return supervisor::positionLine(label, p.x, p.y, p.theta);
}

// The labels printed in front of a task's arguments, in argument order.
const char* const (&labelsOf(supervisor::Task task))[3] { return supervisor::taskDefinition(task).labels; }

std::string text(const char* label, const char* value) { return supervisor::textLine(label, value ? value : ""); }

}  // namespace

VemmetCtrlSVC_impl::VemmetCtrlSVC_impl(supervisor::BatteryFlag battery_set)
    : battery_set_(std::move(battery_set)), run_(supervisor::timedScriptRunner(supervisor::kTaskScriptTimeout_s)) {}

VemmetCtrlSVC_impl::~VemmetCtrlSVC_impl() = default;

void VemmetCtrlSVC_impl::setConsumers(RTC::CorbaConsumer<StateChangeFromVT>* terminal) { m_terminal = terminal; }

void VemmetCtrlSVC_impl::useScriptRunner(supervisor::ScriptRunner run) { run_ = std::move(run); }

// A terminal that cannot be reached ends the request where it stands (before
// the script when the first report fails, after it when the last one does).
// The failure stays here: escaping the servant, it would put the whole
// supervisor into the error state, where its cycle no longer turns a
// battery alert into refusals. The terminal learns of it by the final
// report that never came.
void VemmetCtrlSVC_impl::task(supervisor::Task task, const std::vector<std::string>& argument_lines) {
  ConsumerTerminal terminal(m_terminal);
  try {
    supervisor::runTask(task, argument_lines, battery_set_, run_, terminal, std::cout);
  } catch (const ReportFailed& e) {
    log_.write(RTC::Logger::RTL_ERROR, std::string(supervisor::taskDefinition(task).operation) + ": " + e.what());
  }
}

void VemmetCtrlSVC_impl::notSupported(const char* operation) {
  ConsumerTerminal terminal(m_terminal);
  try {
    supervisor::reportNotSupported(operation, terminal, std::cout);
  } catch (const ReportFailed& e) {
    log_.write(RTC::Logger::RTL_ERROR, std::string(operation) + ": " + e.what());
  }
}

void VemmetCtrlSVC_impl::VTMoveTo(const Position2D&, CORBA::Short) { notSupported("VTMoveTo"); }

void VemmetCtrlSVC_impl::VTStop() { task(supervisor::Task::Stop, {}); }

void VemmetCtrlSVC_impl::VTReturn(const Position2D& base) {
  const auto& label = labelsOf(supervisor::Task::Return);
  task(supervisor::Task::Return, {position(label[0], base)});
}

CORBA::Short VemmetCtrlSVC_impl::VTGetStatus() {
  notSupported("VTGetStatus");
  return 0;
}

Position3D VemmetCtrlSVC_impl::VTGetArmPosition() {
  notSupported("VTGetArmPosition");
  return Position3D{0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
}

Position2D VemmetCtrlSVC_impl::VTGetLocalizePosition() {
  notSupported("VTGetLocalizePosition");
  return Position2D{0.0, 0.0, 0.0};
}

void VemmetCtrlSVC_impl::VTGuideReq(const Position2D&, const Position2D&, const char*) { notSupported("VTGuideReq"); }

void VemmetCtrlSVC_impl::VTDrinkServeReq(const Position2D& visitor, const Position2D& warehouse, const char* name) {
  const auto& label = labelsOf(supervisor::Task::DrinkServe);
  task(supervisor::Task::DrinkServe,
       {position(label[0], visitor), position(label[1], warehouse), text(label[2], name)});
}

void VemmetCtrlSVC_impl::VTDrinkTransportReq(const Position2D& dist, const char* name) {
  const auto& label = labelsOf(supervisor::Task::DrinkTransport);
  task(supervisor::Task::DrinkTransport, {position(label[0], dist), text(label[1], name)});
}

void VemmetCtrlSVC_impl::VTGarbageCollectReq(const Position2D& dist, const char* name) {
  const auto& label = labelsOf(supervisor::Task::GarbageCollect);
  task(supervisor::Task::GarbageCollect, {position(label[0], dist), text(label[1], name)});
}

void VemmetCtrlSVC_impl::VTGarbageDumpReq(const Position2D& dumpsite, const char* name) {
  const auto& label = labelsOf(supervisor::Task::GarbageDump);
  task(supervisor::Task::GarbageDump, {position(label[0], dumpsite), text(label[1], name)});
}
