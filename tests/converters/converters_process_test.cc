// The two velocity converters as the programs SpeedUnpackerComp and
// SpeedPackerComp, connected by the control tool: a nested command goes
// round to flat and back to nested unchanged, the packer keeps to the one
// cycle a second of its profile, and a launcher that cannot create its
// component says so and aborts.
#include "Corvane.hh"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "programs.h"

namespace {

using morlet::control::PortReader;
using morlet::control::PortWriter;
using test_programs::Collector;
using test_programs::encode;
using test_support::eventually;

struct Values {
  double vx, vy, w;
};

Ulx::TimedVelocity2D nested(const Values& v) {
  Ulx::TimedVelocity2D r;
  r.tm.sec = 1700000000;
  r.tm.nsec = 250000000;
  r.id.length(1);
  r.id[0] = 42;
  r.data.vx = v.vx;
  r.data.vy = v.vy;
  r.data.va = v.w;
  r.error.length(2);
  r.error[0] = 0.5;
  r.error[1] = 0.25;
  return r;
}

bool same(const Ulx::TimedVelocity& r, const Values& v) { return r.vx == v.vx && r.vy == v.vy && r.w == v.w; }
bool same(const Ulx::TimedVelocity2D& r, const Values& v) {
  return r.data.vx == v.vx && r.data.vy == v.vy && r.data.va == v.w;
}

template <class T>
bool seen(Collector<T>& c, const Values& v) {
  for (const T& r : c.records()) {
    if (same(r, v)) return true;
  }
  return false;
}

template <class T>
void expectNothingCarried(Collector<T>& c, const char* port) {
  for (const T& r : c.records()) {
    EXPECT_EQ(r.tm.sec, 0u) << port;
    EXPECT_EQ(r.tm.nsec, 0u) << port;
    EXPECT_EQ(r.id.length(), 0u) << port;
    EXPECT_EQ(r.error.length(), 0u) << port;
  }
}

TEST(ConverterPrograms, a_nested_command_goes_round_to_flat_and_back_to_nested_unchanged) {
  test_programs::Programs programs;
  programs.start("unpacker", "SpeedUnpackerComp", {}, {"SpeedUnpacker0"});
  programs.start("packer", "SpeedPackerComp", {}, {"SpeedPacker0"});

  programs.ctl({"connect", "SpeedUnpacker0.out", "SpeedPacker0.in"});
  // The nested ports fit each other only.
  const test_support::ProgramResult refused =
      test_support::runProgram({std::string(TEST_BIN_DIR) + "/morletctl", "-n", programs.naming(), "connect",
                                "SpeedPacker0.out", "SpeedPacker0.in"},
                               30.0, true);
  EXPECT_NE(refused.exit_code, 0) << refused.out;
  EXPECT_NE(refused.out.find("data types differ"), std::string::npos) << refused.out;

  Collector<Ulx::TimedVelocity> flat;
  Collector<Ulx::TimedVelocity2D> round;
  PortReader flat_reader(programs.control(), "SpeedUnpacker0.out", flat.handler());
  PortReader round_reader(programs.control(), "SpeedPacker0.out", round.handler());
  PortWriter writer(programs.control(), "SpeedUnpacker0.in");
  programs.ctl({"activate", "SpeedUnpacker0"});
  programs.ctl({"activate", "SpeedPacker0"});
  const auto started = std::chrono::steady_clock::now();

  // Zeros go out before the first command: both write from their first cycle.
  ASSERT_TRUE(eventually(
      "a first nested record back", [&] { return round.size() >= 1; }, 10.0))
      << programs.log("packer");
  EXPECT_TRUE(same(round.records().front(), {0.0, 0.0, 0.0}));

  const std::vector<Values> commands = {{1.0, 2.0, 0.5}, {-1e-300, 123456.789, -3.5}, {0.0, -0.0, 6.25}};
  for (const Values& v : commands) {
    writer.write(encode(nested(v)), omni::myByteOrder != 0);
    ASSERT_TRUE(eventually(
        "the flat record", [&] { return seen(flat, v); }, 10.0))
        << "flat " << v.vx;
    ASSERT_TRUE(eventually(
        "the nested record again", [&] { return seen(round, v); }, 10.0))
        << "nested again " << v.vx;
  }
  expectNothingCarried(flat, "SpeedUnpacker0.out");
  expectNothingCarried(round, "SpeedPacker0.out");

  // Without new input each keeps writing the last command.
  const std::size_t flat_before = flat.size();
  const std::size_t round_before = round.size();
  ASSERT_TRUE(eventually(
      "more flat and nested records", [&] { return flat.size() > flat_before + 10 && round.size() > round_before; },
      10.0));
  EXPECT_TRUE(same(flat.records().back(), commands.back()));
  EXPECT_TRUE(same(round.records().back(), commands.back()));

  // One cycle a second by the packer's profile, while the unpacker runs at
  // the manager's default rate.
  const double elapsed_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_LE(static_cast<double>(round.size()), elapsed_s + 2.0) << "after " << elapsed_s << " s";
  EXPECT_GT(flat.size(), round.size() * 10);

  programs.ctl({"deactivate", "SpeedPacker0"});
  programs.ctl({"deactivate", "SpeedUnpacker0"});
}

class ConverterLauncher : public ::testing::TestWithParam<std::string> {};

TEST_P(ConverterLauncher, says_component_create_failed_and_aborts_when_it_cannot_create_its_component) {
  const std::string type = GetParam();
  morlet::control::SpawnOptions options;
  char dir_template[] = "/tmp/converter-launcher-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string log_path = std::string(dir_template) + "/launcher.log";
  // A rate that is not a number makes the manager refuse the instance.
  options.argv = {std::string(TEST_BIN_DIR) + "/" + type + "Comp", "-o", "corba.naming_service=", "-o",
                  type + "0.exec_cxt.periodic.rate=never"};
  options.log_file = log_path;
  morlet::control::Process process(options);
  const auto status = process.wait(20.0);
  ASSERT_TRUE(status.has_value()) << "still running";
  EXPECT_EQ(morlet::control::describeStatus(*status), "killed by signal " + std::to_string(SIGABRT));

  std::string log;
  if (FILE* f = fopen(log_path.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) log.append(buf, n);
    fclose(f);
  }
  EXPECT_NE(log.find("Component create failed.\n"), std::string::npos) << log;
  std::remove(log_path.c_str());
  rmdir(dir_template);
}

INSTANTIATE_TEST_SUITE_P(Programs, ConverterLauncher, ::testing::Values("SpeedUnpacker", "SpeedPacker"),
                         [](const auto& p) { return p.param; });

}  // namespace
