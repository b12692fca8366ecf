// m4api: the power monitor's access to the robot's power supply on USB
// (vendor 0x04D8, product 0xD001): finding and opening the device, the
// diagnostics request and its 24-byte reply, and the value types that turn
// the reply's raw counts into volts and degrees Celsius.
//
// Every transfer goes through the USB layer (platform/usb), so the same
// code drives the real library and the simulated supply. The reply is read
// field by field at its byte offsets, never copied into a struct.
#pragma once

#include <cstdint>
#include <memory>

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

// A field of the diagnostics reply: its value type, the byte offset of its
// raw value, its name and its description.
struct m4FieldDef {
  int type;
  int index;
  const char* name;
  const char* desc;
};
constexpr int m4NumDiagFields = 6;
extern const m4FieldDef m4DiagFields[m4NumDiagFields];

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
