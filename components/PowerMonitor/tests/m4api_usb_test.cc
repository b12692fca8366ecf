// Finding the supply, the diagnostics exchange and the configuration reads
// and writes over the USB layer: the device search's rules against a
// scripted bus, each exchange's exact transfers and the replies it
// refuses, the simulated supply with its faults, and the real library on a
// machine without the device.
#include <gtest/gtest.h>

#include <cerrno>
#include <initializer_list>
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
  // The defaults describe a supply that m4Init accepts, so a test changes just the answer it is
  // about. The detach result is an error even here, which means every successful set-up also shows
  // that m4Init ignores it.
  std::uint16_t vendor = 0x04D8;
  std::uint16_t product = 0xD001;
  bool opens = true;
  int detach_rc = -ENODATA;
  int config_rc = 0;
  int claim_rc = 0;
  int alt_rc = 0;
};

// The handle keeps a reference to the context and the context creates handles, so the handle's
// member functions are defined further down, once both classes are complete.
class FakeContext;

class FakeHandle : public usb::Handle {
 public:
  // Only a reference to the bus is kept, so the FakeContext must outlive its handles; even the
  // destructor writes to its log.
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
  // A device's position here is its index in DeviceInfo, in the handle and in the log, so the list
  // must not be shortened while a handle is open.
  std::vector<FakeDevice> devices_on_bus;
  // The scans count as successful unless the result is negative; tests script failures with
  // negative errno values.
  int busses_rc = 1;
  int devices_rc = 1;
  std::vector<std::string> calls;
  // What reads return: a count (or error) and the bytes.
  int read_rc = 24;
  std::vector<std::uint8_t> reply;
  // Fits the 2-byte diagnostics request. Configuration requests have 24 bytes, so tests for those
  // must set this to 24 or the write looks incomplete.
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
  // Not logged, so the expected call lists go straight from "findDevices" to the first "open".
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
    // Logged before the device's answer is looked up, so a failed open appears in the log too. It
    // has no matching "close", because no handle exists.
    calls.push_back("open " + std::to_string(device.index));
    if (!devices_on_bus[device.index].opens) return nullptr;
    return std::make_unique<FakeHandle>(*this, device.index);
  }
};

// Logs the close only and does not call releaseInterface, so the expected lists hold no "release"
// entry.
FakeHandle::~FakeHandle() { log("close"); }
// The device index comes last: "config1 2" is configuration 1 on device 2.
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
  // Recorded even when the scripted result is an error, and replaced by the next write, so
  // `written` holds the latest request only.
  bus_.written.assign(bytes, bytes + size);
  return bus_.write_rc;
}
int FakeHandle::interruptRead(int endpoint, std::uint8_t* bytes, int size, int timeout_ms) {
  // The endpoint is logged in decimal, so 0x81 appears as "ep129".
  log("read ep" + std::to_string(endpoint) + " n" + std::to_string(size) + " t" + std::to_string(timeout_ms));
  // Copies no more than the caller's buffer or the scripted reply holds; bytes beyond a shorter
  // reply keep what the caller had in them.
  for (std::size_t i = 0; i < bus_.reply.size() && i < static_cast<std::size_t>(size); ++i) bytes[i] = bus_.reply[i];
  return bus_.read_rc;
}

using Calls = std::vector<std::string>;

// A profile line holds the second from which it applies, the counts for VIN and the 3.3, 5 and 12
// V rails, and the temperature, then an optional fault word; "gone" takes the place of the values.
// EXPECT is used because ASSERT cannot stand in a function that returns a value.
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
  // The first two devices each have one id right and the other wrong, so both ids must be
  // compared.
  bus.devices_on_bus = {FakeDevice{0x1234, 0xD001}, FakeDevice{0x04D8, 0x0001}, FakeDevice{}};
  auto handle = m4Init(bus);
  ASSERT_TRUE(handle);
  // Devices 0 and 1 are not even opened. The detach comes before the claim because an interface
  // still bound to a kernel driver cannot be claimed. There is no "close" since the handle is
  // still alive here.
  EXPECT_EQ(bus.calls, (Calls{"findBusses", "findDevices", "open 2", "detach0 2", "config1 2", "claim0 2", "alt0 2"}));
}

TEST(M4Init, a_failed_detach_does_not_matter) {
  FakeContext bus;
  FakeDevice d;
  // A different error from the default, so the result is ignored whatever the reason for it.
  d.detach_rc = -EPERM;
  bus.devices_on_bus = {d};
  EXPECT_TRUE(m4Init(bus));
}

TEST(M4Init, skips_a_matching_device_that_does_not_open) {
  FakeContext bus;
  FakeDevice stuck;
  stuck.opens = false;
  // A failed open moves the search on to the next device, unlike a refused set-up, which ends it.
  bus.devices_on_bus = {stuck, FakeDevice{}};
  auto handle = m4Init(bus);
  ASSERT_TRUE(handle);
  EXPECT_EQ(bus.calls,
            (Calls{"findBusses", "findDevices", "open 0", "open 1", "detach0 1", "config1 1", "claim0 1", "alt0 1"}));
}

// One of the three results is an error in each case and the other two are 0, so the log shows
// exactly where the set-up stops.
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
  // The second device would be accepted, so a search that went on would return a handle and log
  // "open 1".
  bus.devices_on_bus = {refusing, FakeDevice{}};  // the second one is never tried
  EXPECT_FALSE(m4Init(bus));
  EXPECT_EQ(bus.calls, GetParam().calls);
}

// Each case gets one step further than the one before. Nothing follows the refused step except the
// close, which comes from destroying the handle inside m4Init.
INSTANTIATE_TEST_SUITE_P(SetUp, M4InitRefused,
                         ::testing::Values(RefusedSetUp{"configuration",
                                                        -EBUSY,
                                                        0,
                                                        0,
                                                        {"findBusses", "findDevices", "open 0", "detach0 0",
                                                         "config1 0", "close 0"}},
                                           RefusedSetUp{"interface",
                                                        0,
                                                        -EBUSY,
                                                        0,
                                                        {"findBusses", "findDevices", "open 0", "detach0 0",
                                                         "config1 0", "claim0 0", "close 0"}},
                                           RefusedSetUp{"alternate_setting",
                                                        0,
                                                        0,
                                                        -EINVAL,
                                                        {"findBusses", "findDevices", "open 0", "detach0 0",
                                                         "config1 0", "claim0 0", "alt0 0", "close 0"}}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(M4Init, a_failed_scan_or_no_match_gives_no_device) {
  FakeContext no_busses;
  no_busses.busses_rc = -ENOENT;
  // A good device is on the list, so the null result can come only from the failed scan. The same
  // holds for the second part below.
  no_busses.devices_on_bus = {FakeDevice{}};
  EXPECT_FALSE(m4Init(no_busses));
  // After a failed bus scan the device scan is not attempted.
  EXPECT_EQ(no_busses.calls, (Calls{"findBusses"}));

  FakeContext no_devices;
  no_devices.devices_rc = -EIO;
  no_devices.devices_on_bus = {FakeDevice{}};
  EXPECT_FALSE(m4Init(no_devices));
  EXPECT_EQ(no_devices.calls, (Calls{"findBusses", "findDevices"}));

  FakeContext others;
  // Each device misses by one in one id, and the log shows that neither was opened.
  others.devices_on_bus = {FakeDevice{0x04D8, 0xD002}, FakeDevice{0x04D9, 0xD001}};
  EXPECT_FALSE(m4Init(others));
  EXPECT_EQ(others.calls, (Calls{"findBusses", "findDevices"}));
}

TEST(M4Exchange, sends_the_two_byte_request_and_reads_24_bytes) {
  FakeContext bus;
  bus.devices_on_bus = {FakeDevice{}};
  auto handle = m4Init(bus);
  ASSERT_TRUE(handle);
  // Drops the entries of the set-up, so the comparison below covers the exchange alone.
  bus.calls.clear();
  bus.reply.assign(24, 0);
  bus.reply[0] = 0x21;
  bus.reply[2] = 135;
  bus.reply[12] = 0xF6;
  m4DiagValues v = kUntouched;
  ASSERT_EQ(m4GetDiagnostics(*handle, &v), 0);
  EXPECT_EQ(bus.written, (std::vector<std::uint8_t>{0x81, 0x00}));
  // One write of 2 bytes to endpoint 1, then one read of 24 bytes from endpoint 0x81, both with
  // the 3000 ms timeout.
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
  // 135 counts would be 20.898 V, so a value stored in spite of the failure would differ from the
  // marker.
  bus.reply[2] = 135;
  m4DiagValues v = kUntouched;
  EXPECT_EQ(m4GetDiagnostics(*handle, &v), -1);
  EXPECT_EQ(v.vin, kUntouched.vin);
  EXPECT_EQ(v.temp, kUntouched.temp);
}

// Every row but the last has a valid mark in the buffer. In the first two the read would succeed
// as well, so the write count must be checked on its own. The last has complete transfers and a
// mark that is off by one.
INSTANTIATE_TEST_SUITE_P(Transfers, M4ExchangeRefused,
                         ::testing::Values(FailedExchange{"request_not_sent", -ETIMEDOUT, 24, 0x21},
                                           FailedExchange{"request_half_sent", 1, 24, 0x21},
                                           FailedExchange{"reply_23_bytes", 2, 23, 0x21},
                                           FailedExchange{"no_reply", 2, -ETIMEDOUT, 0x21},
                                           FailedExchange{"reply_without_the_mark", 2, 24, 0x20}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

namespace {

// A configured supply on the scripted bus, its transfer log cleared.
struct ScriptedSupply {
  // The set-up may fail and leave a null handle, and a constructor cannot use ASSERT, so each test
  // checks the handle first. Both counts are then set to 24, the size of a configuration request
  // and of its reply.
  ScriptedSupply() {
    bus.devices_on_bus = {FakeDevice{}};
    handle = m4Init(bus);
    bus.calls.clear();
    bus.write_rc = 24;
    bus.read_rc = 24;
  }
  // Declared before the handle on purpose: members are destroyed in reverse order, so the handle
  // goes first and its "close" is logged in a bus that still exists.
  FakeContext bus;
  std::unique_ptr<usb::Handle> handle;
};

using Bytes = std::vector<std::uint8_t>;

// 24 bytes: the given ones first, then zeros.
Bytes message(std::initializer_list<std::uint8_t> head) {
  Bytes m(head);
  // Fills up with zeros, as the unused bytes of a request must be, so comparing with `written`
  // checks those bytes too.
  m.resize(24, 0);
  return m;
}

}  // namespace

struct ReadRequest {
  const char* name;
  int row;
  Bytes request;
};

class M4ConfigRead : public ::testing::TestWithParam<ReadRequest> {};

TEST_P(M4ConfigRead, sends_the_read_request_and_hands_over_the_whole_reply) {
  ScriptedSupply supply;
  ASSERT_TRUE(supply.handle);
  // Index 0x10 and length 2 fit only the row of PWRSW, yet the read must succeed for every row:
  // m4GetConfig checks the mark and the counts and leaves the rest of the reply to its caller.
  supply.bus.reply = message({0x31, 0x07, 0x10, 0x02, 0x12, 0x34});
  // Bytes 6 to 23 become 0xC6 to 0xD7, all different, so a byte that is dropped or moved shows in
  // the comparison below.
  for (std::size_t i = 6; i < 24; ++i) supply.bus.reply[i] = static_cast<std::uint8_t>(0xC0 + i);
  std::uint8_t reply[24] = {};
  ASSERT_EQ(m4GetConfig(*supply.handle, GetParam().row, reply), 0);
  EXPECT_EQ(supply.bus.written, GetParam().request);
  EXPECT_EQ(supply.bus.calls, (Calls{"write ep1 n24 t3000 0", "read ep129 n24 t3000 0"}));
  EXPECT_EQ(Bytes(reply, reply + 24), supply.bus.reply);
}

// Byte 2 is the row's index, not its number: row 31 sends 34 = 0x22 and row 46 sends 255 = 0xFF.
// Byte 3 comes from the length of the row's type.
INSTANTIATE_TEST_SUITE_P(Rows, M4ConfigRead,
                         ::testing::Values(ReadRequest{"vin_max_one_byte", 7, message({0xA4, 0xA1, 0x07, 0x01})},
                                           ReadRequest{"pwrsw_two_bytes", 16, message({0xA4, 0xA1, 0x10, 0x02})},
                                           ReadRequest{"off_hard_0", 31, message({0xA4, 0xA1, 0x22, 0x02})},
                                           ReadRequest{"reset", 46, message({0xA4, 0xA1, 0xFF, 0x01})}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

struct WriteRequest {
  const char* name;
  const char* field;
  const char* text;
  Bytes request;
};

class M4ConfigWrite : public ::testing::TestWithParam<WriteRequest> {};

TEST_P(M4ConfigWrite, sends_the_write_request_and_takes_its_echo) {
  ScriptedSupply supply;
  ASSERT_TRUE(supply.handle);
  const Bytes& request = GetParam().request;
  // The device's echo: the mark, then the request's index, length and value.
  supply.bus.reply = message({0x31, 0x00, request[2], request[3], request[4], request[5]});
  const int row = m4ConfigField(GetParam().field);
  // An unknown name would give -1, which m4SetConfig refuses as well; stopping here keeps a
  // misspelt field apart from a failed write.
  ASSERT_GE(row, 0) << GetParam().field;
  EXPECT_EQ(m4SetConfig(*supply.handle, row, GetParam().text), 0);
  EXPECT_EQ(supply.bus.written, request);
  EXPECT_EQ(supply.bus.calls, (Calls{"write ep1 n24 t3000 0", "read ep129 n24 t3000 0"}));
}

// The value sits in bytes 4 and 5. For 1-byte fields it is in byte 4 and byte 5 is 0: 250 ms is 25
// counts, 0x19 0x00. For 2-byte fields the high byte is first: 1000 ms is 100 counts, 0x00 0x64.
// -10 degrees goes out as 0xF6. The field names come in either case, since the lookup ignores it.
INSTANTIATE_TEST_SUITE_P(
    Fields, M4ConfigWrite,
    ::testing::Values(
        WriteRequest{"reset", "RESET", "0", message({0xA4, 0xA0, 0xFF, 0x01, 0x00, 0x00})},
        WriteRequest{"hard_off_time", "OFF_HARD_0", "1:02:03", message({0xA4, 0xA0, 0x22, 0x02, 0x0E, 0x8B})},
        WriteRequest{"hard_off_never", "off_hard_7", "NEVER", message({0xA4, 0xA0, 0x3E, 0x02, 0xFF, 0xFF})},
        WriteRequest{"temperature_min", "TEMP_MIN", "-10", message({0xA4, 0xA0, 0x1D, 0x01, 0xF6, 0x00})},
        WriteRequest{"push_down_ms", "PWRSW", "1000", message({0xA4, 0xA0, 0x10, 0x02, 0x00, 0x64})},
        WriteRequest{"debounce_ms", "IGN_DBC", "250", message({0xA4, 0xA0, 0x02, 0x01, 0x19, 0x00})},
        // 34 V / 0.1548 V a count = 219.6: the nearest count, 220.
        WriteRequest{"input_max_volts", "VIN_MAX", "34", message({0xA4, 0xA0, 0x07, 0x01, 0xDC, 0x00})}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(M4ConfigWrite, the_reset_echo_confirms_whatever_the_unread_bytes_hold) {
  ScriptedSupply supply;
  ASSERT_TRUE(supply.handle);
  // 0xAB and 0xCD stand where the operation and the length would be, so neither may be compared.
  // Only the mark, the index and the two value bytes confirm a write.
  supply.bus.reply = message({0x31, 0xAB, 0xFF, 0xCD, 0x00, 0x00});
  for (std::size_t i = 6; i < 24; ++i) supply.bus.reply[i] = 0xA5;
  EXPECT_EQ(m4SetConfig(*supply.handle, 46, "0"), 0);
}

// The reply is given in full for each case, so that the counts and the contents can be wrong
// independently of each other.
struct BadEcho {
  const char* name;
  int write_rc;
  int read_rc;
  Bytes reply;
};

class M4ConfigWriteRefused : public ::testing::TestWithParam<BadEcho> {};

TEST_P(M4ConfigWriteRefused, fails) {
  // Writing "1:02:03" to OFF_HARD_0 sends index 0x22 and the value 0x0E 0x8B.
  ScriptedSupply supply;
  ASSERT_TRUE(supply.handle);
  supply.bus.write_rc = GetParam().write_rc;
  supply.bus.read_rc = GetParam().read_rc;
  supply.bus.reply = GetParam().reply;
  EXPECT_EQ(m4SetConfig(*supply.handle, 31, "1:02:03"), -1);
}

// The first four rows have a perfect echo and fail on a byte count alone. Each of the others has
// complete transfers and one wrong byte. The low byte 0x8A would mean 3722 s instead of 3723, so
// even a value one second off is not taken as confirmed.
INSTANTIATE_TEST_SUITE_P(
    Echoes, M4ConfigWriteRefused,
    ::testing::Values(BadEcho{"sound_echo_but_request_not_sent", -ETIMEDOUT, 24,
                              message({0x31, 0, 0x22, 2, 0x0E, 0x8B})},
                      BadEcho{"request_sent_short", 23, 24, message({0x31, 0, 0x22, 2, 0x0E, 0x8B})},
                      BadEcho{"echo_23_bytes", 24, 23, message({0x31, 0, 0x22, 2, 0x0E, 0x8B})},
                      BadEcho{"no_echo", 24, -ETIMEDOUT, message({0x31, 0, 0x22, 2, 0x0E, 0x8B})},
                      BadEcho{"mark_of_diagnostics", 24, 24, message({0x21, 0, 0x22, 2, 0x0E, 0x8B})},
                      BadEcho{"mark_missing", 24, 24, message({0x00, 0, 0x22, 2, 0x0E, 0x8B})},
                      BadEcho{"other_index", 24, 24, message({0x31, 0, 0x20, 2, 0x0E, 0x8B})},
                      BadEcho{"other_high_byte", 24, 24, message({0x31, 0, 0x22, 2, 0x0F, 0x8B})},
                      BadEcho{"other_low_byte", 24, 24, message({0x31, 0, 0x22, 2, 0x0E, 0x8A})}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(M4ConfigRead, fails_for_a_refused_or_incomplete_exchange) {
  const struct {
    const char* name;
    int write_rc;
    int read_rc;
    std::uint8_t mark;
  } cases[] = {{"request_not_sent", -ETIMEDOUT, 24, 0x31}, {"request_sent_short", 23, 24, 0x31},
               {"reply_23_bytes", 24, 23, 0x31},           {"no_reply", 24, -ETIMEDOUT, 0x31},
               {"mark_of_diagnostics", 24, 24, 0x21},      {"mark_missing", 24, 24, 0x00}};
  for (const auto& c : cases) {
    // A new supply for each case, so no result, reply or log entry carries over from the one
    // before.
    ScriptedSupply supply;
    ASSERT_TRUE(supply.handle);
    supply.bus.write_rc = c.write_rc;
    supply.bus.read_rc = c.read_rc;
    // The reply is otherwise a plausible answer for VIN_MAX with 220 counts (0xDC); only the count
    // or the mark of the case makes it fail.
    supply.bus.reply = message({c.mark, 0, 0x07, 0x01, 0xDC});
    std::uint8_t reply[24] = {};
    EXPECT_EQ(m4GetConfig(*supply.handle, 7, reply), -1) << c.name;
  }
}

TEST(M4ConfigWrite, an_invalid_text_is_named_on_the_error_stream_and_nothing_is_sent) {
  ScriptedSupply supply;
  ASSERT_TRUE(supply.handle);
  // The value 0x003E is 62, which is "1:02" taken as minutes and seconds. A parser that accepted
  // such a text would find its write confirmed here and return 0, so the test would notice.
  supply.bus.reply = message({0x31, 0, 0x22, 2, 0x00, 0x3E});
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(m4SetConfig(*supply.handle, 31, "1:02"), -1);
  EXPECT_EQ(m4SetConfig(*supply.handle, m4ConfigField("VIN_MAX"), "nan"), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "1:02: Invalid value for OFF_HARD_0\nnan: Invalid value for VIN_MAX\n");
  // GoogleTest evaluates the streamed message only when the check fails, that is, when the list
  // has an entry; front() is therefore not called on an empty list.
  EXPECT_TRUE(supply.bus.calls.empty()) << supply.bus.calls.front();
}

TEST(M4Config, a_row_outside_the_table_or_no_text_sends_nothing) {
  ScriptedSupply supply;
  ASSERT_TRUE(supply.handle);
  supply.bus.reply = message({0x31});
  std::uint8_t reply[24] = {};
  // 47 is the first row past the table and -1 is what m4ConfigField returns for an unknown name,
  // so passing its result on unchecked gives a plain failure.
  EXPECT_EQ(m4GetConfig(*supply.handle, 47, reply), -1);
  EXPECT_EQ(m4GetConfig(*supply.handle, -1, reply), -1);
  EXPECT_EQ(m4GetConfig(*supply.handle, 7, nullptr), -1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(m4SetConfig(*supply.handle, 47, "1"), -1);
  EXPECT_EQ(m4SetConfig(*supply.handle, -1, "1"), -1);
  EXPECT_EQ(m4SetConfig(*supply.handle, 7, nullptr), -1);
  // Only the null text produces a message. A row outside the table has no name to print, so it has
  // to be refused before the text is parsed.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "(null): Invalid value for VIN_MAX\n");
  EXPECT_TRUE(supply.bus.calls.empty()) << supply.bus.calls.front();
}

TEST(M4Simulated, reads_the_simulated_supply) {
  // The supply's clock reads this variable by reference, so a test moves time by assigning to it.
  // It must be declared before the supply, which goes on using it.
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
  // A profile line applies from its own second on, so at exactly 10 the second line already
  // counts.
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
  // The faulty lines carry 135 counts and this one 155, so a value that slipped through a fault
  // would be 20.898 V and not this one.
  const float healthy_vin = v.vin;
  // One fault per second, in the order of the profile: short, invalid, nowrite, noreply. The same
  // handle is used throughout, so no failed query may leave it unusable.
  for (double t : {1.0, 2.0, 3.0, 4.0}) {
    now_s = t;
    EXPECT_EQ(m4GetDiagnostics(*handle, &v), -1) << "at " << t << " s";
    EXPECT_EQ(v.vin, healthy_vin) << "a failed query changed the record at " << t << " s";
  }
  now_s = 5;
  ASSERT_EQ(m4GetDiagnostics(*handle, &v), 0);
  // 150 x 0.1548 = 23.22: a third voltage, which proves a fresh reading and not the record kept
  // from the start.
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
  // Between "gone" at 5 and the return at 6.
  now_s = 5.5;
  EXPECT_EQ(m4GetDiagnostics(*handle, &v), -1);
  EXPECT_FALSE(m4Init(supply)) << "a supply that is gone is not found";
  now_s = 7;
  // A caller has to run m4Init again after losing the supply; retrying with the old handle never
  // succeeds, even when the device is back.
  EXPECT_EQ(m4GetDiagnostics(*handle, &v), -1) << "the handle from before stays dead";
  EXPECT_TRUE(m4Init(supply)) << "the supply is found again once it is back";
}

TEST(M4Simulated, no_supply_at_all_gives_no_device) {
  power_sim::SimulatedPowerSupply supply(profileOf("0 gone\n"), [] { return 0.0; });
  EXPECT_FALSE(m4Init(supply));
}

TEST(M4Real, finds_no_supply_on_a_machine_without_one) {
  auto context = usb::makeLibUsbContext();
  // The results are ignored: a machine without USB may report an error, and the list is then
  // simply searched as it is. This scan only serves the check for an attached supply; m4Init does
  // its own.
  context->findBusses();
  context->findDevices();
  for (const auto& d : context->devices()) {
    if (d.vendor_id == 0x04D8 && d.product_id == 0xD001) GTEST_SKIP() << "a real power supply is attached";
  }
  EXPECT_FALSE(m4Init(*context));
}

namespace {

// The value of configuration field `field` as the simulated supply answers
// it (bytes 4 and 5 of the reply), in its text form; "failed" when the read
// fails.
std::string configValue(usb::Handle& handle, const char* field) {
  const int row = m4ConfigField(field);
  std::uint8_t reply[24] = {};
  // An unknown name gives row -1, which m4GetConfig refuses. That return must come before the next
  // line, which uses the row as an index into the table.
  if (m4GetConfig(handle, row, reply) != 0) return "failed";
  return m4FormatVal(m4ConfigFields[row].type, reply + 4);
}

}  // namespace

TEST(M4Simulated, a_configuration_written_is_read_back) {
  power_sim::SimulatedPowerSupply supply(profileOf("0 155 176 133 157 31\n"), [] { return 0.0; });
  auto handle = m4Init(supply);
  ASSERT_TRUE(handle);
  // The text read back is that of the stored count, not of the text written: "1234" ms is 123
  // counts and prints as 1230, and 30 V becomes 194 counts, 30.03 V.
  const struct {
    const char* field;
    const char* text;
    const char* read_back;  // hand-worked
  } writes[] = {
      {"TEMP_MIN", "-10", "-10"},        {"TEMP_MAX", "70", "+70"}, {"OFF_HARD_0", "1:02:03", "01:02:03"},
      {"OFF_DELAY_3", "never", "never"}, {"PWRSW", "1234", "1230"},  // 10 ms a count
      {"VIN_MAX", "30", "30.03"},                                    // 194 counts of 0.1548 V (193.8)
      {"5V_MIN", "4.8", "4.80"},                                     // 128 counts of 0.0375 V
      {"PSU_ON_TIME", "4", "4"},
  };
  for (const auto& w : writes) {
    EXPECT_EQ(m4SetConfig(*handle, m4ConfigField(w.field), w.text), 0) << w.field;
    EXPECT_EQ(configValue(*handle, w.field), w.read_back) << w.field;
  }
  // OFF_DELAY_0 holds indexes 32 and 33, directly before OFF_HARD_0 at 34 and 35, which was
  // written above. A value stored at the wrong index would change it.
  EXPECT_EQ(configValue(*handle, "OFF_DELAY_0"), "00:00:05") << "the neighbour keeps its factory value";
}

TEST(M4Simulated, every_volts_limit_read_and_written_back_keeps_its_value) {
  // What a tool does that reads a limit and writes it back: the factory
  // value of every volts field (IGN_HIGH 71 counts prints "10.99") stays.
  power_sim::SimulatedPowerSupply supply(profileOf("0 155 176 133 157 31\n"), [] { return 0.0; });
  auto handle = m4Init(supply);
  ASSERT_TRUE(handle);
  int volts_fields = 0;
  for (int row = 0; row < m4NumConfigFields; ++row) {
    const m4FieldDef& field = m4ConfigFields[row];
    // Picks the fields by the form of their type and not by name, so a volts field added to the
    // table is covered without a change here.
    if (m4TypeForms[field.type] != m4FormDecimal) continue;
    ++volts_fields;
    std::uint8_t before[24] = {};
    ASSERT_EQ(m4GetConfig(*handle, row, before), 0) << field.name;
    const std::string text = m4FormatVal(field.type, before + 4);
    ASSERT_EQ(m4SetConfig(*handle, row, text.c_str()), 0) << field.name;
    std::uint8_t after[24] = {};
    ASSERT_EQ(m4GetConfig(*handle, row, after), 0) << field.name;
    // Compares the raw count, which is what the device works with; byte 4 holds the whole value of
    // a 1-byte type.
    EXPECT_EQ(after[4], before[4]) << field.name << " written back as " << text;
  }
  // If no row had the decimal form, the loop would check nothing and the test would still pass;
  // this prevents that.
  EXPECT_GT(volts_fields, 0);
  EXPECT_EQ(configValue(*handle, "IGN_HIGH"), "10.99");
}

TEST(M4Simulated, reset_restores_the_factory_configuration) {
  power_sim::SimulatedPowerSupply supply(profileOf("0 155 176 133 157 31\n"), [] { return 0.0; });
  auto handle = m4Init(supply);
  ASSERT_TRUE(handle);
  EXPECT_EQ(configValue(*handle, "VIN_MAX"), "34.06");
  EXPECT_EQ(configValue(*handle, "OFF_HARD_2"), "never");
  // 25 V is 161.499 counts, just under the half, so it is stored as 161 and not 162.
  ASSERT_EQ(m4SetConfig(*handle, m4ConfigField("VIN_MAX"), "25"), 0);
  ASSERT_EQ(m4SetConfig(*handle, m4ConfigField("OFF_HARD_2"), "0:10:00"), 0);
  EXPECT_EQ(configValue(*handle, "VIN_MAX"), "24.92");  // 161 counts
  EXPECT_EQ(configValue(*handle, "OFF_HARD_2"), "00:10:00");
  // Other tests write "0" to RESET, this one "1"; it is the index that triggers the reset. The
  // call still returns 0 only if the reply repeats the index and the value 1.
  EXPECT_EQ(m4SetConfig(*handle, m4ConfigField("reset"), "1"), 0);
  EXPECT_EQ(configValue(*handle, "VIN_MAX"), "34.06");
  EXPECT_EQ(configValue(*handle, "OFF_HARD_2"), "never");
}

TEST(M4Simulated, every_scripted_fault_fails_a_configuration_exchange) {
  double now_s = 0;
  power_sim::SimulatedPowerSupply supply(
      profileOf("0 155 176 133 157 31 short\n1 155 176 133 157 31 invalid\n2 155 176 133 157 31 nowrite\n"
                "3 155 176 133 157 31 noreply\n4 155 176 133 157 31 badecho\n5 155 176 133 157 31\n"),
      [&] { return now_s; });
  auto handle = m4Init(supply);
  ASSERT_TRUE(handle);
  const int row = m4ConfigField("IGN_DBC");
  std::uint8_t reply[24] = {};
  // "badecho" at 4 s belongs to this loop only: it spoils the confirmation of a write, and a read
  // has none to compare.
  for (double t : {0.0, 1.0, 2.0, 3.0, 4.0}) {
    now_s = t;
    EXPECT_EQ(m4SetConfig(*handle, row, "100"), -1) << "at " << t << " s";
  }
  for (double t : {0.0, 1.0, 2.0, 3.0}) {
    now_s = t;
    EXPECT_EQ(m4GetConfig(*handle, row, reply), -1) << "at " << t << " s";
  }
  now_s = 4;
  EXPECT_EQ(m4GetConfig(*handle, row, reply), 0) << "a bad echo garbles only the write's echo";
  // A -1 from m4SetConfig therefore does not mean that the setting is unchanged. A caller that has
  // to know must read the field again.
  EXPECT_EQ(reply[4], 10) << "the write under the bad echo was stored (100 ms)";
  now_s = 5;
  // 300 ms is 30 counts, different from the 10 stored before, so the value read back next must
  // come from this write.
  EXPECT_EQ(m4SetConfig(*handle, row, "300"), 0);
  EXPECT_EQ(configValue(*handle, "IGN_DBC"), "300");
}
