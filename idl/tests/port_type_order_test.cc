// A port learns its record type's name and repository id from the generated
// type support, whichever header came first: here the port header comes
// before the records.
#include "morlet/DataPort.h"
// clang-format off
#include "Corvane.hh"
// clang-format on

#include <gtest/gtest.h>

namespace {

TEST(PortTypeOrder, a_port_declared_before_its_records_still_names_their_type) {
  RTC::TimedVelocity velocity{};
  RTC::OutPort<RTC::TimedVelocity> out("out", velocity);
  EXPECT_EQ(out.dataType().name, "TimedVelocity");
  EXPECT_EQ(out.dataType().repository_id, "IDL:RTC/TimedVelocity:1.0");

  RTC::PathSeq path{};
  RTC::InPort<RTC::PathSeq> in("in", path);
  EXPECT_EQ(in.dataType().name, "PathSeq");
}

}  // namespace
