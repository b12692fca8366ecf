// Manager processes as a user starts them: instances named by the manager's
// configuration, the naming service from -n or $MORLET_NAMING, the usage
// under the program's own name, and no name left in the naming service by a
// manager that fails to start, whatever the failure.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>

#include "morlet/DataPort.h"
#include "morlet/cdr_input.h"
#include "run_program.h"
#include "system_fixture.h"

using test_support::eventually;

namespace {

const std::string kManager = std::string(TEST_BIN_DIR) + "/morlet-manager";

// Marshals a record whose time stamp stays zero. The stream is told to clear its memory, so
// alignment padding holds zeros rather than stray bytes. The result is in the host's byte order,
// which the caller has to pass on with it, and it is copied out because the stream's buffer ends
// with this function.
std::vector<unsigned char> encodeLong(CORBA::Long value) {
  RTC::TimedLong record{};
  record.data = value;
  cdrMemoryStream stream(0, true);
  record >>= stream;
  const auto* p = static_cast<const unsigned char*>(stream.bufPtr());
  return std::vector<unsigned char>(p, p + stream.bufSize());
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A file that cannot be opened reads as empty text, so this can be used inside failure messages
// without a check of its own.
std::string fileText(const std::string& path) {
  std::string text;
  if (FILE* f = fopen(path.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    fclose(f);
  }
  return text;
}

TEST(ManagerProcesses, create_one_type_in_two_processes_under_the_names_their_configuration_gives) {
  test_system::System sys;
  // The key that names the instance starts with the component type. Each manager is a process with
  // its own configuration, so the same key can give RelayLeft here and RelayRight in the other
  // one.
  sys.startManager(
      "alpha", {"manager.modules.load=RelayModule", "manager.components.create=Relay", "Relay.instance_name=RelayLeft"},
      {"RelayLeft"});
  sys.startManager("beta",
                   {"manager.modules.load=RelayModule", "manager.components.create=Relay",
                    "Relay.instance_name=RelayRight", "RelayRight.conf.default.offset=5"},
                   {"RelayRight"});
  auto& control = sys.control();
  // The whole list is compared, so an instance that had also registered under the default name
  // Relay0 would fail the test.
  EXPECT_EQ(control.componentNames(), (std::vector<std::string>{"RelayLeft", "RelayRight"}));
  EXPECT_EQ(control.configuration("RelayRight"), (std::vector<std::pair<std::string, std::string>>{{"offset", "5"}}))
      << "the instance's own configuration key";

  control.activate("RelayLeft");
  control.activate("RelayRight");
  control.connect("RelayLeft.out", "RelayRight.in", "", nullptr);
  // Written by the reader's callback and polled by the test, possibly on different threads, hence
  // atomic. It is declared before the reader so that it is destroyed after it.
  std::atomic<CORBA::Long> seen{0};
  morlet::control::PortReader reader(control, "RelayRight.out",
                                     [&](const unsigned char* data, std::size_t size, bool le) {
                                       RTC::TimedLong r{};
                                       // The bytes are decoded in the order the callback reports,
                                       // not in an assumed one.
                                       morlet::CdrInput in(data, size, le);
                                       r <<= in;
                                       seen = r.data;
                                     });
  // Only one record is sent, so the connection, both activations and the reader must be in place
  // before the write; a missed record is not sent again.
  morlet::control::PortWriter writer(control, "RelayLeft.in");
  // omni::myByteOrder is 1 on a little-endian host, which matches the host-order bytes that
  // encodeLong makes. Of the 6 added to 100 on the way to 106, 5 is the offset configured for
  // RelayRight, so the wait also shows that the setting is in effect and not just listed.
  writer.write(encodeLong(100), omni::myByteOrder != 0);
  EXPECT_TRUE(eventually("the record 106 at the reader", [&] { return seen.load() == 106; })) << seen.load();
}

// A failed start, with what the manager says and the names that must not
// be left behind.
struct FailedStart {
  // Becomes the suffix of the test's name, so it must be unique in the table and made of letters,
  // digits and underscores.
  const char* name;
  // Element 0 is the program itself and must be present: the test puts its common options between
  // it and the rest.
  std::vector<std::string> argv;  // after the program
  // Looked for anywhere in the log, so it need not be a whole line.
  const char* message;
  // True when the process is expected to die of SIGABRT, false when it is expected to exit with
  // status 1.
  bool aborts;
};

class FailedStarts : public ::testing::TestWithParam<FailedStart> {};

// Each case runs next to a healthy manager and is judged three ways: how the process ended, what
// it logged, and whether both name lists hold exactly the holder's entries afterwards.
TEST_P(FailedStarts, leave_no_name_in_the_naming_service) {
  const FailedStart& c = GetParam();
  test_system::System sys;
  // Holds Relay0, so that a second unnamed Relay is refused.
  sys.startManager("holder", {"manager.modules.load=RelayModule", "manager.components.create=Relay"}, {"Relay0"});

  morlet::control::SpawnOptions options;
  options.argv = {c.argv[0],
                  "-o",
                  "manager.name=failing",
                  "-o",
                  "corba.naming_service=" + sys.naming(),
                  "-o",
                  std::string("manager.modules.path=") + TEST_MODULE_DIR};
  // The case's own options come after the common ones, and manager_name_taken relies on this: its
  // manager.name=holder has to win over the manager.name=failing given before it.
  options.argv.insert(options.argv.end(), c.argv.begin() + 1, c.argv.end());
  options.log_file = sys.dir() + "/failing.log";
  morlet::control::Process process(options);
  // An empty result means the process outlived the 30 s. The assertion below then ends the test
  // before the status is dereferenced.
  const auto status = process.wait(30.0);
  ASSERT_TRUE(status.has_value()) << "still running; log:\n" << fileText(options.log_file);
  // Read only after the process has ended, so the text is complete.
  const std::string log = fileText(options.log_file);
  if (c.aborts) {
    EXPECT_EQ(morlet::control::describeStatus(*status), "killed by signal " + std::to_string(SIGABRT)) << log;
  } else {
    EXPECT_EQ(morlet::control::describeStatus(*status), "exited 1") << log;
  }
  EXPECT_NE(log.find(c.message), std::string::npos) << log;
  // Exact comparison: a leftover "failing" would show here, and a leftover Echo0 from
  // component_name_taken in the component list below.
  EXPECT_EQ(sys.control().managerNames(), (std::vector<std::string>{"holder"}));
  EXPECT_EQ(sys.control().componentNames(), (std::vector<std::string>{"Relay0"}));
}

const std::string kRelayModule = "manager.modules.load=RelayModule";

// In the rate case, 1e308 cycles per second give a period of 1e9 / 1e308 = 1e-299 ns. A double
// still holds that as a number above zero, so it is the lower limit of 1 microsecond that refuses
// it.
INSTANTIATE_TEST_SUITE_P(
    ManagerProcesses, FailedStarts,
    ::testing::Values(FailedStart{"module_missing",
                                  {kManager, "-o", "manager.modules.load=NoSuchModule"},
                                  "module 'NoSuchModule' not found",
                                  false},
                      // Echo0 is made and would be bound; then Relay0 is refused.
                      FailedStart{"component_name_taken",
                                  {kManager, "-o", kRelayModule, "-o", "manager.components.create=Echo, Relay"},
                                  "the name Relay0 is taken by a running component",
                                  false},
                      FailedStart{"instance_name_not_plain",
                                  {kManager, "-o", kRelayModule, "-o", "manager.components.create=Relay", "-o",
                                   "Relay.instance_name=Relay.Left"},
                                  "instance name 'Relay.Left' (Relay.instance_name) is not a plain name",
                                  false},
                      FailedStart{
                          "manager_rate_out_of_range",
                          {kManager, "-o", "exec_cxt.periodic.rate=1e308"},
                          "execution-context rate exec_cxt.periodic.rate = 1e308 refused: its period of 1e-299 ns is "
                          "shorter than 1 microsecond",
                          false},
                      FailedStart{"manager_name_taken",
                                  {kManager, "-o", "manager.name=holder"},
                                  "the name holder is taken by a running manager",
                                  false},
                      // The converter's launcher aborts in its module init procedure.
                      FailedStart{"launcher_aborts",
                                  {std::string(TEST_BIN_DIR) + "/SpeedUnpackerComp", "-o",
                                   "SpeedUnpacker0.exec_cxt.periodic.rate=never"},
                                  "Component create failed.",
                                  true}),
    [](const auto& p) { return std::string(p.param.name); });

// The naming service from -n, or from the environment when neither the
// command line nor a file names one.
TEST(ManagerProcesses, take_the_naming_service_from_the_command_line_or_the_environment) {
  test_system::System sys;
  morlet::control::SpawnOptions by_option;
  by_option.argv = {kManager,
                    "-n",
                    sys.naming(),
                    "-o",
                    "manager.name=by-option",
                    "-o",
                    std::string("manager.modules.path=") + TEST_MODULE_DIR};
  by_option.log_file = sys.dir() + "/by-option.log";
  morlet::control::Process first(by_option);

  morlet::control::SpawnOptions by_environment;
  // Neither -n nor corba.naming_service is given here, which leaves the environment variable as
  // the source under test.
  by_environment.argv = {kManager, "-o", "manager.name=by-environment"};
  by_environment.env = {"MORLET_NAMING=" + sys.naming()};
  by_environment.log_file = sys.dir() + "/by-environment.log";
  morlet::control::Process second(by_environment);

  EXPECT_TRUE(eventually(
      "both managers in the naming service",
      [&] {
        // Both names must appear in the same listing, so the two managers have to be registered at
        // the same time.
        const auto names = sys.control().managerNames();
        return contains(names, "by-option") && contains(names, "by-environment");
      },
      20.0))
      << fileText(by_option.log_file) << fileText(by_environment.log_file);
  // Both are asked to stop before either is waited for, so they shut down side by side. The waits
  // check only that each process ends, not its exit status.
  sys.control().shutdown("by-option");
  sys.control().shutdown("by-environment");
  ASSERT_TRUE(first.wait(15.0).has_value());
  ASSERT_TRUE(second.wait(15.0).has_value());
}

TEST(ManagerProcesses, print_their_usage_under_their_own_name) {
  // The loop variable is a std::string, not a const char*, because the checks below build their
  // texts from it with +.
  for (const std::string program : {"morlet-manager", "RouteShaperComp"}) {
    const auto help = test_support::runProgram({std::string(TEST_BIN_DIR) + "/" + program, "--help"}, 20.0, true);
    EXPECT_EQ(help.exit_code, 0) << help.out;
    // rfind with position 0 can match only at the start, so a result of 0 means that the output
    // begins with this text.
    EXPECT_EQ(help.out.rfind("usage: " + program + " [-f FILE] [-o KEY=VALUE]... [-n HOST:PORT]\n", 0), 0u) << help.out;
    EXPECT_EQ(help.out.find("PROGRAM"), std::string::npos) << help.out;

    const auto wrong =
        test_support::runProgram({std::string(TEST_BIN_DIR) + "/" + program, "--frobnicate"}, 20.0, true);
    // Status 2 sets a bad command line apart from the status 1 of a failed start.
    EXPECT_EQ(wrong.exit_code, 2) << wrong.out;
    EXPECT_EQ(wrong.out.rfind(program + ": unknown argument '--frobnicate'\nusage: " + program, 0), 0u) << wrong.out;
  }
}

}  // namespace
