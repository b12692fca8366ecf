// What a robot loads carries no stand-in and no tool: the symbol table of
// every module and program of the components, and of the shared libraries
// that they load with them (the frame grabber's frame sources, the power
// monitor's USB selection), read by nm, names no namespace of the simulated
// ceiling camera, the simulated servo controller, the simulated power
// supply, the ceiling scene or the tools. A deployment that simulates a device loads the
// stand-in's own module beside them.
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "robot_deliverables.h"
#include "run_program.h"

namespace {

// Namespaces of platform/ stand-ins and of tools/ (the scene of the sample
// ceiling, drawn by the ceiling generator and the simulated camera, among
// them).
const char* const kStandInNamespaces[] = {
    "ceiling_camera", "ceilinggen", "true_pose",    "servo_sim",  "path_follower", "mapviewer",
    "mapgen",         "itemgen",    "ceiling_plot", "robot_plot", "terminal",      "power_sim",
};

// The symbol that shows a file's table was read: a shared library's
// registration of kinds, or a component's init function.
std::string mustHave(const std::string& file) {
  if (file.find("frame_sources") != std::string::npos) return "registerSourceKind";
  if (file.find("usb_selection") != std::string::npos) return "usb::registerSettingKind";
  return "Init";
}

// The lines of `symbols` that name `name::` as a whole namespace name.
std::vector<std::string> linesNaming(const std::string& symbols, const std::string& name) {
  std::vector<std::string> found;
  std::istringstream lines(symbols);
  std::string line;
  const std::string qualifier = name + "::";
  while (std::getline(lines, line)) {
    for (auto at = line.find(qualifier); at != std::string::npos; at = line.find(qualifier, at + 1)) {
      const unsigned char before = at == 0 ? ' ' : static_cast<unsigned char>(line[at - 1]);
      if (!std::isalnum(before) && before != '_') {
        found.push_back(line);
        break;
      }
    }
  }
  return found;
}

TEST(LinesNaming, takes_a_namespace_only_as_a_whole_name) {
  const std::string symbols =
      "0000 T ceiling_camera::registerFrameSourceKind(std::string*)\n"
      "0010 T my_ceiling_camera::x()\n"
      "0020 T f(ceiling_camera::CameraSetting const&)\n"
      "0030 T ceiling_cameras::y()\n";
  const std::vector<std::string> found = linesNaming(symbols, "ceiling_camera");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], "0000 T ceiling_camera::registerFrameSourceKind(std::string*)");
  EXPECT_EQ(found[1], "0020 T f(ceiling_camera::CameraSetting const&)");
}

class RobotDeliverable : public ::testing::TestWithParam<const char*> {};

TEST_P(RobotDeliverable, names_no_stand_in_or_tool) {
  const std::string file = GetParam();
  const test_support::ProgramResult nm = test_support::runProgram({NM_PROGRAM, "-C", file}, 60.0);
  ASSERT_EQ(nm.exit_code, 0) << "nm -C " << file;
  // The table was read.
  ASSERT_NE(nm.out.find(mustHave(file)), std::string::npos) << "nm -C " << file << " shows no symbol that it must have";
  for (const char* name : kStandInNamespaces) {
    const std::vector<std::string> found = linesNaming(nm.out, name);
    EXPECT_TRUE(found.empty()) << file << " carries " << found.size() << " symbols of " << name
                               << ", first: " << (found.empty() ? "" : found.front());
  }
}

INSTANTIATE_TEST_SUITE_P(Built, RobotDeliverable, ::testing::ValuesIn(kRobotDeliverables),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           std::string name = p.param;
                           name = name.substr(name.find_last_of('/') + 1);
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
