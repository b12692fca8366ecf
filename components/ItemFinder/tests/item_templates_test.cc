// The four templates: read as 8-bit grey from a directory, each one that
// does not load named with the reason, copies that outlive a release.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "ScratchDir.h"
#include "ItemFrames.h"
#include "ItemTemplates.h"

namespace item_finder {
namespace {

// A directory of the test's own, removed with its contents.
using TempDir = process::testing::ScratchDir;

// Goes into a directory and back out however the test ends.
class WorkingDirectory {
 public:
  // The old directory is read in the initializer list, before the change, so the destructor has
  // somewhere to return to. If the change throws, as it does for a path that does not exist, no
  // object was built, its destructor does not run, and the working directory is still the old one.
  explicit WorkingDirectory(const std::string& path) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  // The overload with an error code does not throw on a file system error. A throwing one could
  // end the whole test program here, since destructors are noexcept by default.
  ~WorkingDirectory() {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
  }

 private:
  std::filesystem::path previous_;
};

// The index counts from 0 and the file number from 1, so index k gives photo(k+1).bmp. Both
// neighbours of the range, -1 and 4, give a null pointer, so an index has to be in range before
// its name is joined to a string.
TEST(TemplateFileName, names_photo1_to_photo4_and_nothing_else) {
  EXPECT_STREQ(templateFileName(0), "photo1.bmp");
  EXPECT_STREQ(templateFileName(1), "photo2.bmp");
  EXPECT_STREQ(templateFileName(2), "photo3.bmp");
  EXPECT_STREQ(templateFileName(3), "photo4.bmp");
  EXPECT_EQ(templateFileName(-1), nullptr);
  EXPECT_EQ(templateFileName(4), nullptr);
}

TEST(LoadTemplates, reads_the_shipped_colour_templates_as_grey) {
  TemplateSet set;
  std::vector<std::string> messages;
  // Fatal on failure, because the pixel reads further down would index into an empty image if a
  // template had not loaded.
  ASSERT_EQ(loadTemplates(testing_frames::sampleDirectory(), &set, &messages), kItemCount);
  EXPECT_TRUE(messages.empty());
  const int widths[kItemCount] = {64, 72, 60, 80};
  const int heights[kItemCount] = {64, 56, 60, 48};
  for (int k = 0; k < kItemCount; ++k) {
    const cv::Mat& image = set.images[static_cast<std::size_t>(k)];
    EXPECT_EQ(image.type(), CV_8UC1) << k;
    EXPECT_EQ(image.cols, widths[k]) << k;
    EXPECT_EQ(image.rows, heights[k]) << k;
    // The sample directory is joined to the name without a separator, here and in the copies
    // below, so it has to end in a slash itself.
    EXPECT_EQ(set.paths[static_cast<std::size_t>(k)], testing_frames::sampleDirectory() + templateFileName(k));
  }
  // The target's innermost ring is blue (220, 60, 30): grey
  // 0.114 x 220 + 0.587 x 60 + 0.299 x 30 = 69.3; its card corner is
  // neutral grey 150.
  EXPECT_NEAR(set.images[0].at<uchar>(32, 32), 69, 1);
  // The three grey weights add up to 1, so a pixel with equal channels keeps its value and can be
  // compared exactly. The blue ring gives a fraction, hence its tolerance of 1.
  EXPECT_EQ(set.images[0].at<uchar>(0, 0), 150);
  EXPECT_EQ(set.loadedCount(), kItemCount);
}

// The directory comes without a trailing slash and the messages show one before the file name, so
// the loader puts it in. Each missing file has its own message, in template order, and the load
// goes on after the first failure.
TEST(LoadTemplates, names_every_missing_template) {
  TemplateSet set;
  std::vector<std::string> messages;
  EXPECT_EQ(loadTemplates("/nonexistent-item-dir", &set, &messages), 0);
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0], "template '/nonexistent-item-dir/photo1.bmp' not found");
  EXPECT_EQ(messages[3], "template '/nonexistent-item-dir/photo4.bmp' not found");
  EXPECT_EQ(set.loadedCount(), 0);
}

// Each slot meets a different case: photo1 is good, photo2 is never created, photo3 exists but
// holds text, and photo4 is a directory under a template's name. One good file among them has to
// give a count of 1.
TEST(LoadTemplates, says_why_each_one_did_not_load_and_keeps_the_others) {
  TempDir dir;
  std::filesystem::copy_file(testing_frames::sampleDirectory() + "photo1.bmp", dir.file("photo1.bmp"));
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the loader opens the file.
  std::ofstream(dir.file("photo3.bmp")) << "not an image\n";
  std::filesystem::create_directory(dir.file("photo4.bmp"));

  TemplateSet set;
  std::vector<std::string> messages;
  // Passed with a trailing slash here, and without one in the next test; both compare with paths
  // from dir.file(), so the loader has to give the same spelling either way.
  EXPECT_EQ(loadTemplates(dir.path() + "/", &set, &messages), 1);
  EXPECT_TRUE(set.loaded(0));
  EXPECT_FALSE(set.loaded(1));
  EXPECT_FALSE(set.loaded(2));
  EXPECT_FALSE(set.loaded(3));
  const std::vector<std::string> expected = {
      "template '" + dir.file("photo2.bmp") + "' not found",
      "template '" + dir.file("photo3.bmp") + "' cannot be read as an image",
      "template '" + dir.file("photo4.bmp") + "' is not a file",
  };
  EXPECT_EQ(messages, expected);
}

// A flat template counts as loaded, so the result is 4 although three messages come back. The
// message counts items from 1: index 0 is item 1. White in three channels turns into grey 255
// because the weights add up to 1.
TEST(LoadTemplates, names_each_template_without_contrast_as_never_found_and_keeps_it) {
  TempDir dir;
  ASSERT_TRUE(cv::imwrite(dir.file("photo1.bmp"), cv::Mat(1, 1, CV_8UC1, cv::Scalar(0))));
  ASSERT_TRUE(cv::imwrite(dir.file("photo2.bmp"), cv::Mat(1, 2, CV_8UC1, cv::Scalar(200))));
  ASSERT_TRUE(cv::imwrite(dir.file("photo3.bmp"), cv::Mat(20, 30, CV_8UC3, cv::Scalar::all(255))));
  std::filesystem::copy_file(testing_frames::sampleDirectory() + "photo4.bmp", dir.file("photo4.bmp"));

  TemplateSet set;
  std::vector<std::string> messages;
  EXPECT_EQ(loadTemplates(dir.path(), &set, &messages), kItemCount) << "all four are images";
  const std::vector<std::string> expected = {
      "template '" + dir.file("photo1.bmp") + "' has no contrast (grey level 0 everywhere): item 1 is never found",
      "template '" + dir.file("photo2.bmp") + "' has no contrast (grey level 200 everywhere): item 2 is never found",
      "template '" + dir.file("photo3.bmp") + "' has no contrast (grey level 255 everywhere): item 3 is never found",
  };
  EXPECT_EQ(messages, expected);
}

TEST(HasContrast, needs_two_grey_levels) {
  EXPECT_FALSE(hasContrast(cv::Mat(1, 1, CV_8UC1, cv::Scalar(9))));
  EXPECT_FALSE(hasContrast(cv::Mat(40, 30, CV_8UC1, cv::Scalar(9))));
  cv::Mat one_pixel_off(40, 30, CV_8UC1, cv::Scalar(9));
  // The differing pixel is the very last one, row 39 and column 29 of a 40 by 30 image, so a scan
  // that stops a row or a column early would miss it. A difference of one level is enough.
  one_pixel_off.at<uchar>(39, 29) = 10;
  EXPECT_TRUE(hasContrast(one_pixel_off));
  EXPECT_FALSE(hasContrast(cv::Mat())) << "an empty image has no grey level at all";
}

// The same set is filled twice with no release between. The second directory holds photo3 alone,
// so index 2 stays loaded and the three slots filled by the first load have to be emptied. Passing
// null for the messages is allowed.
TEST(LoadTemplates, a_reload_leaves_no_stale_template_behind) {
  TemplateSet set;
  ASSERT_EQ(loadTemplates(testing_frames::sampleDirectory(), &set, nullptr), kItemCount);
  TempDir dir;
  std::filesystem::copy_file(testing_frames::sampleDirectory() + "photo3.bmp", dir.file("photo3.bmp"));
  EXPECT_EQ(loadTemplates(dir.path(), &set, nullptr), 1);
  EXPECT_FALSE(set.loaded(0));
  EXPECT_FALSE(set.loaded(1));
  EXPECT_TRUE(set.loaded(2));
  EXPECT_FALSE(set.loaded(3));
}

// The paths come back as bare names. Adding a slash to the empty directory would give
// "/photo1.bmp", which is the root directory and not the working one.
TEST(LoadTemplates, empty_directory_means_the_working_directory) {
  WorkingDirectory here(testing_frames::sampleDirectory());
  TemplateSet set;
  std::vector<std::string> messages;
  EXPECT_EQ(loadTemplates("", &set, &messages), kItemCount);
  EXPECT_EQ(set.paths[0], "photo1.bmp");
  EXPECT_EQ(set.paths[3], "photo4.bmp");
}

TEST(TemplateSet, a_copy_keeps_its_pixels_when_the_original_is_released_twice) {
  TemplateSet set;
  ASSERT_EQ(loadTemplates(testing_frames::sampleDirectory(), &set, nullptr), kItemCount);
  const TemplateSet copy = set;
  // clone() gives a pixel buffer of its own. A plain cv::Mat copy shares the buffer by reference
  // count, so the comparison at the end could be of a buffer with itself.
  const cv::Mat before = set.images[1].clone();
  set.release();
  EXPECT_EQ(set.loadedCount(), 0);
  set.release();
  EXPECT_EQ(set.loadedCount(), 0);
  ASSERT_EQ(copy.loadedCount(), kItemCount);
  // NORM_INF is the largest difference at any pixel, so 0 means that the two images are identical.
  EXPECT_EQ(cv::norm(copy.images[1], before, cv::NORM_INF), 0.0);
}

}  // namespace
}  // namespace item_finder
