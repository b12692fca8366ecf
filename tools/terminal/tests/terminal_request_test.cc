// The operator terminal's command line: each operation with its arguments,
// and the refusals that keep a wrong command from reaching the robot.
#include "TerminalRequest.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace terminal;

namespace {

// Splits on whitespace, so runs of blanks collapse and no empty word can come out; a test that
// needs an empty argument has to build its vector by hand.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Prints through a default stream, which keeps six significant digits: 1e3 comes out as 1000 and
// 0.25 stays 0.25. Expected texts must be written in that form, with the poses in order and no
// separator between them.
std::string poses(const Request& r) {
  std::ostringstream s;
  for (const Pose& p : r.poses) s << "(" << p.x << "," << p.y << "," << p.theta << ")";
  return s.str();
}

// One row of the table: the command line as typed, then what parsing must give. An operation
// without poses, mode or name expects "", 0 and "" there, so a value left over in an unused field
// also fails.
struct Parsed {
  const char* line;
  const char* poses;
  int mode;
  const char* name;
};

class ParsesRequest : public ::testing::TestWithParam<Parsed> {};

TEST_P(ParsesRequest, into_the_operation_its_poses_mode_and_name) {
  const Parsed& c = GetParam();
  const Request r = parseRequest(words(c.line));
  // The first word of the line doubles as the expected operation, so a row's line must hold at
  // least one word.
  EXPECT_EQ(r.operation, words(c.line)[0]);
  EXPECT_EQ(poses(r), c.poses);
  EXPECT_EQ(r.mode, c.mode);
  EXPECT_EQ(r.name, c.name);
}

// The last argument names each test after its operation. GoogleTest needs these names to be unique
// and made of letters, digits or underscores, so a second row for the same operation would need
// another naming rule.
INSTANTIATE_TEST_SUITE_P(Operations, ParsesRequest,
                         ::testing::Values(Parsed{"VTStop", "", 0, ""},
                                           Parsed{"VTReturn 1 -2.5 0.25", "(1,-2.5,0.25)", 0, ""},
                                           Parsed{"VTDrinkServeReq 1 2 3 4 5 6 tea", "(1,2,3)(4,5,6)", 0, "tea"},
                                           Parsed{"VTDrinkTransportReq 1e3 0 -3.14 cola", "(1000,0,-3.14)", 0, "cola"},
                                           Parsed{"VTGarbageCollectReq 0 0 0 cans", "(0,0,0)", 0, "cans"},
                                           Parsed{"VTGarbageDumpReq 7 8 9 bin", "(7,8,9)", 0, "bin"},
                                           Parsed{"VTMoveTo 1 2 3 -32768", "(1,2,3)", -32768, ""},
                                           Parsed{"VTGuideReq 1 1 0 2 2 0 guest", "(1,1,0)(2,2,0)", 0, "guest"},
                                           Parsed{"VTGetStatus", "", 0, ""}, Parsed{"VTGetArmPosition", "", 0, ""},
                                           Parsed{"VTGetLocalizePosition", "", 0, ""}),
                         [](const auto& param_info) { return words(param_info.param.line)[0]; });

// The name is present but empty, which must be accepted, unlike a missing name, which is refused
// for its argument count.
TEST(ParseRequest, keeps_an_empty_name_as_empty) {
  const Request r = parseRequest({"VTGarbageDumpReq", "1", "2", "3", ""});
  EXPECT_EQ(r.name, "");
}

TEST(ParseRequest, refuses_what_would_send_a_wrong_request_naming_the_fault) {
  // Each row pairs the arguments with the exact message, so rewording a message in the parser
  // means changing it here too. The MODE rows probe one past the upper limit, 32768, and a
  // fraction.
  const struct {
    std::vector<std::string> words;
    const char* message;
  } cases[] = {
      {{}, "no operation"},
      {{"VTFly"}, "unknown operation 'VTFly'"},
      {{"vtstop"}, "unknown operation 'vtstop'"},
      {{"VTStop", "now"}, "VTStop takes no arguments"},
      {{"VTReturn", "1", "2"}, "VTReturn takes X Y THETA"},
      {{"VTDrinkServeReq", "1", "2", "3", "4", "5", "6"}, "VTDrinkServeReq takes X Y THETA X2 Y2 THETA2 NAME"},
      {{"VTReturn", "1", "2", "nan"}, "theta 'nan' is not a finite number"},
      {{"VTReturn", "inf", "2", "3"}, "x 'inf' is not a finite number"},
      {{"VTReturn", "1", "2m", "3"}, "y '2m' is not a finite number"},
      {{"VTReturn", "1", "1e999", "3"}, "y '1e999' is not a finite number"},
      {{"VTMoveTo", "1", "2", "3", "32768"}, "MODE '32768' is not a whole number from -32768 to 32767"},
      {{"VTMoveTo", "1", "2", "3", "1.5"}, "MODE '1.5' is not a whole number from -32768 to 32767"},
  };
  for (const auto& c : cases) {
    try {
      parseRequest(c.words);
      // Reached only when parseRequest returns without throwing. ADD_FAILURE records the miss and
      // lets the loop go on to the remaining cases.
      ADD_FAILURE() << "taken: " << c.message;
    } catch (const UsageError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(ParseOptions, takes_the_naming_service_and_the_instance_before_the_operation) {
  // The second argument is the naming address used when no -n is given.
  const Options plain = parseOptions({"VTStop"}, "127.0.0.1:2809");
  EXPECT_EQ(plain.naming, "127.0.0.1:2809");
  EXPECT_EQ(plain.supervisor, "PlatformSupervisor0");
  EXPECT_EQ(plain.request.operation, "VTStop");

  // The options come in the order -s, -n here, and the given address must win over the default
  // x:1.
  const Options set = parseOptions({"-s", "Sup1", "-n", "127.0.0.1:3000", "VTReturn", "-1", "-2", "-3"}, "x:1");
  EXPECT_EQ(set.naming, "127.0.0.1:3000");
  EXPECT_EQ(set.supervisor, "Sup1");
  EXPECT_EQ(poses(set.request), "(-1,-2,-3)") << "negative numbers after the operation are not options";

  // First an option without its value, then complete options with no operation after them.
  EXPECT_THROW(parseOptions({"-n"}, "x:1"), UsageError);
  EXPECT_THROW(parseOptions({"-n", "127.0.0.1:3000"}, "x:1"), UsageError);
}

TEST(ReportLine, shows_the_code_in_decimal_and_the_text_quoted) {
  EXPECT_EQ(reportLine(4, "DRINK SERVING"), "SetState(4, \"DRINK SERVING\")");
  EXPECT_EQ(reportLine(32512, "COMPLETE"), "SetState(32512, \"COMPLETE\")");
}

TEST(FinalReport, is_every_report_but_the_progress_before_a_script) {
  // The text alone decides: these four end the wait, errors included, while the two below report
  // work still under way.
  for (const char* text : {"COMPLETE", "BATTERY ALERT", "UNKNOWN ERROR", "NOT SUPPORTED"})
    EXPECT_TRUE(finalReport(text)) << text;
  for (const char* text : {"DRINK SERVING", "GARBAGE COLLECTING"}) EXPECT_FALSE(finalReport(text)) << text;
}

TEST(Operations, lists_every_operation_of_the_task_service_once) {
  // Comparing whole vectors checks the order as well as the names, so a repeated, missing, added
  // or moved operation fails.
  std::vector<std::string> names;
  for (const auto& [op, args] : operations()) names.push_back(op);
  EXPECT_EQ(names, (std::vector<std::string>{"VTMoveTo", "VTStop", "VTReturn", "VTGetStatus", "VTGetArmPosition",
                                             "VTGetLocalizePosition", "VTGuideReq", "VTDrinkServeReq",
                                             "VTDrinkTransportReq", "VTGarbageCollectReq", "VTGarbageDumpReq"}));
}

}  // namespace
