// The side file that names the servo controller's device.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "SideFile.h"
#include "TempDir.h"

using vemmet::SideFileResult;

namespace {

// One row: the whole text of a side file, the result expected from reading it, and what the device
// string must hold afterwards.
struct SideCase {
  const char* name;
  const char* text;
  SideFileResult result;
  const char* device;
};

class SideFileText : public ::testing::TestWithParam<SideCase> {};

// The string starts as "unchanged", so rows without a device name show that the output is written
// only when one is found.
TEST_P(SideFileText, yields_the_word_after_the_key) {
  const SideCase c = GetParam();
  std::istringstream in(c.text);
  std::string device = "unchanged";
  EXPECT_EQ(vemmet::readDeviceName(in, &device), c.result);
  EXPECT_EQ(device, c.device);
}

// The text is taken word by word, split at spaces, tabs and line ends. The key, with its colon,
// may sit anywhere inside a word, and the rest of that word is dropped:
// "x=conf.default.DeviceFileName:y /dev/servo" gives /dev/servo. The next word is the device, even
// if it is lines further on, and reading stops at the first key.
INSTANTIATE_TEST_SUITE_P(
    Table, SideFileText,
    ::testing::Values(
        SideCase{"one_line", "conf.default.DeviceFileName: /dev/ttyUSB0\n", SideFileResult::Found, "/dev/ttyUSB0"},
        SideCase{"separate_lines", "conf.default.DeviceFileName:\n\n  /dev/ttyS1\n", SideFileResult::Found,
                 "/dev/ttyS1"},
        SideCase{"tabs_and_crlf", "# servo\r\nconf.default.DeviceFileName:\t/dev/ttyS0\r\n", SideFileResult::Found,
                 "/dev/ttyS0"},
        SideCase{"glued_text_around_the_key", "x=conf.default.DeviceFileName:y /dev/servo", SideFileResult::Found,
                 "/dev/servo"},
        SideCase{"path_glued_to_the_key_is_not_the_path", "conf.default.DeviceFileName:/dev/a /dev/b",
                 SideFileResult::Found, "/dev/b"},
        SideCase{"first_key_counts", "conf.default.DeviceFileName: one conf.default.DeviceFileName: two",
                 SideFileResult::Found, "one"},
        SideCase{"everything_else_ignored", "gain_P: 10\nconf.default.DeviceFileName: /dev/x\ngain_I: 3",
                 SideFileResult::Found, "/dev/x"},
        SideCase{"no_key", "conf.default.gain_P: 10\nDeviceFileName: /dev/x\n", SideFileResult::NoDeviceName,
                 "unchanged"},
        SideCase{"key_without_colon", "conf.default.DeviceFileName /dev/x", SideFileResult::NoDeviceName, "unchanged"},
        SideCase{"key_is_the_last_word", "conf.default.DeviceFileName:   \n", SideFileResult::NoDeviceName,
                 "unchanged"},
        SideCase{"empty", "", SideFileResult::NoDeviceName, "unchanged"}),
    [](const ::testing::TestParamInfo<SideCase>& param_info) { return std::string(param_info.param.name); });

}  // namespace

// The same path goes through the three results in turn: no file, a file without the key, a file
// with it. A caller can thus tell a missing file from one that lacks the entry.
TEST(SideFile, a_missing_file_is_told_apart_from_a_file_without_the_key) {
  vemmet::testing::TempDir dir;
  std::string device;
  EXPECT_EQ(vemmet::readSideFile(dir.file("VemmetVt2.conf"), &device), SideFileResult::Missing);
  // The stream is a temporary, closed at the end of the statement, so the text is on file before
  // the next read. Opening it again further down replaces the old content.
  std::ofstream(dir.file("VemmetVt2.conf")) << "nothing here\n";
  EXPECT_EQ(vemmet::readSideFile(dir.file("VemmetVt2.conf"), &device), SideFileResult::NoDeviceName);
  std::ofstream(dir.file("VemmetVt2.conf")) << "conf.default.DeviceFileName: /dev/ttyServo\n";
  EXPECT_EQ(vemmet::readSideFile(dir.file("VemmetVt2.conf"), &device), SideFileResult::Found);
  EXPECT_EQ(device, "/dev/ttyServo");
}
