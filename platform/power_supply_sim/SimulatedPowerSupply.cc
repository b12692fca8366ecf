#include "SimulatedPowerSupply.h"

#include <algorithm>
#include <iterator>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace power_sim {

namespace {

constexpr int kOutEndpoint = 0x01;
constexpr int kInEndpoint = 0x81;
constexpr int kReplySize = 24;
constexpr std::uint8_t kValidMark = 0x21;
constexpr int kConfigRequestSize = 24;
constexpr std::uint8_t kConfigRequestMark = 0xA4;
constexpr std::uint8_t kConfigWrite = 0xA0;
constexpr std::uint8_t kConfigRead = 0xA1;
constexpr std::uint8_t kConfigValidMark = 0x31;
constexpr std::uint8_t kConfigRefusedMark = 0x00;
constexpr std::uint8_t kResetIndex = 255;

bool isDiagnosticsRequest(const std::uint8_t* bytes, int size) {
  return size >= 2 && bytes[0] == 0x81 && bytes[1] == 0x00;
}

bool isConfigRequest(const std::uint8_t* bytes, int size) {
  return size == kConfigRequestSize && bytes[0] == kConfigRequestMark &&
         (bytes[1] == kConfigRead || bytes[1] == kConfigWrite);
}

}  // namespace

Configuration factoryConfiguration() {
  // Indexes 0 to 63; a 2-byte value high byte first.
  const std::uint8_t fields[] = {
      71,                      // 0 ignition high: 10.99 V
      58,                      // 1 ignition low: 8.98 V
      5,                       // 2 ignition debounce: 50 ms
      1,                       // 3 delay before start-up: 1 s
      129,                     // 4 least input at start-up: 19.97 V
      116,                     // 5 least input with all rails on: 17.96 V
      103,                     // 6 least input with 5 V standby on: 15.94 V
      220,                     // 7 greatest input: 34.06 V
      172,                     // 8 12 V rail high: 13.18 V
      141,                     // 9 12 V rail low: 10.80 V
      147,                     // 10 5 V rail high: 5.51 V
      120,                     // 11 5 V rail low: 4.50 V
      191,                     // 12 3.3 V rail high: 3.59 V
      159,                     // 13 3.3 V rail low: 2.99 V
      100,                     // 14 12 V rail start-up: 100 ms
      100,                     // 15 3.3 V rail start-up: 100 ms
      0x00, 50,                // 16 power switch push-down: 500 ms
      3,                       // 18 tries to switch on
      5,                       // 19 between them: 5 s
      3,                       // 20 tries to switch off
      5,                       // 21 between them: 5 s
      60,                      // 22 emergency shutdown of 5 V standby: 60 s
      60,                      // 23 emergency shutdown: 60 s
      10,                      // 24 PS ON 0 threshold: 100 ms
      10,                      // 25 PS ON 1 threshold: 100 ms
      0x00, 100,               // 26 thump time-out: 1000 ms
      85,                      // 28 greatest temperature: +85 C
      0xEC,                    // 29 least temperature: -20 C
      0,                       // 30 emergency off mode 0
      20,                      // 31 5 V standby switch-on delay: 200 ms
      0x00, 5,                 // 32 off-delay, mode 0: 00:00:05
      0xFF, 0xFF,              // 34 hard-off, mode 0: never
      0x00, 5,    0xFF, 0xFF,  // 36 mode 1
      0x00, 5,    0xFF, 0xFF,  // 40 mode 2
      0x00, 5,    0xFF, 0xFF,  // 44 mode 3
      0x00, 5,    0xFF, 0xFF,  // 48 mode 4
      0x00, 5,    0xFF, 0xFF,  // 52 mode 5
      0x00, 5,    0xFF, 0xFF,  // 56 mode 6
      0x00, 5,    0xFF, 0xFF,  // 60 mode 7
  };
  static_assert(sizeof fields == 64, "one byte for each index 0 to 63");
  Configuration c{};
  std::copy(std::begin(fields), std::end(fields), c.begin());
  return c;
}

struct SupplyState {
  VoltageProfile profile;
  SimulatedPowerSupply::Clock clock;
  int requests = 0;
  Configuration configuration = factoryConfiguration();

  double now() const { return clock(); }

  // Carries out a configuration request and gives its reply: byte 0 the
  // mark, byte 2 the index, byte 3 the length, bytes 4 and 5 the value.
  std::vector<std::uint8_t> configure(const std::uint8_t* request) {
    std::vector<std::uint8_t> reply(kReplySize, 0);
    const std::uint8_t index = request[2];
    const std::uint8_t length = request[3];
    reply[2] = index;
    reply[3] = length;
    const bool fits = length == 1 || (length == 2 && index < kResetIndex);
    if (!fits) {
      reply[0] = kConfigRefusedMark;
      return reply;
    }
    reply[0] = kConfigValidMark;
    if (request[1] == kConfigRead) {
      reply[4] = configuration[index];
      reply[5] = length == 2 ? configuration[index + 1u] : 0;
      return reply;
    }
    if (index == kResetIndex) {
      configuration = factoryConfiguration();
    } else {
      configuration[index] = request[4];
      if (length == 2) configuration[index + 1u] = request[5];
    }
    reply[4] = request[4];
    reply[5] = request[5];
    return reply;
  }
};

namespace {

class SimulatedHandle : public usb::Handle {
 public:
  SimulatedHandle(std::shared_ptr<SupplyState> shared, double opened_s)
      : shared_(std::move(shared)), opened_s_(opened_s) {}

  int detachKernelDriver(int) override { return alive() ? -ENODATA : -ENODEV; }
  int setConfiguration(int configuration) override {
    if (!alive()) return -ENODEV;
    return configuration == 1 ? 0 : -EINVAL;
  }
  int claimInterface(int interface) override {
    if (!alive()) return -ENODEV;
    if (interface != 0) return -EINVAL;
    claimed_ = true;
    return 0;
  }
  int setAltInterface(int alternate) override {
    if (!alive()) return -ENODEV;
    return claimed_ && alternate == 0 ? 0 : -EINVAL;
  }
  int releaseInterface(int interface) override {
    if (interface != 0 || !claimed_) return -EINVAL;
    claimed_ = false;
    return alive() ? 0 : -ENODEV;
  }

  int interruptWrite(int endpoint, const std::uint8_t* bytes, int size, int) override;
  int interruptRead(int endpoint, std::uint8_t* bytes, int size, int) override;

 private:
  // Once the device has been gone, this handle stays dead.
  bool alive() {
    if (dead_) return false;
    if (shared_->profile.goneWithin(opened_s_, shared_->now())) dead_ = true;
    return !dead_;
  }

  std::shared_ptr<SupplyState> shared_;
  double opened_s_;
  bool dead_ = false;
  bool claimed_ = false;
  std::vector<std::uint8_t> reply_;
};

int SimulatedHandle::interruptWrite(int endpoint, const std::uint8_t* bytes, int size, int) {
  if (!alive()) return -ENODEV;
  if (endpoint != kOutEndpoint || size < 0) return -EINVAL;
  const ProfileStep& step = shared_->profile.at(shared_->now());
  if (step.fault == Fault::FailedWrite) return -ETIMEDOUT;
  reply_.clear();
  if (isDiagnosticsRequest(bytes, size)) {
    ++shared_->requests;
    reply_.assign(kReplySize, 0);
    reply_[0] = kValidMark;
    reply_[2] = step.vin;
    reply_[3] = step.vin;  // the ignition input follows the supply's input here
    reply_[4] = step.v33;
    reply_[5] = step.v5;
    reply_[6] = step.v12;
    reply_[12] = static_cast<std::uint8_t>(step.temp);
  } else if (isConfigRequest(bytes, size)) {
    reply_ = shared_->configure(bytes);
    if (step.fault == Fault::BadEcho && bytes[1] == kConfigWrite) reply_[4] ^= 0xFF;
  } else {
    return size;  // taken, never answered
  }
  // The request has been carried out; the faults touch only its reply.
  if (step.fault == Fault::NoReply) reply_.clear();
  if (step.fault == Fault::InvalidReply) reply_[0] = 0x00;
  if (step.fault == Fault::ShortReply) reply_.resize(kReplySize - 1);
  return size;
}

int SimulatedHandle::interruptRead(int endpoint, std::uint8_t* bytes, int size, int) {
  if (!alive()) return -ENODEV;
  if (endpoint != kInEndpoint || size < 0) return -EINVAL;
  if (reply_.empty()) return -ETIMEDOUT;
  const int n = std::min(size, static_cast<int>(reply_.size()));
  std::memcpy(bytes, reply_.data(), static_cast<std::size_t>(n));
  reply_.clear();
  return n;
}

}  // namespace

SimulatedPowerSupply::SimulatedPowerSupply(VoltageProfile profile, Clock clock)
    : shared_(std::make_shared<SupplyState>()) {
  shared_->profile = std::move(profile);
  if (clock) {
    shared_->clock = std::move(clock);
  } else {
    const auto start = std::chrono::steady_clock::now();
    shared_->clock = [start] {
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
  }
}

int SimulatedPowerSupply::findBusses() { return 0; }
int SimulatedPowerSupply::findDevices() { return 0; }

std::vector<usb::DeviceInfo> SimulatedPowerSupply::devices() {
  if (shared_->profile.at(shared_->now()).fault == Fault::Gone) return {};
  usb::DeviceInfo info;
  info.vendor_id = kVendorId;
  info.product_id = kProductId;
  info.bus = "001";
  info.filename = "001";
  info.index = 0;
  return {info};
}

std::unique_ptr<usb::Handle> SimulatedPowerSupply::open(const usb::DeviceInfo& device) {
  const double now = shared_->now();
  if (device.index != 0 || shared_->profile.at(now).fault == Fault::Gone) return nullptr;
  return std::make_unique<SimulatedHandle>(shared_, now);
}

int SimulatedPowerSupply::requestsTaken() const { return shared_->requests; }

}  // namespace power_sim
