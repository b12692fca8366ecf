/*
 * Supplies what the SpeedConverter template needs to run as two components: their profiles, the
 * directions' copy functions and the registration with the manager. In each cycle the template
 * calls Unpack::copy or Pack::copy, which reads the input record into plain values, converts them
 * and writes them to the output record. The zeroValues overloads prepare both records at
 * construction. An Init function must run before the manager can create its component type.
 */
#include "SpeedConverter.h"

#include "SpeedConversion.h"
#include "morlet/Manager.h"

// clang-format off
const char* const SpeedUnpacker_spec[] = {
    "implementation_id", "SpeedUnpacker",
    "type_name", "SpeedUnpacker",
    "description", "DataConversionRTC",
    "version", "1.0.0",
    "vendor", "Holmra",
    "category", "tool",
    "activity_type", "PERIODIC",
    "kind", "DataFlowComponent",
    "max_instance", "5",
    "language", "C++",
    "lang_type", "compile",
    ""};
// clang-format on

// The packer runs once a second: of a faster input it passes on only the
// newest command of each second.
// clang-format off
const char* const SpeedPacker_spec[] = {
    "implementation_id", "SpeedPacker",
    "type_name", "SpeedPacker",
    "description", "DataConversionRTC",
    "version", "1.0.0",
    "vendor", "Holmra",
    "category", "tool",
    "activity_type", "PERIODIC",
    "kind", "DataFlowComponent",
    "max_instance", "5",
    "language", "C++",
    "lang_type", "compile",
    "exec_cxt.periodic.rate", "1.0",
    ""};
// clang-format on

namespace speed_converters {

namespace {

// The records' values as the conversion unit takes them, and back.
Velocity2D valuesOf(const Ulx::TimedVelocity2D& record) {
  // The overloads return different types, so a record paired with the wrong conversion does not
  // compile.
  return Velocity2D{record.data.vx, record.data.vy, record.data.va};
}

FlatVelocity valuesOf(const Ulx::TimedVelocity& record) { return FlatVelocity{record.vx, record.vy, record.w}; }

// Leaves the time stamp alone, so the output keeps the zero stamp set at construction.
void setValues(Ulx::TimedVelocity& record, const FlatVelocity& values) {
  record.vx = values.vx_mps;
  record.vy = values.vy_mps;
  record.w = values.w_radps;
}

void setValues(Ulx::TimedVelocity2D& record, const Velocity2D& values) {
  record.data.vx = values.vx_mps;
  record.data.vy = values.vy_mps;
  record.data.va = values.va_radps;
}

}  // namespace

void Unpack::copy(const In& in, Out& out) { setValues(out, unpack(valuesOf(in))); }

void Pack::copy(const In& in, Out& out) { setValues(out, pack(valuesOf(in))); }

// Covers the stamp and the three values only; the record's other members are not touched.
void zeroValues(Ulx::TimedVelocity& record) {
  record.tm.sec = 0;
  record.tm.nsec = 0;
  record.vx = 0.0;
  record.vy = 0.0;
  record.w = 0.0;
}

void zeroValues(Ulx::TimedVelocity2D& record) {
  record.tm.sec = 0;
  record.tm.nsec = 0;
  record.data.vx = 0.0;
  record.data.vy = 0.0;
  record.data.va = 0.0;
}

}  // namespace speed_converters

extern "C" void SpeedUnpackerInit(RTC::Manager* manager) {
  // Create and Delete must name the same class, as they make and destroy the same instances.
  manager->registerFactory(quarn::Properties(SpeedUnpacker_spec), RTC::Create<SpeedUnpacker>,
                           RTC::Delete<SpeedUnpacker>);
}

extern "C" void SpeedPackerInit(RTC::Manager* manager) {
  manager->registerFactory(quarn::Properties(SpeedPacker_spec), RTC::Create<SpeedPacker>, RTC::Delete<SpeedPacker>);
}
