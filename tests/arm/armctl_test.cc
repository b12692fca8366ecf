// The arm client on its own: the forward kinematics of given joint angles,
// worked by hand from the arm's lengths (base 250, upper arm 250, forearm
// 200, wrist 55 mm), its usage errors, and a naming service that is not
// there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Process.h"
#include "run_program.h"

namespace {

const std::string kArmctl = std::string(BUILD_DIR) + "/bin/armctl";

struct FkCase {
  std::string name;
  std::vector<std::string> joints;
  std::string pose;  // the line armctl prints
};
std::ostream& operator<<(std::ostream& os, const FkCase& c) { return os << c.name; }

class ArmctlFk : public ::testing::TestWithParam<FkCase> {};

TEST_P(ArmctlFk, prints_the_tool_pose_of_the_joint_angles) {
  std::vector<std::string> argv = {kArmctl, "fk"};
  argv.insert(argv.end(), GetParam().joints.begin(), GetParam().joints.end());
  const auto r = test_support::runProgram(argv, 30.0, true);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("pose [mm, deg]: " + GetParam().pose + "\n"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Poses, ArmctlFk,
                         ::testing::Values(
                             // Straight up: 250 + 250 + 200 + 55.
                             FkCase{"straight_up",
                                    {"0", "0", "0", "0", "0", "0"},
                                    "0.000000 0.000000 755.000000 0.000000 0.000000 0.000000"},
                             // Joint 2 a quarter turn about y: everything above the shoulder
                             // lies along base x at the shoulder's height, the tool turned by
                             // 90 degrees about y.
                             FkCase{"shoulder_horizontal",
                                    {"0", "1.5707963267948966", "0", "0", "0", "0"},
                                    "505.000000 0.000000 250.000000 0.000000 90.000000 0.000000"},
                             // Joint 1 a quarter turn about z as well: the same, along base y;
                             // Rz(90) Ry(90) is Rx(-90) Rz(90).
                             FkCase{"shoulder_horizontal_turned",
                                    {"1.5707963267948966", "1.5707963267948966", "0", "0", "0", "0"},
                                    "0.000000 505.000000 250.000000 -90.000000 0.000000 90.000000"},
                             // Joint 6 alone turns the tool about its own axis: 30 degrees about z.
                             FkCase{"wrist_turned",
                                    {"0", "0", "0", "0", "0", "0.5235987755982988"},
                                    "0.000000 0.000000 755.000000 0.000000 0.000000 30.000000"}),
                         [](const ::testing::TestParamInfo<FkCase>& p) { return p.param.name; });

TEST(Armctl, refuses_malformed_commands_with_its_usage) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"fk", "0", "0", "0", "0", "0"},
      {"fk", "0", "0", "x", "0", "0", "0"},
      {"move", "100", "0", "600"},
      {"tool", "1", "2"},
      {"open", "1"},
      {"wave"},
      {"-w", "0", "status"},
      {"-q", "status"},
      // Options come before the command: one after it is an argument.
      {"move", "100", "0", "600", "0", "0", "0", "-w", "1"},
      {"status", "-n", "127.0.0.1:2809"},
      {"--", "-w", "1", "status"},
  };
  for (const auto& args : cases) {
    std::vector<std::string> argv = {kArmctl};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = test_support::runProgram(argv, 30.0, true);
    EXPECT_EQ(r.exit_code, 2) << ::testing::PrintToString(args) << "\n" << r.out;
    EXPECT_NE(r.out.find("usage: armctl"), std::string::npos) << r.out;
  }
}

// What follows the command is its arguments, whatever they start with:
// the command line is read, and the client goes on to the joint angles or
// the naming service (which is not there).
TEST(Armctl, reads_every_argument_after_the_command_as_a_value) {
  const std::string naming = "127.0.0.1:" + std::to_string(morlet::control::freePort());
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string said;
  };
  const Case cases[] = {
      {{"fk", "0", "0", "0", "0", "-inf", "0"}, 1, "armctl: the joint angles must be finite numbers\n"},
      {{"fk", "-0", "-.5", "0", "0", "0", "0"}, 0, "joints [rad]: -0.000000000 -0.500000000 "},
      {{"-n", naming, "move", "300", "0", "600", "0", "-inf", "0"}, 3, naming},
      {{"-n", naming, "--", "move", "-300", "0", "600", "0", "-nan", "0"}, 3, naming},
      {{"-n", naming, "-w", "1", "--", "status"}, 3, naming},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {kArmctl};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = test_support::runProgram(argv, 60.0, true);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
    EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("usage: armctl"), std::string::npos) << r.out;
  }
}

TEST(Armctl, names_the_naming_service_that_does_not_answer) {
  const std::string naming = "127.0.0.1:" + std::to_string(morlet::control::freePort());
  const auto r = test_support::runProgram({kArmctl, "-n", naming, "status"}, 60.0, true);
  EXPECT_EQ(r.exit_code, 3) << r.out;
  EXPECT_NE(r.out.find(naming), std::string::npos) << r.out;
}

}  // namespace
