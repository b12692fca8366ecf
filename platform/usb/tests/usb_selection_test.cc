// The setting that chooses the USB layer at start: the real library, the
// simulated supply with its profile once its kind is registered, and
// settings that are refused with the reason named.
#include "UsbSelection.h"

#include <gtest/gtest.h>

#include "ScratchDir.h"
#include "SimulatedSetting.h"

using process::testing::ScratchDir;

namespace {

// The kind "simulated" registered for the process, as the module
// SimulatedPowerSupply does when a deployment loads it.
void registerSimulated() {
  static const bool registered = [] {
    std::string error;
    const bool done = power_sim::registerUsbSettingKind(&error);
    EXPECT_TRUE(done) << error;
    return done;
  }();
  ASSERT_TRUE(registered);
}

}  // namespace

TEST(UsbSelection, simulated_names_its_profile_file) {
  registerSimulated();
  ScratchDir dir;
  const std::string profile = dir.write("falling.profile", "0 155 176 133 157 31\n");
  std::string error;
  auto context = usb::openUsbContext("simulated:" + profile, &error);
  ASSERT_TRUE(context) << error;
  const auto found = context->devices();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].vendor_id, 0x04D8);
  EXPECT_EQ(found[0].product_id, 0xD001);
}

TEST(UsbSelection, libusb_and_the_empty_setting_give_the_real_library) {
  std::string error;
  auto named = usb::openUsbContext("libusb", &error);
  EXPECT_TRUE(named) << error;
  named.reset();
  auto by_default = usb::openUsbContext("", &error);
  EXPECT_TRUE(by_default) << error;
  // The real library sees this machine's busses: a machine without USB
  // (no /dev/bus/usb) fails the scan and lists nothing, where the simulated
  // supply would list its device.
  if (by_default->findBusses() < 0) {
    EXPECT_TRUE(by_default->devices().empty());
  }
}

struct RefusedSetting {
  const char* name;
  std::string setting;
  std::string named;  // what the message must hold
};

class UsbSelectionRefused : public ::testing::TestWithParam<RefusedSetting> {};

TEST_P(UsbSelectionRefused, gives_no_context_and_says_why) {
  registerSimulated();
  std::string error;
  EXPECT_FALSE(usb::openUsbContext(GetParam().setting, &error));
  EXPECT_NE(error.find(GetParam().named), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Settings, UsbSelectionRefused,
                         ::testing::Values(RefusedSetting{"unknown", "usb-sim", "expected \"libusb\" or \"simulated:"},
                                           RefusedSetting{"no_profile", "simulated:", "no voltage profile file"},
                                           RefusedSetting{"missing_profile",
                                                          "simulated:/nonexistent/dir/supply.profile",
                                                          "/nonexistent/dir/supply.profile"},
                                           RefusedSetting{"different_case", "LibUSB", "USB setting \"LibUSB\""}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });
