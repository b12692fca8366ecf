// The tests' file helper: a file's content, and empty for one that cannot be
// read, also where the read itself fails after the open (as it does for a
// /proc file of a process that ends meanwhile).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "test_files.h"

namespace {

TEST(ReadFile, gives_a_files_content_and_nothing_for_one_that_cannot_be_read) {
  char dir_template[] = "/tmp/read-file-XXXXXX";
  const std::string dir = mkdtemp(dir_template);
  const std::string file = dir + "/text";
  std::ofstream(file, std::ios::binary) << std::string("two\nlines\0!", 11);
  EXPECT_EQ(test_support::readFile(file), std::string("two\nlines\0!", 11));
  EXPECT_EQ(test_support::readFile(dir + "/none"), "");
  // A directory opens as a file, and its read fails.
  EXPECT_EQ(test_support::readFile(dir), "");
  unlink(file.c_str());
  rmdir(dir.c_str());
}

}  // namespace
