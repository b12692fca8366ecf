// Configuration binding: conversion, defaults, duplicate keys, the set
// applied after onInitialize, and values changed while running.
#include <gtest/gtest.h>

#include <string>

#include "morlet/ComponentAccess.h"
#include "morlet/testing/ComponentHarness.h"

namespace {

// Follows a configuration value from the profile through binding to the component's variables, and
// from there through changes made at run time. Configured binds four keys in onInitialize and
// copies rate in each callback, so a test can tell which value was in force at which moment. Most
// tests build a harness from kProfile, initialise it, and then set values, activate and step in
// the order under test. Values come in by two ways that treat bad text differently: setConfig
// falls back to the binding's default, while setCheckedValue refuses and keeps what was there.
class Configured : public RTC::DataFlowComponentBase {
 public:
  explicit Configured(RTC::Manager* m) : DataFlowComponentBase(m) {}
  int rate = -1;
  double gain = -1;
  std::string name;
  std::string gui;
  // Starts as true, so that only a refused second binding can make it false.
  bool second_bind_result = true;
  int seen_in_initialize = 0;
  std::vector<int> seen_in_execute;
  int seen_in_activated = 0;

  RTC::ReturnCode_t onInitialize() override {
    bindParameter("rate", rate, "10");
    bindParameter("gain", gain, "0.5");
    bindParameter("name", name, "left wheel");
    bindParameter("02_gui", gui, "on");
    // The key is taken by the first call, so this one must change nothing: rate stays 10 rather
    // than 77, and the next line records that.
    second_bind_result = bindParameter("rate", rate, "77");
    seen_in_initialize = rate;
    return RTC::RTC_OK;
  }
  RTC::ReturnCode_t onActivated(RTC::UniqueId) override {
    seen_in_activated = rate;
    return RTC::RTC_OK;
  }
  RTC::ReturnCode_t onExecute(RTC::UniqueId) override {
    seen_in_execute.push_back(rate);
    return RTC::RTC_OK;
  }
};

// Each key meets a different case: rate and 02_gui have text that converts, gain has text that
// does not, and name has no entry and keeps its binding default.
const char* const kProfile[] = {"type_name", "Configured",        "conf.default.rate", "20", "conf.default.02_gui",
                                "off",       "conf.default.gain", "not a number",      ""};

}  // namespace

TEST(Configuration, profile_set_applies_after_initialize_and_bad_text_gives_the_default) {
  morlet::testing::ComponentHarness<Configured> h(kProfile);
  ASSERT_TRUE(h.initialize());
  const Configured& c = h.component();
  EXPECT_EQ(c.seen_in_initialize, 10) << "the binding default holds inside onInitialize";
  EXPECT_EQ(c.rate, 20) << "the set's value wins after onInitialize";
  EXPECT_EQ(c.gui, "off");
  EXPECT_EQ(c.gain, 0.5) << "text that does not convert sets the default";
  EXPECT_EQ(c.name, "left wheel") << "strings are taken whole";
  EXPECT_FALSE(c.second_bind_result) << "a key bound already is skipped";
}

TEST(Configuration, changed_values_reach_the_variable_before_the_next_execute) {
  morlet::testing::ComponentHarness<Configured> h(kProfile);
  ASSERT_TRUE(h.initialize());
  h.activate();
  h.step();
  h.setConfig("rate", "42");
  h.step();
  // Text that does not convert falls back to the default given at binding, 10, and not to the 42
  // in force nor to the profile's 20. The three steps therefore see 20, 42 and 10.
  h.setConfig("rate", "4x2");
  h.step();
  EXPECT_EQ(h.component().seen_in_execute, (std::vector<int>{20, 42, 10}));
}

TEST(Configuration, a_value_set_before_activation_is_seen_by_onActivated) {
  morlet::testing::ComponentHarness<Configured> h(kProfile);
  ASSERT_TRUE(h.initialize());
  // No step runs between this and activate(), so the new value has to be applied before
  // onActivated is called, not just before onExecute.
  h.setConfig("rate", "33");
  h.activate();
  EXPECT_EQ(h.component().seen_in_activated, 33);
}

TEST(Configuration, values_given_at_initialisation_win_over_the_profile) {
  morlet::testing::ComponentHarness<Configured> h(kProfile);
  // These keys start at the set's name, "default.", without the "conf." that the profile's keys
  // carry.
  const char* const sets[] = {"default.rate", "55", "default.name", "right wheel", ""};
  // Initialises the component directly instead of through h.initialize(), because the values have
  // to be passed in with the call. The matching finalize at the end of the test is made by hand
  // too.
  ASSERT_TRUE(morlet::internal::ComponentAccess::initialize(h.component(), quarn::Properties(sets)));
  EXPECT_EQ(h.component().rate, 55);
  EXPECT_EQ(h.component().name, "right wheel");
  EXPECT_EQ(h.component().gui, "off") << "profile values not overridden stay";
  morlet::internal::ComponentAccess::finalize(h.component());
}

TEST(Configuration, binding_refuses_a_default_that_does_not_convert) {
  morlet::ConfigAdmin admin;
  int v = 3;
  // The converter writes straight to v, so the checks below also show that a failed conversion
  // leaves its target alone and the key unbound.
  EXPECT_FALSE(admin.bind("k", "abc", [&](const char* t) { return quarn::stringTo(v, t); }));
  EXPECT_FALSE(admin.isBound("k"));
  EXPECT_EQ(v, 3);
  EXPECT_FALSE(admin.activateSet("missing"));
}

// What the control interface sets must convert to the bound variable's
// type; a refusal names key, value and what converts, and leaves the value
// in force as it was.
struct CheckedCase {
  // Becomes part of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  const char* key;
  const char* value;
  const char* refusal;  // empty: taken
};

class CheckedValues : public ::testing::TestWithParam<CheckedCase> {};

TEST_P(CheckedValues, are_taken_only_when_they_convert) {
  const CheckedCase& c = GetParam();
  morlet::testing::ComponentHarness<Configured> h(kProfile);
  ASSERT_TRUE(h.initialize());
  // Read after initialize(), so it is the value in force rather than the profile's text: 20 for
  // rate, 0.5 for gain.
  const std::string before = h.component().config().value(c.key);
  std::string why;
  const bool taken = morlet::internal::ComponentAccess::config(h.component()).setCheckedValue(c.key, c.value, &why);
  if (*c.refusal == '\0') {
    EXPECT_TRUE(taken) << why;
    // The text is kept just as it was given: " -7 " reads back with its blanks although the
    // variable holds a number.
    EXPECT_EQ(h.component().config().value(c.key), c.value);
  } else {
    EXPECT_FALSE(taken);
    EXPECT_EQ(why, c.refusal);
    EXPECT_EQ(h.component().config().value(c.key), before);
    // Values set while running reach the variables around a step, so a refused one that had been
    // stored anyway could still show up here.
    h.step();
    EXPECT_EQ(h.component().config().value(c.key), before) << "after a cycle as well";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Configuration, CheckedValues,
    ::testing::Values(CheckedCase{"whole_number", "rate", "42", ""},
                      CheckedCase{"negative_with_blanks", "rate", " -7 ", ""},
                      CheckedCase{"number_with_exponent", "gain", "1e-3", ""},
                      CheckedCase{"text", "name", "any text at all", ""}, CheckedCase{"empty_text", "name", "", ""},
                      CheckedCase{"whole_number_with_letters", "rate", "4x2",
                                  "rate = 4x2 refused: it does not convert to a whole number from -2147483648 to "
                                  "2147483647; rate stays 20"},
                      CheckedCase{"whole_number_beyond_32_bits", "rate", "99999999999",
                                  "rate = 99999999999 refused: it does not convert to a whole number from "
                                  "-2147483648 to 2147483647; rate stays 20"},
                      // The profile's "not a number" did not convert: its default is in force.
                      CheckedCase{"word_for_a_number", "gain", "fast",
                                  "gain = fast refused: it does not convert to a number; gain stays 0.5"},
                      CheckedCase{"unbound_key", "unbound", "1", "no configuration parameter 'unbound'"}),
    [](const ::testing::TestParamInfo<CheckedCase>& p) { return std::string(p.param.name); });

// Text that does not convert, given at start, leaves the default in force;
// the set then shows the default, so what is read back is what is used.
TEST(Configuration, a_value_that_did_not_convert_reads_back_as_the_default_in_force) {
  morlet::testing::ComponentHarness<Configured> h(kProfile);
  ASSERT_TRUE(h.initialize());
  EXPECT_EQ(h.component().gain, 0.5);
  EXPECT_EQ(h.component().config().value("gain"), "0.5");
}
