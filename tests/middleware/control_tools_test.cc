// The control tool and the port tool against manager processes: refusals
// reach the user as a message and a non-zero exit, and the port tool prints
// records that stream in from the moment it connects.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Calc.hh"
#include "morlet/DataPort.h"
#include "morlet/cdr_input.h"
#include "run_program.h"
#include "system_fixture.h"

using test_support::eventually;

namespace {

// Runs the two command-line tools as child processes and checks their exit status and printed
// text, using an in-process control connection to prepare and cross-check. Two managers, one with
// Relay0 and one with Echo0, are started once and shared by the tests. Component states are
// restored before each test, but a changed offset or port connection must be put back by the test
// that changed it.
const std::vector<std::string> kRelay = {"manager.modules.load=RelayModule", "manager.components.create=Relay"};
const std::vector<std::string> kEcho = {"manager.modules.load=RelayModule", "manager.components.create=Echo"};

// Marshals a record in the host's byte order, which is why callers pass omni::myByteOrder along
// with the bytes. The stream is told to clear its memory, so padding bytes are zero. The bytes are
// copied out because the buffer goes away with the stream.
std::vector<unsigned char> encodeLong(CORBA::Long value) {
  RTC::TimedLong record{};
  record.tm.sec = 7;
  record.data = value;
  cdrMemoryStream stream(0, true);
  record >>= stream;
  const auto* p = static_cast<const unsigned char*>(stream.bufPtr());
  return std::vector<unsigned char>(p, p + stream.bufSize());
}

class ControlTools : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    system_ = new test_system::System;
    system_->startManager("alpha", kRelay, {"Relay0"});
    system_->startManager("beta", kEcho, {"Echo0"});
  }
  static void TearDownTestSuite() {
    delete system_;
    system_ = nullptr;
  }
  void SetUp() override {
    // A component left in the error state is reset before it is activated, so a test that breaks
    // or deactivates one does not affect the next.
    for (const char* name : {"Relay0", "Echo0"}) {
      if (control().state(name) == "ERROR") control().reset(name);
      control().activate(name);
    }
  }
  static morlet::control::Control& control() { return system_->control(); }
  static test_support::ProgramResult ctl(std::vector<std::string> args) {
    // The naming option goes in front of the given words, so a case may begin with further options
    // or "--".
    args.insert(args.begin(), {std::string(TEST_BIN_DIR) + "/morletctl", "-n", system_->naming()});
    return test_support::runProgram(args, 30.0, true);
  }
  // Puts Echo0 into the error state through an exception in its servant.
  static void breakEcho() {
    Morlet::ComponentControl_var echo = control().component("Echo0");
    Morlet::ServiceOfferList_var offers = echo->offers("service");
    ASSERT_EQ(offers->length(), 1u);
    MorletTest::Calc_var calc = MorletTest::Calc::_narrow(offers[0].ref);
    // An exception that the interface does not declare reaches a CORBA caller as UNKNOWN. The
    // error state is then waited for, not read just once.
    EXPECT_THROW(calc->fail(), CORBA::UNKNOWN);
    ASSERT_TRUE(eventually("Echo0 in the error state", [&] { return control().state("Echo0") == "ERROR"; }));
  }
  static test_system::System* system_;
};
test_system::System* ControlTools::system_ = nullptr;

TEST_F(ControlTools, deactivate_in_the_error_state_is_refused_with_a_message) {
  breakEcho();
  const auto refused = ctl({"deactivate", "Echo0"});
  EXPECT_EQ(refused.exit_code, 1) << refused.out;
  EXPECT_NE(refused.out.find("Echo0 is in the error state: reset it first"), std::string::npos) << refused.out;
  // Asked over the in-process connection, to show that the refusal left the state alone.
  EXPECT_EQ(control().state("Echo0"), "ERROR");

  const auto reset = ctl({"reset", "Echo0"});
  EXPECT_EQ(reset.exit_code, 0) << reset.out;
  EXPECT_EQ(reset.out, "Echo0 INACTIVE\n");
  // Deactivating a component that is already inactive succeeds and prints the same state.
  const auto again = ctl({"deactivate", "Echo0"});
  EXPECT_EQ(again.exit_code, 0) << again.out;
  EXPECT_EQ(again.out, "Echo0 INACTIVE\n");
}

TEST_F(ControlTools, set_of_a_value_that_does_not_convert_is_refused_and_the_value_in_force_stays) {
  const auto refused = ctl({"set", "Echo0", "offset", "ten"});
  EXPECT_EQ(refused.exit_code, 1) << refused.out;
  EXPECT_NE(refused.out.find("Echo0: offset = ten refused: it does not convert to a whole number from -2147483648 to "
                             "2147483647; offset stays 10"),
            std::string::npos)
      << refused.out;
  const auto shown = ctl({"get", "Echo0", "offset"});
  EXPECT_EQ(shown.exit_code, 0) << shown.out;
  EXPECT_EQ(shown.out, "offset = 10\n");

  // The component still uses 10: Relay adds 1, Echo its offset.
  control().connect("Relay0.out", "Echo0.in", "", nullptr);
  // Atomic because the reader's callback may run on another thread while this one polls the value.
  std::atomic<CORBA::Long> last{0};
  morlet::control::PortReader reader(control(), "Echo0.out", [&](const unsigned char* data, std::size_t size, bool le) {
    RTC::TimedLong r{};
    morlet::CdrInput in(data, size, le);
    r <<= in;
    last = r.data;
  });
  morlet::control::PortWriter writer(control(), "Relay0.in");
  // 100 becomes 101 in Relay0 and, with the offset still 10, 111 in Echo0. The reader is attached
  // before this write so that it cannot miss the record.
  writer.write(encodeLong(100), omni::myByteOrder != 0);
  EXPECT_TRUE(eventually("the record 111 at the reader", [&] { return last.load() == 111; })) << last.load();
  control().disconnect("Relay0.out", "Echo0.in");

  const auto taken = ctl({"set", "Echo0", "offset", "20"});
  EXPECT_EQ(taken.exit_code, 0) << taken.out;
  EXPECT_EQ(ctl({"get", "Echo0", "offset"}).out, "offset = 20\n");
  // Puts back the offset of 10 that other tests on the shared manager expect.
  EXPECT_EQ(ctl({"set", "Echo0", "offset", "10"}).exit_code, 0);
}

// Options come before the command (or end at "--"); every word after the
// command is its argument, a value that starts with "-" included.
TEST_F(ControlTools, the_control_tool_reads_options_before_the_command_and_values_after_it) {
  struct Case {
    std::vector<std::string> args;  // after "-n NAMING"
    int exit_code;
    std::string said;
  };
  // The cases run in order and share Echo0: -5 is set, read back, then replaced by 10. A value the
  // component refuses exits with 1, a malformed command line with 2. Options after the command
  // count as surplus arguments, so the second "-n" does not redirect the tool.
  const Case cases[] = {
      {{"set", "Echo0", "offset", "-n"}, 1, "Echo0: offset = -n refused: it does not convert to a whole number"},
      {{"set", "Echo0", "offset", "-5"}, 0, "Echo0 offset = -5\n"},
      {{"get", "Echo0", "offset"}, 0, "offset = -5\n"},
      {{"--", "set", "Echo0", "offset", "10"}, 0, "Echo0 offset = 10\n"},
      {{"state", "Echo0", "-h"}, 2, "morletctl: 'state' takes a component\n"},
      {{"state", "Echo0", "-n", "127.0.0.1:1"}, 2, "morletctl: 'state' takes a component\n"},
      {{"-x", "state", "Echo0"}, 2, "morletctl: unknown option -x\n"},
      {{"--"}, 2, "morletctl: no command\n"},
      {{"--", "-n", "list"}, 2, "morletctl: unknown command '-n'\n"},
  };
  for (const Case& c : cases) {
    const auto r = ctl(c.args);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
    EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
  }
  // Still 10, so none of the malformed commands after the last valid set changed the value.
  EXPECT_EQ(ctl({"get", "Echo0", "offset"}).out, "offset = 10\n");
}

// Records stream into Relay0.out while the port tool connects: the first one
// it prints is decoded by the port's record type like every other.
TEST_F(ControlTools, the_port_tool_prints_the_first_record_of_a_stream_decoded) {
  morlet::control::PortWriter writer(control(), "Relay0.in");
  std::atomic<bool> stop{false};
  std::atomic<long> written{0};
  std::thread flood([&] {
    CORBA::Long v = 0;
    while (!stop) {
      writer.write(encodeLong(v++), omni::myByteOrder != 0);
      // Counted after the write returns, so a count above ten means that at least eleven writes
      // have completed.
      ++written;
    }
  });
  ASSERT_TRUE(eventually("more than ten records written", [&] { return written.load() > 10; }));
  const std::string tool = std::string(TEST_BIN_DIR) + "/morletport";
  // Each run connects afresh at an arbitrary point of the stream; repeating it gives a
  // timing-dependent failure many chances to show.
  for (int run = 0; run < 40; ++run) {
    const auto read = test_support::runProgram(
        {tool, "-n", system_->naming(), "read", "Relay0.out", "-c", "1", "-t", "20"}, 30.0, true);
    EXPECT_EQ(read.exit_code, 0) << read.out;
    // Searching backwards from position 0 tests for a prefix. The 7 comes from encodeLong, and the
    // data value is left open because the stream has moved on by an unknown amount.
    EXPECT_EQ(read.out.rfind("{tm: {sec: 7, nsec: 0}, data: ", 0), 0u) << "run " << run << ": " << read.out;
  }
  // Must be set before the join, since the writing loop ends only on this flag.
  stop = true;
  flood.join();
}

}  // namespace
