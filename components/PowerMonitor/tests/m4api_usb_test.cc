// Finding the supply and the diagnostics exchange over the USB layer: the
// device search's rules against a scripted bus, the exchange's exact
// transfers, the simulated supply with its faults, and the real library on
// a machine without the device.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "LibUsbContext.h"
#include "SimulatedPowerSupply.h"
#include "m4api.h"

namespace {

// A bus whose devices answer as each test scripts them, and a log of the
// calls made, so that order and arguments can be checked.
struct FakeDevice {
  std::uint16_t vendor = 0x04D8;
  std::uint16_t product = 0xD001;
  bool opens = true;
  int detach_rc = -ENODATA;
  int config_rc = 0;
  int claim_rc = 0;
  int alt_rc = 0;
};

class FakeContext;

class FakeHandle : public usb::Handle {
 public:
  FakeHandle(FakeContext& bus, std::size_t index) : bus_(bus), index_(index) {}
  ~FakeHandle() override;
  int detachKernelDriver(int interface) override;
  int setConfiguration(int configuration) override;
  int claimInterface(int interface) override;
  int setAltInterface(int alternate) override;
  int releaseInterface(int interface) override;
  int interruptWrite(int endpoint, const std::uint8_t* bytes, int size, int timeout_ms) override;
  int interruptRead(int endpoint, std::uint8_t* bytes, int size, int timeout_ms) override;

 private:
  void log(const std::string& call);
  FakeContext& bus_;
  std::size_t index_;
};

class FakeContext : public usb::Context {
 public:
  std::vector<FakeDevice> devices_on_bus;
  int busses_rc = 1;
  int devices_rc = 1;
  std::vector<std::string> calls;
  // What reads return: a count (or error) and the bytes.
  int read_rc = 24;
  std::vector<std::uint8_t> reply;
  int write_rc = 2;
  std::vector<std::uint8_t> written;

  int findBusses() override {
    calls.push_back("findBusses");
    return busses_rc;
  }
  int findDevices() override {
    calls.push_back("findDevices");
    return devices_rc;
  }
  std::vector<usb::DeviceInfo> devices() override {
    std::vector<usb::DeviceInfo> out;
    for (std::size_t i = 0; i < devices_on_bus.size(); ++i) {
      usb::DeviceInfo info;
      info.vendor_id = devices_on_bus[i].vendor;
      info.product_id = devices_on_bus[i].product;
      info.index = i;
      out.push_back(info);
    }
    return out;
  }
  std::unique_ptr<usb::Handle> open(const usb::DeviceInfo& device) override {
    calls.push_back("open " + std::to_string(device.index));
    if (!devices_on_bus[device.index].opens) return nullptr;
    return std::make_unique<FakeHandle>(*this, device.index);
  }
};

FakeHandle::~FakeHandle() { log("close"); }
void FakeHandle::log(const std::string& call) { bus_.calls.push_back(call + " " + std::to_string(index_)); }
int FakeHandle::detachKernelDriver(int interface) {
  log("detach" + std::to_string(interface));
  return bus_.devices_on_bus[index_].detach_rc;
}
int FakeHandle::setConfiguration(int configuration) {
  log("config" + std::to_string(configuration));
  return bus_.devices_on_bus[index_].config_rc;
}
int FakeHandle::claimInterface(int interface) {
  log("claim" + std::to_string(interface));
  return bus_.devices_on_bus[index_].claim_rc;
}
int FakeHandle::setAltInterface(int alternate) {
  log("alt" + std::to_string(alternate));
  return bus_.devices_on_bus[index_].alt_rc;
}
int FakeHandle::releaseInterface(int interface) {
  log("release" + std::to_string(interface));
  return 0;
}
int FakeHandle::interruptWrite(int endpoint, const std::uint8_t* bytes, int size, int timeout_ms) {
  log("write ep" + std::to_string(endpoint) + " n" + std::to_string(size) + " t" + std::to_string(timeout_ms));
  bus_.written.assign(bytes, bytes + size);
  return bus_.write_rc;
}
int FakeHandle::interruptRead(int endpoint, std::uint8_t* bytes, int size, int timeout_ms) {
  log("read ep" + std::to_string(endpoint) + " n" + std::to_string(size) + " t" + std::to_string(timeout_ms));
  for (std::size_t i = 0; i < bus_.reply.size() && i < static_cast<std::size_t>(size); ++i) bytes[i] = bus_.reply[i];
  return bus_.read_rc;
}

using Calls = std::vector<std::string>;

power_sim::VoltageProfile profileOf(const std::string& text) {
  power_sim::VoltageProfile p;
  std::string error;
  EXPECT_TRUE(power_sim::VoltageProfile::parse(text, "test", &p, &error)) << error;
  return p;
}

constexpr m4DiagValues kUntouched{-1.0f, -2.0f, -3.0f, -4.0f, -5};

}  // namespace

TEST(M4Init, sets_up_the_first_matching_device_in_order) {
  FakeContext bus;
  bus.devices_on_bus = {FakeDevice{0x1234, 0xD001}, FakeDevice{0x04D8, 0x0001}, FakeDevice{}};
  auto handle = m4Init(bus);
  ASSERT_TRUE(handle);
  EXPECT_EQ(bus.calls, (Calls{"findBusses", "findDevices", "open 2", "detach0 2", "config1 2", "claim0 2", "alt0 2"}));
}

TEST(M4Init, a_failed_detach_does_not_matter) {
  FakeContext bus;
  FakeDevice d;
  d.detach_rc = -EPERM;
  bus.devices_on_bus = {d};
  EXPECT_TRUE(m4Init(bus));
}

TEST(M4Init, skips_a_matching_device_that_does_not_open) {
  FakeContext bus;
  FakeDevice stuck;
  stuck.opens = false;
  bus.devices_on_bus = {stuck, FakeDevice{}};
  auto handle = m4Init(bus);
  ASSERT_TRUE(handle);
  EXPECT_EQ(bus.calls, (Calls{"findBusses", "findDevices", "open 0", "open 1", "detach0 1", "config1 1", "claim0 1",
                              "alt0 1"}));
}

struct RefusedSetUp {
  const char* name;
  int config_rc, claim_rc, alt_rc;
  Calls calls;
};

class M4InitRefused : public ::testing::TestWithParam<RefusedSetUp> {};

TEST_P(M4InitRefused, ends_the_search_and_closes_the_device) {
  FakeContext bus;
  FakeDevice refusing;
  refusing.config_rc = GetParam().config_rc;
  refusing.claim_rc = GetParam().claim_rc;
  refusing.alt_rc = GetParam().alt_rc;
  bus.devices_on_bus = {refusing, FakeDevice{}};  // the second one is never tried
  EXPECT_FALSE(m4Init(bus));
  EXPECT_EQ(bus.calls, GetParam().calls);
}

INSTANTIATE_TEST_SUITE_P(
    SetUp, M4InitRefused,
    ::testing::Values(
        RefusedSetUp{"configuration", -EBUSY, 0, 0,
                     {"findBusses", "findDevices", "open 0", "detach0 0", "config1 0", "close 0"}},
        RefusedSetUp{"interface", 0, -EBUSY, 0,
                     {"findBusses", "findDevices", "open 0", "detach0 0", "config1 0", "claim0 0", "close 0"}},
        RefusedSetUp{"alternate_setting", 0, 0, -EINVAL,
                     {"findBusses", "findDevices", "open 0", "detach0 0", "config1 0", "claim0 0", "alt0 0",
                      "close 0"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(M4Init, a_failed_scan_or_no_match_gives_no_device) {
  FakeContext no_busses;
  no_busses.busses_rc = -ENOENT;
  no_busses.devices_on_bus = {FakeDevice{}};
  EXPECT_FALSE(m4Init(no_busses));
  EXPECT_EQ(no_busses.calls, (Calls{"findBusses"}));

  FakeContext no_devices;
  no_devices.devices_rc = -EIO;
  no_devices.devices_on_bus = {FakeDevice{}};
  EXPECT_FALSE(m4Init(no_devices));
  EXPECT_EQ(no_devices.calls, (Calls{"findBusses", "findDevices"}));

  FakeContext others;
  others.devices_on_bus = {FakeDevice{0x04D8, 0xD002}, FakeDevice{0x04D9, 0xD001}};
  EXPECT_FALSE(m4Init(others));
  EXPECT_EQ(others.calls, (Calls{"findBusses", "findDevices"}));
}

TEST(M4Exchange, sends_the_two_byte_request_and_reads_24_bytes) {
  FakeContext bus;
  bus.devices_on_bus = {FakeDevice{}};
  auto handle = m4Init(bus);
  ASSERT_TRUE(handle);
  bus.calls.clear();
  bus.reply.assign(24, 0);
  bus.reply[0] = 0x21;
  bus.reply[2] = 135;
  bus.reply[12] = 0xF6;
  m4DiagValues v = kUntouched;
  ASSERT_EQ(m4GetDiagnostics(*handle, &v), 0);
  EXPECT_EQ(bus.written, (std::vector<std::uint8_t>{0x81, 0x00}));
  EXPECT_EQ(bus.calls, (Calls{"write ep1 n2 t3000 0", "read ep129 n24 t3000 0"}));
  EXPECT_NEAR(v.vin, 20.898, 1e-5);
  EXPECT_EQ(v.temp, -10);
}

struct FailedExchange {
  const char* name;
  int write_rc;
  int read_rc;
  std::uint8_t mark;
};

class M4ExchangeRefused : public ::testing::TestWithParam<FailedExchange> {};

TEST_P(M4ExchangeRefused, leaves_the_record_unchanged) {
  FakeContext bus;
  bus.devices_on_bus = {FakeDevice{}};
  auto handle = m4Init(bus);
  ASSERT_TRUE(handle);
  bus.write_rc = GetParam().write_rc;
  bus.read_rc = GetParam().read_rc;
  bus.reply.assign(24, 0);
  bus.reply[0] = GetParam().mark;
  bus.reply[2] = 135;
  m4DiagValues v = kUntouched;
  EXPECT_EQ(m4GetDiagnostics(*handle, &v), -1);
  EXPECT_EQ(v.vin, kUntouched.vin);
  EXPECT_EQ(v.temp, kUntouched.temp);
}

INSTANTIATE_TEST_SUITE_P(
    Transfers, M4ExchangeRefused,
    ::testing::Values(FailedExchange{"request_not_sent", -ETIMEDOUT, 24, 0x21},
                      FailedExchange{"request_half_sent", 1, 24, 0x21},
                      FailedExchange{"reply_23_bytes", 2, 23, 0x21}, FailedExchange{"no_reply", 2, -ETIMEDOUT, 0x21},
                      FailedExchange{"reply_without_the_mark", 2, 24, 0x20}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(M4Simulated, reads_the_simulated_supply) {
  double now_s = 0;
  power_sim::SimulatedPowerSupply supply(profileOf("0 155 176 133 157 31\n10 135 176 133 157 30\n"),
                                         [&] { return now_s; });
  auto handle = m4Init(supply);
  ASSERT_TRUE(handle);
  m4DiagValues v = kUntouched;
  ASSERT_EQ(m4GetDiagnostics(*handle, &v), 0);
  EXPECT_NEAR(v.vin, 23.994, 1e-5);
  EXPECT_NEAR(v.rail33, 3.3111936, 1e-6);
  EXPECT_NEAR(v.rail5, 4.9875, 1e-6);
  EXPECT_NEAR(v.rail12, 12.030125, 1e-5);
  EXPECT_EQ(v.temp, 31);
  now_s = 10;
  ASSERT_EQ(m4GetDiagnostics(*handle, &v), 0);
  EXPECT_NEAR(v.vin, 20.898, 1e-5);
  EXPECT_EQ(v.temp, 30);
}

TEST(M4Simulated, every_scripted_fault_fails_the_query_and_it_recovers) {
  double now_s = 0;
  power_sim::SimulatedPowerSupply supply(
      profileOf("0 155 176 133 157 31\n1 135 176 133 157 31 short\n2 135 176 133 157 31 invalid\n"
                "3 135 176 133 157 31 nowrite\n4 135 176 133 157 31 noreply\n5 150 176 133 157 31\n"),
      [&] { return now_s; });
  auto handle = m4Init(supply);
  ASSERT_TRUE(handle);
  m4DiagValues v = kUntouched;
  ASSERT_EQ(m4GetDiagnostics(*handle, &v), 0);
  const float healthy_vin = v.vin;
  for (double t : {1.0, 2.0, 3.0, 4.0}) {
    now_s = t;
    EXPECT_EQ(m4GetDiagnostics(*handle, &v), -1) << "at " << t << " s";
    EXPECT_EQ(v.vin, healthy_vin) << "a failed query changed the record at " << t << " s";
  }
  now_s = 5;
  ASSERT_EQ(m4GetDiagnostics(*handle, &v), 0);
  EXPECT_NEAR(v.vin, 23.22, 1e-5);
}

TEST(M4Simulated, a_supply_that_disappears_fails_every_later_query) {
  double now_s = 0;
  power_sim::SimulatedPowerSupply supply(profileOf("0 155 176 133 157 31\n5 gone\n6 155 176 133 157 31\n"),
                                         [&] { return now_s; });
  auto handle = m4Init(supply);
  ASSERT_TRUE(handle);
  m4DiagValues v = kUntouched;
  ASSERT_EQ(m4GetDiagnostics(*handle, &v), 0);
  now_s = 5.5;
  EXPECT_EQ(m4GetDiagnostics(*handle, &v), -1);
  EXPECT_FALSE(m4Init(supply)) << "a supply that is gone is not found";
  now_s = 7;
  EXPECT_EQ(m4GetDiagnostics(*handle, &v), -1) << "the handle from before stays dead";
  EXPECT_TRUE(m4Init(supply)) << "the supply is found again once it is back";
}

TEST(M4Simulated, no_supply_at_all_gives_no_device) {
  power_sim::SimulatedPowerSupply supply(profileOf("0 gone\n"), [] { return 0.0; });
  EXPECT_FALSE(m4Init(supply));
}

TEST(M4Real, finds_no_supply_on_a_machine_without_one) {
  auto context = usb::makeLibUsbContext();
  context->findBusses();
  context->findDevices();
  for (const auto& d : context->devices()) {
    if (d.vendor_id == 0x04D8 && d.product_id == 0xD001) GTEST_SKIP() << "a real power supply is attached";
  }
  EXPECT_FALSE(m4Init(*context));
}
