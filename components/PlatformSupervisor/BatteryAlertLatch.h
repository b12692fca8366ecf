// The battery alert as the supervisor keeps it: the latch that every alert
// call sets, the battery flag that the task operations read (a copy of the
// latch taken at each cycle), and the alert script's schedule: in the first
// latched cycle and then every 20001 cycles, until the next activation.
//
// alert() and batteryFlagSet() may be called from any thread at any time;
// activate() and step() belong to the execution context's thread.
#pragma once

#include <atomic>
#include <string>

namespace supervisor {

class BatteryAlertLatch {
 public:
  // Cycles between two runs of the alert script while the latch holds.
  static constexpr int kAlertScriptPeriodCycles = 20001;

  // An alert call: sets the latch (again and again changes nothing more).
  void alert();
  // Activation: clears latch, flag and schedule.
  void activate();
  // One cycle: copies the latch into the flag and returns true when the
  // alert script is due in this cycle.
  bool step();

  // True from the first cycle that saw the latch until the next activation:
  // tasks are refused with "BATTERY ALERT" (stop still runs).
  bool batteryFlagSet() const { return flag_.load() == 1; }
  bool latched() const { return latch_.load() == 1; }

 private:
  std::atomic<int> latch_{0};
  std::atomic<int> flag_{0};
  int counter_ = 0;  // latched cycles since the script last ran, 0 to 20000
};

// "---VT_InVoltageAlert[<voltage>]---": the voltage widened to double as a
// standard output stream prints it (20.5, 21).
std::string alertLine(float voltage_v);

}  // namespace supervisor
