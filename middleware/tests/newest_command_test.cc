// Reading a command port to its newest sample: the samples passed over and
// those a full buffer pushed out count as stale, and the warning that says
// how many comes at once for a burst, then at most once a second.
#include "morlet/NewestCommand.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "MorletDataTypes.hh"
#include "morlet/DataTransport.h"

namespace {

RTC::TimedLong sample(CORBA::Long v) {
  RTC::TimedLong r;
  r.tm.sec = 0;
  r.tm.nsec = 0;
  r.data = v;
  return r;
}

class NewestCommandTest : public ::testing::Test {
 protected:
  NewestCommandTest() {
    morlet::LogSettings::setSink(&log_);
    morlet::LogSettings::setRepeatWindow(0.0);
    in_.setOwnerName("Motor0");
    EXPECT_FALSE(morlet::connectLocal(out_, in_, "", nullptr).empty());
  }
  ~NewestCommandTest() override {
    morlet::LogSettings::setSinkToStderr();
    morlet::LogSettings::setRepeatWindow(1.0);
  }

  // Writes the commands first, ..., last.
  void write(CORBA::Long first, CORBA::Long last) {
    for (CORBA::Long v = first; v <= last; ++v) out_.write(sample(v));
  }
  // Warning lines logged since the last call.
  std::string logged() {
    const std::string text = log_.str();
    log_.str("");
    return text;
  }

  std::ostringstream log_;
  RTC::TimedLong out_record_{};
  RTC::TimedLong in_record_{};
  RTC::OutPort<RTC::TimedLong> out_{"out", out_record_};
  RTC::InPort<RTC::TimedLong> in_{"command", in_record_};
  RTC::Logger rtclog_{"Motor0"};
  morlet::NewestCommand newest_;
};

TEST_F(NewestCommandTest, nothing_waiting_takes_nothing_and_says_nothing) {
  in_record_.data = 7;
  EXPECT_FALSE(newest_.take(in_, 0.0, rtclog_));
  EXPECT_EQ(in_record_.data, 7) << "the record is left as it was";
  write(1, 1);
  EXPECT_TRUE(newest_.take(in_, 0.001, rtclog_));
  EXPECT_EQ(in_record_.data, 1);
  EXPECT_FALSE(newest_.take(in_, 0.002, rtclog_)) << "a command is taken once";
  EXPECT_EQ(newest_.dropped(), 0u);
  EXPECT_EQ(logged(), "");
}

// Commands written while nobody read them: the newest is taken, every one
// before it is stale, also those the 64-sample buffer could not hold.
struct Backlog {
  int written;
  const char* warning;
};

class NewestCommandBacklog : public NewestCommandTest, public ::testing::WithParamInterface<Backlog> {};

TEST_P(NewestCommandBacklog, takes_the_newest_and_counts_the_rest_as_stale) {
  // One command taken before the stall.
  write(1, 1);
  ASSERT_TRUE(newest_.take(in_, 10.0, rtclog_));
  write(2, 1 + GetParam().written);
  EXPECT_TRUE(newest_.take(in_, 10.3, rtclog_));
  EXPECT_EQ(in_record_.data, 1 + GetParam().written);
  EXPECT_EQ(newest_.dropped(), static_cast<std::uint64_t>(GetParam().written - 1));
  const std::string log = logged();
  EXPECT_NE(log.find(std::string(" WARN Motor0: command: ") + GetParam().warning + "\n"), std::string::npos) << log;
  EXPECT_FALSE(newest_.take(in_, 10.31, rtclog_)) << "nothing of the burst is left";
}

INSTANTIATE_TEST_SUITE_P(Table, NewestCommandBacklog,
                         ::testing::Values(Backlog{2, "1 stale command dropped; the newest was taken"},
                                           Backlog{31, "30 stale commands dropped; the newest was taken"},
                                           Backlog{64, "63 stale commands dropped; the newest was taken"},
                                           Backlog{100, "99 stale commands dropped; the newest was taken"}),
                         [](const ::testing::TestParamInfo<Backlog>& p) {
                           return "burst_of_" + std::to_string(p.param.written);
                         });

TEST_F(NewestCommandTest, each_burst_beyond_the_buffer_counts_its_own_samples_only) {
  // Two stalls of 100 commands each, a second apart, with a lone command
  // in between: 99 stale each time, never those of the burst before.
  write(1, 100);
  ASSERT_TRUE(newest_.take(in_, 10.0, rtclog_));
  EXPECT_EQ(in_record_.data, 100);
  write(101, 101);
  ASSERT_TRUE(newest_.take(in_, 10.5, rtclog_));
  write(102, 201);
  ASSERT_TRUE(newest_.take(in_, 11.5, rtclog_));
  EXPECT_EQ(in_record_.data, 201);
  EXPECT_EQ(newest_.dropped(), 198u);
  const std::string log = logged();
  const std::string line = " WARN Motor0: command: 99 stale commands dropped; the newest was taken\n";
  const std::size_t first = log.find(line);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find(line, first + 1), std::string::npos) << log;
}

TEST_F(NewestCommandTest, the_first_burst_is_told_at_once_and_later_ones_at_most_once_a_second) {
  write(1, 5);
  newest_.take(in_, 100.0, rtclog_);
  EXPECT_NE(logged().find("command: 4 stale commands dropped"), std::string::npos);
  // More within the second: summed, not told yet.
  write(6, 8);
  newest_.take(in_, 100.5, rtclog_);
  write(9, 10);
  newest_.take(in_, 100.9, rtclog_);
  EXPECT_EQ(logged(), "");
  // The first take a second after the warning tells them, with or without
  // a command of its own.
  EXPECT_FALSE(newest_.take(in_, 101.0, rtclog_));
  EXPECT_NE(logged().find("command: 3 stale commands dropped"), std::string::npos);
  EXPECT_FALSE(newest_.take(in_, 103.0, rtclog_));
  EXPECT_EQ(logged(), "") << "nothing more was dropped";
  // After a quiet time the next burst is told at once.
  write(11, 12);
  newest_.take(in_, 103.1, rtclog_);
  EXPECT_NE(logged().find("command: 1 stale command dropped"), std::string::npos);
  EXPECT_EQ(newest_.dropped(), 8u);
}

}  // namespace
