// The true pose file: what is written is read back, a file that is missing
// or holds anything else is named, and a reader never sees a line half
// replaced while a writer rewrites it as fast as it can.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include <unistd.h>

#include "ServoSimProcess.h"
#include "TruePoseFile.h"

using servo_sim::testing::TempDir;
using true_pose::readTruePose;
using true_pose::TruePose;
using true_pose::writeTruePose;

namespace {

// Writes both poses to the same path, so the second write also shows that an existing file is
// replaced.
TEST(TruePoseFile, a_written_pose_reads_back_to_nine_decimals) {
  TempDir dir;
  const std::string path = dir.file("pose");
  // -pi/2 has more than nine decimals and comes back rounded; the second pose has a negative
  // coordinate, zeros and a heading that rounds up in its last place.
  const TruePose cases[] = {{3.52, 7.35, -1.5707963267948966, 12.5}, {-120.123456789, 0.0, 3.1415926535, 0.0}};
  for (const TruePose& p : cases) {
    std::string message;
    ASSERT_TRUE(writeTruePose(path, p, &message)) << message;
    const std::optional<TruePose> back = readTruePose(path, &message);
    ASSERT_TRUE(back) << message;
    EXPECT_NEAR(back->x_m, p.x_m, 1e-9);
    EXPECT_NEAR(back->y_m, p.y_m, 1e-9);
    EXPECT_NEAR(back->heading_rad, p.heading_rad, 1e-9);
    EXPECT_NEAR(back->time_s, p.time_s, 1e-9);
  }
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  // Only the last pose is left, as x, y, heading and time with nine decimals each.
  EXPECT_EQ(line, "-120.123456789 0.000000000 3.141592654 0.000000000");
}

TEST(TruePoseFile, a_missing_or_foreign_file_is_refused_with_its_name) {
  TempDir dir;
  struct Case {
    const char* name;
    const char* content;  // nullptr: no file
  };
  // A valid file is one line of exactly four finite numbers with a newline at its end. Each case
  // breaks one part of that; "no_newline" stands for a line cut short.
  const Case cases[] = {{"missing", nullptr},
                        {"empty", ""},
                        {"three_numbers", "1 2 3\n"},
                        {"five_numbers", "1 2 3 4 5\n"},
                        {"no_newline", "1 2 3 4"},
                        {"two_lines", "1 2\n3 4\n"},
                        {"not_a_number", "1 2 nan 4\n"},
                        {"words", "x y heading t\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    if (c.content) std::ofstream(path) << c.content;
    std::string message;
    EXPECT_FALSE(readTruePose(path, &message).has_value());
    // The quoted path has to be in the message, so that whoever reads it knows which file was
    // meant.
    EXPECT_NE(message.find("'" + path + "'"), std::string::npos) << message;
  }
}

TEST(TruePoseFile, a_link_at_the_temporary_name_is_not_written_through) {
  TempDir dir;
  const std::string victim = dir.file("victim");
  std::ofstream(victim) << "keep me\n";
  // The link stands where writeTruePose makes its temporary file. Following it would overwrite the
  // victim, so the write has to fail and name that path.
  ASSERT_EQ(symlink(victim.c_str(), dir.file("pose.new").c_str()), 0);
  std::string message;
  EXPECT_FALSE(writeTruePose(dir.file("pose"), {1, 2, 3, 4}, &message));
  EXPECT_EQ(message.rfind("cannot write the true pose to " + dir.file("pose") + ": ", 0), 0u) << message;
  EXPECT_NE(message.find("(at " + dir.file("pose.new") + ")"), std::string::npos) << message;
  std::ifstream in(victim);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "keep me");
}

TEST(TruePoseFile, a_reader_sees_whole_lines_only_while_the_writer_rewrites_the_file) {
  TempDir dir;
  const std::string path = dir.file("pose");
  // Written before the reader starts, so that it never meets a missing file.
  ASSERT_TRUE(writeTruePose(path, {0, 0, 0, 0}, nullptr));
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  // A plain string is enough: only the reader writes it, and it is read after join().
  std::string bad_message;
  std::thread reader([&] {
    double last_time = 0.0;
    while (!stop) {
      std::string message;
      const std::optional<TruePose> p = readTruePose(path, &message);
      // Each line the writer makes has x = y = time and heading = -time.
      if (!p || p->x_m != p->time_s || p->y_m != p->time_s || p->heading_rad != -p->time_s || p->time_s < last_time) {
        // Keeps the message of the first bad read only.
        if (bad++ == 0) bad_message = message;
      } else {
        last_time = p->time_s;
      }
    }
  });
  for (int i = 1; i <= 3000; ++i) {
    // Multiples of 0.5 come through the decimal text exactly, so the reader can compare with !=.
    const double v = i * 0.5;
    ASSERT_TRUE(writeTruePose(path, {v, v, -v, v}, nullptr));
  }
  stop = true;
  reader.join();
  EXPECT_EQ(bad, 0) << bad_message;
}

}  // namespace
