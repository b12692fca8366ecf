#include "m4api.h"

#include <cmath>
#include <limits>

const int m4TypeLengths[m4NumTypes] = {1, 1, 1, 1, 1, 1, 1, 2, 1, 2, 2, 1, 1};
const float m4TypeConversions[m4NumTypes] = {0.1548f, 0.076625f, 0.0375f, 0.0188136f, 1.0f, 1.0f, 1.0f,
                                             1.0f,    10.0f,     10.0f,   1.0f,       1.0f, 1.0f};
const int m4TypeForms[m4NumTypes] = {m4FormDecimal, m4FormDecimal, m4FormDecimal, m4FormDecimal, m4FormInteger,
                                     m4FormInteger, m4FormInteger, m4FormInteger, m4FormInteger, m4FormInteger,
                                     m4FormTime,    m4FormInteger, m4FormInteger};
const char* const m4TypeDescs[m4NumTypes + 1] = {"V",  "V",  "V",  "V",  "deg. C", "sec", "ms",
                                                 "ms", "ms", "ms", "",   "tries",  "",    nullptr};

const m4FieldDef m4DiagFields[m4NumDiagFields] = {
    {0, 2, "VIN", "Input voltage"},
    {0, 3, "IGN", "Ignition voltage"},
    {3, 4, "33V", "Voltage on 3.3V rail"},
    {2, 5, "5V", "Voltage on 5V rail"},
    {1, 6, "12V", "Voltage on 12V rail"},
    {4, 12, "TEMP", "Temperature"},
};

namespace {

constexpr int kSupplyVendor = 0x04D8;
constexpr int kSupplyProduct = 0xD001;
constexpr int kSignedType = 4;

}  // namespace

float m4GetVal(int type, const std::uint8_t* raw) {
  if (type < 0 || type >= m4NumTypes) return std::numeric_limits<float>::quiet_NaN();
  long number = 0;
  if (m4TypeLengths[type] == 2) {
    number = (static_cast<long>(raw[0]) << 8) | raw[1];
  } else if (type == kSignedType) {
    number = static_cast<std::int8_t>(raw[0]);
  } else {
    number = raw[0];
  }
  // The product of a count of at most 16 bits and a float is exact in
  // double, so this is the product rounded once to single precision.
  return static_cast<float>(static_cast<double>(number) * static_cast<double>(m4TypeConversions[type]));
}

int m4DecodeDiag(const std::uint8_t* reply, int length, m4DiagValues* values) {
  if (length != m4DiagReplySize || reply[0] != m4DiagValidMark) return -1;
  m4DiagValues decoded{};
  float* const targets[m4NumDiagFields] = {&decoded.vin, nullptr, &decoded.rail33, &decoded.rail5,
                                           &decoded.rail12, nullptr};
  for (int row = 0; row < m4NumDiagFields; ++row) {
    const m4FieldDef& field = m4DiagFields[row];
    if (targets[row]) *targets[row] = m4GetVal(field.type, reply + field.index);
  }
  const m4FieldDef& temp = m4DiagFields[5];
  decoded.temp = static_cast<int>(std::trunc(m4GetVal(temp.type, reply + temp.index)));
  *values = decoded;
  return 0;
}

std::unique_ptr<usb::Handle> m4Init(usb::Context& context) {
  if (context.findBusses() < 0) return nullptr;
  if (context.findDevices() < 0) return nullptr;
  for (const usb::DeviceInfo& device : context.devices()) {
    if (device.vendor_id != kSupplyVendor || device.product_id != kSupplyProduct) continue;
    std::unique_ptr<usb::Handle> handle = context.open(device);
    if (!handle) continue;
    handle->detachKernelDriver(0);
    if (handle->setConfiguration(1) < 0 || handle->claimInterface(0) < 0 || handle->setAltInterface(0) < 0) {
      return nullptr;  // the handle closes the device as it goes
    }
    return handle;
  }
  return nullptr;
}

int m4Read(usb::Handle& handle, std::uint8_t* buffer, int length, int timeout_ms) {
  return handle.interruptRead(m4InEndpoint, buffer, length, timeout_ms);
}

int m4Write(usb::Handle& handle, const std::uint8_t* buffer, int length, int timeout_ms) {
  return handle.interruptWrite(m4OutEndpoint, buffer, length, timeout_ms);
}

int m4FetchDiag(usb::Handle& handle, std::uint8_t reply[m4DiagReplySize]) {
  if (m4Write(handle, m4DiagRequest, m4DiagRequestSize, m4TransferTimeoutMs) != m4DiagRequestSize) return -1;
  if (m4Read(handle, reply, m4DiagReplySize, m4TransferTimeoutMs) != m4DiagReplySize) return -1;
  return reply[0] == m4DiagValidMark ? 0 : -1;
}

int m4GetDiagnostics(usb::Handle& handle, m4DiagValues* values) {
  std::uint8_t reply[m4DiagReplySize] = {};
  if (m4FetchDiag(handle, reply) != 0) return -1;
  return m4DecodeDiag(reply, m4DiagReplySize, values);
}
