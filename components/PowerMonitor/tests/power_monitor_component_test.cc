// The power monitor stepped by hand on the simulated supply, whose clock the
// test sets: what each cycle publishes, prints and calls for a falling input
// voltage, the threshold's edge, a refused or failed query, a supply that
// disappears, no supply at all, and an alert call that fails. The battery
// alert's provider is a servant of the test, reached through the ORB as a
// connection of the service port reaches it.
#include "PowerMonitor.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "SimulatedPowerSupply.h"
#include "VoltageProfile.h"
#include "morlet/Orb.h"
#include "morlet/testing/ComponentHarness.h"
#include "morlet/testing/ProfileCheck.h"

using morlet::testing::ComponentHarness;

namespace {

// The ORB of this test program, without a naming service.
class OrbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    morlet::OrbSettings settings;
    settings.naming_service.clear();
    morlet::initOrb(settings);
  }
  // Runs once after the last test of the program, so every fixture's own TearDown still finds the
  // ORB and its root POA.
  void TearDown() override { morlet::shutdownOrb(); }
};
::testing::Environment* const kOrb = ::testing::AddGlobalTestEnvironment(new OrbEnvironment);

// What the supervisor's side of the battery alert received.
struct AlertLog {
  // Guards voltages: the servant appends under it and take() empties under it, so a call served on
  // an ORB thread cannot collide with the test's read.
  std::mutex mutex;
  std::vector<float> voltages;
  std::vector<float> take() {
    std::lock_guard<std::mutex> lock(mutex);
    // The move leaves the member empty, so a second take() returns only the alerts that came after
    // the first. The tests rely on this to tell one cycle's alerts from the next.
    return std::move(voltages);
  }
};

class RecordingAlert : public POA_BatteryAlert {
 public:
  // The log is co-owned with the fixture, so it stays valid for as long as either of the two still
  // holds it.
  RecordingAlert(std::shared_ptr<AlertLog> log, bool fail) : log_(std::move(log)), fail_(fail) {}
  void VT_InVoltageAlert(CORBA::Float voltage) override {
    // A failing provider throws before it touches the log and so records nothing. TRANSIENT is a
    // CORBA system exception, which any operation may raise without declaring it, so it reaches
    // the caller as a failed remote call.
    if (fail_) throw CORBA::TRANSIENT();
    std::lock_guard<std::mutex> lock(log_->mutex);
    log_->voltages.push_back(voltage);
  }

 private:
  std::shared_ptr<AlertLog> log_;
  bool fail_;
};

// Each line of the text holds a time in seconds, the raw counts for input, 3.3 V, 5 V and 12 V,
// and the temperature; "gone" or a trailing fault word scripts a failure. A text that does not
// parse marks the test as failed but still returns a profile, since a fatal gtest assertion cannot
// be used in a function that returns a value.
power_sim::VoltageProfile profileOf(const std::string& text) {
  power_sim::VoltageProfile profile;
  std::string error;
  if (!power_sim::VoltageProfile::parse(text, "test", &profile, &error)) ADD_FAILURE() << error;
  return profile;
}

double hostSeconds() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
}

// One cycle as the ports saw it.
struct Published {
  // The entries are those gathered since the previous published(), one per successful cycle, so
  // the same index in all five vectors means the same cycle.
  std::vector<RTC::TimedFloat> vin, v33, v5, v12;
  std::vector<RTC::TimedLong> temp;
};

// A power monitor on a simulated supply scripted by `profile`, at the
// moment now_s_ of the supply's clock.
class PowerMonitorTest : public ::testing::Test {
 protected:
  // The order matters: the supply has to be in place before initialize(), which already looks for
  // the device and fails without one. An empty threshold skips setConfig, which leaves the
  // component's default of 21.0 V in force. The taps are set last, so published() may only be
  // called after start().
  void start(const std::string& profile, const std::string& threshold = "") {
    // The lambda reads now_s_ through the fixture at each call, so assigning the member moves the
    // supply's clock without touching the supply.
    auto supply = std::make_unique<power_sim::SimulatedPowerSupply>(profileOf(profile), [this] { return now_s_; });
    h_.component().useUsbContext(std::move(supply));
    ASSERT_TRUE(h_.initialize());
    if (!threshold.empty()) h_.setConfig("ThresholdVoltage", threshold);
    h_.activate();
    vin_ = &h_.tap<RTC::TimedFloat>("VT_VIN");
    v33_ = &h_.tap<RTC::TimedFloat>("Voltage3");
    v5_ = &h_.tap<RTC::TimedFloat>("Voltage5");
    v12_ = &h_.tap<RTC::TimedFloat>("Voltage12");
    temp_ = &h_.tap<RTC::TimedLong>("Temperature");
  }

  // Connects the port "BatteryAlert" to a provider of the test.
  void connectAlert(bool failing = false) {
    auto* servant = new RecordingAlert(alerts_, failing);
    PortableServer::POA_var poa = PortableServer::POA::_duplicate(morlet::rootPoa());
    // Activation gives the POA its own reference to the servant. Dropping the creator's reference
    // on the next line leaves the POA as the owner, so the deactivation in TearDown lets the
    // servant go and no delete is needed here.
    oid_ = poa->activate_object(servant);
    servant->_remove_ref();
    RTC::CorbaPort::Offer offer;
    // The two names repeat the pair in the port's interface entry, "required BatteryAlert
    // BatteryAlert", which the profile test checks.
    offer.instance_name = "BatteryAlert";
    offer.type_name = "BatteryAlert";
    offer.ref = poa->id_to_reference(oid_.in());
    RTC::CorbaPort* port = h_.component().findServicePort("BatteryAlert");
    ASSERT_NE(port, nullptr);
    ASSERT_EQ(port->connect(RTC::CorbaPort::Link{"alert-link", "alert", "supervisor", false}, {offer}), 1u);
  }

  void TearDown() override {
    // The id is null unless connectAlert() ran, so tests without a provider have nothing to
    // deactivate.
    if (oid_.operator->()) morlet::rootPoa()->deactivate_object(oid_.in());
  }

  // One cycle at `t_s` on the supply's clock: what it printed.
  std::string cycleAt(double t_s) {
    // The clock is set before the step because the supply reads it while the cycle queries it.
    // Only the step lies between the start and end of the capture, so the returned text is exactly
    // that cycle's output.
    now_s_ = t_s;
    ::testing::internal::CaptureStdout();
    h_.step();
    return ::testing::internal::GetCapturedStdout();
  }

  // Empties all five taps, so a call between two cycles separates their records.
  Published published() {
    Published p;
    p.vin = vin_->take();
    p.v33 = v33_->take();
    p.v5 = v5_->take();
    p.v12 = v12_->take();
    p.temp = temp_->take();
    return p;
  }

  // Declared ahead of h_ so that it is destroyed after it: the supply handed to the component
  // holds a lambda that reads this member.
  double now_s_ = 0;
  ComponentHarness<PowerMonitor> h_{PowerMonitor::profile()};
  morlet::testing::Tap<RTC::TimedFloat>* vin_ = nullptr;
  morlet::testing::Tap<RTC::TimedFloat>* v33_ = nullptr;
  morlet::testing::Tap<RTC::TimedFloat>* v5_ = nullptr;
  morlet::testing::Tap<RTC::TimedFloat>* v12_ = nullptr;
  morlet::testing::Tap<RTC::TimedLong>* temp_ = nullptr;
  std::shared_ptr<AlertLog> alerts_ = std::make_shared<AlertLog>();
  PortableServer::ObjectId_var oid_;
};

// Compared with the whole output of a cycle, so a match also shows that no line of values was
// printed.
const char* const kFailedQuery = "電源状態の問い合わせに失敗しました。\n";

}  // namespace

TEST(PowerMonitorProfile, carries_the_threshold_default_and_the_ports_in_order) {
  ComponentHarness<PowerMonitor> h(PowerMonitor::profile());
  EXPECT_TRUE(morlet::testing::holdsProfile(
      h.component().getProperties(),
      morlet::testing::profileWithDefaults(powermonitor_spec, {{"ThresholdVoltage", "21.0"}})));
  // Checked against the spec array alone, while the check above reads the properties of a
  // component that was built from the profile.
  const morlet::testing::ProfileEntries without_defaults = {{"implementation_id", "PowerMonitor"},
                                                            {"type_name", "PowerMonitor"},
                                                            {"description", "VTのバッテリー監視コンポーネント"},
                                                            {"version", "1.0.0"},
                                                            {"vendor", "Marvesk"},
                                                            {"category", "Battery"},
                                                            {"activity_type", "DataFlowComponent"},
                                                            {"max_instance", "1"},
                                                            {"language", "C++"},
                                                            {"lang_type", "compile"}};
  EXPECT_TRUE(morlet::testing::holdsProfile(quarn::Properties(powermonitor_spec), without_defaults))
      << "no kind, no rate";

  std::vector<std::string> out_ports;
  for (auto* port : h.component().outPorts()) out_ports.push_back(port->name());
  // Comparing whole vectors fixes the order of the ports as well as their names.
  EXPECT_EQ(out_ports, (std::vector<std::string>{"VT_VIN", "Voltage3", "Voltage5", "Voltage12", "Temperature"}));
  RTC::CorbaPort* alert = h.component().findServicePort("BatteryAlert");
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->interfaces(), (std::vector<std::string>{"required BatteryAlert BatteryAlert"}));
}

TEST_F(PowerMonitorTest, a_threshold_that_can_never_alert_is_worded_as_key_value_reason) {
  // A count of 0 gives 0 V, the lowest input used here, and it is still above -1, so no alert
  // follows. Raising the threshold to 0 makes the same reading alert, because equality counts.
  start("0 0 176 133 157 31\n", "-1");
  connectAlert();
  EXPECT_EQ(cycleAt(0), "\t0.00\t3.31\t4.99\t12.03\t31\n");
  EXPECT_EQ(h_.component().validate().text(), "ThresholdVoltage = -1: below 0 V, the battery alert is never raised");
  EXPECT_TRUE(alerts_->take().empty());
  EXPECT_EQ(h_.state(), RTC::LifeCycleState::Active);
  h_.setConfig("ThresholdVoltage", "0");
  cycleAt(1);
  EXPECT_TRUE(h_.component().validate().ok()) << h_.component().validate().text();
  EXPECT_EQ(alerts_->take().size(), 1u) << "0 V in is at a threshold of 0 V";
}

TEST_F(PowerMonitorTest, a_falling_input_voltage_is_published_printed_and_alerts_in_every_cycle_at_or_below_21_v) {
  // Counts 155, 136, 135, 130: 23.994, 21.0528, 20.898, 20.124 V in; the
  // rails 176 x 0.0188136, 133 x 0.0375, 157 x 0.076625 V.
  start("0 155 176 133 157 31\n10 136 176 133 157 32\n20 135 176 133 157 33\n30 130 170 130 150 -5\n");
  connectAlert();
  const double before_s = hostSeconds();
  // A braced list is evaluated from left to right, so the cycles run in time order. The one at
  // 20.5 falls between two profile lines and repeats the values of the line at 20.
  const std::vector<std::string> printed = {cycleAt(0), cycleAt(10), cycleAt(20), cycleAt(20.5), cycleAt(30)};
  const double after_s = hostSeconds();
  EXPECT_EQ(printed, (std::vector<std::string>{"\t23.99\t3.31\t4.99\t12.03\t31\n", "\t21.05\t3.31\t4.99\t12.03\t32\n",
                                               "\t20.90\t3.31\t4.99\t12.03\t33\n", "\t20.90\t3.31\t4.99\t12.03\t33\n",
                                               "\t20.12\t3.20\t4.88\t11.49\t-5\n"}));

  const Published p = published();
  ASSERT_EQ(p.vin.size(), 5u);
  ASSERT_EQ(p.v33.size(), 5u);
  ASSERT_EQ(p.v5.size(), 5u);
  ASSERT_EQ(p.v12.size(), 5u);
  ASSERT_EQ(p.temp.size(), 5u);
  const double vin[] = {23.994, 21.0528, 20.898, 20.898, 20.124};
  // Near 20 V neighbouring floats lie about 2e-6 apart, so 1e-5 allows for rounding yet tells
  // apart single counts, which are 0.1548 V.
  for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(p.vin[i].data, vin[i], 1e-5) << "cycle " << i;
  EXPECT_NEAR(p.v33[0].data, 3.3111936, 1e-6);
  EXPECT_NEAR(p.v5[0].data, 4.9875, 1e-6);
  EXPECT_NEAR(p.v12[0].data, 12.030125, 1e-5);
  EXPECT_NEAR(p.v33[4].data, 3.198312, 1e-6);
  EXPECT_NEAR(p.v5[4].data, 4.875, 1e-6);
  EXPECT_NEAR(p.v12[4].data, 11.49375, 1e-5);
  EXPECT_EQ(p.temp[0].data, 31);
  EXPECT_EQ(p.temp[4].data, -5);
  // Every record carries the host time of its cycle, the same on all five.
  for (std::size_t i = 0; i < 5; ++i) {
    const double stamp_s = p.vin[i].tm.sec + p.vin[i].tm.nsec * 1e-9;
    // The lower bound is cut to a whole microsecond, the resolution of gettimeofday, to leave room
    // for rounding in the doubles. The stamps are host time; the supply's clock of 0 to 30 s plays
    // no part in them.
    EXPECT_GE(stamp_s, std::floor(before_s * 1e6) / 1e6) << "cycle " << i;
    EXPECT_LE(stamp_s, after_s) << "cycle " << i;
    for (const RTC::Time& tm : {p.v33[i].tm, p.v5[i].tm, p.v12[i].tm, p.temp[i].tm}) {
      EXPECT_EQ(tm.sec, p.vin[i].tm.sec);
      EXPECT_EQ(tm.nsec, p.vin[i].tm.nsec);
    }
  }

  // 136 (21.05 V) raises nothing; every cycle at 135 and below calls again.
  const std::vector<float> alerts = alerts_->take();
  ASSERT_EQ(alerts.size(), 3u);
  // The call passes the measured input voltage, not the threshold of 21.0 V.
  EXPECT_NEAR(alerts[0], 20.898, 1e-5);
  EXPECT_NEAR(alerts[1], 20.898, 1e-5);
  EXPECT_NEAR(alerts[2], 20.124, 1e-5);
}

struct ThresholdCase {
  // Name becomes the suffix of the test's name, so it must be unique and made of letters, digits
  // and underscores.
  const char* name;
  const char* threshold;
  int vin_count;
  bool alerts;
};
// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ThresholdCase. Failure messages then show the case's name.
void PrintTo(const ThresholdCase& c, std::ostream* os) { *os << c.name; }

class PowerMonitorThreshold : public PowerMonitorTest, public ::testing::WithParamInterface<ThresholdCase> {};

TEST_P(PowerMonitorThreshold, alerts_when_the_threshold_is_at_or_above_the_input_voltage) {
  start("0 " + std::to_string(GetParam().vin_count) + " 176 133 157 31\n", GetParam().threshold);
  connectAlert();
  cycleAt(0);
  cycleAt(1);
  // Two cycles at the same voltage must give two calls or none; a count of 1 would mean the alert
  // is raised only on crossing the threshold.
  EXPECT_EQ(alerts_->take().size(), GetParam().alerts ? 2u : 0u);
}

// The default of 21.0 V lies between 135 counts (20.898 V) and 136 counts (21.0528 V), so these
// two are the nearest readings on either side of it.
INSTANTIATE_TEST_SUITE_P(Edges, PowerMonitorThreshold,
                         ::testing::Values(ThresholdCase{"default_135_alerts", "", 135, true},
                                           ThresholdCase{"default_136_does_not", "", 136, false},
                                           // 130 counts are 20.124 V, exactly the float of "20.124".
                                           ThresholdCase{"equal_alerts", "20.124", 130, true},
                                           ThresholdCase{"just_below_does_not", "20.123", 130, false},
                                           ThresholdCase{"negative_never", "-1", 0, false},
                                           // The middleware refuses a text that is no number
                                           // and keeps the threshold in force (21.0 V).
                                           ThresholdCase{"a_refused_text_keeps_the_default", "nan", 135, true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(PowerMonitorTest, with_the_alert_port_unconnected_the_values_are_still_published_and_printed) {
  // 130 counts are 20.124 V, below the default threshold, so the alert is due in both cycles and
  // only the missing connection keeps it from being made.
  start("0 130 176 133 157 31\n");
  EXPECT_EQ(cycleAt(0), "\t20.12\t3.31\t4.99\t12.03\t31\n");
  EXPECT_EQ(cycleAt(1), "\t20.12\t3.31\t4.99\t12.03\t31\n");
  const Published p = published();
  EXPECT_EQ(p.vin.size(), 2u);
  EXPECT_EQ(p.temp.size(), 2u);
  EXPECT_TRUE(alerts_->take().empty());
  EXPECT_EQ(h_.state(), RTC::LifeCycleState::Active);
}

class PowerMonitorFault : public PowerMonitorTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(PowerMonitorFault, a_failed_query_publishes_nothing_prints_only_its_message_and_raises_no_alert) {
  // The fault word is appended to the middle line only; its counts are the same as those of its
  // neighbours, so any difference at second 1 comes from the fault.
  start(std::string("0 130 176 133 157 31\n1 130 176 133 157 31 ") + GetParam() + "\n2 130 176 133 157 31\n");
  connectAlert();
  cycleAt(0);
  // These two checks also drain cycle 0, so what is taken after cycle 1 belongs to cycle 1 alone.
  ASSERT_EQ(published().vin.size(), 1u);
  ASSERT_EQ(alerts_->take().size(), 1u) << "the cycle before the fault was below the threshold";

  EXPECT_EQ(cycleAt(1), kFailedQuery);
  const Published p = published();
  EXPECT_TRUE(p.vin.empty() && p.v33.empty() && p.v5.empty() && p.v12.empty() && p.temp.empty());
  EXPECT_TRUE(alerts_->take().empty());
  EXPECT_EQ(h_.state(), RTC::LifeCycleState::Active);

  EXPECT_EQ(cycleAt(2), "\t20.12\t3.31\t4.99\t12.03\t31\n") << "the next cycle tries again";
  EXPECT_EQ(published().vin.size(), 1u);
  EXPECT_EQ(alerts_->take().size(), 1u);
}

// The parameter serves both as the fault word in the profile and as the suffix of the test's name.
INSTANTIATE_TEST_SUITE_P(Faults, PowerMonitorFault, ::testing::Values("short", "invalid", "nowrite", "noreply"),
                         [](const auto& param_info) { return std::string(param_info.param); });

TEST_F(PowerMonitorTest, a_supply_that_disappears_fails_every_later_cycle_and_the_component_stays_active) {
  // The supply returns at second 6 with 155 counts, so a component that reopened the device would
  // print 23.99 V at second 7.
  start("0 130 176 133 157 31\n5 gone\n6 155 176 133 157 31\n");
  connectAlert();
  EXPECT_EQ(cycleAt(0), "\t20.12\t3.31\t4.99\t12.03\t31\n");
  EXPECT_EQ(cycleAt(5), kFailedQuery);
  EXPECT_EQ(cycleAt(7), kFailedQuery) << "the device opened at start stays lost when the supply is back";
  EXPECT_EQ(published().vin.size(), 1u);
  EXPECT_EQ(alerts_->take().size(), 1u);
  EXPECT_EQ(h_.state(), RTC::LifeCycleState::Active);
}

TEST(PowerMonitorNoSupply, no_supply_at_all_prints_its_message_and_fails_the_initialisation) {
  // Built without the fixture, whose start() asserts that initialisation succeeds.
  ComponentHarness<PowerMonitor> h(PowerMonitor::profile());
  h.component().useUsbContext(
      std::make_unique<power_sim::SimulatedPowerSupply>(profileOf("0 gone\n"), [] { return 0.0; }));
  ::testing::internal::CaptureStdout();
  const bool initialised = h.initialize();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "電源デバイスが見つかりませんでした。\n");
  EXPECT_FALSE(initialised);
}

TEST_F(PowerMonitorTest, an_alert_call_that_fails_puts_the_component_in_the_error_state) {
  start("0 130 176 133 157 31\n");
  connectAlert(/*failing=*/true);
  cycleAt(0);
  // Contrast this with a failed query or an unconnected port, both of which leave the component
  // active: here the exception thrown by the servant takes it out of that state within the same
  // step.
  EXPECT_EQ(h_.state(), RTC::LifeCycleState::Error);
  EXPECT_EQ(published().vin.size(), 1u) << "the values went out before the call";
}
