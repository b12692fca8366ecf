// The frame grabber through the middleware's harness: frames of the shipped
// ceiling video and of image sequences drawn here, as camera frame records
// checked byte by byte; the flip codes; the end of a source; activation's
// refusals and the camera parameter file; and, in child processes, the
// window without a display and a key press under a virtual X server that
// saves a snapshot.
#include "FrameGrabber.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "CameraFrame.h"
#include "ProcessRunner.h"
#include "ScratchDir.h"
#include "eventually.h"
#include "gui/GuiThread.h"
#include "morlet/testing/ComponentHarness.h"
#include "morlet/testing/ProfileCheck.h"
#include "quarn/TimeValue.h"
#include "run_program.h"
#include "virtual_display.h"

namespace {

using Harness = morlet::testing::ComponentHarness<FrameGrabber>;
using process::testing::ScopedWorkingDir;
using process::testing::ScratchDir;

// Environment variable that tells a run of this program that it is the child: ChildEnv sets it in
// the parent, the child inherits it and inChild() looks for it. Without it the child would start a
// child of its own instead of running the test body.
constexpr const char* kChildMarker = "FRAME_GRABBER_TEST_CHILD";

// A little-endian 32-bit field of a record, read here on its own.
std::uint32_t le32(const RTC::TimedOctetSeq& record, std::size_t offset) {
  // The offset counts bytes from the start of the record, and nothing here checks it, so the
  // caller first makes sure that offset + 4 lies within the record's length.
  const CORBA::Octet* b = record.data.get_buffer() + offset;
  // Each octet is widened before it is shifted, so that b[3] << 24 cannot run into the sign bit of
  // an int. The bytes 80 07 00 00 (hex) give 128 + 7 * 256 = 1920.
  return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

// The pixels of a record as an image (a view into the record).
cv::Mat picture(const RTC::TimedOctetSeq& record) {
  // The image returned owns no pixels, so the record must outlive it; callers keep their records
  // in a named vector for as long as they use the picture.
  frame_grabber::DecodedFrame frame;
  std::string message;
  if (frame_grabber::decodeFrame(record.data.get_buffer(), record.data.length(), &frame, &message) !=
      frame_grabber::FrameStatus::Ok) {
    // Thrown rather than asserted because GoogleTest's ASSERT macros only work in functions
    // returning void; the exception fails the test that called.
    throw std::runtime_error("record refused: " + message);
  }
  const frame_grabber::FrameView& v = frame.view;
  // cv::Mat takes only a non-const pointer, hence the cast; the image is for reading, since a
  // write would change the const record. The stride is passed on so that rows longer than width *
  // channels are still found at their right place.
  return cv::Mat(v.height, v.width, CV_8UC(v.channels), const_cast<std::uint8_t*>(v.pixels), v.stride);
}

bool samePixels(const cv::Mat& a, const cv::Mat& b) {
  // The types have to agree before any bytes are compared, because the row length below is worked
  // out from `a` alone.
  if (a.size() != b.size() || a.type() != b.type()) return false;
  for (int y = 0; y < a.rows; ++y) {
    // Compared row by row, as either image may have padding between its rows whose bytes mean
    // nothing. A row of 640 blue-green-red pixels is 640 * 3 = 1920 bytes.
    if (std::memcmp(a.ptr(y), b.ptr(y), a.cols * a.elemSize()) != 0) return false;
  }
  return true;
}

// Frames of the shipped video, read here with the library's own reader.
std::vector<cv::Mat> videoFrames(int count) {
  cv::VideoCapture capture(CEILING_VIDEO, cv::CAP_FFMPEG);
  // Second try with OpenCV's built-in motion JPEG reader, for an OpenCV that cannot open the file
  // through FFmpeg.
  if (!capture.isOpened()) capture.open(CEILING_VIDEO, cv::CAP_OPENCV_MJPEG);
  std::vector<cv::Mat> frames;
  // Filled again by each read, so the loop stores clones: copies of a cv::Mat share their pixels,
  // and the stored frames could otherwise all turn into the last one. A video shorter than `count`
  // gives fewer frames, which is why callers check the size.
  cv::Mat frame;
  while (static_cast<int>(frames.size()) < count && capture.read(frame)) frames.push_back(frame.clone());
  return frames;
}

// Writes f_001.png ... into `dir`: frame n flat at level 10 n (blue), 20 n
// (green), 30 n (red), of 5 x 3 pixels.
std::string writeFlatSequence(const ScratchDir& dir, int frames) {
  // Numbers start at 1, and each frame has its own colour, so a test can tell from one pixel which
  // frame it got: frame 2 is (20, 40, 60). Up to n = 8 the red level, 240, still fits into 8 bits;
  // from 9 on it would be cut to 255.
  for (int n = 1; n <= frames; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "f_%03d.png", n);
    // PNG loses nothing, so the levels read back are exactly those written. cv::Mat takes rows
    // before columns: 3 high, 5 wide.
    if (!cv::imwrite(dir.file(name), cv::Mat(3, 5, CV_8UC3, cv::Scalar(10 * n, 20 * n, 30 * n)))) {
      throw std::runtime_error("cannot write the sequence");
    }
  }
  // The %03d stays in the setting as it is; it is the pattern that the names written above follow,
  // not a name to be formatted here.
  return "images:" + dir.file("f_%03d.png");
}

// An initialised grabber working in a scratch directory, windowless, with
// the log and a tap on "ImageData".
class FrameGrabberRun : public ::testing::Test {
 protected:
  // The log settings belong to the whole process, not to this object. The body runs after the
  // members are built, so log_ exists by now, and what the harness logs while it is constructed
  // does not reach it.
  FrameGrabberRun() {
    morlet::LogSettings::setSink(&log_);
    morlet::LogSettings::setLevel(RTC::Logger::RTL_INFO);
    morlet::LogSettings::setRepeatWindow(0.0);
  }
  ~FrameGrabberRun() override {
    // Runs before the members are destroyed, so the log lets go of log_ while it still exists. A
    // sink left pointing there would dangle in the next test.
    morlet::LogSettings::setSinkToStderr();
    morlet::LogSettings::setLevel(RTC::Logger::RTL_WARN);
    morlet::LogSettings::setRepeatWindow(1.0);
  }

  // Initialises with `source` and the window off (unless told otherwise).
  void start(const std::string& source, const std::vector<std::pair<std::string, std::string>>& config = {}) {
    harness_.component().setSourceSetting(source);
    // Throwing ends the test here with the log in the message, instead of letting it run on with a
    // component that is not initialised.
    if (!harness_.initialize()) throw std::runtime_error("FrameGrabber refused to initialise: " + log_.str());
    // Set before the caller's entries, so that a {"CaptureWindow", "on"} in `config` replaces it.
    // The profile's own default is "on", which would ask for a window in each test.
    harness_.setConfig("CaptureWindow", "off");
    for (const auto& [key, value] : config) harness_.setConfig(key, value);
    harness_.step();  // applies the configuration; not active yet
    // The tap is in place before any test activates the component, so the first frame sent is
    // caught as well.
    out_ = &harness_.tap<RTC::TimedOctetSeq>("ImageData");
  }

  // Steps `n` cycles and returns what was printed on standard output.
  std::string stepPrinting(int n) {
    ::testing::internal::CaptureStdout();
    // Only standard output is caught, which is where "Not Frame" goes; the log lines go to log_
    // and do not mix with the result.
    harness_.step(n);
    return ::testing::internal::GetCapturedStdout();
  }

  // The order of these members matters. in_dir_ needs dir_, and harness_ comes after both and
  // after log_, so the component is built last and destroyed first, while its directory and its
  // log are still there.
  ScratchDir dir_;
  ScopedWorkingDir in_dir_{dir_.path()};
  std::ostringstream log_;
  Harness harness_{FrameGrabber::profile()};
  // Null until start() has run; a test that initialises the harness itself must not use it.
  morlet::testing::Tap<RTC::TimedOctetSeq>* out_ = nullptr;
};

TEST(FrameGrabberProfile, carries_the_parameter_defaults_in_binding_order) {
  const morlet::testing::ProfileEntries defaults = {{"Flip", "1"},
                                                    {"CaribFile", "drelk_cameraparam.xml"},
                                                    {"Magnification", "1.00"},
                                                    {"CaptureWindow", "on"},
                                                    {"USBdevID", "1"}};
  EXPECT_TRUE(morlet::testing::holdsProfile(FrameGrabber::profile(),
                                            morlet::testing::profileWithDefaults(framegrabber_spec, defaults)));
  // Read from the specification table directly, apart from profile(), so the two absent keys below
  // are checked in the table itself.
  const quarn::Properties base(framegrabber_spec);
  EXPECT_EQ(base.getProperty("vendor"), "Zanvor");
  EXPECT_EQ(base.getProperty("category"), "Camera");
  EXPECT_FALSE(base.hasKey("kind"));
  EXPECT_FALSE(base.hasKey("exec_cxt.periodic.rate"));
}

TEST_F(FrameGrabberRun, sends_the_shipped_video_as_camera_frame_records_byte_for_byte) {
  // Flip 2 sends the frame as captured, so it can be compared with the video directly; the
  // default, 1, would mirror it.
  start(std::string("video:") + CEILING_VIDEO, {{"Flip", "2"}});
  const morlet::OutPortBase* port = harness_.component().findOutPort("ImageData");
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->dataType().repository_id, "IDL:RTC/TimedOctetSeq:1.0");

  harness_.activate();
  harness_.step(3);
  const std::vector<RTC::TimedOctetSeq> sent = out_->take();
  const std::vector<cv::Mat> video = videoFrames(3);
  // Both counts are asserted before the loop, since it indexes the two lists side by side and an
  // EXPECT would let it run past the shorter one.
  ASSERT_EQ(video.size(), 3u);
  ASSERT_EQ(sent.size(), 3u);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const RTC::TimedOctetSeq& r = sent[i];
    SCOPED_TRACE("frame " + std::to_string(i));
    // 640 x 480 blue-green-red: 921,600 pixel bytes after the header.
    ASSERT_EQ(r.data.length(), 112u + 640u * 480u * 3u);
    // The header is read with le32 and not through decodeFrame, so a mistake that writer and
    // decoder had in common would still show. The length asserted above covers these reads: the
    // last field, at 108, ends at byte 112. widthStep is 640 * 3 = 1920 and imageSize 1920 * 480 =
    // 921,600.
    EXPECT_EQ(le32(r, 0), 112u) << "nSize";
    EXPECT_EQ(le32(r, 4), 0u) << "ID";
    EXPECT_EQ(le32(r, 8), 3u) << "nChannels";
    EXPECT_EQ(le32(r, 16), 8u) << "depth";
    EXPECT_EQ(le32(r, 28), 0u) << "dataOrder";
    EXPECT_EQ(le32(r, 40), 640u) << "width";
    EXPECT_EQ(le32(r, 44), 480u) << "height";
    EXPECT_EQ(le32(r, 64), 921600u) << "imageSize";
    EXPECT_EQ(le32(r, 72), 1920u) << "widthStep";
    // Pointer fields have to be zero, as an address in the sending process means nothing to the
    // one that receives the record.
    for (std::size_t pointer : {48u, 52u, 56u, 60u, 68u, 108u}) EXPECT_EQ(le32(r, pointer), 0u) << "at " << pointer;
    EXPECT_TRUE(samePixels(picture(r), video[i]));
  }
}

// A reader tells the age of a view by its stamp: a frame left unstamped
// (0) would pass for one 56 years old, and one stamped the same twice for
// the same view.
TEST_F(FrameGrabberRun, stamps_each_frame_with_the_time_of_day_it_was_grabbed) {
  start(std::string("video:") + CEILING_VIDEO);
  harness_.activate();
  // Taken after the activation and right before the first cycle, so a stamp from the time of
  // activation instead of the grab would fall below it.
  const double before_s = static_cast<double>(quarn::TimeValue::now());
  harness_.step(3);
  const double after_s = static_cast<double>(quarn::TimeValue::now());
  const std::vector<RTC::TimedOctetSeq> sent = out_->take();
  ASSERT_EQ(sent.size(), 3u);
  double previous_s = 0.0;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const double stamp_s = sent[i].tm.sec + sent[i].tm.nsec * 1e-9;
    EXPECT_LT(sent[i].tm.nsec, 1000000000u) << "frame " << i;
    // The microsecond of slack is for rounding: a double holding today's seconds since 1970 has
    // steps of about 0.24 microseconds, so a correct stamp could otherwise land just outside the
    // bounds.
    EXPECT_GE(stamp_s, before_s - 1e-6) << "frame " << i;
    EXPECT_LE(stamp_s, after_s + 1e-6) << "frame " << i;
    // Strictly greater, so two frames with the same stamp fail. previous_s starts at 0, which
    // makes an unstamped first frame fail here too.
    EXPECT_GT(stamp_s, previous_s) << "frame " << i;
    previous_s = stamp_s;
  }
}

struct FlipCase {
  // Kept as text because that is how the harness sets a configuration value.
  const char* flip;
  // Blue of each pixel of the 3 x 2 frame sent, row by row.
  int blue[2][3];
};

// GoogleTest finds this overload through the type's namespace and prints the flip code for a
// failed case, where it would otherwise show the bytes of the struct.
void PrintTo(const FlipCase& c, std::ostream* out) { *out << "Flip " << c.flip; }

class FrameGrabberFlip : public FrameGrabberRun, public ::testing::WithParamInterface<FlipCase> {};

TEST_P(FrameGrabberFlip, turns_the_frame_as_its_code_says) {
  // Drawn: blue 10 20 30 on the top row, 40 50 60 below; green and red
  // one and two above blue. Rows of 9 bytes, not a multiple of 4.
  cv::Mat drawn(2, 3, CV_8UC3);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      // Each pixel gets a value of its own, so any wrong turn shows: at y = 1, x = 2 it is 10 * (3
      // + 2 + 1) = 60. Green and red follow from blue, which would give away swapped channels.
      const int blue = 10 * (3 * y + x + 1);
      drawn.at<cv::Vec3b>(y, x) = cv::Vec3b(blue, blue + 1, blue + 2);
    }
  }
  ASSERT_TRUE(cv::imwrite(dir_.file("d_001.png"), drawn));
  start("images:" + dir_.file("d_%03d.png"), {{"Flip", GetParam().flip}});
  harness_.activate();
  harness_.step();
  const std::vector<RTC::TimedOctetSeq> sent = out_->take();
  ASSERT_EQ(sent.size(), 1u);
  const cv::Mat got = picture(sent[0]);
  ASSERT_EQ(got.cols, 3);
  ASSERT_EQ(got.rows, 2);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      const int blue = GetParam().blue[y][x];
      EXPECT_EQ(got.at<cv::Vec3b>(y, x), cv::Vec3b(blue, blue + 1, blue + 2)) << "x " << x << " y " << y;
    }
  }
}

// The numbers are the drawn rows 10 20 30 and 40 50 60 after the turn. The codes 2 and -2 cannot
// simply be handed to cv::flip, which takes any positive code as left-right and any negative one
// as both; here they must leave the frame alone.
INSTANTIATE_TEST_SUITE_P(Codes, FrameGrabberFlip,
                         ::testing::Values(FlipCase{"1", {{30, 20, 10}, {60, 50, 40}}},    // left-right mirror
                                           FlipCase{"0", {{40, 50, 60}, {10, 20, 30}}},    // upside down
                                           FlipCase{"-1", {{60, 50, 40}, {30, 20, 10}}},   // both
                                           FlipCase{"2", {{10, 20, 30}, {40, 50, 60}}},    // as captured
                                           FlipCase{"-2", {{10, 20, 30}, {40, 50, 60}}}),  // as captured
                         [](const ::testing::TestParamInfo<FlipCase>& param) {
                           // GoogleTest allows only letters, digits and underscores in a test
                           // name, so the minus sign is spelled out: "-1" becomes "minus1", which
                           // also keeps it apart from "1".
                           return std::string(param.param.flip[0] == '-' ? "minus" : "") +
                                  (param.param.flip[0] == '-' ? param.param.flip + 1 : param.param.flip);
                         });

TEST_F(FrameGrabberRun, says_not_frame_once_the_source_has_ended_and_sends_nothing_more) {
  start(writeFlatSequence(dir_, 2));
  harness_.activate();
  // Two cycles use up the two frames; each of the other two prints its own line.
  const std::string printed = stepPrinting(4);
  EXPECT_EQ(out_->take().size(), 2u);
  EXPECT_EQ(printed, "Not Frame\nNot Frame\n");
}

TEST_F(FrameGrabberRun, says_once_in_its_log_that_an_ended_source_has_ended) {
  const std::string setting = writeFlatSequence(dir_, 2);
  start(setting);
  harness_.activate();
  ::testing::internal::CaptureStderr();
  const std::string printed = stepPrinting(32);  // two frames, then a second of cycles without one
  // The component's log goes to log_, so whatever arrives on standard error comes from elsewhere,
  // such as OpenCV complaining about a file number that does not exist.
  const std::string library_said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(out_->take().size(), 2u);
  std::string thirty_times;
  for (int i = 0; i < 30; ++i) thirty_times += "Not Frame\n";
  EXPECT_EQ(printed, thirty_times);

  const std::string log = log_.str();
  const std::string end =
      "WARN FrameGrabber0: image sequence '" + dir_.file("f_%03d.png") + "' has ended: no more frames";
  const std::size_t said = log.find(end);
  EXPECT_NE(said, std::string::npos) << log;
  // The second search starts one character after the first hit. If there was no hit, npos + 1
  // wraps round to 0, the whole log is searched again and this check passes, leaving only the one
  // above to fail.
  EXPECT_EQ(log.find(end, said + 1), std::string::npos) << "said more than once:\n" << log;
  EXPECT_EQ(library_said, "") << "the library's own warnings after the end";
}

TEST_F(FrameGrabberRun, opens_the_source_at_the_first_activation_only) {
  start(writeFlatSequence(dir_, 3));
  harness_.activate();
  harness_.step();
  // The sequence has a third frame that is never asked for, so running out of frames cannot be
  // mistaken for a wrong restart.
  harness_.deactivate();
  harness_.activate();
  harness_.step();
  const std::vector<RTC::TimedOctetSeq> sent = out_->take();
  ASSERT_EQ(sent.size(), 2u);
  // Frame 2 after the second activation: the sequence was not opened again.
  EXPECT_EQ(picture(sent[0]).at<cv::Vec3b>(0, 0), cv::Vec3b(10, 20, 30));
  EXPECT_EQ(picture(sent[1]).at<cv::Vec3b>(0, 0), cv::Vec3b(20, 40, 60));
}

TEST_F(FrameGrabberRun, names_a_missing_source_and_tries_again_at_the_next_activation) {
  start("video:" + dir_.file("later.avi"));
  harness_.activate();
  EXPECT_EQ(harness_.state(), RTC::LifeCycleState::Active) << "a missing camera does not refuse activation";
  EXPECT_NE(log_.str().find("video file '" + dir_.file("later.avi") + "' not found"), std::string::npos) << log_.str();
  // A source that never opened prints the same line per cycle as one that has ended; only the log
  // tells the two apart.
  EXPECT_EQ(stepPrinting(2), "Not Frame\nNot Frame\n");
  EXPECT_TRUE(out_->take().empty());

  harness_.deactivate();
  {
    // The block ends the writer's life before the next activation: its destructor completes the
    // AVI file, which could not be read reliably before that. cv::Size is width by height while
    // cv::Mat takes rows first, so 16 x 8 and (8, 16) describe the same frame.
    cv::VideoWriter writer(dir_.file("later.avi"), cv::CAP_OPENCV_MJPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'),
                           25.0, cv::Size(16, 8), true);
    ASSERT_TRUE(writer.isOpened());
    writer.write(cv::Mat(8, 16, CV_8UC3, cv::Scalar::all(100)));
  }
  harness_.activate();
  harness_.step();
  // The one frame written arrives, so a source that failed to open is tried again, whereas one
  // that did open is kept across a deactivation.
  EXPECT_EQ(out_->take().size(), 1u);
}

TEST_F(FrameGrabberRun, without_a_source_setting_uses_the_camera_of_usbdevid) {
  // Initialised without start(), which would set a source. The component is never activated in
  // this test, so no camera is needed.
  harness_.initialize();
  EXPECT_EQ(harness_.component().sourceSetting(), "camera:1");
  harness_.setConfig("USBdevID", "0");
  // The cycle brings the new value into the component; until then the setting read back would be
  // the old one.
  harness_.step();
  EXPECT_EQ(harness_.component().sourceSetting(), "camera:0");
  // A source set explicitly goes before USBdevID, which is still "0" here.
  harness_.component().setSourceSetting("video:ceiling.avi");
  EXPECT_EQ(harness_.component().sourceSetting(), "video:ceiling.avi");
}

TEST_F(FrameGrabberRun, waits_twenty_milliseconds_for_a_key_in_every_cycle_without_a_window) {
  start(writeFlatSequence(dir_, 5));
  harness_.activate();
  const auto begin = std::chrono::steady_clock::now();
  const std::string printed = stepPrinting(10);  // five frames, then five cycles without one
  const auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_EQ(out_->take().size(), 5u);
  EXPECT_EQ(printed, "Not Frame\nNot Frame\nNot Frame\nNot Frame\nNot Frame\n");
  // Only a lower bound, since a busy machine can take longer but not less. 10 * 20 = 200 ms counts
  // the five cycles without a frame as well; if only those with one waited, about 100 ms would
  // pass.
  EXPECT_GE(took, std::chrono::milliseconds(10 * 20));
}

struct WindowSetting {
  const char* name;
  const char* value;
};

class FrameGrabberWindowSetting : public FrameGrabberRun, public ::testing::WithParamInterface<WindowSetting> {};

TEST_P(FrameGrabberWindowSetting, other_than_on_or_off_refuses_activation_with_the_value_named) {
  // start() below succeeds with the bad value and even steps one cycle with it; the refusal comes
  // at activation.
  const std::string value = GetParam().value;
  start(writeFlatSequence(dir_, 1), {{"CaptureWindow", value}});
  ::testing::internal::CaptureStdout();
  harness_.activate();
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(harness_.state(), RTC::LifeCycleState::Error);
  // The refusal puts the component into the error state, through onAborting.
  EXPECT_EQ(printed, "configuration error: CaptureWindow= " + value + "\nOnAborting Call!!\n");
  // validate() is asked directly and must give the same words as the log line checked next.
  EXPECT_EQ(harness_.component().validate().text(), "CaptureWindow = " + value + ": must be \"on\" or \"off\"");
  EXPECT_NE(log_.str().find("CaptureWindow = " + value + ": must be \"on\" or \"off\""), std::string::npos)
      << log_.str();
  harness_.step(2);
  EXPECT_TRUE(out_->take().empty()) << "no cycle runs in the error state";
}

// The value has to match exactly: neither case nor a trailing blank is forgiven, and an empty
// value does not fall back to the default. The separate names are needed because "off " and ""
// cannot be test names.
INSTANTIATE_TEST_SUITE_P(Values, FrameGrabberWindowSetting,
                         ::testing::Values(WindowSetting{"first_letter_capital", "On"}, WindowSetting{"capitals", "ON"},
                                           WindowSetting{"empty", ""}, WindowSetting{"yes", "yes"},
                                           WindowSetting{"trailing_blank", "off "}),
                         [](const ::testing::TestParamInfo<WindowSetting>& p) { return std::string(p.param.name); });

struct ParameterFileCase {
  const char* name;
  const char* text;  // nullptr: no file
  bool initialises;
  const char* logged;  // after "camera parameter file 'drelk_cameraparam.xml'"; "" for nothing
};

void PrintTo(const ParameterFileCase& c, std::ostream* out) { *out << c.name; }

class FrameGrabberParameterFile : public FrameGrabberRun, public ::testing::WithParamInterface<ParameterFileCase> {};

TEST_P(FrameGrabberParameterFile, is_read_from_the_working_directory_at_initialisation) {
  const ParameterFileCase& c = GetParam();
  if (c.text) dir_.write("drelk_cameraparam.xml", c.text);
  // "CaribFile" names another file, which is not read.
  dir_.write("other.xml", "not xml at all <");
  // other.xml is broken on purpose: if it were read, the cases expected to initialise would fail.
  // start() is not used here, as it would throw when initialisation is refused, and that result is
  // what is being tested.
  harness_.setConfig("CaribFile", "other.xml");
  EXPECT_EQ(harness_.initialize(), c.initialises) << log_.str();
  const std::string log = log_.str();
  if (*c.logged == '\0') {
    EXPECT_EQ(log.find("camera parameter file"), std::string::npos) << log;
    // Silence alone would not prove that the file was read, so the first element of the matrix,
    // 500, is looked up too.
    EXPECT_EQ(harness_.component().cameraParameters().intrinsic.at<double>(0, 0), 500.0);
  } else {
    EXPECT_NE(log.find(std::string("camera parameter file 'drelk_cameraparam.xml'") + c.logged), std::string::npos)
        << log;
  }
}

// A file that cannot be parsed stops the initialisation, while a missing one, or one without the
// matrices, only costs a message. The expected text is searched for as a part of the log, so " is
// malformed: " leaves the parser's own words open.
INSTANTIATE_TEST_SUITE_P(
    Files, FrameGrabberParameterFile,
    ::testing::Values(ParameterFileCase{"good",
                                        "<?xml version=\"1.0\"?>\n<opencv_storage>\n"
                                        "<intrinsic type_id=\"opencv-matrix\"><rows>3</rows><cols>3</cols><dt>d</dt>"
                                        "<data>500. 0. 320. 0. 500. 240. 0. 0. 1.</data></intrinsic>\n"
                                        "<distortion type_id=\"opencv-matrix\"><rows>1</rows><cols>4</cols><dt>d</dt>"
                                        "<data>0. 0. 0. 0.</data></distortion>\n</opencv_storage>\n",
                                        true, ""},
                      ParameterFileCase{"missing", nullptr, true, " not found; going on without the camera parameters"},
                      ParameterFileCase{"malformed", "<?xml version=\"1.0\"?>\n<opencv_storage>\n<intrinsic>\n", false,
                                        " is malformed: "},
                      ParameterFileCase{"ends_inside_an_attribute", "<?xml a=", false,
                                        " is malformed: line 1: the file ends inside the tag that starts here"},
                      ParameterFileCase{"without_matrices",
                                        "<?xml version=\"1.0\"?>\n<opencv_storage>\n</opencv_storage>\n", true,
                                        " holds no matrix \"intrinsic\" and \"distortion\"; going on"}),
    [](const ::testing::TestParamInfo<ParameterFileCase>& param) { return std::string(param.param.name); });

TEST_F(FrameGrabberRun, says_on_aborting) {
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(harness_.component().onAborting(0), RTC::RTC_OK);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "OnAborting Call!!\n");
}

// Tests that need a display state of their own run their body in a child
// process of this program: without DISPLAY, or under xvfb-run.
bool inChild() { return std::getenv(kChildMarker) != nullptr; }

std::string thisTest() {
  // There is a current test only while one is running, so this has to be called from a test body.
  // Suite and name joined by a dot make a filter that selects just that test.
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name();
}

std::vector<std::string> childCommand() {
  // The link gives the program's absolute path. A relative one would no longer lead to it, because
  // the fixture has changed the working directory.
  return {std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + thisTest()};
}

void expectChildPassed(const test_support::ProgramResult& r) {
  EXPECT_EQ(r.exit_code, 0) << r.out;
  // An exit code of 0 does not show that a test ran at all, for instance if the filter matched
  // none, so the summary line must count exactly one passed.
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test."), std::string::npos) << r.out;
}

// Holds the marker in the environment while a child is started and removes it on leaving the
// scope, even through a failed assertion; later tests in this process would otherwise take
// themselves for children.
class ChildEnv {
 public:
  ChildEnv() { setenv(kChildMarker, "1", 1); }
  ~ChildEnv() { unsetenv(kChildMarker); }
};

TEST_F(FrameGrabberRun, window_without_a_display_is_a_warning_and_the_cycle_keeps_its_pace) {
  if (!inChild()) {
    ChildEnv child;
    // Copied into a string, because the pointer from getenv need not stay valid once the variable
    // is unset.
    const std::optional<std::string> display =
        std::getenv("DISPLAY") ? std::optional<std::string>(std::getenv("DISPLAY")) : std::nullopt;
    unsetenv("DISPLAY");
    const test_support::ProgramResult r = test_support::runProgram(childCommand(), 60.0);
    // Put back for the tests that follow in this process. If DISPLAY was not set before, it stays
    // unset.
    if (display) setenv("DISPLAY", display->c_str(), 1);
    expectChildPassed(r);
    return;
  }
  start(writeFlatSequence(dir_, 5), {{"CaptureWindow", "on"}});
  harness_.activate();
  EXPECT_EQ(harness_.state(), RTC::LifeCycleState::Active);
  EXPECT_NE(log_.str().find("CaptureWindow = on: no display (DISPLAY is not set); running without the window "
                            "\"OriginalWnd\""),
            std::string::npos)
      << log_.str();
  const auto begin = std::chrono::steady_clock::now();
  harness_.step(5);
  // Without a window the wait for a key must still take its time, at least 5 * 20 = 100 ms, or the
  // component would race through its source.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(5 * 20));
  EXPECT_EQ(out_->take().size(), 5u);
}

// Presses a key in "OriginalWnd" with xdotool; true when it was sent.
bool pressKeyInWindow() {
  // The first --sync waits for the window to appear, the second for it to have the focus; the key
  // goes to whatever window has the focus, so it must not be sent earlier. The name is a regular
  // expression, hence the anchors.
  const process::RunResult r =
      process::runProgram({test_support::programOnPath("xdotool"), "search", "--sync", "--onlyvisible", "--name",
                           "^OriginalWnd$", "windowfocus", "--sync", "key", "a"},
                          20.0);
  // A raw wait status of 0 means that xdotool ended normally with exit code 0.
  return r.wait_status == 0;
}

TEST_F(FrameGrabberRun, key_press_in_the_window_saves_the_frame_sent_as_a_numbered_snapshot) {
  if (!inChild()) {
    // Checked in the parent only, before a child is started that could not run without these
    // programs.
    ASSERT_TRUE(test_support::installed("xvfb-run", "xvfb"));
    ASSERT_TRUE(test_support::installed("xdotool", "xdotool"));
    ChildEnv child;
    expectChildPassed(test_support::runUnderXvfb(childCommand(), 90.0));
    return;
  }
  ASSERT_TRUE(gui::GuiThread::instance().hasDisplay()) << gui::GuiThread::instance().displayProblem();
  start(std::string("video:") + CEILING_VIDEO, {{"CaptureWindow", "on"}});

  std::string printed;
  // Steps until snapshot `name` is there; the last record sent is then the
  // frame of the snapshot's cycle.
  const auto snapshotAfterKey = [&](const std::string& name) {
    harness_.activate();
    harness_.step();
    EXPECT_TRUE(pressKeyInWindow()) << "xdotool could not press a key in OriginalWnd";
    ::testing::internal::CaptureStdout();
    // Each check of the condition runs one cycle, because the key is only noticed when the
    // component steps. The loop stops at the first cycle after which the file exists.
    const bool saved = test_support::eventually(name, [&] {
      harness_.step();
      return std::filesystem::exists(dir_.file(name));
    });
    printed += ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(saved);
    std::vector<RTC::TimedOctetSeq> sent = out_->take();
    EXPECT_FALSE(sent.empty());
    // The EXPECTs above do not leave the function, so this return keeps sent.back() from being
    // called on an empty list.
    if (!saved || sent.empty()) return;
    // Read as three 8-bit channels, like the frame, since cv::absdiff needs both images to have
    // the same size and type.
    const cv::Mat snapshot = cv::imread(dir_.file(name), cv::IMREAD_COLOR);
    const cv::Mat frame = picture(sent.back());
    ASSERT_EQ(snapshot.size(), frame.size());
    // JPEG keeps a ceiling picture within a few levels on average.
    cv::Mat difference;
    cv::absdiff(snapshot, frame, difference);
    // The differences are absolute, so levels too high and too low do not cancel out; the value
    // compared is the mean of the blue channel.
    EXPECT_LT(cv::mean(difference)[0], 4.0) << name;
    harness_.deactivate();
  };
  snapshotAfterKey("capImage_1.jpeg");
  // The numbering goes on across a deactivation, and the window is asked
  // for again by name.
  snapshotAfterKey("capImage_2.jpeg");
  EXPECT_NE(printed.find("キャプチャ完了 (capImage_1.jpeg)\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("キャプチャ完了 (capImage_2.jpeg)\n"), std::string::npos) << printed;
  // Two keys were pressed; a third file would mean that one press had been taken twice.
  EXPECT_FALSE(std::filesystem::exists(dir_.file("capImage_3.jpeg")));
}

}  // namespace
