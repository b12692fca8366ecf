// One configuration table makes a component's profile defaults and its
// bindings; ConfigCheck words refusals as "key = value: reason".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morlet/ConfigTable.h"
#include "morlet/testing/ComponentHarness.h"

namespace {

// Tables of key, default text and member pointer are run through the whole path from profile to
// component member. profileWith merges kProfileArray with a table, the harness makes a Tabled from
// that profile, and initialize() leads to onInitialize, where bindParameters ties the rows to
// members that the tests then read. The numeric members start at values no row has as its default,
// so a row left unbound shows up. The remaining tests need no initialised component: they print
// members through the same tables and collect refusals in a ConfigCheck.
struct WheelSettings {
  double radius_m = -1;
  unsigned int count = 0;
};

class Tabled : public RTC::DataFlowComponentBase {
 public:
  explicit Tabled(RTC::Manager* m) : DataFlowComponentBase(m) {}
  int id = -1;
  double length_m = -1;
  std::string device;
  short level = -1;
  float gain = -1;
  WheelSettings wheel;
  bool bound_all = false;

  RTC::ReturnCode_t onInitialize() override;
};

const morlet::Parameter<Tabled> kParameters[] = {
    {"01_id", "3", &Tabled::id, ""},
    {"lengthOfAxle", "0.441", &Tabled::length_m, "m"},
    {"DeviceFileName", "/dev/ttyUSB0", &Tabled::device, ""},
    {"level", "-7", &Tabled::level, ""},
    {"gain", "2.5", &Tabled::gain, ""},
};
const morlet::Parameter<WheelSettings> kWheelParameters[] = {
    {"radius", "0.1", &WheelSettings::radius_m, "m"},
    {"EncoderCount", "2000", &WheelSettings::count, "counts per turn"},
};

RTC::ReturnCode_t Tabled::onInitialize() {
  // The second table binds only if the first one succeeds, so true means both were bound whole.
  // Both calls name the component as the place to bind; the second argument is the object whose
  // members are written, here the component itself and then its wheel struct.
  bound_all =
      morlet::bindParameters(*this, *this, kParameters) && morlet::bindParameters(*this, wheel, kWheelParameters);
  // Success is returned whatever the bindings gave, so a test has to look at bound_all to learn of
  // a refused row.
  return RTC::RTC_OK;
}

const char* const kProfileArray[] = {"type_name", "Tabled", "max_instance", "1", ""};

TEST(ConfigTable, the_profile_gets_one_default_entry_per_row_after_the_profile_array) {
  const quarn::Properties profile = morlet::profileWith(kProfileArray, kParameters);
  EXPECT_EQ(profile.getProperty("type_name"), "Tabled");
  EXPECT_EQ(profile.getProperty("max_instance"), "1");
  EXPECT_EQ(profile.getProperty("conf.default.01_id"), "3");
  EXPECT_EQ(profile.getProperty("conf.default.lengthOfAxle"), "0.441");
  EXPECT_EQ(profile.getProperty("conf.default.DeviceFileName"), "/dev/ttyUSB0");
  EXPECT_EQ(profile.getProperty("conf.default.gain"), "2.5");
}

TEST(ConfigTable, binds_every_row_of_every_type_to_its_member_with_the_profile_values) {
  quarn::Properties profile = morlet::profileWith(kProfileArray, kParameters);
  profile.setProperty("conf.default.lengthOfAxle", "0.5");
  // The profile was made from kParameters alone, so it holds no entry for this key until now. The
  // other wheel row, radius, gets none and must end at its table's 0.1.
  profile.setProperty("conf.default.EncoderCount", "4096");
  morlet::testing::ComponentHarness<Tabled> h(profile);
  ASSERT_TRUE(h.initialize());
  const Tabled& c = h.component();
  EXPECT_TRUE(c.bound_all);
  EXPECT_EQ(c.id, 3);
  EXPECT_EQ(c.length_m, 0.5) << "the profile's value wins over the table's default";
  EXPECT_EQ(c.device, "/dev/ttyUSB0");
  EXPECT_EQ(c.level, -7);
  EXPECT_EQ(c.gain, 2.5f);
  EXPECT_EQ(c.wheel.radius_m, 0.1) << "a settings struct's table binds into the struct";
  EXPECT_EQ(c.wheel.count, 4096u);

  h.setConfig("01_id", "9");
  h.activate();
  h.step();
  EXPECT_EQ(c.id, 9) << "a bound row follows values set while running";
}

TEST(ConfigTable, binding_a_table_twice_reports_the_keys_bound_already) {
  morlet::testing::ComponentHarness<Tabled> h(morlet::profileWith(kProfileArray, kParameters));
  ASSERT_TRUE(h.initialize());
  // onInitialize has bound these keys during initialize(), so this second pass over the same table
  // must report failure.
  EXPECT_FALSE(morlet::bindParameters(h.component(), h.component(), kParameters));
}

TEST(ConfigTable, the_dump_lines_up_every_key_with_the_value_in_force) {
  Tabled c(nullptr);
  c.id = -42;
  c.length_m = 0.441;
  c.device = "/dev/ttyS1";
  c.level = 7;
  // Printed to 15 digits like a double, this float would read 0.100000001490116; the expected 0.1
  // shows that the member's type picks the precision.
  c.gain = 0.1f;
  const std::vector<std::string> lines = morlet::parameterLines(c, kParameters);
  // Keys padded to the longest, "DeviceFileName" (14 characters).
  const std::vector<std::string> expected = {
      "01_id          = -42", "lengthOfAxle   = 0.441", "DeviceFileName = /dev/ttyS1", "level          = 7",
      "gain           = 0.1",  // a float to the 6 digits it holds
  };
  EXPECT_EQ(lines, expected);

  WheelSettings wheel;
  wheel.radius_m = 1.0 / 3.0;
  // The largest 32-bit unsigned value would print as -1 if it went through a signed int on the
  // way.
  wheel.count = 4294967295u;
  EXPECT_EQ(morlet::parameterText(wheel, kWheelParameters[0]), "0.333333333333333") << "15 significant digits";
  EXPECT_EQ(morlet::parameterText(wheel, kWheelParameters[1]), "4294967295");
}

TEST(ConfigCheck, words_each_refusal_as_key_value_reason_and_keeps_them_all) {
  morlet::ConfigCheck check;
  // require() hands back the condition it was given, and a true one leaves no refusal behind, as
  // the count of 2 further down confirms.
  EXPECT_TRUE(check.require(true, "lengthOfAxle", 0.441, "must be above 0"));
  EXPECT_TRUE(check.ok());
  EXPECT_FALSE(check.require(false, "lengthOfAxle", -1.5, "must be above 0"));
  EXPECT_FALSE(check.require(false, "01_gui", std::string("maybe"), "must be \"on\" or \"off\""));
  EXPECT_FALSE(check.ok());
  ASSERT_EQ(check.refusals().size(), 2u);
  EXPECT_EQ(check.refusals()[0], "lengthOfAxle = -1.5: must be above 0");
  EXPECT_EQ(check.text(), "lengthOfAxle = -1.5: must be above 0\n01_gui = maybe: must be \"on\" or \"off\"");
}

}  // namespace
