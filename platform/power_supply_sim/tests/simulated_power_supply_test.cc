// The simulated power supply as a USB device: found under its ids, set up
// as the real one is, answering the diagnostics request with the profile's
// raw counts, and showing the profile's faults at their times.
#include "SimulatedPowerSupply.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>

using power_sim::Fault;
using power_sim::SimulatedPowerSupply;
using power_sim::VoltageProfile;

namespace {

constexpr int kTimeout_ms = 3000;
const std::uint8_t kRequest[2] = {0x81, 0x00};

VoltageProfile profileOf(const std::string& text) {
  VoltageProfile p;
  std::string error;
  EXPECT_TRUE(VoltageProfile::parse(text, "test", &p, &error)) << error;
  return p;
}

// A supply whose clock the test moves by hand.
struct Bench {
  explicit Bench(const std::string& profile) : supply(profileOf(profile), [this] { return now_s; }) {}

  std::unique_ptr<usb::Handle> openAndSetUp() {
    EXPECT_GE(supply.findBusses(), 0);
    EXPECT_GE(supply.findDevices(), 0);
    const auto found = supply.devices();
    if (found.size() != 1) return nullptr;
    auto handle = supply.open(found[0]);
    if (!handle) return nullptr;
    EXPECT_EQ(handle->setConfiguration(1), 0);
    EXPECT_EQ(handle->claimInterface(0), 0);
    EXPECT_EQ(handle->setAltInterface(0), 0);
    return handle;
  }

  double now_s = 0;
  SimulatedPowerSupply supply;
};

// One exchange as the diagnostics query makes it: the read's byte count
// (or error) and the bytes.
struct Exchange {
  int written = 0;
  int read = 0;
  std::array<std::uint8_t, 24> reply{};
};

Exchange ask(usb::Handle& handle) {
  Exchange e;
  e.reply.fill(0xEE);
  e.written = handle.interruptWrite(0x01, kRequest, 2, kTimeout_ms);
  e.read = handle.interruptRead(0x81, e.reply.data(), 24, kTimeout_ms);
  return e;
}

}  // namespace

TEST(SimulatedPowerSupply, is_listed_under_the_supply_ids_and_set_up_like_it) {
  Bench bench("0 155 176 133 157 31\n");
  const auto found = bench.supply.devices();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].vendor_id, 0x04D8);
  EXPECT_EQ(found[0].product_id, 0xD001);
  auto handle = bench.supply.open(found[0]);
  ASSERT_TRUE(handle);
  EXPECT_LT(handle->setAltInterface(0), 0) << "an alternate setting before the interface is claimed";
  EXPECT_LT(handle->setConfiguration(2), 0);
  EXPECT_LT(handle->claimInterface(1), 0);
  EXPECT_EQ(handle->setConfiguration(1), 0);
  EXPECT_EQ(handle->claimInterface(0), 0);
  EXPECT_LT(handle->setAltInterface(1), 0);
  EXPECT_EQ(handle->setAltInterface(0), 0);
  EXPECT_EQ(handle->releaseInterface(0), 0);
}

TEST(SimulatedPowerSupply, answers_the_diagnostics_request_with_the_24_byte_reply) {
  Bench bench("0 155 176 133 157 -10\n");
  auto handle = bench.openAndSetUp();
  ASSERT_TRUE(handle);
  const Exchange e = ask(*handle);
  EXPECT_EQ(e.written, 2);
  ASSERT_EQ(e.read, 24);
  EXPECT_EQ(e.reply[0], 0x21);  // "!": a valid reply
  EXPECT_EQ(e.reply[2], 155);   // input voltage
  EXPECT_EQ(e.reply[4], 176);   // 3.3 V rail
  EXPECT_EQ(e.reply[5], 133);   // 5 V rail
  EXPECT_EQ(e.reply[6], 157);   // 12 V rail
  EXPECT_EQ(e.reply[12], 0xF6); // -10 degrees as a signed byte
  EXPECT_EQ(bench.supply.requestsTaken(), 1);
  // One reply per request.
  std::array<std::uint8_t, 24> again{};
  EXPECT_EQ(handle->interruptRead(0x81, again.data(), 24, kTimeout_ms), -ETIMEDOUT);
}

TEST(SimulatedPowerSupply, answers_nothing_but_the_diagnostics_request) {
  Bench bench("0 155 176 133 157 31\n");
  auto handle = bench.openAndSetUp();
  ASSERT_TRUE(handle);
  std::array<std::uint8_t, 24> reply{};
  EXPECT_EQ(handle->interruptRead(0x81, reply.data(), 24, kTimeout_ms), -ETIMEDOUT) << "no request yet";
  const std::uint8_t config_read[24] = {0xA4, 0xA1, 7, 1};
  EXPECT_EQ(handle->interruptWrite(0x01, config_read, 24, kTimeout_ms), 24);
  EXPECT_EQ(handle->interruptRead(0x81, reply.data(), 24, kTimeout_ms), -ETIMEDOUT);
  EXPECT_LT(handle->interruptWrite(0x02, kRequest, 2, kTimeout_ms), 0) << "the wrong endpoint";
  EXPECT_EQ(bench.supply.requestsTaken(), 0);
}

TEST(SimulatedPowerSupply, follows_a_falling_input_voltage) {
  Bench bench("0 155 176 133 157 31\n10 136 176 133 157 31\n20 135 176 133 157 32\n");
  auto handle = bench.openAndSetUp();
  ASSERT_TRUE(handle);
  const std::pair<double, int> expected[] = {{0, 155}, {9.9, 155}, {10, 136}, {19.5, 136}, {20, 135}, {500, 135}};
  for (const auto& [time_s, vin] : expected) {
    bench.now_s = time_s;
    const Exchange e = ask(*handle);
    ASSERT_EQ(e.read, 24) << "at " << time_s << " s";
    EXPECT_EQ(e.reply[2], vin) << "at " << time_s << " s";
  }
}

TEST(SimulatedPowerSupply, shows_the_scripted_reply_faults) {
  Bench bench("0 155 176 133 157 31 short\n1 155 176 133 157 31 invalid\n2 155 176 133 157 31 nowrite\n"
              "3 155 176 133 157 31 noreply\n4 155 176 133 157 31\n");
  auto handle = bench.openAndSetUp();
  ASSERT_TRUE(handle);

  Exchange e = ask(*handle);
  EXPECT_EQ(e.written, 2);
  EXPECT_EQ(e.read, 23) << "a short reply";
  EXPECT_EQ(e.reply[0], 0x21);

  bench.now_s = 1;
  e = ask(*handle);
  EXPECT_EQ(e.read, 24);
  EXPECT_NE(e.reply[0], 0x21) << "an invalid reply";

  bench.now_s = 2;
  e = ask(*handle);
  EXPECT_LT(e.written, 0) << "a request that is not taken";
  EXPECT_LT(e.read, 0);

  bench.now_s = 3;
  e = ask(*handle);
  EXPECT_EQ(e.written, 2);
  EXPECT_EQ(e.read, -ETIMEDOUT) << "no reply";

  bench.now_s = 4;
  e = ask(*handle);
  EXPECT_EQ(e.read, 24);
  EXPECT_EQ(e.reply[0], 0x21) << "healthy again";
}

TEST(SimulatedPowerSupply, a_device_that_disappears_fails_its_handle_for_good) {
  Bench bench("0 155 176 133 157 31\n5 gone\n8 150 176 133 157 31\n");
  auto handle = bench.openAndSetUp();
  ASSERT_TRUE(handle);
  EXPECT_EQ(ask(*handle).read, 24);

  bench.now_s = 6;
  EXPECT_TRUE(bench.supply.devices().empty());
  Exchange e = ask(*handle);
  EXPECT_EQ(e.written, -ENODEV);
  EXPECT_EQ(e.read, -ENODEV);
  usb::DeviceInfo old;
  old.vendor_id = 0x04D8;
  old.product_id = 0xD001;
  EXPECT_FALSE(bench.supply.open(old)) << "a device that is gone does not open";

  bench.now_s = 9;
  e = ask(*handle);
  EXPECT_EQ(e.read, -ENODEV) << "the old handle stays dead when the device is back";
  auto fresh = bench.openAndSetUp();
  ASSERT_TRUE(fresh) << "a new scan finds the device again";
  e = ask(*fresh);
  ASSERT_EQ(e.read, 24);
  EXPECT_EQ(e.reply[2], 150);
}

TEST(SimulatedPowerSupply, a_device_gone_while_unobserved_still_fails_its_handle) {
  Bench bench("0 155 176 133 157 31\n5 gone\n6 150 176 133 157 31\n");
  auto handle = bench.openAndSetUp();
  ASSERT_TRUE(handle);
  bench.now_s = 7;  // the absence lay between two uses
  EXPECT_EQ(ask(*handle).read, -ENODEV);
}

TEST(SimulatedPowerSupply, with_no_device_at_all_nothing_is_listed) {
  Bench bench("0 gone\n");
  EXPECT_TRUE(bench.supply.devices().empty());
  bench.now_s = 1000;
  EXPECT_TRUE(bench.supply.devices().empty());
}
