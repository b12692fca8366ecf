// The camera parameter file: matrices read back from XML written here by
// hand, and every way a file can fail, each named with the file.
#include "CameraParameters.h"

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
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
  // A marker instead of an empty string, so that the check after the read shows that Ok writes
  // nothing into the message.
  std::string message = "untouched";
  ASSERT_EQ(readCameraParameters(path, &parameters, &message), ParameterFileStatus::Ok) << message;
  EXPECT_EQ(message, "untouched");
  ASSERT_EQ(parameters.intrinsic.rows, 3);
  ASSERT_EQ(parameters.intrinsic.cols, 3);
  // The element type is asserted before any at<double>() call, because at<> does not convert: with
  // another type it would read the raw bytes as the wrong numbers.
  ASSERT_EQ(parameters.intrinsic.type(), CV_64F);
  // Row by row, as the file lists the numbers. They are whole or end in .5, .25 or .75, which
  // binary floating point holds exactly, so plain equality works without a tolerance.
  const double intrinsic[3][3] = {{520.5, 0, 319.25}, {0, 521, 241.75}, {0, 0, 1}};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(parameters.intrinsic.at<double>(r, c), intrinsic[r][c]) << r << "," << c;
  }
  ASSERT_EQ(parameters.distortion.rows, 1);
  ASSERT_EQ(parameters.distortion.cols, 4);
  // The file declares "f" for this matrix and "d" for the other one, so the test also shows that
  // each keeps its own element type instead of being converted to a common one.
  ASSERT_EQ(parameters.distortion.type(), CV_32F);
  const float distortion[4] = {-0.125f, 0.5f, 0.0f, 0.25f};
  for (int c = 0; c < 4; ++c) EXPECT_EQ(parameters.distortion.at<float>(0, c), distortion[c]) << c;
}

// One failing file and what the read must report. Here `says` need only occur somewhere after the
// path, which leaves room for the XML reader's own wording; UnsafeFile below is compared in full.
struct BadFile {
  const char* name;
  const char* text;  // nullptr: no file at all
  ParameterFileStatus status;
  const char* says;  // the message, after "camera parameter file '<path>'"
};

// Holds no state; it only ties the parameter type to the suite. Each kind of file has its own
// class because a suite takes a single parameter type.
class CameraParametersBadFile : public ::testing::TestWithParam<BadFile> {};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of BadFile.
// Without it a failure would show the struct as raw bytes.
void PrintTo(const BadFile& b, std::ostream* out) { *out << b.name; }

TEST_P(CameraParametersBadFile, is_named_with_what_is_wrong) {
  const BadFile& b = GetParam();
  ScratchDir dir;
  // A null text writes nothing and only forms the path, which is how the missing file is produced.
  const std::string path = b.text ? dir.write("drelk_cameraparam.xml", b.text) : dir.file("drelk_cameraparam.xml");
  CameraParameters parameters;
  // The 2 x 2 size occurs in none of the files, so a row count of 2 after the call means that the
  // matrix was not replaced.
  parameters.intrinsic = cv::Mat::eye(2, 2, CV_64F);  // must stay unless a new one is read
  std::string message;
  EXPECT_EQ(readCameraParameters(path, &parameters, &message), b.status);
  const std::string start = "camera parameter file '" + path + "'";
  // Asserted, not just expected, because the next search starts where this prefix ends and says
  // nothing useful if the prefix is wrong.
  ASSERT_EQ(message.compare(0, start.size(), start), 0) << message;
  EXPECT_NE(message.find(b.says, start.size()), std::string::npos) << message;
  // Incomplete is left out because that status still fills the matrices it finds: "no_distortion"
  // replaces the 2 x 2 matrix with the 1 x 1 one from its file.
  if (b.status != ParameterFileStatus::Incomplete) {
    EXPECT_EQ(parameters.intrinsic.rows, 2) << "a failed read replaced the matrix";
  }
}

// In "unclosed_tag" each tag has its closing bracket, but the elements are never ended. In
// "numbers_not_matrices" both nodes exist and hold plain numbers, so being present is not enough,
// and one message has to name both. The case names become part of the test names, so they must be
// unique and use only letters, digits and underscores.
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

// ---------------------------------------------------------------------------
// Files that the library's XML reader must never be given: it ends the
// process on some of them (a file that ends inside an attribute, a NUL or a
// carriage return there), or allocates what a matrix's size says before it
// counts the numbers. Each is refused, as malformed, with the line (when
// the check of the text finds it) and what is wrong.

// kGoodFile up to and including the first `marker`.
std::string goodFileUpTo(const std::string& marker) {
  // The marker itself is kept, so a cut after "<intrinsic type_id=" ends with the equals sign. The
  // check for npos is needed because npos + marker.size() wraps round to marker.size() - 1, which
  // would quietly give a few characters from the start of the file.
  const std::string good = kGoodFile;
  const std::string::size_type at = good.find(marker);
  if (at == std::string::npos) throw std::logic_error("no '" + marker + "' in the good file");
  return good.substr(0, at + marker.size());
}

// kGoodFile with the first `from` replaced by `to`.
std::string goodFileWith(const std::string& from, const std::string& to) {
  std::string text = kGoodFile;
  const std::string::size_type at = text.find(from);
  if (at == std::string::npos) throw std::logic_error("no '" + from + "' in the good file");
  return text.replace(at, from.size(), to);
}

// The good file's matrices as the library writes them in base64, with the
// first character of the intrinsic matrix's data (its header) changed.
const char* const kBase64File = R"(<?xml version="1.0"?>
<opencv_storage>
<intrinsic type_id="opencv-matrix">
  <rows>3</rows>
  <cols>3</cols>
  <dt>d</dt>
  <data type_id="binary">
    [WQgICAgICAgICAgICAgICAgICAgICAgAAAAAABEgEAAAAAAAAAAAAAAAAAA9HNA
    AAAAAAAAAAAAAAAAAEiAQAAAAAAAOG5AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAPA/
    </data></intrinsic>
</opencv_storage>
)";

struct UnsafeFile {
  const char* name;
  // A std::string, not a C string as in BadFile, since some of these texts contain a NUL byte at
  // which a C string would end.
  std::string text;
  const char* says;  // after "camera parameter file '<path>' is malformed: "
};

void PrintTo(const UnsafeFile& u, std::ostream* out) { *out << u.name; }

class CameraParametersUnsafeFile : public ::testing::TestWithParam<UnsafeFile> {};

TEST_P(CameraParametersUnsafeFile, is_refused_as_malformed_before_the_reader_takes_it) {
  const UnsafeFile& u = GetParam();
  ScratchDir dir;
  const std::string path = dir.write("drelk_cameraparam.xml", u.text);
  CameraParameters parameters;
  parameters.intrinsic = cv::Mat::eye(2, 2, CV_64F);
  std::string message;
  EXPECT_EQ(readCameraParameters(path, &parameters, &message), ParameterFileStatus::Malformed) << message;
  // The whole message is compared, so the line number and the wording are both fixed here;
  // rewording a message in the reader means changing the table below too.
  EXPECT_EQ(message, "camera parameter file '" + path + "' is malformed: " + u.says);
  EXPECT_EQ(parameters.intrinsic.rows, 2) << "a refused file replaced the matrix";
}

// Shared by the cuts inside the "<intrinsic" tag. The line reported is where the unfinished tag
// starts, which need not be where the file ends.
constexpr const char* kEndsInTag3 = "line 3: the file ends inside the tag that starts here";

// Texts with a NUL pass their length explicitly: "opencv", the NUL and "-matrix" make 6 + 1 + 7 =
// 14 bytes, and without the count the string would stop after "opencv". The size cases set the
// declared element count against the numbers present: "3d" asks for 3 x 3 x 3 = 27 where the data
// holds 9. The case at the top of int has a product of about 4.6e18, which overflows 32 bits, so
// the comparison must not be done in int. The oversized file is valid XML padded with 1048576
// spaces, so only its length can refuse it.
INSTANTIATE_TEST_SUITE_P(
    Files, CameraParametersUnsafeFile,
    ::testing::Values(
        UnsafeFile{"declaration_ending_after_an_equals_sign",
                   "<?xml a=", "line 1: the file ends inside the tag that starts here"},
        UnsafeFile{"declaration_ending_after_an_equals_sign_and_a_line_end", "<?xml version=\n",
                   "line 1: the file ends inside the tag that starts here"},
        UnsafeFile{"nul_inside_an_attribute", goodFileWith("opencv-matrix", std::string("opencv\0-matrix", 14)),
                   "line 3: a NUL byte"},
        UnsafeFile{"nul_after_an_equals_sign_at_the_end", std::string("<?xml version=\0", 15), "line 1: a NUL byte"},
        UnsafeFile{"carriage_return_inside_an_attribute", goodFileWith("opencv-matrix", "opencv\r-matrix"),
                   "line 3: a carriage return inside a tag"},
        UnsafeFile{"carriage_return_after_an_equals_sign_at_the_end", "<?xml version=\r",
                   "line 1: a carriage return inside a tag"},
        UnsafeFile{"line_end_inside_an_attribute", goodFileWith("opencv-matrix", "opencv\n-matrix"),
                   "line 3: a line end inside an attribute value"},
        UnsafeFile{"truncated_in_the_declaration", goodFileUpTo("<?xml version=\"1."),
                   "line 1: the file ends inside the tag that starts here"},
        UnsafeFile{"truncated_after_an_attribute_name", goodFileUpTo("<intrinsic type_id"), kEndsInTag3},
        UnsafeFile{"truncated_after_an_equals_sign", goodFileUpTo("<intrinsic type_id="), kEndsInTag3},
        UnsafeFile{"truncated_inside_an_attribute_value", goodFileUpTo("<intrinsic type_id=\"opencv-"), kEndsInTag3},
        UnsafeFile{"truncated_after_an_attribute_value", goodFileUpTo("<intrinsic type_id=\"opencv-matrix\""),
                   kEndsInTag3},
        UnsafeFile{"truncated_in_a_closing_tag", goodFileUpTo("</opencv_"),
                   "line 15: the file ends inside the tag that starts here"},
        UnsafeFile{"truncated_after_a_lone_tag_opening", goodFileUpTo("<distortion type_id=\"opencv-matrix\">\n  <"),
                   "line 10: the file ends inside the tag that starts here"},
        UnsafeFile{"comment_not_closed", std::string(kGoodFile) + "<!-- calibrated on",
                   "line 16: the comment that starts here is not closed"},
        UnsafeFile{"attribute_value_without_quotes", goodFileWith("\"opencv-matrix\"", "opencv-matrix"),
                   "line 3: an attribute value without quotes"},
        UnsafeFile{"binary_data", kBase64File,
                   "line 7: binary (base64) data, which is not read; the matrices must be written as text"},
        // The reader would size the matrix from these before it counts
        // the numbers: gigabytes for a few bytes of file.
        UnsafeFile{"rows_not_a_number", goodFileWith("<rows>3</rows>", "<rows>-</rows>"),
                   "the size of the matrix \"intrinsic\" is not whole numbers from 0"},
        UnsafeFile{"rows_below_zero", goodFileWith("<rows>3</rows>", "<rows>-1</rows>"),
                   "the size of the matrix \"intrinsic\" is not whole numbers from 0"},
        UnsafeFile{"columns_far_beyond_the_data", goodFileWith("<cols>3</cols>", "<cols>30000</cols>"),
                   "the matrix \"intrinsic\" is 3 x 30000 with 1 channel, but its data holds 9 numbers"},
        UnsafeFile{
            "sizes_at_the_top_of_int",
            goodFileWith("<rows>1</rows>\n  <cols>4</cols>", "<rows>2147483647</rows>\n  <cols>2147483647</cols>"),
            "the matrix \"distortion\" is 2147483647 x 2147483647 with 1 channel, but its data holds 4 "
            "numbers"},
        UnsafeFile{"channels_counted", goodFileWith("<dt>d</dt>", "<dt>\"3d\"</dt>"),
                   "the matrix \"intrinsic\" is 3 x 3 with 3 channels, but its data holds 9 numbers"},
        UnsafeFile{"dimensions_beyond_the_data",
                   goodFileWith("<intrinsic type_id=\"opencv-matrix\">\n  <rows>3</rows>\n  <cols>3</cols>",
                                "<intrinsic type_id=\"opencv-nd-matrix\">\n  <sizes>3 3 3000</sizes>"),
                   "the matrix \"intrinsic\" is 3 x 3 x 3000 with 1 channel, but its data holds 9 numbers"},
        UnsafeFile{"empty", "", "the file is empty"},
        UnsafeFile{"larger_than_a_parameter_file_can_be", std::string(kGoodFile) + std::string(1 << 20, ' '),
                   "more than 1048576 bytes"}),
    [](const ::testing::TestParamInfo<UnsafeFile>& param) { return std::string(param.param.name); });

// Files the reader takes as they are: what the check lets through.
struct AcceptedFile {
  const char* name;
  std::string text;
};

void PrintTo(const AcceptedFile& a, std::ostream* out) { *out << a.name; }

class CameraParametersAcceptedFile : public ::testing::TestWithParam<AcceptedFile> {};

// The checks look at one number from each matrix, enough to show that the variation in the text
// did not disturb the values. cv::Size takes the width first, so Size(4, 1) is one row of four
// columns. Element (1, 2) is 241.75 while (2, 1) is 0, so swapped rows and columns would show.
TEST_P(CameraParametersAcceptedFile, is_read_like_the_plain_one) {
  ScratchDir dir;
  const std::string path = dir.write("drelk_cameraparam.xml", GetParam().text);
  CameraParameters parameters;
  std::string message;
  ASSERT_EQ(readCameraParameters(path, &parameters, &message), ParameterFileStatus::Ok) << message;
  ASSERT_EQ(parameters.intrinsic.size(), cv::Size(3, 3));
  EXPECT_EQ(parameters.intrinsic.at<double>(1, 2), 241.75);
  ASSERT_EQ(parameters.distortion.size(), cv::Size(4, 1));
  EXPECT_EQ(parameters.distortion.at<float>(0, 0), -0.125f);
}

// kGoodFile with every line end made a carriage return and a line feed.
std::string withCrLf() {
  std::string text;
  // Both arms are strings, so that one character can become two. The good file has no line end
  // inside a tag, so each carriage return added here falls between tags or in the data, where it
  // is allowed.
  for (const char c : std::string(kGoodFile)) text += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return text;
}

// These mark the limits of the refusals above. A line feed between a tag's name and its attribute
// is accepted, though one inside an attribute value is not. The bracketed word inside the comment
// must not be taken for a tag that is never closed, and a comment may also follow the root
// element.
INSTANTIATE_TEST_SUITE_P(
    Files, CameraParametersAcceptedFile,
    ::testing::Values(
        AcceptedFile{"as_written", kGoodFile}, AcceptedFile{"with_carriage_returns_at_the_line_ends", withCrLf()},
        AcceptedFile{"with_comments",
                     goodFileWith("<intrinsic", "<!-- <calibrated> 2024-05-01 -->\n<intrinsic") + "<!-- end -->\n"},
        AcceptedFile{"with_single_quotes_and_spaces_round_the_equals_sign",
                     goodFileWith("version=\"1.0\"", "version = '1.0' ")},
        AcceptedFile{"with_a_tag_over_two_lines", goodFileWith("<intrinsic type_id", "<intrinsic\n\ttype_id")}),
    [](const ::testing::TestParamInfo<AcceptedFile>& param) { return std::string(param.param.name); });

// Something exists at the path, so Missing would be the wrong answer.
TEST(CameraParameters, a_directory_of_that_name_cannot_be_opened) {
  ScratchDir dir;
  const std::string path = dir.file("drelk_cameraparam.xml");
  std::filesystem::create_directory(path);
  CameraParameters parameters;
  std::string message;
  const ParameterFileStatus status = readCameraParameters(path, &parameters, &message);
  // Either status is accepted because systems differ in where this fails: on Linux a directory can
  // be opened for reading, and only the read itself gives an error.
  EXPECT_TRUE(status == ParameterFileStatus::Unreadable || status == ParameterFileStatus::Malformed);
  EXPECT_NE(message.find("camera parameter file '" + path + "'"), std::string::npos) << message;
}

}  // namespace
}  // namespace frame_grabber
