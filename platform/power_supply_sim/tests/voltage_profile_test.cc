// The voltage profile's text form: steps in force over time, the device's
// absences, and lines that are refused with their file and line named.
#include "VoltageProfile.h"

#include <gtest/gtest.h>

#include "ScratchDir.h"

using power_sim::Fault;
using power_sim::ProfileStep;
using power_sim::VoltageProfile;

namespace {

// A parse error is reported without stopping the test, and the returned profile then has no steps;
// tests that index the steps therefore check their number first.
VoltageProfile parsed(const std::string& text) {
  VoltageProfile p;
  std::string error;
  EXPECT_TRUE(VoltageProfile::parse(text, "profile", &p, &error)) << error;
  return p;
}

// Ten lines make eight steps: the comment line and the blank line give none. Runs of blanks and a
// comment behind the values are covered too, and each fault word occurs once.
const char* kFalling =
    "# a falling input voltage, then a pulled cable\n"
    "0    155 176 133 157 31\n"
    "\n"
    "10.5 136 176 133 157  31   # just above 21 V\n"
    "20   135 176 133 157 -10 short\n"
    "30   gone\n"
    "40   150 176 133 157 127 invalid\n"
    "50   150 176 133 157 0 nowrite\n"
    "60   150 176 133 157 0 noreply\n"
    "70   150 176 133 157 0 badecho\n";

}  // namespace

TEST(VoltageProfile, reads_every_kind_of_step) {
  const VoltageProfile p = parsed(kFalling);
  ASSERT_EQ(p.steps().size(), 8u);
  const ProfileStep& first = p.steps()[0];
  EXPECT_EQ(first.time_s, 0.0);
  EXPECT_EQ(first.vin, 155);
  EXPECT_EQ(first.v33, 176);
  EXPECT_EQ(first.v5, 133);
  EXPECT_EQ(first.v12, 157);
  EXPECT_EQ(first.temp, 31);
  EXPECT_EQ(first.fault, Fault::None);
  // 10.5 has an exact binary form, so comparing the doubles for equality is sound.
  EXPECT_EQ(p.steps()[1].time_s, 10.5);
  EXPECT_EQ(p.steps()[2].temp, -10);
  EXPECT_EQ(p.steps()[2].fault, Fault::ShortReply);
  EXPECT_EQ(p.steps()[3].fault, Fault::Gone);
  EXPECT_EQ(p.steps()[4].temp, 127);
  EXPECT_EQ(p.steps()[4].fault, Fault::InvalidReply);
  EXPECT_EQ(p.steps()[5].fault, Fault::FailedWrite);
  EXPECT_EQ(p.steps()[6].fault, Fault::NoReply);
  EXPECT_EQ(p.steps()[7].fault, Fault::BadEcho);
}

TEST(VoltageProfile, each_step_holds_until_the_next_one) {
  const VoltageProfile p = parsed("5 150 0 0 0 0\n10 140 0 0 0 0\n");
  EXPECT_EQ(p.at(0).vin, 150);  // the first step also before its time
  EXPECT_EQ(p.at(9.999).vin, 150);
  // A step starts exactly at its own time: 9.999 still belongs to the step at 5, and 10 to the
  // next.
  EXPECT_EQ(p.at(10).vin, 140);
  EXPECT_EQ(p.at(1e9).vin, 140);
}

TEST(VoltageProfile, knows_when_the_device_was_gone) {
  const VoltageProfile p = parsed(kFalling);
  EXPECT_FALSE(p.goneWithin(0, 29.9));
  // The upper end belongs to the span, so reaching 30 exactly is enough; 29.9 above is not.
  EXPECT_TRUE(p.goneWithin(0, 30));
  // Both ends lie in steps with the device present (from 20 and from 40), so testing the ends
  // alone would miss the absence.
  EXPECT_TRUE(p.goneWithin(25, 45));  // gone and back again in between
  // No step begins inside this span; the one from 30 is still in force and must be found.
  EXPECT_TRUE(p.goneWithin(35, 36));
  // The lower end is left out, and the absence ends when the step at 40 begins, so nothing of it
  // remains in the span.
  EXPECT_FALSE(p.goneWithin(40, 100));
  const VoltageProfile never_there = parsed("0 gone\n");
  // Time 0 itself is outside the span, but the step holds on after it, so even a very short span
  // counts.
  EXPECT_TRUE(never_there.goneWithin(0, 0.001));
}

struct RefusedCase {
  const char* name;
  const char* text;
  // Looked for anywhere in the message, so the rest of the wording may change without breaking the
  // test.
  const char* where;  // the place the message must name
};

class RefusedProfile : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedProfile, names_its_line_and_changes_nothing) {
  // Starts from a recognisable profile (vin 99), so that a parser which cleared or partly filled
  // its output before failing would be caught.
  VoltageProfile p = VoltageProfile::constant(ProfileStep{0, 99, 1, 2, 3, 4, Fault::None});
  std::string error;
  EXPECT_FALSE(VoltageProfile::parse(GetParam().text, "sim.profile", &p, &error));
  EXPECT_NE(error.find(GetParam().where), std::string::npos) << error;
  ASSERT_EQ(p.steps().size(), 1u);
  EXPECT_EQ(p.steps()[0].vin, 99);
}

// The empty profile has no line to blame, so only the file is named. In the case of the time going
// back, the third line repeats time 5: equal times are refused as well. The values follow the
// order vin, v33, v5, v12, temp, so the -3 in third place is reported as v5.
INSTANTIATE_TEST_SUITE_P(
    Lines, RefusedProfile,
    ::testing::Values(RefusedCase{"empty", "# nothing\n\n", "sim.profile: holds no step"},
                      RefusedCase{"time_not_a_number", "zero 1 2 3 4 5\n", "sim.profile:1:"},
                      RefusedCase{"negative_time", "-1 1 2 3 4 5\n", "sim.profile:1:"},
                      RefusedCase{"infinite_time", "inf 1 2 3 4 5\n", "sim.profile:1:"},
                      RefusedCase{"time_going_back", "0 1 2 3 4 5\n5 1 2 3 4 5\n5 1 2 3 4 5\n", "sim.profile:3:"},
                      RefusedCase{"vin_over_255", "0 256 2 3 4 5\n", "vin \"256\""},
                      RefusedCase{"rail_negative", "0 1 2 -3 4 5\n", "v5 \"-3\""},
                      RefusedCase{"rail_with_a_fraction", "0 1 2 3 4.5 5\n", "v12 \"4.5\""},
                      RefusedCase{"temp_over_127", "0 1 2 3 4 128\n", "temp \"128\""},
                      RefusedCase{"temp_under_minus_128", "0 1 2 3 4 -129\n", "temp \"-129\""},
                      RefusedCase{"too_few_values", "0 1 2 3 4\n", "sim.profile:1:"},
                      RefusedCase{"too_many_values", "0 1 2 3 4 5 short extra\n", "sim.profile:1:"},
                      RefusedCase{"unknown_fault", "0 1 2 3 4 5 smoke\n", "unknown fault \"smoke\""},
                      RefusedCase{"gone_with_values", "0 gone 1\n", "sim.profile:1:"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(VoltageProfile, loads_a_file_and_names_one_it_cannot_open) {
  process::testing::ScratchDir dir;
  const std::string path = dir.write("steady.profile", "0 155 176 133 157 31\n");
  VoltageProfile p;
  std::string error;
  ASSERT_TRUE(VoltageProfile::load(path, &p, &error)) << error;
  EXPECT_EQ(p.at(3).vin, 155);

  // Only makes the path; no file is written there, so the load must fail on opening it.
  const std::string missing = dir.file("missing.profile");
  EXPECT_FALSE(VoltageProfile::load(missing, &p, &error));
  EXPECT_NE(error.find(missing), std::string::npos) << error;

  dir.write("broken.profile", "0 155 176 133 157 31\n1 oops\n");
  EXPECT_FALSE(VoltageProfile::load(dir.file("broken.profile"), &p, &error));
  // The first line is sound, so the number 2 shows that lines are counted from 1 and that the
  // loader passes the path on as the source name.
  EXPECT_NE(error.find(dir.file("broken.profile") + ":2:"), std::string::npos) << error;
}

TEST(VoltageProfile, refuses_a_file_without_end_and_names_it) {
  // A device that never ends (reading it whole would exhaust memory).
  VoltageProfile p = VoltageProfile::constant(ProfileStep{0, 99, 1, 2, 3, 4, Fault::None});
  std::string error;
  // The device yields zero bytes without end and has no useful file size, so the limit must be
  // kept while reading, not by asking for the size beforehand.
  EXPECT_FALSE(VoltageProfile::load("/dev/zero", &p, &error));
  EXPECT_NE(error.find("\"/dev/zero\""), std::string::npos) << error;
  EXPECT_NE(error.find("larger than"), std::string::npos) << error;
  // Bounds the message so that none of the bytes read can be poured into it; the excerpt keeps
  // this test's own output short too.
  EXPECT_LT(error.size(), 200u) << error.substr(0, 200);
  EXPECT_EQ(p.steps()[0].vin, 99);
}

TEST(VoltageProfile, refuses_an_over_long_line_naming_file_and_line_with_a_short_excerpt) {
  process::testing::ScratchDir dir;
  // The second line is half a megabyte of a single word: echoing it whole
  // into the log is what must not happen.
  const std::string path =
      dir.write("long.profile", "0 155 176 133 157 31\n" + std::string(512 * 1024, '7') + " 1 2 3 4 5\n");
  VoltageProfile p = VoltageProfile::constant(ProfileStep{0, 99, 1, 2, 3, 4, Fault::None});
  std::string error;
  EXPECT_FALSE(VoltageProfile::load(path, &p, &error));
  // At about 512 KiB the file is within the 1 MiB limit, so it is the line limit that must refuse
  // it, with the line number.
  EXPECT_NE(error.find(path + ":2:"), std::string::npos) << error.substr(0, 400);
  // The path's length is allowed for separately, because the scratch directory's name can be of
  // any length.
  EXPECT_LT(error.size(), 120u + path.size()) << error.substr(0, 400);

  // Two megabytes of the same: refused for its size, the file named.
  const std::string big =
      dir.write("big.profile", "0 155 176 133 157 31\n" + std::string(2 * 1024 * 1024, '7') + " 1 2 3 4 5\n");
  EXPECT_FALSE(VoltageProfile::load(big, &p, &error));
  EXPECT_NE(error.find("\"" + big + "\""), std::string::npos) << error.substr(0, 400);
  EXPECT_LT(error.size(), 120u + big.size()) << error.substr(0, 400);

  // A line just over the limit within a small file: refused by line, with
  // the file and the line number named.
  const std::string text = "0 155 176 133 157 31\n\n" + std::string(300, '1') + "\n";
  EXPECT_FALSE(VoltageProfile::parse(text, "sim.profile", &p, &error));
  // The blank second line is skipped as a step but still counted, so the long line is number 3.
  EXPECT_NE(error.find("sim.profile:3:"), std::string::npos) << error;
  EXPECT_NE(error.find("longer than 256"), std::string::npos) << error;
  EXPECT_LT(error.size(), 120u) << error;
  // Three refusals in a row, two from load and one from parse, have left the first profile in
  // place.
  EXPECT_EQ(p.steps()[0].vin, 99);

  // 256 characters, comment included, are still a line.
  const std::string longest = "0 155 176 133 157 31 #" + std::string(256 - 22, 'x') + "\n";
  // The text up to and including '#' has 22 characters, and 234 more make 256; the newline is the
  // 257th and does not count towards the limit.
  ASSERT_EQ(longest.size(), 257u);
  EXPECT_TRUE(VoltageProfile::parse(longest, "sim.profile", &p, &error)) << error;
}
