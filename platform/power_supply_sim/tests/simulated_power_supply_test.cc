// The simulated power supply as a USB device: found under its ids, set up
// as the real one is, answering the diagnostics request with the profile's
// raw counts, keeping its configuration (read, write, reset), and showing
// the profile's faults at their times.
#include "SimulatedPowerSupply.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>

using power_sim::Fault;
using power_sim::SimulatedPowerSupply;
using power_sim::VoltageProfile;

namespace {

// Given to each interrupt transfer in these tests. A read that finds no reply waiting is expected
// to return -ETIMEDOUT, not 0.
constexpr int kTimeout_ms = 3000;
// The 0x81 here is data sent to the supply. The 0x81 that the tests pass to interruptRead is an
// endpoint address, endpoint 1 with the USB IN bit 0x80 set, so neither value follows from the
// other.
const std::uint8_t kRequest[2] = {0x81, 0x00};

// Uses EXPECT because a fatal ASSERT cannot stand in a function that returns a value. A text that
// does not parse fails the test, yet the caller still gets a profile, one without steps.
VoltageProfile profileOf(const std::string& text) {
  VoltageProfile p;
  std::string error;
  EXPECT_TRUE(VoltageProfile::parse(text, "test", &p, &error)) << error;
  return p;
}

// A supply whose clock the test moves by hand.
struct Bench {
  // The lambda keeps this Bench's address and reads now_s at each call, so a test moves the clock
  // by assigning now_s. A copied or moved Bench would leave its supply reading the old object's
  // clock.
  explicit Bench(const std::string& profile) : supply(profileOf(profile), [this] { return now_s; }) {}

  // Scans, opens, then selects configuration, interface and alternate setting in that order, since
  // an alternate setting is refused before the claim. Returns null unless exactly one device is
  // listed and it opens, so callers assert the handle before they use it.
  std::unique_ptr<usb::Handle> openAndSetUp() {
    // Only a negative result counts as a failure of the scan; zero and any positive count pass.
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

  // Declared before supply so that it is initialised first, since members are built in order of
  // declaration and the supply is handed a clock that reads it.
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

// Reads even when the write failed, so that a test can check both results of one fault. The 0xEE
// fill differs from the valid mark 0x21, so a reply that was never written cannot pass for a sound
// one.
Exchange ask(usb::Handle& handle) {
  Exchange e;
  e.reply.fill(0xEE);
  e.written = handle.interruptWrite(0x01, kRequest, 2, kTimeout_ms);
  e.read = handle.interruptRead(0x81, e.reply.data(), 24, kTimeout_ms);
  return e;
}

// One configuration exchange: a 24-byte request of operation `op` (0xA1
// read, 0xA0 write) and the reply.
Exchange configure(usb::Handle& handle, std::uint8_t op, std::uint8_t index, std::uint8_t length, std::uint8_t b4 = 0,
                   std::uint8_t b5 = 0) {
  // Starts at zero, so bytes 6 to 23 of the request are zero whatever the caller passes.
  std::array<std::uint8_t, 24> request{};
  request[0] = 0xA4;
  request[1] = op;
  request[2] = index;
  // Sent as given, without a check against the value bytes, so that a test can also send lengths
  // that must be refused, such as 0 or 3.
  request[3] = length;
  request[4] = b4;
  request[5] = b5;
  Exchange e;
  // 0xEE is neither the mark 0x31 of an accepted request nor zero, so bytes that the reply leaves
  // unwritten show up in the checks.
  e.reply.fill(0xEE);
  e.written = handle.interruptWrite(0x01, request.data(), 24, kTimeout_ms);
  e.read = handle.interruptRead(0x81, e.reply.data(), 24, kTimeout_ms);
  return e;
}

constexpr std::uint8_t kRead = 0xA1;
constexpr std::uint8_t kWrite = 0xA0;

}  // namespace

TEST(SimulatedPowerSupply, is_listed_under_the_supply_ids_and_set_up_like_it) {
  Bench bench("0 155 176 133 157 31\n");
  const auto found = bench.supply.devices();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].vendor_id, 0x04D8);
  EXPECT_EQ(found[0].product_id, 0xD001);
  auto handle = bench.supply.open(found[0]);
  ASSERT_TRUE(handle);
  // Has to come before the first successful claim; the same call with the same argument succeeds
  // further down, once interface 0 is claimed.
  EXPECT_LT(handle->setAltInterface(0), 0) << "an alternate setting before the interface is claimed";
  EXPECT_LT(handle->setConfiguration(2), 0);
  EXPECT_LT(handle->claimInterface(1), 0);
  // The refused numbers above must leave the handle usable: the right configuration and interface
  // are still accepted afterwards.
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
  EXPECT_EQ(e.reply[0], 0x21);   // "!": a valid reply
  EXPECT_EQ(e.reply[2], 155);    // input voltage
  EXPECT_EQ(e.reply[4], 176);    // 3.3 V rail
  EXPECT_EQ(e.reply[5], 133);    // 5 V rail
  EXPECT_EQ(e.reply[6], 157);    // 12 V rail
  // Two's complement: -10 + 256 = 246, which is 0xF6.
  EXPECT_EQ(e.reply[12], 0xF6);  // -10 degrees as a signed byte
  EXPECT_EQ(bench.supply.requestsTaken(), 1);
  // One reply per request.
  std::array<std::uint8_t, 24> again{};
  // The read inside ask has used up the only reply, and no new request was written, so this read
  // must time out instead of repeating the old bytes.
  EXPECT_EQ(handle->interruptRead(0x81, again.data(), 24, kTimeout_ms), -ETIMEDOUT);
}

TEST(SimulatedPowerSupply, answers_only_the_requests_it_knows) {
  Bench bench("0 155 176 133 157 31\n");
  auto handle = bench.openAndSetUp();
  ASSERT_TRUE(handle);
  std::array<std::uint8_t, 24> reply{};
  EXPECT_EQ(handle->interruptRead(0x81, reply.data(), 24, kTimeout_ms), -ETIMEDOUT) << "no request yet";
  // 0xA2 is neither the read nor the write operation; the initialiser leaves the other 20 bytes
  // zero, so only the operation is wrong.
  const std::uint8_t unknown_op[24] = {0xA4, 0xA2, 7, 1};
  // The write reports all 24 bytes as taken although no reply will follow, so a full count does
  // not prove that the request was understood.
  EXPECT_EQ(handle->interruptWrite(0x01, unknown_op, 24, kTimeout_ms), 24);
  EXPECT_EQ(handle->interruptRead(0x81, reply.data(), 24, kTimeout_ms), -ETIMEDOUT) << "an unknown operation";
  const std::uint8_t config_read[24] = {0xA4, 0xA1, 7, 1};
  // The content is a proper read of index 7; only the count of 6 is wrong. This shows that the
  // length of the transfer itself matters.
  EXPECT_EQ(handle->interruptWrite(0x01, config_read, 6, kTimeout_ms), 6);
  EXPECT_EQ(handle->interruptRead(0x81, reply.data(), 24, kTimeout_ms), -ETIMEDOUT)
      << "a configuration request of 6 bytes instead of 24";
  EXPECT_LT(handle->interruptWrite(0x02, kRequest, 2, kTimeout_ms), 0) << "the wrong endpoint";
  // None of the three writes above counts as a diagnostics request, not even the one with the
  // right bytes on the wrong endpoint.
  EXPECT_EQ(bench.supply.requestsTaken(), 0);
}

// Factory values as the README documents them, read one field at a time.
struct FactoryValue {
  // Becomes the suffix of the test's name, so it may hold only letters, digits and underscores and
  // must be unique in the list.
  const char* name;
  std::uint8_t index;
  std::uint8_t length;
  // A one-byte value stands in b4 with b5 zero. A two-byte value has its high byte in b4: 0x00, 50
  // is 0 * 256 + 50 = 50.
  std::uint8_t b4, b5;
};

class SimulatedConfigRead : public ::testing::TestWithParam<FactoryValue> {};

TEST_P(SimulatedConfigRead, answers_with_the_factory_value_in_bytes_4_and_5) {
  Bench bench("0 155 176 133 157 31\n");
  auto handle = bench.openAndSetUp();
  ASSERT_TRUE(handle);
  const FactoryValue& c = GetParam();
  const Exchange e = configure(*handle, kRead, c.index, c.length);
  EXPECT_EQ(e.written, 24);
  ASSERT_EQ(e.read, 24);
  EXPECT_EQ(e.reply[0], 0x31);
  EXPECT_EQ(e.reply[2], c.index);
  EXPECT_EQ(e.reply[3], c.length);
  EXPECT_EQ(e.reply[4], c.b4);
  EXPECT_EQ(e.reply[5], c.b5);
  // The buffer held 0xEE before the read, so zeros here prove that the reply fills the tail
  // itself.
  for (std::size_t i = 6; i < 24; ++i) EXPECT_EQ(e.reply[i], 0) << "byte " << i;
  EXPECT_EQ(bench.supply.requestsTaken(), 0) << "not a diagnostics request";
}

// Indexes 16 and 17 read the same stored pair in two ways: two bytes from 16 give 0, 50, and one
// byte from 17 gives the 50 in byte 4. Minus 20 is stored as 256 - 20 = 236 = 0xEC. Index 100,
// beyond the fields, is answered with zero and not refused.
INSTANTIATE_TEST_SUITE_P(Fields, SimulatedConfigRead,
                         ::testing::Values(FactoryValue{"input_max_34_06_V", 7, 1, 220, 0},
                                           FactoryValue{"ignition_high_10_99_V", 0, 1, 71, 0},
                                           FactoryValue{"push_down_500_ms", 16, 2, 0x00, 50},
                                           FactoryValue{"push_down_low_byte_alone", 17, 1, 50, 0},
                                           FactoryValue{"temperature_min_minus_20", 29, 1, 0xEC, 0},
                                           FactoryValue{"off_delay_mode_0_five_s", 32, 2, 0x00, 5},
                                           FactoryValue{"hard_off_mode_7_never", 62, 2, 0xFF, 0xFF},
                                           FactoryValue{"beyond_the_fields_0", 100, 1, 0, 0},
                                           FactoryValue{"reset_0", 255, 1, 0, 0}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(SimulatedPowerSupply, stores_a_configuration_write_and_echoes_it) {
  Bench bench("0 155 176 133 157 31\n");
  auto handle = bench.openAndSetUp();
  ASSERT_TRUE(handle);

  // Writes -10 (0xF6) over the factory value -20 (0xEC), so the read further down can tell a
  // stored value from an untouched one.
  Exchange e = configure(*handle, kWrite, 29, 1, 0xF6, 0x00);
  ASSERT_EQ(e.read, 24);
  EXPECT_EQ(e.reply[0], 0x31);
  EXPECT_EQ(e.reply[2], 29);
  EXPECT_EQ(e.reply[4], 0xF6);
  EXPECT_EQ(e.reply[5], 0x00);
  // The echo alone could be a copy of the request; only a separate read shows that the value was
  // kept.
  e = configure(*handle, kRead, 29, 1);
  ASSERT_EQ(e.read, 24);
  EXPECT_EQ(e.reply[4], 0xF6);

  // A 2-byte value lies at its index and the next one, high byte first.
  e = configure(*handle, kWrite, 62, 2, 0x0E, 0x8B);
  ASSERT_EQ(e.read, 24);
  EXPECT_EQ(e.reply[0], 0x31);
  EXPECT_EQ(e.reply[4], 0x0E);
  EXPECT_EQ(e.reply[5], 0x8B);
  e = configure(*handle, kRead, 62, 2);
  EXPECT_EQ(e.reply[4], 0x0E);
  EXPECT_EQ(e.reply[5], 0x8B);
  // 0x0E, 0x8B is 14 * 256 + 139 = 3723. Reading index 63 alone must give the low byte 0x8B, which
  // fixes the byte order in storage.
  e = configure(*handle, kRead, 63, 1);
  EXPECT_EQ(e.reply[4], 0x8B);
  e = configure(*handle, kRead, 61, 1);
  EXPECT_EQ(e.reply[4], 5) << "the neighbour below (mode 7 off-delay, 5 s) is untouched";

  // The configuration is the device's, not the handle's.
  handle.reset();
  auto again = bench.openAndSetUp();
  ASSERT_TRUE(again);
  e = configure(*again, kRead, 29, 1);
  EXPECT_EQ(e.reply[4], 0xF6);
}

TEST(SimulatedPowerSupply, a_write_to_reset_restores_the_factory_values) {
  Bench bench("0 155 176 133 157 31\n");
  auto handle = bench.openAndSetUp();
  ASSERT_TRUE(handle);
  ASSERT_EQ(configure(*handle, kWrite, 7, 1, 10).reply[0], 0x31);
  ASSERT_EQ(configure(*handle, kWrite, 16, 2, 0x12, 0x34).reply[0], 0x31);
  // Confirms that the write landed; without this, the 220 read after the reset could simply be a
  // value that never changed.
  ASSERT_EQ(configure(*handle, kRead, 7, 1).reply[4], 10);

  // The reset goes through the ordinary write path, as index 255 with length 1 and value 0, and is
  // echoed like any other write.
  const Exchange e = configure(*handle, kWrite, 255, 1, 0x00, 0x00);
  ASSERT_EQ(e.read, 24);
  EXPECT_EQ(e.reply[0], 0x31);
  EXPECT_EQ(e.reply[2], 0xFF);
  EXPECT_EQ(e.reply[4], 0x00);
  EXPECT_EQ(e.reply[5], 0x00);
  EXPECT_EQ(configure(*handle, kRead, 7, 1).reply[4], 220);
  const Exchange push = configure(*handle, kRead, 16, 2);
  EXPECT_EQ(push.reply[4], 0x00);
  EXPECT_EQ(push.reply[5], 50);
  EXPECT_EQ(configure(*handle, kRead, 255, 1).reply[4], 0) << "reset itself holds nothing";
}

TEST(SimulatedPowerSupply, refuses_a_value_length_that_does_not_fit) {
  Bench bench("0 155 176 133 157 31\n");
  auto handle = bench.openAndSetUp();
  ASSERT_TRUE(handle);
  const struct {
    std::uint8_t op, index, length;
  } refused[] = {{kWrite, 7, 3}, {kWrite, 7, 0}, {kRead, 7, 3}, {kWrite, 255, 2}, {kRead, 255, 2}};
  for (const auto& r : refused) {
    // 0x11 and 0x22 differ from the factory values at indexes 7 and 8, so a refused write that
    // stored anything there would be noticed below.
    const Exchange e = configure(*handle, r.op, r.index, r.length, 0x11, 0x22);
    ASSERT_EQ(e.read, 24);
    // A refusal still has all 24 bytes; only the first byte tells it from an accepted request.
    EXPECT_NE(e.reply[0], 0x31) << "index " << int(r.index) << " length " << int(r.length);
  }
  EXPECT_EQ(configure(*handle, kRead, 7, 1).reply[4], 220) << "a refused write changes nothing";
  // A three-byte write at index 7 would have run over index 8 too, so the neighbour is checked as
  // well.
  EXPECT_EQ(configure(*handle, kRead, 8, 1).reply[4], 172);
}

TEST(SimulatedPowerSupply, shows_the_scripted_faults_on_configuration_exchanges) {
  Bench bench(
      "0 155 176 133 157 31 short\n1 155 176 133 157 31 invalid\n2 155 176 133 157 31 nowrite\n"
      "3 155 176 133 157 31 noreply\n4 155 176 133 157 31 badecho\n5 155 176 133 157 31\n");
  auto handle = bench.openAndSetUp();
  ASSERT_TRUE(handle);
  // Jumps to the healthy step at 5 s, reads one byte, then puts the clock back, so the fault under
  // test is in force again afterwards. Going back in time does the handle no harm here, as the
  // profile has no gone step.
  const auto stored = [&](std::uint8_t index) {
    const double now = bench.now_s;
    bench.now_s = 5;  // read it back on a healthy step
    const Exchange e = configure(*handle, kRead, index, 1);
    bench.now_s = now;
    EXPECT_EQ(e.read, 24);
    return e.reply[4];
  };

  Exchange e = configure(*handle, kWrite, 0, 1, 60);
  EXPECT_EQ(e.read, 23) << "a short echo";
  // The fault spoils only the echo: a caller that sees a bad reply must not conclude that the old
  // value (71 at index 0) is still in place.
  EXPECT_EQ(stored(0), 60) << "the write was carried out";
  e = configure(*handle, kRead, 0, 1);
  EXPECT_EQ(e.read, 23) << "a short read";

  bench.now_s = 1;
  e = configure(*handle, kWrite, 1, 1, 50);
  ASSERT_EQ(e.read, 24);
  EXPECT_NE(e.reply[0], 0x31) << "an invalid echo";
  EXPECT_EQ(stored(1), 50);
  e = configure(*handle, kRead, 1, 1);
  EXPECT_NE(e.reply[0], 0x31) << "an invalid read";

  bench.now_s = 2;
  e = configure(*handle, kWrite, 2, 1, 9);
  EXPECT_LT(e.written, 0) << "a write that is not taken";
  EXPECT_LT(e.read, 0);
  // The opposite of the other faults: the request never arrives, so the factory value 5 stays.
  EXPECT_EQ(stored(2), 5) << "and changes nothing";

  bench.now_s = 3;
  e = configure(*handle, kWrite, 3, 1, 9);
  EXPECT_EQ(e.written, 24);
  EXPECT_EQ(e.read, -ETIMEDOUT) << "no echo";
  // A missing echo does not mean a missing write: the value is stored although the read timed out.
  EXPECT_EQ(stored(3), 9);

  bench.now_s = 4;
  e = configure(*handle, kWrite, 14, 1, 0x5A);
  ASSERT_EQ(e.read, 24);
  EXPECT_EQ(e.reply[0], 0x31);
  EXPECT_EQ(e.reply[2], 14);
  // 0x5A is 0101 1010 in binary; with each bit flipped it is 1010 0101, or 0xA5.
  EXPECT_EQ(e.reply[4], 0xA5) << "the echoed value inverted";
  EXPECT_EQ(stored(14), 0x5A);
  e = configure(*handle, kRead, 14, 1);
  EXPECT_EQ(e.reply[4], 0x5A) << "a read is not garbled";
  EXPECT_EQ(ask(*handle).reply[0], 0x21) << "nor the diagnostics";
}

TEST(SimulatedPowerSupply, follows_a_falling_input_voltage) {
  Bench bench("0 155 176 133 157 31\n10 136 176 133 157 31\n20 135 176 133 157 32\n");
  auto handle = bench.openAndSetUp();
  ASSERT_TRUE(handle);
  // Times just before and exactly on a step: 9.9 s still gives 155, while 10 s already gives 136.
  // At 500 s the last step is still in force.
  const std::pair<double, int> expected[] = {{0, 155}, {9.9, 155}, {10, 136}, {19.5, 136}, {20, 135}, {500, 135}};
  for (const auto& [time_s, vin] : expected) {
    bench.now_s = time_s;
    // The same handle is used throughout, so the reply must follow the clock at each exchange and
    // not the values at the time of opening.
    const Exchange e = ask(*handle);
    ASSERT_EQ(e.read, 24) << "at " << time_s << " s";
    EXPECT_EQ(e.reply[2], vin) << "at " << time_s << " s";
  }
}

TEST(SimulatedPowerSupply, shows_the_scripted_reply_faults) {
  Bench bench(
      "0 155 176 133 157 31 short\n1 155 176 133 157 31 invalid\n2 155 176 133 157 31 nowrite\n"
      "3 155 176 133 157 31 noreply\n4 155 176 133 157 31\n");
  auto handle = bench.openAndSetUp();
  ASSERT_TRUE(handle);

  Exchange e = ask(*handle);
  EXPECT_EQ(e.written, 2);
  EXPECT_EQ(e.read, 23) << "a short reply";
  // The valid mark is present even in a short reply, so a caller has to check the byte count as
  // well as the first byte.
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
  // Also shows that the unanswered request at 3 s leaves nothing behind that would spoil the next
  // exchange.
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
  // -ENODEV sets a vanished device apart from a silent one, whose write succeeds and whose read
  // gives -ETIMEDOUT.
  EXPECT_EQ(e.written, -ENODEV);
  EXPECT_EQ(e.read, -ENODEV);
  // Built by hand because the list is empty now; it stands for an entry that a caller kept from an
  // earlier scan.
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
  // 150 comes from the step at 8 s; the step before the absence would have given 155.
  EXPECT_EQ(e.reply[2], 150);
}

TEST(SimulatedPowerSupply, a_device_gone_while_unobserved_still_fails_its_handle) {
  Bench bench("0 155 176 133 157 31\n5 gone\n6 150 176 133 157 31\n");
  auto handle = bench.openAndSetUp();
  ASSERT_TRUE(handle);
  // No call is made between 5 s and 6 s, and the step in force at 7 s is healthy. Looking only at
  // the current step would let the old handle work, so the whole span since its last use has to
  // count.
  bench.now_s = 7;  // the absence lay between two uses
  EXPECT_EQ(ask(*handle).read, -ENODEV);
}

TEST(SimulatedPowerSupply, with_no_device_at_all_nothing_is_listed) {
  Bench bench("0 gone\n");
  EXPECT_TRUE(bench.supply.devices().empty());
  // A single gone step is also the last one, so it holds for ever and the device never appears.
  bench.now_s = 1000;
  EXPECT_TRUE(bench.supply.devices().empty());
}
