// m4api: the power monitor's access to the robot's power supply on USB
// (vendor 0x04D8, product 0xD001): finding and opening the device, the
// diagnostics request and its 24-byte reply, the value types that turn
// raw counts into volts, degrees Celsius, milliseconds, seconds and times
// of day, and reading and writing the supply's configuration fields, with
// the text form of their values.
//
// Results: 0 for success and -1 for failure unless a call says otherwise.
// Nothing here keeps state; the tables are constant.
//
// Every transfer goes through the USB layer (platform/usb), so the same
// code drives the real library and the simulated supply. The reply is read
// field by field at its byte offsets, never copied into a struct.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "UsbLayer.h"

// Value types 0 to 12: length in bytes, conversion factor, form and unit.
constexpr int m4NumTypes = 13;
constexpr int m4FormInteger = 1;
constexpr int m4FormDecimal = 2;
constexpr int m4FormTime = 3;
extern const int m4TypeLengths[m4NumTypes];
extern const float m4TypeConversions[m4NumTypes];
extern const int m4TypeForms[m4NumTypes];
extern const char* const m4TypeDescs[m4NumTypes + 1];  // ends with a null entry

// A row of the field tables: its value type; for a diagnostics field the
// byte offset of its raw value in the reply, for a configuration field its
// index in the device's configuration; its name and its description.
struct m4FieldDef {
  int type;
  int index;
  const char* name;
  const char* desc;
};
constexpr int m4NumDiagFields = 6;
extern const m4FieldDef m4DiagFields[m4NumDiagFields];

// The configuration fields, 47 rows from "IGN_HIGH" (index 0) to "RESET"
// (index 255, writing it restores the factory defaults). A 2-byte value
// occupies its index and the next one, which belongs to no row.
constexpr int m4NumConfigFields = 47;
extern const m4FieldDef m4ConfigFields[m4NumConfigFields];

// The decoded diagnostics (the ignition voltage is not part of it).
struct m4DiagValues {
  float vin;     // input voltage, V
  float rail33;  // 3.3 V rail, V
  float rail5;   // 5 V rail, V
  float rail12;  // 12 V rail, V
  int temp;      // supply temperature, degrees Celsius
};

constexpr int m4OutEndpoint = 0x01;
constexpr int m4InEndpoint = 0x81;
constexpr int m4TransferTimeoutMs = 3000;
constexpr int m4DiagRequestSize = 2;
constexpr std::uint8_t m4DiagRequest[m4DiagRequestSize] = {0x81, 0x00};
constexpr int m4DiagReplySize = 24;
constexpr std::uint8_t m4DiagValidMark = 0x21;  // '!' in reply byte 0

// Configuration requests and replies are 24 bytes: request byte 0 0xA4,
// byte 1 the operation (0xA1 read, 0xA0 write), byte 2 the configuration
// index, byte 3 the value's length in bytes, bytes 4 and 5 the value of a
// write (2-byte types high byte first; 1-byte types the byte, then 0).
constexpr int m4ConfigMessageSize = 24;
constexpr std::uint8_t m4ConfigRequestMark = 0xA4;
constexpr std::uint8_t m4ConfigReadOp = 0xA1;
constexpr std::uint8_t m4ConfigWriteOp = 0xA0;
constexpr std::uint8_t m4ConfigValidMark = 0x31;  // '1' in reply byte 0

// The raw value at `raw` of value type `type`, times the type's factor, as
// a float: one byte unsigned (type 4: signed), two bytes big-endian
// unsigned. NaN for a type outside 0 to 12.
float m4GetVal(int type, const std::uint8_t* raw);

// Decodes a diagnostics reply of `length` bytes into `values`. 0 on
// success; -1, with `values` unchanged, for a reply that is not exactly
// 24 bytes or whose byte 0 is not the valid mark.
int m4DecodeDiag(const std::uint8_t* reply, int length, m4DiagValues* values);

// The first device with the supply's ids that opens and accepts its set-up
// (kernel driver detached from interface 0, result ignored; configuration 1;
// interface 0 claimed; alternate setting 0), or null: when a bus scan
// fails, when no device matches, or when an opened device refuses its
// set-up (it is closed again, and no later device is tried). Destroying
// the handle releases the interface and closes the device.
std::unique_ptr<usb::Handle> m4Init(usb::Context& context);

// Interrupt transfers: the byte count, or the layer's negative error.
int m4Read(usb::Handle& handle, std::uint8_t* buffer, int length, int timeout_ms);
int m4Write(usb::Handle& handle, const std::uint8_t* buffer, int length, int timeout_ms);

// Sends the diagnostics request and reads the reply into `reply`. 0 when
// both transfers were complete and byte 0 is the valid mark, else -1.
int m4FetchDiag(usb::Handle& handle, std::uint8_t reply[m4DiagReplySize]);

// m4FetchDiag, then the decoded values into `values`; -1, with `values`
// unchanged, when the exchange fails.
int m4GetDiagnostics(usb::Handle& handle, m4DiagValues* values);

// Reads configuration field `row` (0 to 46 of m4ConfigFields) into `reply`:
// sends the read request for the row's index and length and reads the
// 24-byte reply, which is handed over whole as the device gives it (the
// simulated supply puts the value in bytes 4 and 5, as a write does). 0
// when both transfers were complete and reply byte 0 is 0x31; -1 for a row
// outside the table, a null buffer, a failed or short transfer, or another
// mark.
int m4GetConfig(usb::Handle& handle, int row, std::uint8_t reply[m4ConfigMessageSize]);

// Encodes `text` as the two value bytes of value type `type` into `out`:
// - integer types: the text's leading decimal integer (0 when there is
//   none) divided by the integer part of the type's factor, truncated
//   toward zero ("250" for type 8, 10 ms a count, is 25);
// - decimal types (volts): the text's leading decimal number as a float,
//   divided by the factor, the nearest count (halves away from zero), so
//   that m4FormatVal's text of every count parses back to that count; a
//   number that is not finite there ("nan", "inf", "1e99") fails;
// - time (type 10): "never" in any letter case is 65535; otherwise
//   "h:m:s" gives h x 3600 + m x 60 + s seconds, and text that does not
//   hold all three integers fails.
// A 2-byte type gets the high byte, then the low byte; a 1-byte type the
// low byte, then 0. A number that does not fit keeps only its low 16 bits
// (2-byte types) or its low byte (1-byte types); the device sees the
// wrapped value. 0 on success; -1 (`out` unchanged) for a type outside 0
// to 12, a null text or output, a time that does not parse or volts that
// are not finite.
int m4ParseValue(int type, const char* text, std::uint8_t out[2]);

// Writes configuration field `row` from `text`: parses it with the row's
// type (on failure prints "<text>: Invalid value for <name>" and a newline
// on standard error and sends nothing), sends the write request and reads
// the 24-byte reply. 0 only when both transfers were complete and the
// reply confirms the write: byte 0 is 0x31 and bytes 2, 4 and 5 equal the
// request's. -1 otherwise, and for a row outside 0 to 46 (nothing sent).
int m4SetConfig(usb::Handle& handle, int row, const char* text);

// The text of the raw value at `raw` of value type `type`, decoded as
// m4GetVal does: decimal types "%0.2f" (volts); time "never" for 65535,
// otherwise "hh:mm:ss" (whole seconds); integer types the value truncated
// toward zero, with its sign always shown for type 4 (degrees Celsius,
// "+31", "-10"). Empty for a type outside 0 to 12 or a null `raw`.
std::string m4FormatVal(int type, const std::uint8_t* raw);
// Prints m4FormatVal's text on standard output, without a newline.
void m4PrintVal(int type, const std::uint8_t* raw);

// The six diagnostics fields of a raw 24-byte reply, ignition voltage
// included, one line each: "<name>:\t<value as m4FormatVal gives it>\n".
// The reply's mark is not checked. Empty for a null reply.
std::string m4FormatDiag(const std::uint8_t* reply);
// Prints m4FormatDiag's text on standard output.
void m4PrintDiag(const std::uint8_t* reply);

// The row of the first configuration field named `name`, compared without
// regard to letter case ("vin_max" is row 7), or -1 when no row has that
// name or `name` is null.
int m4ConfigField(const char* name);
