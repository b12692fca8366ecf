// A record written by a binary built from one definition file reads back
// unchanged in a binary built from another. Writer and reader run as separate
// processes: inside one process the ORB would share type definitions by
// repository id and hide a difference.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "run_program.h"

using test_support::runProgram;

namespace {

const char* const kCommon = RECORD_CODEC_COMMON;
const char* const kUlx = RECORD_CODEC_ULX;

const char* const kVelocity =
    "velocity tm=1700000000.999999999 id=[-2147483648,42] vx=0.29999999999999999 vy=-0 "
    "w=0.33333333333333331 error=[0.10000000000000001,-1.0000000000000001e+300,4.9406564584124654e-324]\n";
const char* const kPosition =
    "position tm=1700000000.999999999 id=[-2147483648,42] x=1.5 y=-200000 theta=3.1415926535897931 "
    "error=[0.10000000000000001,-1.0000000000000001e+300,4.9406564584124654e-324]\n";

struct Exchange {
  const char* writer;
  const char* reader;
  const char* kind;
  const char* expected;
};

class RecordExchange : public ::testing::TestWithParam<Exchange> {};

}  // namespace

TEST_P(RecordExchange, record_reads_back_unchanged_in_the_other_binary) {
  const Exchange& e = GetParam();
  char path[] = "/tmp/record_exchange_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);

  const auto w = runProgram({e.writer, "write", e.kind, path});
  ASSERT_EQ(w.exit_code, 0) << w.out;
  const auto r = runProgram({e.reader, "read", e.kind, path});
  std::remove(path);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out, std::string("typecode equal\n") + e.expected);
}

INSTANTIATE_TEST_SUITE_P(
    AcrossDefinitionFiles, RecordExchange,
    ::testing::Values(Exchange{kUlx, kCommon, "velocity", kVelocity}, Exchange{kCommon, kUlx, "velocity", kVelocity},
                      Exchange{kUlx, kCommon, "position", kPosition}, Exchange{kCommon, kUlx, "position", kPosition},
                      Exchange{kCommon, kCommon, "velocity", kVelocity}, Exchange{kUlx, kUlx, "position", kPosition}),
    [](const ::testing::TestParamInfo<Exchange>& p) {
      auto name = [](const char* path) { return std::string(path) == kUlx ? "ulx" : "common"; };
      return std::string(name(p.param.writer)) + "_to_" + name(p.param.reader) + "_" + p.param.kind;
    });
