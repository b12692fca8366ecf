// The table of setting kinds that modules register with the USB selection:
// a registered kind opens the settings of its name and is named among the
// expected forms; names that are refused register nothing.
#include "UsbSelection.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// What a registered kind was asked to open.
struct Asked {
  std::string setting;
  std::string text;
};

// A kind that notes what it is asked and refuses it.
class NotingKind : public usb::SettingKind {
 public:
  explicit NotingKind(Asked* asked) : asked_(asked) {}
  std::string form() const override { return "<gadget>"; }
  std::unique_ptr<usb::Context> open(const std::string& setting, const std::string& text,
                                     std::string* message) const override {
    asked_->setting = setting;
    asked_->text = text;
    *message = "the gadget is switched off";
    return nullptr;
  }

 private:
  // Borrowed: the kind stays in the process's table while the Asked is local to a test, so
  // settings of its name may be opened only while that test runs.
  Asked* asked_;
};

}  // namespace

// Opens one setting before and after its kind is registered. The first half needs "gadget" to be
// absent from the table, and nothing removes a kind, so the test can pass only once per process.
TEST(UsbSettingKind, opens_the_settings_of_its_name_once_registered_and_is_named_among_the_expected_forms) {
  std::string error;
  EXPECT_FALSE(usb::openUsbContext("gadget:left:2", &error));
  // rfind with position 0 is a starts-with check. What follows "libusb" is left open, since other
  // tests in the process may have registered kinds that are listed there.
  EXPECT_EQ(error.rfind("USB setting \"gadget:left:2\": expected \"libusb\"", 0), 0u) << error;
  const std::string unregistered = " (no module of this process registers the kind \"gadget\")";
  // Guards the subtraction below, which would wrap around for a shorter message and make substr
  // throw.
  ASSERT_GE(error.size(), unregistered.size());
  EXPECT_EQ(error.substr(error.size() - unregistered.size()), unregistered);

  Asked asked;
  ASSERT_TRUE(usb::registerSettingKind("gadget", std::make_unique<NotingKind>(&asked), &error)) << error;
  // A successful registration leaves the message alone, so the first refusal is still in it.
  error.clear();
  EXPECT_FALSE(usb::openUsbContext("gadget:left:2", &error));
  EXPECT_EQ(asked.setting, "gadget:left:2");
  // The first colon of "gadget:left:2" is at position 6, so the text starts at 7 and keeps the
  // second colon.
  EXPECT_EQ(asked.text, "left:2") << "the text after the first ':'";
  EXPECT_EQ(error, "the gadget is switched off") << "the kind's own reason";

  // Other settings are refused, naming the registered kind's form among the
  // expected ones.
  EXPECT_FALSE(usb::openUsbContext("gadgets:x", &error));
  // Names are matched whole: "gadgets" does not reach the kind "gadget".
  EXPECT_EQ(error.rfind("USB setting \"gadgets:x\": expected \"libusb\" or ", 0), 0u) << error;
  EXPECT_NE(error.find(" or \"gadget:<gadget>\""), std::string::npos) << error;
  EXPECT_NE(error.find("(no module of this process registers the kind \"gadgets\")"), std::string::npos) << error;
  EXPECT_FALSE(usb::openUsbContext("gadget", &error)) << "a name without ':' is no setting of the kind";
  EXPECT_NE(error.find(" or \"gadget:<gadget>\""), std::string::npos) << error;
  // Without a colon there is no kind name to report, so the message ends after the expected forms.
  EXPECT_EQ(error.find("(no module"), std::string::npos) << error;
}

struct RefusedKind {
  const char* name;
  std::string kind_name;
  // False passes a null kind under a name that is otherwise acceptable, so that the null check is
  // what refuses it.
  bool with_kind;
  std::string said;
};

class UsbSettingKindRefused : public ::testing::TestWithParam<RefusedKind> {};

TEST_P(UsbSettingKindRefused, registers_nothing_and_says_why) {
  Asked asked;
  std::string error;
  std::unique_ptr<usb::SettingKind> kind;
  if (GetParam().with_kind) kind = std::make_unique<NotingKind>(&asked);
  EXPECT_FALSE(usb::registerSettingKind(GetParam().kind_name, std::move(kind), &error));
  EXPECT_EQ(error, GetParam().said);
  // Nothing registered: the setting is still refused as unknown, without
  // asking the kind.
  EXPECT_FALSE(usb::openUsbContext(GetParam().kind_name + ":x", &error));
  // "libusb:x" gets here too: only the bare word is built in, so the text is looked up as a kind
  // and not found. "gad:get:x" is looked up as "gad".
  EXPECT_NE(error.find("expected \"libusb\""), std::string::npos) << error;
  // The search includes the opening quote and minds case, so a "gadget" registered by another test
  // does not match "Gadget" or the empty name.
  EXPECT_EQ(error.find("\"" + GetParam().kind_name + ":<gadget>\""), std::string::npos) << error;
  EXPECT_TRUE(asked.setting.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Names, UsbSettingKindRefused,
    ::testing::Values(RefusedKind{"upper_case", "Gadget", true,
                                  "USB setting kind 'Gadget': a kind is named by lower-case letters and digits"},
                      RefusedKind{"empty", "", true,
                                  "USB setting kind '': a kind is named by lower-case letters and digits"},
                      RefusedKind{"with_a_colon", "gad:get", true,
                                  "USB setting kind 'gad:get': a kind is named by lower-case letters and digits"},
                      RefusedKind{"built_in", "libusb", true, "USB setting kind 'libusb' is built in"},
                      RefusedKind{"no_kind", "widget", false, "USB setting kind 'widget': nothing to register"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Each kind writes to its own Asked, so the one that is filled in shows which registration the
// table kept.
TEST(UsbSettingKind, a_name_is_registered_once) {
  Asked first;
  Asked second;
  std::string error;
  ASSERT_TRUE(usb::registerSettingKind("twice", std::make_unique<NotingKind>(&first), &error)) << error;
  EXPECT_FALSE(usb::registerSettingKind("twice", std::make_unique<NotingKind>(&second), &error));
  EXPECT_EQ(error, "USB setting kind 'twice' is registered already");
  // The result is dropped because NotingKind returns null in any case; only the record it leaves
  // matters.
  usb::openUsbContext("twice:x", &error);
  EXPECT_EQ(first.text, "x") << "the first registration stands";
  EXPECT_TRUE(second.text.empty());
}
