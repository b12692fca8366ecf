// The camera parameter file: matrices read back from XML written here by
// hand, and every way a file can fail, each named with the file.
#include "CameraParameters.h"

#include <gtest/gtest.h>

#include <string>

#include "ScratchDir.h"

namespace frame_grabber {
namespace {

using process::testing::ScratchDir;

const char* const kGoodFile = R"(<?xml version="1.0"?>
<opencv_storage>
<intrinsic type_id="opencv-matrix">
  <rows>3</rows>
  <cols>3</cols>
  <dt>d</dt>
  <data>
    520.5 0. 319.25 0. 521. 241.75 0. 0. 1.</data></intrinsic>
<distortion type_id="opencv-matrix">
  <rows>1</rows>
  <cols>4</cols>
  <dt>f</dt>
  <data>
    -0.125 0.5 0. 0.25</data></distortion>
</opencv_storage>
)";

TEST(CameraParameters, reads_both_matrices_as_written) {
  ScratchDir dir;
  const std::string path = dir.write("drelk_cameraparam.xml", kGoodFile);
  CameraParameters parameters;
  std::string message = "untouched";
  ASSERT_EQ(readCameraParameters(path, &parameters, &message), ParameterFileStatus::Ok) << message;
  EXPECT_EQ(message, "untouched");
  ASSERT_EQ(parameters.intrinsic.rows, 3);
  ASSERT_EQ(parameters.intrinsic.cols, 3);
  ASSERT_EQ(parameters.intrinsic.type(), CV_64F);
  const double intrinsic[3][3] = {{520.5, 0, 319.25}, {0, 521, 241.75}, {0, 0, 1}};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(parameters.intrinsic.at<double>(r, c), intrinsic[r][c]) << r << "," << c;
  }
  ASSERT_EQ(parameters.distortion.rows, 1);
  ASSERT_EQ(parameters.distortion.cols, 4);
  ASSERT_EQ(parameters.distortion.type(), CV_32F);
  const float distortion[4] = {-0.125f, 0.5f, 0.0f, 0.25f};
  for (int c = 0; c < 4; ++c) EXPECT_EQ(parameters.distortion.at<float>(0, c), distortion[c]) << c;
}

struct BadFile {
  const char* name;
  const char* text;  // nullptr: no file at all
  ParameterFileStatus status;
  const char* says;  // the message, after "camera parameter file '<path>'"
};

class CameraParametersBadFile : public ::testing::TestWithParam<BadFile> {};

void PrintTo(const BadFile& b, std::ostream* out) { *out << b.name; }

TEST_P(CameraParametersBadFile, is_named_with_what_is_wrong) {
  const BadFile& b = GetParam();
  ScratchDir dir;
  const std::string path = b.text ? dir.write("drelk_cameraparam.xml", b.text) : dir.file("drelk_cameraparam.xml");
  CameraParameters parameters;
  parameters.intrinsic = cv::Mat::eye(2, 2, CV_64F);  // must stay unless a new one is read
  std::string message;
  EXPECT_EQ(readCameraParameters(path, &parameters, &message), b.status);
  const std::string start = "camera parameter file '" + path + "'";
  ASSERT_EQ(message.compare(0, start.size(), start), 0) << message;
  EXPECT_NE(message.find(b.says, start.size()), std::string::npos) << message;
  if (b.status != ParameterFileStatus::Incomplete) {
    EXPECT_EQ(parameters.intrinsic.rows, 2) << "a failed read replaced the matrix";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, CameraParametersBadFile,
    ::testing::Values(
        BadFile{"missing", nullptr, ParameterFileStatus::Missing, " not found"},
        BadFile{"unclosed_tag", "<?xml version=\"1.0\"?>\n<opencv_storage>\n<intrinsic type_id=\"opencv-matrix\">\n",
                ParameterFileStatus::Malformed, " is malformed: line 3: "},
        BadFile{"not_xml", "intrinsic: [1, 2, 3]\n", ParameterFileStatus::Malformed, " is malformed: "},
        BadFile{"no_distortion",
                "<?xml version=\"1.0\"?>\n<opencv_storage>\n<intrinsic type_id=\"opencv-matrix\"><rows>1</rows>"
                "<cols>1</cols><dt>d</dt><data>2.</data></intrinsic>\n</opencv_storage>\n",
                ParameterFileStatus::Incomplete, " holds no matrix \"distortion\""},
        BadFile{"numbers_not_matrices",
                "<?xml version=\"1.0\"?>\n<opencv_storage>\n<intrinsic>3</intrinsic>\n<distortion>4</distortion>\n"
                "</opencv_storage>\n",
                ParameterFileStatus::Incomplete, " holds no matrix \"intrinsic\" and \"distortion\""}),
    [](const ::testing::TestParamInfo<BadFile>& param) { return std::string(param.param.name); });

TEST(CameraParameters, a_directory_of_that_name_cannot_be_opened) {
  ScratchDir dir;
  const std::string path = dir.file("drelk_cameraparam.xml");
  std::filesystem::create_directory(path);
  CameraParameters parameters;
  std::string message;
  const ParameterFileStatus status = readCameraParameters(path, &parameters, &message);
  EXPECT_TRUE(status == ParameterFileStatus::Unreadable || status == ParameterFileStatus::Malformed);
  EXPECT_NE(message.find("camera parameter file '" + path + "'"), std::string::npos) << message;
}

}  // namespace
}  // namespace frame_grabber
