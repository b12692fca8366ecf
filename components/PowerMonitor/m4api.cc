/*
 * Exchanges fixed-size messages with the power supply over USB interrupt transfers and converts
 * between their raw bytes and numbers or text. The tables drive the conversions: a field row gives
 * a type and a byte index, and the type selects length, factor and form from the m4Type arrays.
 * m4Init yields the handle that the exchanges need; an exchange is one write, then one read, and
 * fails on a short transfer or a wrong mark byte. Diagnostics go from m4FetchDiag through
 * m4DecodeDiag to m4GetVal; a setting's text goes through m4ParseValue into m4SetConfig's request.
 */
#include "m4api.h"

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

// Bytes per value, indexed by type like the three tables below, which must stay in step. Types 7,
// 9 and 10 take two bytes, high byte first.
const int m4TypeLengths[m4NumTypes] = {1, 1, 1, 1, 1, 1, 1, 2, 1, 2, 2, 1, 1};
// The worth of one count: m4GetVal multiplies by it and parseNumber divides. A type 0 count of 155
// is 155 * 0.1548 = 23.99 V; type 8 counts in tens, so its one byte reaches 2550 ms. Types of
// integer or time form need whole factors, and integer ones at least 1, because parseNumber casts
// the factor to long before dividing.
const float m4TypeConversions[m4NumTypes] = {0.1548f, 0.076625f, 0.0375f, 0.0188136f, 1.0f, 1.0f, 1.0f,
                                             1.0f,    10.0f,     10.0f,   1.0f,       1.0f, 1.0f};
// Selects the branch in parseNumber and m4FormatVal, so that a type is read and printed in the
// same form.
const int m4TypeForms[m4NumTypes] = {m4FormDecimal, m4FormDecimal, m4FormDecimal, m4FormDecimal, m4FormInteger,
                                     m4FormInteger, m4FormInteger, m4FormInteger, m4FormInteger, m4FormInteger,
                                     m4FormTime,    m4FormInteger, m4FormInteger};
// One entry longer than the other type tables: the null marks the end for a loop that does not
// know the count.
const char* const m4TypeDescs[m4NumTypes + 1] = {"V",  "V",  "V",  "V", "deg. C", "sec", "ms",
                                                 "ms", "ms", "ms", "",  "tries",  "",    nullptr};

// Each row gives the type, then the byte index in the reply. The row order matters: m4DecodeDiag
// pairs the rows with its targets by position and takes row 5 as the temperature.
const m4FieldDef m4DiagFields[m4NumDiagFields] = {
    {0, 2, "VIN", "Input voltage"},     {0, 3, "IGN", "Ignition voltage"},    {3, 4, "33V", "Voltage on 3.3V rail"},
    {2, 5, "5V", "Voltage on 5V rail"}, {1, 6, "12V", "Voltage on 12V rail"}, {4, 12, "TEMP", "Temperature"},
};

// A row number is not a device index: "PSU_ON_TIME" is row 17 but index 18, because the two-byte
// "PWRSW" takes indices 16 and 17. m4GetConfig and m4SetConfig take the row and send the index.
const m4FieldDef m4ConfigFields[m4NumConfigFields] = {
    {0, 0, "IGN_HIGH", "Ignition HIGH limit"},
    {0, 1, "IGN_LOW", "Ignition LOW limit"},
    {8, 2, "IGN_DBC", "Ignition debounce"},
    {5, 3, "PSU_DELAY", "Delay before PSU startup"},
    {0, 4, "VIN_MIN_START", "Min. VIN voltage at PSU startup"},
    {0, 5, "VIN_MIN_ON", "Min. VIN voltage while all rails are on"},
    {0, 6, "VIN_MIN_5V", "Min. VIN voltage while 5VSB is on"},
    {0, 7, "VIN_MAX", "Max. allowed VIN voltage"},
    {1, 8, "12V_MAX", "Max. limit for 12V"},
    {1, 9, "12V_MIN", "Min. limit for 12V"},
    {2, 10, "5V_MAX", "Max. limit for 5V"},
    {2, 11, "5V_MIN", "Min. limit for 5V"},
    {3, 12, "33V_MAX", "Max. limit for 3.3V"},
    {3, 13, "33V_MIN", "Min. limit for 3.3V"},
    {6, 14, "12V_TIME", "12V rail startup time"},
    {6, 15, "33V_TIME", "3.3V rail startup time"},
    {9, 16, "PWRSW", "PWRSW 'push-down' time"},
    {11, 18, "PSU_ON_TIME", "Try to turn ON the PSU for N time"},
    {5, 19, "ON_DELAY", "Delay between ON tries"},
    {11, 20, "PSU_OFF_TIME", "Try to turn OFF the PSU for N time"},
    {5, 21, "OFF_DELAY", "Delay between OFF tries"},
    {5, 22, "EMG_TIME_5VSB", "Emergency shutdown timer for 5VSB"},
    {5, 23, "EMG_TIMER", "Emergency shutdown timer"},
    {8, 24, "PS_ON_0", "PS ON 0 threshold"},
    {8, 25, "PS_ON_1", "PS ON 1 threshold"},
    {9, 26, "THUMP", "Thump timeout"},
    {4, 28, "TEMP_MAX", "Max. temperature"},
    {4, 29, "TEMP_MIN", "Min. temperature"},
    {12, 30, "EMG_OFF_MODE", "Emergency OFF mode selector"},
    {8, 31, "5V_SBY_DLY", "5V standby PSW-on delay"},
    {10, 32, "OFF_DELAY_0", "Off-delay MODE 0"},
    {10, 34, "OFF_HARD_0", "Hard-off MODE 0"},
    {10, 36, "OFF_DELAY_1", "Off-delay MODE 1"},
    {10, 38, "OFF_HARD_1", "Hard-off MODE 1"},
    {10, 40, "OFF_DELAY_2", "Off-delay MODE 2"},
    {10, 42, "OFF_HARD_2", "Hard-off MODE 2"},
    {10, 44, "OFF_DELAY_3", "Off-delay MODE 3"},
    {10, 46, "OFF_HARD_3", "Hard-off MODE 3"},
    {10, 48, "OFF_DELAY_4", "Off-delay MODE 4"},
    {10, 50, "OFF_HARD_4", "Hard-off MODE 4"},
    {10, 52, "OFF_DELAY_5", "Off-delay MODE 5"},
    {10, 54, "OFF_HARD_5", "Hard-off MODE 5"},
    {10, 56, "OFF_DELAY_6", "Off-delay MODE 6"},
    {10, 58, "OFF_HARD_6", "Hard-off MODE 6"},
    {10, 60, "OFF_DELAY_7", "Off-delay MODE 7"},
    {10, 62, "OFF_HARD_7", "Hard-off MODE 7"},
    {12, 255, "RESET", "Reset to factory defaults"},
};

namespace {

// m4Init accepts a device only when both ids match.
constexpr int kSupplyVendor = 0x04D8;
constexpr int kSupplyProduct = 0xD001;
// The one type whose byte m4GetVal reads as signed and m4FormatVal prints with its sign.
constexpr int kSignedType = 4;
constexpr long kNever = 65535;  // the time value that prints "never"

bool validType(int type) { return type >= 0 && type < m4NumTypes; }
bool validConfigRow(int row) { return row >= 0 && row < m4NumConfigFields; }

// The decimal integer at `*text` after any white space, as far as it goes,
// saturated at int's range; `*text` is moved past it. False, with `*text`
// unchanged, when no digit follows.
bool readInt(const char** text, long* out) {
  char* end = nullptr;
  const long n = std::strtol(*text, &end, 10);
  if (end == *text) return false;
  *out = std::clamp<long>(n, INT_MIN, INT_MAX);
  *text = end;
  return true;
}

// "h:m:s" as seconds: three integers, each colon straight after the number
// before it; what follows the seconds does not matter.
bool parseTime(const char* text, long* seconds) {
  // Accepted in any letter case, so that the text m4FormatVal prints for this value parses back to
  // it.
  if (strcasecmp(text, "never") == 0) {
    *seconds = kNever;
    return true;
  }
  long part[3] = {};
  const char* p = text;
  for (int i = 0; i < 3; ++i) {
    // For "1:02:03" the parts are 1, 2 and 3, which gives 3600 + 120 + 3 = 3723. "1:02" fails
    // here, as the end of the text is not a colon.
    if (i > 0 && *p++ != ':') return false;
    if (!readInt(&p, &part[i])) return false;
  }
  *seconds = part[0] * 3600 + part[1] * 60 + part[2];
  return true;
}

// Turns text into the device's count for the type, which the caller has already checked. False
// means that no count could be made and `number` must not be used.
bool parseNumber(int type, const char* text, long* number) {
  switch (m4TypeForms[type]) {
    case m4FormTime: return parseTime(text, number);
    case m4FormDecimal: {
      const float value = std::strtof(text, nullptr);
      // "12.07" for type 0 gives 77.97, rounded to 78; count 78 is 12.0744 V and prints as "12.07"
      // again.
      const float counts = value / m4TypeConversions[type];
      // strtof also accepts "nan" and "inf", which have no count.
      if (!std::isfinite(counts)) return false;
      // The count nearest the text, so that a value printed with two
      // decimals (within 0.005 V, under half of any factor) parses back to
      // its own count: truncating would lower a limit read and written back.
      *number = static_cast<long>(std::clamp<double>(std::round(counts), INT_MIN, INT_MAX));
      return true;
    }
    default: {
      long value = 0;
      const char* p = text;
      // Text without a leading integer counts as 0 here and is not refused. The division below
      // drops the remainder: "55" with factor 10 becomes 5.
      if (!readInt(&p, &value)) value = 0;
      *number = value / static_cast<long>(m4TypeConversions[type]);
      return true;
    }
  }
}

// Sends a 24-byte configuration request and reads the 24-byte reply; 0
// when both transfers were complete.
int exchangeConfig(usb::Handle& handle, const std::uint8_t* request, std::uint8_t* reply) {
  if (m4Write(handle, request, m4ConfigMessageSize, m4TransferTimeoutMs) != m4ConfigMessageSize) return -1;
  if (m4Read(handle, reply, m4ConfigMessageSize, m4TransferTimeoutMs) != m4ConfigMessageSize) return -1;
  return 0;
}

}  // namespace

// `raw` must hold as many bytes as the type's length; an unknown type gives NaN and reads nothing.
float m4GetVal(int type, const std::uint8_t* raw) {
  if (type < 0 || type >= m4NumTypes) return std::numeric_limits<float>::quiet_NaN();
  long number = 0;
  if (m4TypeLengths[type] == 2) {
    // High byte first: 0x01 0x2C is 256 + 44 = 300.
    number = (static_cast<long>(raw[0]) << 8) | raw[1];
  } else if (type == kSignedType) {
    // The cast carries the sign: 0xF6 becomes -10, not 246.
    number = static_cast<std::int8_t>(raw[0]);
  } else {
    number = raw[0];
  }
  // The product of a count of at most 16 bits and a float is exact in
  // double, so this is the product rounded once to single precision.
  return static_cast<float>(static_cast<double>(number) * static_cast<double>(m4TypeConversions[type]));
}

// Fills a local copy first, so `values` is left untouched when the reply is refused.
int m4DecodeDiag(const std::uint8_t* reply, int length, m4DiagValues* values) {
  // The length is tested first, so that the mark byte of an empty reply is not read.
  if (length != m4DiagReplySize || reply[0] != m4DiagValidMark) return -1;
  m4DiagValues decoded{};
  // In the row order of m4DiagFields. The null entries skip the ignition voltage, which is not
  // kept, and the temperature, which is an int and is decoded after the loop.
  float* const targets[m4NumDiagFields] = {&decoded.vin,   nullptr,         &decoded.rail33,
                                           &decoded.rail5, &decoded.rail12, nullptr};
  for (int row = 0; row < m4NumDiagFields; ++row) {
    const m4FieldDef& field = m4DiagFields[row];
    if (targets[row]) *targets[row] = m4GetVal(field.type, reply + field.index);
  }
  const m4FieldDef& temp = m4DiagFields[5];
  decoded.temp = static_cast<int>(std::trunc(m4GetVal(temp.type, reply + temp.index)));
  *values = decoded;
  return 0;
}

// Returns the first matching supply that can be opened and set up, or null. The busses are
// searched before the devices, since devices are found on known busses.
std::unique_ptr<usb::Handle> m4Init(usb::Context& context) {
  if (context.findBusses() < 0) return nullptr;
  if (context.findDevices() < 0) return nullptr;
  for (const usb::DeviceInfo& device : context.devices()) {
    if (device.vendor_id != kSupplyVendor || device.product_id != kSupplyProduct) continue;
    std::unique_ptr<usb::Handle> handle = context.open(device);
    // A matching device that does not open is passed over, so a second supply can still be found;
    // a failed setup further down ends the search instead.
    if (!handle) continue;
    // The result is not used, because detaching also fails when no driver holds the interface. One
    // that still holds it makes the claim below fail.
    handle->detachKernelDriver(0);
    // The order is fixed: the configuration is chosen before its interface is claimed, and the
    // interface must be claimed before its alternate setting is selected.
    if (handle->setConfiguration(1) < 0 || handle->claimInterface(0) < 0 || handle->setAltInterface(0) < 0) {
      return nullptr;  // the handle closes the device as it goes
    }
    return handle;
  }
  return nullptr;
}

// Passes on the USB layer's result unchanged; callers compare it with the full length, which
// catches both errors and short transfers.
int m4Read(usb::Handle& handle, std::uint8_t* buffer, int length, int timeout_ms) {
  return handle.interruptRead(m4InEndpoint, buffer, length, timeout_ms);
}

int m4Write(usb::Handle& handle, const std::uint8_t* buffer, int length, int timeout_ms) {
  return handle.interruptWrite(m4OutEndpoint, buffer, length, timeout_ms);
}

// On -1 the contents of `reply` must not be used: they may be old, partial or without the valid
// mark.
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

// Writes both bytes of `out` on success, whatever the type's length, and neither on failure. The
// value is laid out as m4GetVal reads it: "-5" for type 4 becomes 0xFB, which reads back as -5.
int m4ParseValue(int type, const char* text, std::uint8_t out[2]) {
  if (!validType(type) || !text || !out) return -1;
  long number = 0;
  if (!parseNumber(type, text, &number)) return -1;
  // Only the bits that fit the type's length reach the device.
  const auto bits = static_cast<std::uint32_t>(number);
  if (m4TypeLengths[type] == 2) {
    out[0] = static_cast<std::uint8_t>((bits >> 8) & 0xFF);
    out[1] = static_cast<std::uint8_t>(bits & 0xFF);
  } else {
    out[0] = static_cast<std::uint8_t>(bits & 0xFF);
    // Cleared because m4SetConfig compares this byte with the reply even for one-byte types.
    out[1] = 0;
  }
  return 0;
}

// `reply` needs room for the full message, and its contents count only when 0 is returned. The
// request is mark, operation, index and value length, with the remaining bytes zero.
int m4GetConfig(usb::Handle& handle, int row, std::uint8_t reply[m4ConfigMessageSize]) {
  if (!validConfigRow(row) || !reply) return -1;
  const m4FieldDef& field = m4ConfigFields[row];
  std::uint8_t request[m4ConfigMessageSize] = {};
  request[0] = m4ConfigRequestMark;
  request[1] = m4ConfigReadOp;
  request[2] = static_cast<std::uint8_t>(field.index);
  request[3] = static_cast<std::uint8_t>(m4TypeLengths[field.type]);
  if (exchangeConfig(handle, request, reply) != 0) return -1;
  return reply[0] == m4ConfigValidMark ? 0 : -1;
}

int m4SetConfig(usb::Handle& handle, int row, const char* text) {
  if (!validConfigRow(row)) return -1;
  const m4FieldDef& field = m4ConfigFields[row];
  std::uint8_t request[m4ConfigMessageSize] = {};
  // The value goes to bytes 4 and 5 and is parsed before anything is sent, so refused text never
  // reaches the device. Null text is refused here too, hence the "(null)" in the message.
  if (m4ParseValue(field.type, text, request + 4) != 0) {
    std::fprintf(stderr, "%s: Invalid value for %s\n", text ? text : "(null)", field.name);
    return -1;
  }
  request[0] = m4ConfigRequestMark;
  request[1] = m4ConfigWriteOp;
  request[2] = static_cast<std::uint8_t>(field.index);
  request[3] = static_cast<std::uint8_t>(m4TypeLengths[field.type]);
  std::uint8_t reply[m4ConfigMessageSize] = {};
  if (exchangeConfig(handle, request, reply) != 0) return -1;
  // Success needs the device to echo the index and both value bytes; a complete reply with another
  // value counts as a failure.
  const bool confirmed =
      reply[0] == m4ConfigValidMark && reply[2] == request[2] && reply[4] == request[4] && reply[5] == request[5];
  return confirmed ? 0 : -1;
}

// Gives the number without its unit, and an empty string for an unknown type or null bytes.
std::string m4FormatVal(int type, const std::uint8_t* raw) {
  if (!validType(type) || !raw) return {};
  const float value = m4GetVal(type, raw);
  char text[32];
  switch (m4TypeForms[type]) {
    case m4FormDecimal: std::snprintf(text, sizeof text, "%0.2f", static_cast<double>(value)); break;
    case m4FormTime: {
      const int seconds = static_cast<int>(value);
      if (seconds == kNever) return "never";
      // 3723 prints as "01:02:03". The largest ordinary time, 65534, prints as "18:12:14".
      std::snprintf(text, sizeof text, "%02d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
      break;
    }
    // The signed type shows a plus as well: 25 prints as "+25".
    default: std::snprintf(text, sizeof text, type == kSignedType ? "%+d" : "%d", static_cast<int>(value)); break;
  }
  return text;
}

void m4PrintVal(int type, const std::uint8_t* raw) { std::fputs(m4FormatVal(type, raw).c_str(), stdout); }

// Checks neither the length nor the mark and reads as far as byte 12, so `reply` should come from
// a successful m4FetchDiag. Unlike m4DecodeDiag it includes the ignition voltage.
std::string m4FormatDiag(const std::uint8_t* reply) {
  if (!reply) return {};
  std::string text;
  for (const m4FieldDef& field : m4DiagFields) {
    text += field.name;
    text += ":\t";
    text += m4FormatVal(field.type, reply + field.index);
    text += '\n';
  }
  return text;
}

void m4PrintDiag(const std::uint8_t* reply) { std::fputs(m4FormatDiag(reply).c_str(), stdout); }

// Returns the row that m4GetConfig and m4SetConfig expect, not the device index. Letter case is
// ignored, and -1, which both of them refuse, stands for a null or unknown name.
int m4ConfigField(const char* name) {
  if (!name) return -1;
  for (int row = 0; row < m4NumConfigFields; ++row) {
    if (strcasecmp(m4ConfigFields[row].name, name) == 0) return row;
  }
  return -1;
}
