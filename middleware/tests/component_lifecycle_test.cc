// The component lifecycle as the harness drives it: initialisation,
// activation, execution, the error state and reset, and exceptions.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "morlet/ComponentAccess.h"
#include "morlet/ExecutionContext.h"
#include "morlet/testing/ComponentHarness.h"

namespace {

using RTC::LifeCycleState;
using RTC::ReturnCode_t;

// Records every callback and returns what the test asks of each.
class Probe : public RTC::DataFlowComponentBase {
 public:
  explicit Probe(RTC::Manager* m) : DataFlowComponentBase(m) {}

  // Callback names in the order they ran. The vector has no lock, so with a threaded context it is
  // read only after that context has stopped.
  std::vector<std::string> calls;
  std::string fail_in;   // callback that returns RTC_ERROR
  std::string throw_in;  // callback that throws

  // The name is recorded before any failure, so a callback that throws or returns an error still
  // shows up in calls. If both fields name the same callback, the exception wins.
  ReturnCode_t result(const std::string& name) {
    calls.push_back(name);
    if (throw_in == name) throw std::runtime_error("boom in " + name);
    return fail_in == name ? RTC::RTC_ERROR : RTC::RTC_OK;
  }
  ReturnCode_t onInitialize() override { return result("initialize"); }
  ReturnCode_t onFinalize() override { return result("finalize"); }
  ReturnCode_t onStartup(RTC::UniqueId) override { return result("startup"); }
  ReturnCode_t onShutdown(RTC::UniqueId) override { return result("shutdown"); }
  ReturnCode_t onActivated(RTC::UniqueId) override { return result("activated"); }
  ReturnCode_t onDeactivated(RTC::UniqueId) override { return result("deactivated"); }
  ReturnCode_t onExecute(RTC::UniqueId) override { return result("execute"); }
  ReturnCode_t onAborting(RTC::UniqueId) override { return result("aborting"); }
  ReturnCode_t onError(RTC::UniqueId) override { return result("error"); }
  ReturnCode_t onReset(RTC::UniqueId) override { return result("reset"); }
};

const char* const kProfile[] = {"type_name", "Probe", "max_instance", "1", ""};

using Harness = morlet::testing::ComponentHarness<Probe>;

}  // namespace

TEST(ComponentLifecycle, runs_execute_exactly_once_per_step_while_active) {
  Harness h(kProfile);
  ASSERT_TRUE(h.initialize());
  h.step(3);  // inactive: nothing runs
  // The harness processes the request at once without a tick, so "activated" is recorded here and
  // the five steps below give exactly five "execute" entries.
  h.activate();
  h.step(5);
  h.deactivate();
  h.step(2);
  EXPECT_EQ(h.component().calls, (std::vector<std::string>{"initialize", "startup", "activated", "execute", "execute",
                                                           "execute", "execute", "execute", "deactivated"}));
  EXPECT_EQ(h.state(), LifeCycleState::Inactive);
}

// One row of the table: which callback fails and how, then the final state and the complete call
// list after the fixed script.
struct ErrorCase {
  const char* callback;
  bool throws;
  LifeCycleState expected;
  std::vector<std::string> calls;
};

class ComponentErrors : public ::testing::TestWithParam<ErrorCase> {};

// Each callback failing, by RTC_ERROR or by an exception, in a fixed script:
// initialise, activate, step twice, deactivate, step.
TEST_P(ComponentErrors, error_from_a_callback_leads_to_the_error_state) {
  const ErrorCase& c = GetParam();
  Harness h(kProfile);
  (c.throws ? h.component().throw_in : h.component().fail_in) = c.callback;
  // Still true when onStartup fails: the harness reports only the outcome of onInitialize, and the
  // startup error shows in the state instead.
  ASSERT_TRUE(h.initialize());
  h.activate();
  h.step(2);
  // Has an effect only in rows where the component is still active. After an earlier failure it is
  // in the error state, and the request is dropped without a callback.
  h.deactivate();
  h.step();
  EXPECT_EQ(h.state(), c.expected);
  EXPECT_EQ(h.component().calls, c.calls);
}

// The number of trailing "error" entries follows from where the failure falls, as each step in the
// error state runs onError once. A failing "activated" leaves all three steps to onError; a
// failing "execute" uses up the first step and leaves two; a failing "deactivated" leaves only the
// last.
INSTANTIATE_TEST_SUITE_P(
    Table, ComponentErrors,
    ::testing::Values(
        ErrorCase{"activated",
                  false,
                  LifeCycleState::Error,
                  {"initialize", "startup", "activated", "aborting", "error", "error", "error"}},
        ErrorCase{"execute",
                  false,
                  LifeCycleState::Error,
                  {"initialize", "startup", "activated", "execute", "aborting", "error", "error"}},
        ErrorCase{"execute",
                  true,
                  LifeCycleState::Error,
                  {"initialize", "startup", "activated", "execute", "aborting", "error", "error"}},
        ErrorCase{"deactivated",
                  false,
                  LifeCycleState::Error,
                  {"initialize", "startup", "activated", "execute", "execute", "deactivated", "aborting", "error"}},
        ErrorCase{"deactivated",
                  true,
                  LifeCycleState::Error,
                  {"initialize", "startup", "activated", "execute", "execute", "deactivated", "aborting", "error"}},
        // onError failing changes nothing: the component stays in error
        ErrorCase{"error",
                  false,
                  LifeCycleState::Inactive,
                  {"initialize", "startup", "activated", "execute", "execute", "deactivated"}},
        ErrorCase{
            "startup", false, LifeCycleState::Error, {"initialize", "startup", "aborting", "error", "error", "error"}}),
    [](const ::testing::TestParamInfo<ErrorCase>& p) {
      // Test names must be unique within the suite, and "execute" and "deactivated" each appear
      // twice, so the way of failing is part of the name, as in "execute_throws".
      return std::string(p.param.callback) + (p.param.throws ? "_throws" : "_returns_error");
    });

TEST(ComponentLifecycle, initialize_error_or_exception_fails_the_creation) {
  for (bool throws : {false, true}) {
    Harness h(kProfile);
    (throws ? h.component().throw_in : h.component().fail_in) = "initialize";
    EXPECT_FALSE(h.initialize());
    EXPECT_EQ(h.state(), LifeCycleState::Created);
    // The component refuses requests while it is only created, and the harness turns that refusal
    // into a logic_error.
    EXPECT_THROW(h.activate(), std::logic_error);
  }
}

TEST(ComponentLifecycle, reset_returns_to_inactive_only_when_on_reset_succeeds) {
  Harness h(kProfile);
  h.component().fail_in = "execute";
  ASSERT_TRUE(h.initialize());
  h.activate();
  h.step();
  ASSERT_EQ(h.state(), LifeCycleState::Error);

  // Only one callback can be named at a time, so this also lets onExecute succeed again. The
  // component must nevertheless stay in error, because leaving that state depends on onReset.
  h.component().fail_in = "reset";
  h.reset();
  EXPECT_EQ(h.state(), LifeCycleState::Error);

  h.component().fail_in.clear();
  h.reset();
  EXPECT_EQ(h.state(), LifeCycleState::Inactive);
  // A reset ends in the inactive state, not the active one, so a new activation is needed before
  // onExecute runs again.
  h.activate();
  h.step();
  EXPECT_EQ(h.state(), LifeCycleState::Active);
  EXPECT_EQ(h.component().calls.back(), "execute");
}

// The harness throws when a request is refused outright, so these calls also show that unfitting
// requests are accepted and then dropped when processed.
TEST(ComponentLifecycle, requests_that_do_not_fit_the_state_are_ignored) {
  Harness h(kProfile);
  ASSERT_TRUE(h.initialize());
  h.deactivate();  // not active
  h.reset();       // not in error
  h.activate();
  h.activate();  // active already
  EXPECT_EQ(h.component().calls, (std::vector<std::string>{"initialize", "startup", "activated"}));
}

TEST(ComponentLifecycle, periodic_context_runs_requests_on_its_own_thread) {
  Probe probe(nullptr);
  morlet::internal::ComponentAccess::setInstanceName(probe, "Probe0");
  ASSERT_TRUE(morlet::internal::ComponentAccess::initialize(probe));
  {
    // The inner scope destroys the context before the recorded calls are examined.
    morlet::PeriodicExecutionContext ec(probe, 200.0);
    ec.start();
    ASSERT_TRUE(probe.requestActivate());
    // The callbacks run on the context's thread, so the test has to wait for the request to be
    // carried out before looking at the state.
    ASSERT_TRUE(probe.waitRequestsDone(5.0));
    EXPECT_EQ(probe.state(), LifeCycleState::Active);
    ec.stop();
  }
  // Nobody asked for a deactivation: stopping the context took the active component back to
  // inactive by itself.
  EXPECT_EQ(probe.state(), LifeCycleState::Inactive);
  // Guards the indexing below. How many "execute" entries lie in the middle depends on timing, so
  // the list is checked from its two ends only.
  ASSERT_GE(probe.calls.size(), 4u);
  EXPECT_EQ(probe.calls[1], "startup");
  EXPECT_EQ(probe.calls[2], "activated");
  EXPECT_EQ(probe.calls[probe.calls.size() - 2], "deactivated");
  EXPECT_EQ(probe.calls.back(), "shutdown");
  // A rate of zero has no period, so construction must fail.
  EXPECT_THROW(morlet::PeriodicExecutionContext(probe, 0.0), std::invalid_argument);
}

namespace {

// Counts its onExecute calls.
class Counter : public RTC::DataFlowComponentBase {
 public:
  explicit Counter(RTC::Manager* m) : DataFlowComponentBase(m) {}
  ReturnCode_t onExecute(RTC::UniqueId) override {
    ++executed;
    return RTC::RTC_OK;
  }
  // Atomic because the context's thread increments it while the test thread reads it.
  std::atomic<int> executed{0};
};

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// CPU time (user and system) that every thread of this process but the
// caller has used, in seconds.
double otherThreadsCpu_s() {
  rusage process{}, caller{};
  // The process total includes the calling thread, whose own share is subtracted below.
  // RUSAGE_THREAD is specific to Linux.
  getrusage(RUSAGE_SELF, &process);
  getrusage(RUSAGE_THREAD, &caller);
  return seconds(process.ru_utime) + seconds(process.ru_stime) - seconds(caller.ru_utime) - seconds(caller.ru_stime);
}

// The share of one core that the other threads take while the caller
// sleeps for `wall`.
double otherThreadsLoad(std::chrono::milliseconds wall) {
  const double cpu_before = otherThreadsCpu_s();
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(wall);
  const double cpu = otherThreadsCpu_s() - cpu_before;
  // Divides by the time measured, since sleep_for may last longer than asked. For example, 10 ms
  // of CPU time over 500 ms gives 0.02.
  return cpu / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

TEST(PeriodicExecutionContext, an_inactive_context_sleeps_until_a_request_wakes_it) {
  Counter counter(nullptr);
  morlet::internal::ComponentAccess::setInstanceName(counter, "Counter0");
  ASSERT_TRUE(morlet::internal::ComponentAccess::initialize(counter));
  // A period of one microsecond makes a context that ticks while inactive stand out clearly as CPU
  // load.
  morlet::PeriodicExecutionContext ec(counter, 1e6);
  ec.start();
  // The context's thread is the only other one: inactive at 1 MHz, it runs
  // no onExecute and takes next to nothing of a core.
  const double idle = otherThreadsLoad(std::chrono::milliseconds(500));
  EXPECT_LT(idle, 0.05) << "an inactive context spins, taking " << idle * 100 << " % of a core";
  EXPECT_EQ(counter.executed.load(), 0);

  ASSERT_TRUE(counter.requestActivate());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Polls with a deadline instead of sleeping a fixed time, so a fast machine finishes early and a
  // slow one gets up to 5 s.
  while (counter.executed.load() < 10 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GE(counter.executed.load(), 10) << "waited 5 s for ten onExecute after the activation request";
  EXPECT_EQ(counter.state(), LifeCycleState::Active);

  // Deactivated, it sleeps again.
  ASSERT_TRUE(counter.requestDeactivate());
  // The count may be taken only once the deactivation is done; before that, another onExecute
  // could still raise it and break the comparison at the end.
  ASSERT_TRUE(counter.waitRequestsDone(5.0)) << "waited 5 s for the deactivation";
  const int executed = counter.executed.load();
  const double after = otherThreadsLoad(std::chrono::milliseconds(500));
  EXPECT_LT(after, 0.05) << "a deactivated context spins, taking " << after * 100 << " % of a core";
  EXPECT_EQ(counter.executed.load(), executed);
  ec.stop();
}

namespace {
// Binds one parameter.
class Tuned : public RTC::DataFlowComponentBase {
 public:
  explicit Tuned(RTC::Manager* m) : DataFlowComponentBase(m) {}
  ReturnCode_t onInitialize() override {
    // The default "1" differs from both the member's initial 0 and the 7 set later, so reading 7
    // can only come from the value set by the test.
    bindParameter("gain", gain, "1");
    return RTC::RTC_OK;
  }
  int gain = 0;
};
}  // namespace

TEST(PeriodicExecutionContext, a_configuration_value_set_from_outside_wakes_an_inactive_context) {
  Tuned tuned(nullptr);
  morlet::internal::ComponentAccess::setInstanceName(tuned, "Tuned0");
  ASSERT_TRUE(morlet::internal::ComponentAccess::initialize(tuned));
  morlet::PeriodicExecutionContext ec(tuned, 1000.0);
  ec.start();
  std::string why;
  // The value is stored first and the context told afterwards, so that the thread finds something
  // to apply when it wakes.
  ASSERT_TRUE(morlet::internal::ComponentAccess::config(tuned).setCheckedValue("gain", "7", &why)) << why;
  morlet::internal::ComponentAccess::configurationChanged(tuned);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The component is never activated, so the pending value can only be applied by a context that
  // was woken while inactive.
  while (tuned.config().pending() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(tuned.config().pending()) << "waited 5 s for the inactive component to apply the value";
  EXPECT_EQ(tuned.gain, 7);
  EXPECT_EQ(tuned.state(), LifeCycleState::Inactive);
  ec.stop();
}

namespace {

// Takes `work` in every onExecute.
class Busy : public RTC::DataFlowComponentBase {
 public:
  // The work is a sleep, so it lengthens the cycle without loading a core.
  Busy(RTC::Manager* m, std::chrono::milliseconds work) : DataFlowComponentBase(m), work_(work) {}
  ReturnCode_t onExecute(RTC::UniqueId) override {
    std::this_thread::sleep_for(work_);
    return RTC::RTC_OK;
  }

 private:
  std::chrono::milliseconds work_;
};

// Runs `component` in a periodic context at `rate_hz`, active, until it has
// run `cycles` ticks over more than a second; its statistics then.
morlet::CycleStats runPeriodic(RTC::DataFlowComponentBase& component, double rate_hz, std::uint64_t cycles) {
  morlet::internal::ComponentAccess::setInstanceName(component, "Busy0");
  // EXPECT rather than ASSERT, because the fatal assertions of GoogleTest return without a value
  // and need a void function.
  EXPECT_TRUE(morlet::internal::ComponentAccess::initialize(component));
  morlet::PeriodicExecutionContext ec(component, rate_hz);
  ec.start();
  EXPECT_TRUE(component.requestActivate());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  morlet::CycleStats stats;
  for (;;) {
    stats = component.cycleStats();
    // Both conditions are needed: the cycle count can be reached while the rate still reads zero,
    // as it does until it has been measured. The callers ask for enough cycles to pass a second:
    // 400 of at least 3 ms, or 120 of 10 ms, each take about 1.2 s.
    if (stats.cycles >= cycles && stats.recent_rate_hz > 0.0) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "waited 30 s for " << cycles << " cycles and a second's rate; saw " << stats.cycles;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ec.stop();
  return stats;
}

}  // namespace

TEST(CycleStats, count_the_ticks_that_overrun_the_period_and_the_rate_reached) {
  // 3 ms of work in every cycle of a 1 ms period: every active cycle
  // overruns, and no more than a third of the set rate is reached.
  Busy busy(nullptr, std::chrono::milliseconds(3));
  const morlet::CycleStats s = runPeriodic(busy, 1000.0, 400);
  EXPECT_DOUBLE_EQ(s.period_s, 0.001);
  EXPECT_GE(s.cycles, 400u);
  // Only the few ticks before the activation ran quickly.
  EXPECT_GE(s.overruns, s.cycles - 5);
  EXPECT_LE(s.overruns, s.cycles);
  // Holds on a slow machine too, since sleep_for never sleeps for less than the 3 ms asked.
  EXPECT_GE(s.longest_s, 0.003);
  EXPECT_GT(s.recent_rate_hz, 0.0);
  // A cycle of at least 3 ms allows at most 1000 / 3, about 333 cycles a second.
  EXPECT_LE(s.recent_rate_hz, 1000.0 / 3);
}

TEST(CycleStats, a_context_never_ticks_faster_than_its_rate) {
  Busy idle(nullptr, std::chrono::milliseconds(0));
  const morlet::CycleStats s = runPeriodic(idle, 100.0, 120);
  EXPECT_DOUBLE_EQ(s.period_s, 0.01);
  EXPECT_GE(s.cycles, 120u);
  // Two percent of tolerance for the measurement, so up to 102 Hz passes. There is no matching
  // lower bound, because a loaded machine may fall behind.
  EXPECT_LE(s.recent_rate_hz, 100.0 * 1.02);
  EXPECT_GT(s.recent_rate_hz, 0.0);
}

// The harness calls the ticks directly and has no period, so five steps leave the statistics at
// zero.
TEST(CycleStats, are_empty_while_ticks_are_run_by_hand) {
  Harness h(kProfile);
  ASSERT_TRUE(h.initialize());
  h.activate();
  h.step(5);
  const morlet::CycleStats s = h.component().cycleStats();
  EXPECT_EQ(s.period_s, 0.0);
  EXPECT_EQ(s.cycles, 0u);
}

namespace {
// Both ports carry the name "value", so publishing the second collides with the first. The results
// are kept in members because onInitialize runs inside the harness, and the test reads them
// afterwards.
class TwoPorts : public RTC::DataFlowComponentBase {
 public:
  explicit TwoPorts(RTC::Manager* m) : DataFlowComponentBase(m) {}
  RTC::TimedLong a_rec{}, b_rec{};
  RTC::InPort<RTC::TimedLong> a{"value", a_rec};
  RTC::OutPort<RTC::TimedLong> b{"value", b_rec};
  // first and renamed start as the opposite of what the test expects, so it fails if onInitialize
  // never ran.
  bool first = false, second = false, renamed = true;
  RTC::ReturnCode_t onInitialize() override {
    first = addInPort("value", a);
    second = addOutPort("value", b);       // name taken by the in-port
    renamed = registerInPort("other", a);  // a port is published under its own name
    return RTC::RTC_OK;
  }
};
}  // namespace

TEST(ComponentPorts, a_port_name_is_published_once) {
  // With a null profile the harness uses empty properties. The instance name is given explicitly
  // because the full port name checked below begins with it.
  morlet::testing::ComponentHarness<TwoPorts> h(nullptr, "TwoPorts0");
  ASSERT_TRUE(h.initialize());
  EXPECT_TRUE(h.component().first);
  EXPECT_FALSE(h.component().second);
  EXPECT_FALSE(h.component().renamed);
  EXPECT_EQ(h.component().findInPort("value")->fullName(), "TwoPorts0.value");
  // The refused out-port must not be reachable by lookup either, although its name matches a
  // published in-port.
  EXPECT_EQ(h.component().findOutPort("value"), nullptr);
}
