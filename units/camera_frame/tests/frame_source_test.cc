// The frame source: its setting text, what it says about a missing source,
// and frames read back from image sequences and video files written here.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "ScratchDir.h"
#include "FrameSource.h"

namespace frame_grabber {
namespace {

// A directory of the test's own, removed with its contents.
using TempDir = process::testing::ScratchDir;

// A setting text and the fields it must be read into. A camera leaves the path empty, and the
// other kinds leave the device at 0.
struct GoodSetting {
  const char* name;
  const char* text;
  SourceKind kind;
  int device;
  const char* path;
};

class FrameSourceSetting : public ::testing::TestWithParam<GoodSetting> {};

TEST_P(FrameSourceSetting, is_read_as_written) {
  const GoodSetting g = GetParam();
  SourceSetting setting;
  std::string message;
  ASSERT_TRUE(parseSourceSetting(g.text, &setting, &message)) << message;
  EXPECT_EQ(setting.kind, g.kind);
  EXPECT_EQ(setting.device, g.device);
  // The path must come back character for character, blanks and number field included.
  EXPECT_EQ(setting.path, g.path);
}

// 0 and 999 are the two ends of the camera range. "%12d" has the widest number field allowed, two
// digits, here without zero padding.
INSTANTIATE_TEST_SUITE_P(
    Texts, FrameSourceSetting,
    ::testing::Values(
        GoodSetting{"camera_0", "camera:0", SourceKind::Camera, 0, ""},
        GoodSetting{"camera_12", "camera:12", SourceKind::Camera, 12, ""},
        GoodSetting{"camera_999", "camera:999", SourceKind::Camera, 999, ""},
        GoodSetting{"video_relative", "video:deploy/ceiling/ceiling.avi", SourceKind::Video, 0,
                    "deploy/ceiling/ceiling.avi"},
        GoodSetting{"video_absolute_with_a_blank", "video:/tmp/a b.avi", SourceKind::Video, 0, "/tmp/a b.avi"},
        GoodSetting{"images_padded_number", "images:frames/f_%04d.png", SourceKind::Images, 0, "frames/f_%04d.png"},
        GoodSetting{"images_plain_number", "images:%d.jpg", SourceKind::Images, 0, "%d.jpg"},
        GoodSetting{"images_wide_number", "images:c%12d.bmp", SourceKind::Images, 0, "c%12d.bmp"}),
    [](const ::testing::TestParamInfo<GoodSetting>& p) { return std::string(p.param.name); });

// A text that must be refused, with a part of the message that tells the user which form is
// wanted.
struct BadSetting {
  const char* name;
  const char* text;
  const char* words;  // the message says this
};

class FrameSourceBadSetting : public ::testing::TestWithParam<BadSetting> {};

TEST_P(FrameSourceBadSetting, is_refused_with_the_form_it_wants) {
  const BadSetting b = GetParam();
  SourceSetting setting;
  std::string message;
  EXPECT_FALSE(parseSourceSetting(b.text, &setting, &message));
  EXPECT_NE(message.find(b.words), std::string::npos) << message;
  // The message must also quote the whole setting, so that a user with several settings can find
  // the wrong one.
  EXPECT_NE(message.find(std::string("'") + b.text + "'"), std::string::npos) << message;
}

// -1 and 1000 lie just outside the camera range. "100%%_%d.png" is refused although printf would
// read %% as a plain percent sign, because the rule allows a single '%'. With %s or %n, printf
// would take its argument for a pointer, not a number.
INSTANTIATE_TEST_SUITE_P(
    Texts, FrameSourceBadSetting,
    ::testing::Values(BadSetting{"empty", "", "camera:N, video:PATH or images:PATTERN"},
                      BadSetting{"no_kind", "1", "camera:N, video:PATH or images:PATTERN"},
                      BadSetting{"unknown_kind", "usb:1", "camera:N, video:PATH or images:PATTERN"},
                      BadSetting{"kind_with_a_capital", "Camera:1", "camera:N, video:PATH or images:PATTERN"},
                      BadSetting{"camera_without_number", "camera:", "0 to 999"},
                      BadSetting{"camera_negative", "camera:-1", "0 to 999"},
                      BadSetting{"camera_1000", "camera:1000", "0 to 999"},
                      BadSetting{"camera_number_with_a_letter", "camera:1a", "0 to 999"},
                      BadSetting{"video_without_path", "video:", "no video file"},
                      BadSetting{"images_without_number", "images:plain.png", "one %d"},
                      BadSetting{"images_with_a_text_field", "images:%s.png", "one %d"},
                      BadSetting{"images_with_two_numbers", "images:%d_%d.png", "one %d"},
                      BadSetting{"images_with_a_count_field", "images:%n.png", "one %d"},
                      BadSetting{"images_number_three_digits_wide", "images:%123d.png", "one %d"},
                      BadSetting{"images_percent_sign_before_the_number", "images:100%%_%d.png", "one %d"},
                      BadSetting{"images_lone_percent_sign", "images:f_%", "one %d"}),
    [](const ::testing::TestParamInfo<BadSetting>& p) { return std::string(p.param.name); });

// The three refused opens share one source, which must stay closed and give no frame afterwards.
// The messages are compared whole, since they are what a user has to go by.
TEST(FrameSource, names_what_is_missing) {
  FrameSource source;
  std::string message;
  EXPECT_FALSE(source.open("video:/nonexistent-dir/ceiling.avi", &message));
  EXPECT_EQ(message, "video file '/nonexistent-dir/ceiling.avi' not found");
  EXPECT_FALSE(source.open("images:/nonexistent-dir/f_%03d.png", &message));
  // A sequence may be numbered from 0 or from 1, so the message names both first files that were
  // looked for, with the number already put in: %03d gives 000 and 001.
  EXPECT_EQ(message,
            "image sequence '/nonexistent-dir/f_%03d.png': neither '/nonexistent-dir/f_000.png' nor "
            "'/nonexistent-dir/f_001.png' found");
  // Relies on the test machine having no /dev/video987; the number itself is within the allowed
  // range, so the setting is well formed.
  EXPECT_FALSE(source.open("camera:987", &message));
  EXPECT_EQ(message, "camera /dev/video987 not found");
  EXPECT_FALSE(source.isOpen());
  FrameView frame;
  EXPECT_FALSE(source.read(&frame));
}

TEST(FrameSource, names_a_file_that_is_no_video) {
  TempDir dir;
  // The unnamed stream is closed at the end of the statement, so the text is on disk before the
  // file is opened as a video.
  std::ofstream(dir.file("notes.avi")) << "not a video\n";
  FrameSource source;
  std::string message;
  EXPECT_FALSE(source.open("video:" + dir.file("notes.avi"), &message));
  // A file that exists but is no video gets another message than a missing one, which is "not
  // found".
  EXPECT_EQ(message, "video file '" + dir.file("notes.avi") + "' cannot be opened");
}

// A picture that tells its frame number and each pixel's place apart.
cv::Mat numberedPicture(int number, int width, int height) {
  // The matrix takes rows before columns, so height comes first here and y comes first in at().
  cv::Mat picture(height, width, CV_8UC3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Blue tells the column and the frame, green the row, red the frame. In frame 3 the pixel at
      // x = 2, y = 1 is (13, 9, 120). The sizes and numbers used in these tests stay below 256, so
      // no value wraps.
      picture.at<cv::Vec3b>(y, x) =
          cv::Vec3b(static_cast<uchar>(x * 5 + number), static_cast<uchar>(y * 9), static_cast<uchar>(number * 40));
    }
  }
  return picture;
}

// The files start at 001, which makes the source find the start of a sequence that has no file
// 000.
TEST(FrameSource, reads_an_image_sequence_numbered_from_one_in_order_then_ends) {
  TempDir dir;
  const int width = 37;  // odd, so rows are not a multiple of 4 bytes
  const int height = 11;
  for (int number = 1; number <= 3; ++number) {
    char name[32];
    std::snprintf(name, sizeof name, "f_%03d.png", number);
    // PNG keeps pixels exactly, which is why the frames can be compared byte for byte below.
    ASSERT_TRUE(cv::imwrite(dir.file(name), numberedPicture(number, width, height)));
  }
  FrameSource source;
  std::string message;
  ASSERT_TRUE(source.open("images:" + dir.file("f_%03d.png"), &message)) << message;
  for (int number = 1; number <= 3; ++number) {
    FrameView frame;
    ASSERT_TRUE(source.read(&frame)) << "frame " << number;
    ASSERT_EQ(frame.width, width);
    ASSERT_EQ(frame.height, height);
    ASSERT_EQ(frame.channels, 3);
    const cv::Mat expected = numberedPicture(number, width, height);
    // Compared row by row because the stride may be larger than the 37 x 3 = 111 bytes of pixels
    // in a row, and padding has no defined content.
    for (int y = 0; y < height; ++y) {
      ASSERT_EQ(0, std::memcmp(frame.pixels + y * frame.stride, expected.ptr(y), width * 3))
          << "frame " << number << " row " << y;
    }
  }
  FrameView frame;
  EXPECT_FALSE(source.read(&frame)) << "the sequence has three frames";
}

TEST(FrameSource, reads_a_motion_jpeg_video_frame_by_frame_then_ends) {
  TempDir dir;
  const std::string path = dir.file("levels.avi");
  const int frames = 10;
  {
    // The library's own Motion-JPEG writer is named, so the test does not depend on FFmpeg being
    // there. The inner block destroys the writer, which finishes the file, before the source opens
    // it.
    cv::VideoWriter writer(path, cv::CAP_OPENCV_MJPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25.0,
                           cv::Size(64, 48), true);
    ASSERT_TRUE(writer.isOpened());
    // Levels run 10, 30 and so on to 190. Steps of 20 against a tolerance of 3 mean that a skipped
    // or repeated frame cannot pass for the right one.
    for (int i = 0; i < frames; ++i) writer.write(cv::Mat(48, 64, CV_8UC3, cv::Scalar::all(20 * i + 10)));
  }
  FrameSource source;
  std::string message;
  ASSERT_TRUE(source.open("video:" + path, &message)) << message;
  for (int i = 0; i < frames; ++i) {
    FrameView frame;
    ASSERT_TRUE(source.read(&frame)) << "frame " << i;
    ASSERT_EQ(frame.width, 64);
    ASSERT_EQ(frame.height, 48);
    ASSERT_EQ(frame.channels, 3);
    // Wraps the source's buffer without copying it, so it is valid only until the next read. The
    // const_cast is needed because this constructor takes a pointer to non-const data; the matrix
    // is only read.
    const cv::Mat view(frame.height, frame.width, CV_8UC3, const_cast<std::uint8_t*>(frame.pixels), frame.stride);
    const cv::Scalar mean = cv::mean(view);
    // A flat frame survives JPEG within a few levels.
    EXPECT_NEAR(mean[0], 20 * i + 10, 3.0) << "frame " << i;
  }
  FrameView frame;
  EXPECT_FALSE(source.read(&frame)) << "the video has " << frames << " frames";
}

// Writes a Motion-JPEG video of `frames` flat grey frames of 64x48 pixels.
void writeVideo(const std::string& path, int frames) {
  // The writer is a local, so the file is finished when the function returns. A failed ASSERT_TRUE
  // leaves only this function: the caller goes on and then fails when it opens the file.
  cv::VideoWriter writer(path, cv::CAP_OPENCV_MJPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25.0,
                         cv::Size(64, 48), true);
  ASSERT_TRUE(writer.isOpened());
  for (int i = 0; i < frames; ++i) writer.write(cv::Mat(48, 64, CV_8UC3, cv::Scalar::all(20 * i + 10)));
}

// A source that has ended: each case writes its files into a directory and
// returns the setting, with the number of frames it gives.
struct EndedSource {
  const char* name;
  // A function and not a ready setting, because the cases are made before any test runs, when the
  // directory does not exist yet.
  std::string (*prepare)(const TempDir& dir);
  // Reads that must succeed before the first one that fails.
  int frames;
};

// GoogleTest finds this by its name and argument type. Without it, a case would be printed as raw
// bytes, which hold pointer values.
void PrintTo(const EndedSource& e, std::ostream* out) { *out << e.name; }

// Throws where a test would assert, since GoogleTest's ASSERT macros can only be used in functions
// that return void.
std::string twoPictures(const TempDir& dir) {
  for (int number = 1; number <= 2; ++number) {
    if (!cv::imwrite(dir.file("f_" + std::to_string(number) + ".png"), numberedPicture(number, 8, 4))) {
      throw std::runtime_error("cannot write the sequence");
    }
  }
  return "images:" + dir.file("f_%d.png");
}

// Frames 1 and 2, then a file that is no picture, then frame 4.
std::string brokenThirdPicture(const TempDir& dir) {
  // The good fourth picture matters: it shows that the sequence ends at the unreadable file, and
  // that later reads do not skip it and carry on.
  const std::string setting = twoPictures(dir);
  std::ofstream(dir.file("f_3.png")) << "not a picture\n";
  if (!cv::imwrite(dir.file("f_4.png"), numberedPicture(4, 8, 4))) throw std::runtime_error("cannot write frame 4");
  return setting;
}

std::string threeFrameVideo(const TempDir& dir) {
  writeVideo(dir.file("three.avi"), 3);
  return "video:" + dir.file("three.avi");
}

class FrameSourceEnd : public ::testing::TestWithParam<EndedSource> {};

// Reads to the end, goes on reading, then opens the same setting again. The end must be remembered
// by the source, must not close it, and must be forgotten by a new open.
TEST_P(FrameSourceEnd, is_kept_without_asking_the_library_again_and_without_its_warnings) {
  const EndedSource& e = GetParam();
  TempDir dir;
  const std::string setting = e.prepare(dir);
  FrameSource source;
  std::string message;
  ASSERT_TRUE(source.open(setting, &message)) << message;
  FrameView frame;
  // ended() is still false after the last good frame: the end is noticed only by the read that
  // finds nothing more.
  for (int i = 0; i < e.frames; ++i) {
    ASSERT_TRUE(source.read(&frame)) << "frame " << i + 1;
    EXPECT_FALSE(source.ended());
  }
  // A cycle a frame for two seconds after the end.
  ::testing::internal::CaptureStderr();
  int frames_after_the_end = 0;
  // The first of these 50 reads is the one that meets the end; the other 49 must fail without
  // reaching the library. All of them fall within the capture, so the first must be silent too.
  for (int cycle = 0; cycle < 50; ++cycle) frames_after_the_end += source.read(&frame) ? 1 : 0;
  // Ends the capture, so it comes before the checks and their output goes to the real stderr
  // again.
  const std::string library_said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(frames_after_the_end, 0);
  EXPECT_TRUE(source.ended());
  EXPECT_TRUE(source.isOpen()) << "an ended source is still the one opened";
  EXPECT_EQ(library_said, "") << "the library's own warnings after the end";

  // Opened again, it starts afresh.
  ASSERT_TRUE(source.open(setting, &message)) << message;
  // Uses the same FrameSource object, so this fails if open() leaves the mark of the earlier end
  // in place.
  EXPECT_FALSE(source.ended());
  EXPECT_TRUE(source.read(&frame));
}

INSTANTIATE_TEST_SUITE_P(
    Sources, FrameSourceEnd,
    ::testing::Values(EndedSource{"image_sequence_past_its_last_file", twoPictures, 2},
                      EndedSource{"image_sequence_at_a_file_that_is_no_picture", brokenThirdPicture, 2},
                      EndedSource{"video_past_its_last_frame", threeFrameVideo, 3}),
    [](const ::testing::TestParamInfo<EndedSource>& param) { return std::string(param.param.name); });

// A requested size for a 64x48 video, whether the request is granted, and the rest of the message
// if it is not.
struct SizeRequest {
  int width;
  int height;
  bool honoured;
  const char* message;  // after the source's name
};

class FrameSourceSizeRequest : public ::testing::TestWithParam<SizeRequest> {};

TEST_P(FrameSourceSizeRequest, of_a_file_changes_nothing_and_says_so) {
  const SizeRequest r = GetParam();
  TempDir dir;
  const std::string path = dir.file("levels.avi");
  writeVideo(path, 3);
  FrameSource source;
  std::string message;
  ASSERT_TRUE(source.open("video:" + path, &message)) << message;
  // Emptied so that the comparison below can also show that a granted request writes no message.
  message.clear();
  EXPECT_EQ(source.requestSize(r.width, r.height, &message), r.honoured);
  EXPECT_EQ(message, r.honoured ? std::string() : "video file '" + path + "'" + r.message);
  // The frames keep the file's own size either way.
  for (int i = 0; i < 3; ++i) {
    FrameView frame;
    ASSERT_TRUE(source.read(&frame)) << "frame " << i;
    EXPECT_EQ(frame.width, 64);
    EXPECT_EQ(frame.height, 48);
  }
}

// 64x24 has the right width but the wrong height, so both must match. Sizes of 0 and below are
// refused as no size at all, before any comparison with the file's own size.
INSTANTIATE_TEST_SUITE_P(
    Sizes, FrameSourceSizeRequest,
    ::testing::Values(SizeRequest{64, 48, true, ""},
                      SizeRequest{320, 240, false, " gives frames of its own size, 64x48, not 320x240"},
                      SizeRequest{64, 24, false, " gives frames of its own size, 64x48, not 64x24"},
                      SizeRequest{0, 48, false, ": frame size 0x48 is not a size"},
                      SizeRequest{64, -1, false, ": frame size 64x-1 is not a size"}),
    [](const ::testing::TestParamInfo<SizeRequest>& p) {
      // Test names may hold only letters, digits and underscores, so -1 is written as minus_1,
      // giving "64_by_minus_1".
      auto number = [](int n) { return n < 0 ? "minus_" + std::to_string(-n) : std::to_string(n); };
      return number(p.param.width) + "_by_" + number(p.param.height);
    });

TEST(FrameSource, size_request_of_an_image_sequence_names_its_own_size) {
  TempDir dir;
  // The only picture in the sequence. The read at the end must still get it, so finding out the
  // sequence's size must not use up a frame.
  ASSERT_TRUE(cv::imwrite(dir.file("f_001.png"), numberedPicture(1, 32, 24)));
  FrameSource source;
  std::string message;
  ASSERT_TRUE(source.open("images:" + dir.file("f_%03d.png"), &message)) << message;
  // Asked before any read: the size has to be known as soon as the sequence is open.
  EXPECT_TRUE(source.requestSize(32, 24, &message)) << message;
  EXPECT_FALSE(source.requestSize(640, 480, &message));
  EXPECT_EQ(message,
            "image sequence '" + dir.file("f_%03d.png") + "' gives frames of its own size, 32x24, not 640x480");
  FrameView frame;
  ASSERT_TRUE(source.read(&frame));
  EXPECT_EQ(frame.width, 32);
}

TEST(FrameSource, size_request_without_a_source_is_refused) {
  FrameSource source;
  std::string message;
  EXPECT_FALSE(source.requestSize(640, 480, &message));
  EXPECT_EQ(message, "frame size 640x480 asked for, but no frame source is open");
}

TEST(FrameSource, takes_a_relative_name_with_a_colon_as_a_file) {
  // "pipe:..." would be a protocol to the video reader, not a file.
  TempDir dir;
  // Puts the working directory back even when an ASSERT leaves the test early. It is declared
  // after the scratch directory and so destroyed before it, which means the process has left that
  // directory by the time it is removed.
  struct BackHome {
    // Set when the object is made, so it must be declared before the change of directory below.
    std::filesystem::path path = std::filesystem::current_path();
    ~BackHome() { std::filesystem::current_path(path); }
  } back_home;
  std::filesystem::current_path(dir.file(""));
  {
    cv::VideoWriter writer("pipe:1.avi", cv::CAP_OPENCV_MJPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25.0,
                           cv::Size(32, 16), true);
    ASSERT_TRUE(writer.isOpened());
    writer.write(cv::Mat(16, 32, CV_8UC3, cv::Scalar::all(200)));
  }
  FrameSource source;
  std::string message;
  // Only the first colon separates the kind from the path, so the path is "pipe:1.avi", a file in
  // the current directory.
  ASSERT_TRUE(source.open("video:pipe:1.avi", &message)) << message;
  FrameView frame;
  ASSERT_TRUE(source.read(&frame));
  EXPECT_EQ(frame.width, 32);
}

// A kind of source registered by the test, as a module registers one:
// "level:N" gives 4 x 2 grey frames of level N; "level:0" is missing.
class LevelSource : public OpenedSource {
 public:
  // 4 x 2 pixels of one byte each make the 8 bytes, all of the same level.
  explicit LevelSource(int level) : pixels_(8, static_cast<std::uint8_t>(level)) {}
  // Gives the same frame each time and never runs out. The pixels belong to the source, so a view
  // of them is valid only as long as the source lives.
  bool read(FrameView* frame) override {
    frame->width = 4;
    frame->height = 2;
    frame->channels = 1;
    frame->stride = 4;
    frame->pixels = pixels_.data();
    return true;
  }
  // Must agree with the size that read() puts in the frame, since a size request is answered from
  // these two numbers.
  int frameWidth() const override { return 4; }
  int frameHeight() const override { return 2; }

 private:
  std::vector<std::uint8_t> pixels_;
};

class LevelKind : public RegisteredKind {
 public:
  std::string describe(const std::string& text) const override { return "level source '" + text + "'"; }
  // Accepts exactly one digit, so "7" passes and "77" or an empty text does not. A null message
  // pointer is allowed and just drops the reason.
  bool check(const std::string& text, std::string* message) const override {
    const bool digits = text.size() == 1 && text[0] >= '0' && text[0] <= '9';
    if (!digits && message) *message = "level source '" + text + "': the level must be one digit";
    return digits;
  }
  // "0" passes check() but is refused here, which stands for a well-formed setting whose device or
  // file is absent.
  std::unique_ptr<OpenedSource> open(const std::string& text, std::string* message) const override {
    if (text == "0") {
      if (message) *message = "level source '0' not found";
      return nullptr;
    }
    // Counts on check() having accepted the text: the character '7' less '0' gives level 7.
    return std::make_unique<LevelSource>(text[0] - '0');
  }
};

class RegisteredSourceKind : public ::testing::Test {
 protected:
  // Runs once for all tests of the fixture. Registration lasts for the rest of the process and a
  // second one under the same name is refused, so doing it in SetUp would fail from the second
  // test on.
  static void SetUpTestSuite() {
    std::string message;
    registered_ = registerSourceKind("level", std::make_unique<LevelKind>(), &message);
    ASSERT_TRUE(registered_) << message;
  }
  // A fatal failure here keeps the test body from running, so a failed registration does not show
  // up as a string of misleading errors about settings.
  void SetUp() override { ASSERT_TRUE(registered_); }

  // Static because SetUpTestSuite is, and because each test gets a fixture object of its own.
  static bool registered_;
};

bool RegisteredSourceKind::registered_ = false;

TEST_F(RegisteredSourceKind, is_read_from_its_setting_and_checked_by_the_kind) {
  SourceSetting setting;
  std::string message;
  ASSERT_TRUE(parseSourceSetting("level:7", &setting, &message)) << message;
  EXPECT_EQ(setting.kind, SourceKind::Registered);
  EXPECT_EQ(setting.registered, "level");
  // The text after the colon goes into the same field that holds a file's path for the built-in
  // kinds.
  EXPECT_EQ(setting.path, "7");
  EXPECT_EQ(describeSource(setting), "level source '7'");

  EXPECT_FALSE(parseSourceSetting("level:77", &setting, &message));
  // The kind's own message arrives unchanged, with nothing put around it.
  EXPECT_EQ(message, "level source '77': the level must be one digit");
  // Only the kind's own name opens it.
  EXPECT_FALSE(parseSourceSetting("Level:7", &setting, &message));
  EXPECT_NE(message.find("camera:N, video:PATH or images:PATTERN"), std::string::npos) << message;
}

TEST_F(RegisteredSourceKind, is_opened_read_and_released_through_the_frame_source) {
  FrameSource source;
  std::string message;
  // The setting is well formed, so the refusal comes from the kind's open(), and its message must
  // reach the caller.
  EXPECT_FALSE(source.open("level:0", &message));
  EXPECT_EQ(message, "level source '0' not found");
  EXPECT_FALSE(source.isOpen());

  ASSERT_TRUE(source.open("level:7", &message)) << message;
  EXPECT_TRUE(source.isOpen());
  EXPECT_EQ(source.name(), "level source '7'");
  FrameView frame;
  ASSERT_TRUE(source.read(&frame));
  EXPECT_EQ(frame.width, 4);
  EXPECT_EQ(frame.height, 2);
  // Index 7 is the last of the 8 pixels, and its value 7 is the level in the setting.
  EXPECT_EQ(frame.pixels[7], 7);
  EXPECT_FALSE(source.ended());

  EXPECT_TRUE(source.requestSize(4, 2, &message)) << message;
  // The refusal is put together from the kind's describe() and the opened source's width and
  // height.
  EXPECT_FALSE(source.requestSize(8, 4, &message));
  EXPECT_EQ(message, "level source '7' gives frames of its own size, 4x2, not 8x4");

  // Opening another source closes it.
  EXPECT_FALSE(source.open("video:/nonexistent-dir/a.avi", &message));
  // Even an open that fails has closed the earlier source first, so the source is left with
  // nothing to read and no name.
  EXPECT_FALSE(source.isOpen());
  EXPECT_FALSE(source.read(&frame));
  EXPECT_EQ(source.name(), "");
}

// Here name is only the test's label; kind is the name handed to registerSourceKind, and message
// is its whole answer.
struct RefusedName {
  const char* name;
  const char* kind;
  const char* message;
};

class RefusedSourceKind : public ::testing::TestWithParam<RefusedName> {};

TEST_P(RefusedSourceKind, registers_nothing) {
  const RefusedName r = GetParam();
  std::string message;
  // The kind object is a valid one, so only the name can be the reason for the refusal.
  EXPECT_FALSE(registerSourceKind(r.kind, std::make_unique<LevelKind>(), &message));
  EXPECT_EQ(message, r.message);
}

// The first three break the rule on characters. A colon would be ambiguous in a setting, where it
// ends the name. The other three are well spelled but belong to the built-in kinds.
INSTANTIATE_TEST_SUITE_P(
    Names, RefusedSourceKind,
    ::testing::Values(
        RefusedName{"empty", "", "frame source kind '': a kind is named by lower-case letters and digits"},
        RefusedName{"capital", "Level", "frame source kind 'Level': a kind is named by lower-case letters and digits"},
        RefusedName{"colon", "le:vel", "frame source kind 'le:vel': a kind is named by lower-case letters and digits"},
        RefusedName{"camera", "camera", "frame source kind 'camera' is built in"},
        RefusedName{"video", "video", "frame source kind 'video' is built in"},
        RefusedName{"images", "images", "frame source kind 'images' is built in"}),
    [](const ::testing::TestParamInfo<RefusedName>& p) { return std::string(p.param.name); });

// Uses names of its own, since the table of kinds is shared by all tests in the process and
// "level" may already be in it.
TEST(FrameSourceKinds, a_kind_is_registered_once) {
  std::string message;
  ASSERT_TRUE(registerSourceKind("once", std::make_unique<LevelKind>(), &message)) << message;
  // The object is passed by value, so the caller gives it up even when the name is refused.
  EXPECT_FALSE(registerSourceKind("once", std::make_unique<LevelKind>(), &message));
  EXPECT_EQ(message, "frame source kind 'once' is registered already");
  EXPECT_FALSE(registerSourceKind("none", nullptr, &message));
  EXPECT_EQ(message, "frame source kind 'none': nothing to register");
  SourceSetting setting;
  // The refused null must not have taken the name: "none" is still an unknown kind.
  EXPECT_FALSE(parseSourceSetting("none:1", &setting, &message));
}

}  // namespace
}  // namespace frame_grabber
