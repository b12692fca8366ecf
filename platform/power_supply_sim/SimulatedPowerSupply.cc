#include "SimulatedPowerSupply.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace power_sim {

namespace {

constexpr int kOutEndpoint = 0x01;
constexpr int kInEndpoint = 0x81;
constexpr int kReplySize = 24;
constexpr std::uint8_t kValidMark = 0x21;

}  // namespace

struct SupplyState {
  VoltageProfile profile;
  SimulatedPowerSupply::Clock clock;
  int requests = 0;

  double now() const { return clock(); }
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
  const bool diagnostics = size >= 2 && bytes[0] == 0x81 && bytes[1] == 0x00;
  if (!diagnostics) return size;
  ++shared_->requests;
  if (step.fault == Fault::NoReply) return size;
  reply_.assign(kReplySize, 0);
  reply_[0] = step.fault == Fault::InvalidReply ? 0x00 : kValidMark;
  reply_[2] = step.vin;
  reply_[3] = step.vin;  // the ignition input follows the supply's input here
  reply_[4] = step.v33;
  reply_[5] = step.v5;
  reply_[6] = step.v12;
  reply_[12] = static_cast<std::uint8_t>(step.temp);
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
