// SpeedUnpacker and SpeedPacker: copy a velocity command between the nested
// record Ulx::TimedVelocity2D and the flat record Ulx::TimedVelocity, one
// direction each. Both are one class template; a direction names the two
// record types and moves the three values between them through the
// conversion unit (SpeedConversion.h).
#pragma once

#include "Records.h"

#include "morlet/DataFlowComponentBase.h"

namespace RTC {
class Manager;
}

namespace speed_converters {

// Generated records leave their numbers unset; these set the time stamp and
// the three values to zero, so that a converter that has had no input yet
// sends zeros.
void zeroValues(Ulx::TimedVelocity& record);
void zeroValues(Ulx::TimedVelocity2D& record);

// Nested to flat. Only the three values are written into `out`.
struct Unpack {
  using In = Ulx::TimedVelocity2D;
  using Out = Ulx::TimedVelocity;
  static void copy(const In& in, Out& out);
};

// Flat to nested. Only the three values are written into `out`.
struct Pack {
  using In = Ulx::TimedVelocity;
  using Out = Ulx::TimedVelocity2D;
  static void copy(const In& in, Out& out);
};

template <class Direction>
class SpeedConverter : public RTC::DataFlowComponentBase {
 public:
  using In = typename Direction::In;
  using Out = typename Direction::Out;

  explicit SpeedConverter(RTC::Manager* manager)
      : RTC::DataFlowComponentBase(manager), m_inIn("in", m_in), m_outOut("out", m_out) {
    zeroValues(m_in);
    zeroValues(m_out);
  }

  RTC::ReturnCode_t onInitialize() override {
    registerInPort("in", m_inIn);
    registerOutPort("out", m_outOut);
    return RTC::RTC_OK;
  }

  RTC::ReturnCode_t onExecute(RTC::UniqueId) override {
    // Only the newest command matters to the reader; older ones are dropped.
    while (!m_inIn.isEmpty() && m_inIn.read()) {
    }
    // Sent every cycle, new input or not: the reader sees the last command
    // repeated.
    Direction::copy(m_in, m_out);
    m_outOut.write();
    return RTC::RTC_OK;
  }

 private:
  // Port records. Only the three values travel; the output's stamp stays
  // zero and its id and error stay empty.
  In m_in;
  Out m_out;
  RTC::InPort<In> m_inIn;
  RTC::OutPort<Out> m_outOut;
};

}  // namespace speed_converters

class SpeedUnpacker : public speed_converters::SpeedConverter<speed_converters::Unpack> {
 public:
  using SpeedConverter::SpeedConverter;
};

class SpeedPacker : public speed_converters::SpeedConverter<speed_converters::Pack> {
 public:
  using SpeedConverter::SpeedConverter;
};

// The components' profiles, each ending with an empty key.
extern const char* const SpeedUnpacker_spec[];
extern const char* const SpeedPacker_spec[];

// Register the component types "SpeedUnpacker" and "SpeedPacker" with the
// manager, under unmangled names.
extern "C" void SpeedUnpackerInit(RTC::Manager* manager);
extern "C" void SpeedPackerInit(RTC::Manager* manager);
