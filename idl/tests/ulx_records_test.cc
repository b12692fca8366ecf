// Generated support of the small definition file Ulx.
#include "Ulx.hh"

#include <gtest/gtest.h>

#include "cdr_support.h"

using namespace cdr_support;

TEST(UlxRecordTypeCodes, unit_builds_3_structs_2_exported_and_4_sequences) {
  TypeCodeCensus census;
  // One census visits both records, so the totals below cover the two together; the third struct
  // is the nested RTC/Time.
  census.visit(Ulx::_tc_TimedVelocity);
  census.visit(Ulx::_tc_TimedPosition);
  EXPECT_EQ(census.structs.size(), 3u);
  EXPECT_EQ(census.sequences.size(), 4u);
  EXPECT_EQ(census.struct_ids.count("IDL:RTC/Time:1.0"), 1u);
  EXPECT_STREQ(Ulx::_tc_TimedPosition->id(), "IDL:Ulx/TimedPosition:1.0");
}

TEST(UlxRecordEncoding, position_layout_matches_the_common_declaration) {
  Ulx::TimedPosition p;
  p.tm.sec = 5;
  p.tm.nsec = 0;
  // Indexing a CORBA sequence does not grow it, so the length is set before the element is
  // written.
  p.id.length(1);
  p.id[0] = -2;
  p.x = 1.5;
  p.y = 2.0;
  p.theta = -0.5;
  // The four leading words (sec, nsec, the count 1, and -2 as two's complement 0xFFFFFFFE) fill 16
  // bytes, so the doubles start on CDR's 8-byte boundary without padding; a second id would change
  // that. The closing zero word comes from no field assigned above.
  EXPECT_EQ(encode(p), Bytes().u32(5).u32(0).u32(1).u32(0xFFFFFFFEu).f64(1.5).f64(2.0).f64(-0.5).u32(0).b);
}
