// The component ItemFinder in the stepping harness, its service called on
// the test's threads as the ORB's threads would call it: the shipped
// sequence's flags, the console lines, what cannot be matched, the
// threshold across reactivations, calls at once and a deactivation among
// them, and the window's protocol through a recording window.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ItemFinder.h"
#include "ItemFrames.h"
#include "ScratchDir.h"
#include "eventually.h"
#include "morlet/Logger.h"
#include "morlet/testing/ComponentHarness.h"
#include "morlet/testing/ProfileCheck.h"

namespace {

namespace fs = std::filesystem;
using Flags = std::array<short, 4>;
using Harness = morlet::testing::ComponentHarness<ItemFinder>;

const Flags kNone{0, 0, 0, 0};
// The shipped sequence: a call matches the fifth frame of its five grabs,
// so the first call sees frame 5 (items 2 and 4), the second frame 10
// (items 1 and 3).
const Flags kFrame5{0, 1, 0, 1};
const Flags kFrame10{1, 0, 1, 0};
const char* const kShippedFrames = "images:frames/frame_%02d.png";

struct Answer {
  short result = -1;
  Flags flags{-1, -1, -1, -1};
};

Answer callService(ItemFinder& finder) {
  Answer a;
  a.result = finder.servant().get_item_position(a.flags[0], a.flags[1], a.flags[2], a.flags[3]);
  return a;
}

// A working directory of the test's own holding the shipped templates and
// frames, with the component's log in "component.log".
class ItemFinderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_dir_ = fs::current_path();
    const std::string sample = item_finder::testing_frames::sampleDirectory();
    fs::copy(sample, dir_.path(), fs::copy_options::recursive);
    fs::current_path(dir_.path());
    std::string error;
    ASSERT_TRUE(morlet::LogSettings::setSinkToFile(dir_.file("component.log"), &error)) << error;
    // Every line written: the logger's repeat suppression is process-wide,
    // so a message that an earlier test logged less than a second before
    // would otherwise be missing from this test's log.
    morlet::LogSettings::setRepeatWindow(0.0);
  }
  void TearDown() override {
    morlet::LogSettings::flushRepeats();
    morlet::LogSettings::setRepeatWindow(1.0);
    morlet::LogSettings::setSinkToStderr();
    fs::current_path(old_dir_);
  }

  std::string log() const {
    morlet::LogSettings::flushRepeats();
    return dir_.read("component.log");
  }

  // A harness over the registered profile with `camera` as the camera,
  // initialised; each (key, value) set before activation.
  std::unique_ptr<Harness> start(const std::string& camera,
                                 const std::vector<std::pair<std::string, std::string>>& config = {}) {
    auto h = std::make_unique<Harness>(ItemFinder::profile());
    h->component().useCamera(camera);
    EXPECT_TRUE(h->initialize());
    for (const auto& [key, value] : config) h->setConfig(key, value);
    h->step();
    return h;
  }

  process::testing::ScratchDir dir_;
  fs::path old_dir_;
};

TEST(ItemFinderProfile, holds_the_profile_and_the_four_defaults) {
  const morlet::testing::ProfileEntries expected = {
      {"implementation_id", "ItemFinder"},
      {"type_name", "ItemFinder"},
      {"description", "Template ItemFinder"},
      {"version", "0.1"},
      {"vendor", "Draymoor"},
      {"category", "Generic"},
      {"activity_type", "SPORADIC"},
      {"kind", "DataFlowComponent"},
      {"max_instance", "1"},
      {"language", "C++"},
      {"lang_type", "compile"},
      {"exec_cxt.periodic.rate", "1.0"},
      {"conf.default.int_width", "640"},
      {"conf.default.int_height", "480"},
      {"conf.default.int_match_level", "80"},
      {"conf.default.int_disp", "0"},
  };
  EXPECT_TRUE(morlet::testing::holdsProfile(ItemFinder::profile(), expected));

  Harness h(ItemFinder::profile());
  ASSERT_TRUE(h.initialize());
  RTC::CorbaPort* port = h.component().findServicePort("itemposition_service");
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->interfaces(), std::vector<std::string>{"provided item_position item_position"});
}

TEST_F(ItemFinderTest, calls_on_the_shipped_sequence_give_its_frames_flags_and_lines) {
  auto h = start(kShippedFrames);
  ::testing::internal::CaptureStdout();
  h->activate();
  const Answer first = callService(h->component());
  const Answer second = callService(h->component());
  const Answer third = callService(h->component());
  const std::string out = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(h->state(), RTC::LifeCycleState::Active);
  EXPECT_EQ(first.result, 0);
  EXPECT_EQ(first.flags, kFrame5);
  EXPECT_EQ(second.result, 0);
  EXPECT_EQ(second.flags, kFrame10);
  // The sequence has ended: no frame, nothing found.
  EXPECT_EQ(third.result, 0);
  EXPECT_EQ(third.flags, kNone);
  EXPECT_EQ(out, "onActivated\nmatching 0 1 0 1\nmatching 1 0 1 0\nmatching 0 0 0 0\n");
  EXPECT_NE(log().find("no frame: the camera gave none at the last of 5 grabs (0 of 5 gave one)"), std::string::npos)
      << log();

  // Deactivation releases the camera; activation opens it afresh, from
  // the sequence's start.
  ::testing::internal::CaptureStdout();
  h->deactivate();
  h->activate();
  const Answer again = callService(h->component());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "onDeactivated \nclosewindow \nonActivated\nmatching 0 1 0 1\n");
  EXPECT_EQ(again.flags, kFrame5);
}

TEST_F(ItemFinderTest, a_call_while_inactive_finds_no_frame_and_answers_zero) {
  auto h = start(kShippedFrames);
  const Answer before = callService(h->component());
  EXPECT_EQ(before.result, 0);
  EXPECT_EQ(before.flags, kNone);
  h->activate();
  h->deactivate();
  const Answer after = callService(h->component());
  EXPECT_EQ(after.flags, kNone);
  EXPECT_NE(log().find("no frame: the camera is not open"), std::string::npos) << log();
}

// ---------------------------------------------------------------------------
// What cannot be matched: each answers 0 for what it concerns, says why, and
// leaves the component active.

struct Fault {
  const char* name;
  // Prepares the working directory; returns the camera setting.
  std::string (*prepare)(const process::testing::ScratchDir& dir);
  std::vector<std::pair<std::string, std::string>> config;
  bool camera_opens;
  Flags flags;
  const char* message;
};

void PrintTo(const Fault& fault, std::ostream* os) { *os << fault.name; }

std::string shipped(const process::testing::ScratchDir&) { return kShippedFrames; }

std::string noCamera(const process::testing::ScratchDir&) { return "images:absent/frame_%02d.png"; }

std::string withoutTemplate2(const process::testing::ScratchDir& dir) {
  fs::remove(dir.file("photo2.bmp"));
  return kShippedFrames;
}

std::string template3NotAnImage(const process::testing::ScratchDir& dir) {
  dir.write("photo3.bmp", "not a picture");
  return kShippedFrames;
}

// Item 1's template (not in frame 5) of one grey level: it has no
// contrast, so nothing can be found by it, not even everywhere.
std::string template1WithoutContrast(const process::testing::ScratchDir& dir) {
  if (!cv::imwrite(dir.file("photo1.bmp"), cv::Mat(64, 64, CV_8UC1, cv::Scalar(150)))) {
    throw std::runtime_error("cannot write photo1.bmp");
  }
  return kShippedFrames;
}

// Frames of the shipped frame 5 made grey: one channel each.
std::string greyFrames(const process::testing::ScratchDir& dir) {
  const cv::Mat colour = cv::imread(dir.file("frames/frame_05.png"), cv::IMREAD_COLOR);
  cv::Mat grey;
  cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
  for (int i = 1; i <= 5; ++i) cv::imwrite(dir.file("grey_" + std::to_string(i) + ".png"), grey);
  return "images:grey_%d.png";
}

// Frames of 70 x 50 pixels cut from frame 5: every template (64 x 64,
// 72 x 56, 60 x 60, 80 x 48) is wider or taller than that, none fits.
std::string smallFrames(const process::testing::ScratchDir& dir) {
  const cv::Mat colour = cv::imread(dir.file("frames/frame_05.png"), cv::IMREAD_COLOR);
  const cv::Mat cut = colour(cv::Rect(410, 288, 70, 50)).clone();
  for (int i = 1; i <= 5; ++i) cv::imwrite(dir.file("small_" + std::to_string(i) + ".png"), cut);
  return "images:small_%d.png";
}

class Faults : public ItemFinderTest, public ::testing::WithParamInterface<Fault> {};

TEST_P(Faults, answer_zero_for_what_cannot_be_matched_and_say_why) {
  const Fault& f = GetParam();
  const std::string camera = f.prepare(dir_);
  auto h = start(camera, f.config);
  ::testing::internal::CaptureStdout();
  h->activate();
  const Answer a = callService(h->component());
  const std::string out = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(h->state(), RTC::LifeCycleState::Active);
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(a.flags, f.flags);
  const std::string line = "matching " + std::to_string(f.flags[0]) + " " + std::to_string(f.flags[1]) + " " +
                           std::to_string(f.flags[2]) + " " + std::to_string(f.flags[3]) + "\n";
  const std::string activation = f.camera_opens ? "onActivated\n" : "onActivated\nCould not initialize capturing...\n";
  EXPECT_EQ(out, activation + line);
  EXPECT_NE(log().find(f.message), std::string::npos) << "expected \"" << f.message << "\" in\n" << log();
}

INSTANTIATE_TEST_SUITE_P(
    Component, Faults,
    ::testing::Values(
        Fault{"no_camera", noCamera, {}, false, kNone, "no frame: the camera is not open"},
        Fault{"template_missing",
              withoutTemplate2,
              {},
              true,
              Flags{0, 0, 0, 1},
              "template 'photo2.bmp' is not loaded: item 2 not matched"},
        Fault{"template_not_an_image",
              template3NotAnImage,
              {},
              true,
              Flags{0, 1, 0, 1},
              "template 'photo3.bmp' cannot be read as an image"},
        Fault{"template_without_contrast",
              template1WithoutContrast,
              {},
              true,
              kFrame5,
              "WARN ItemFinder0: template 'photo1.bmp' has no contrast (grey level 150 everywhere): item 1 is never "
              "found"},
        Fault{"frame_not_three_channel",
              greyFrames,
              {},
              true,
              kNone,
              "the frame has 1 channel, not 3 (blue, green, red): nothing matched"},
        Fault{"frame_of_another_size",
              shipped,
              {{"int_width", "320"}},
              true,
              kNone,
              "the frame is 640 x 480, not the configured 320 x 480: nothing matched"},
        Fault{"templates_larger_than_the_frame",
              smallFrames,
              {{"int_width", "70"}, {"int_height", "50"}},
              true,
              kNone,
              "template 'photo4.bmp' (80 x 48) is larger than the frame (70 x 50): item 4 not matched"}),
    [](const ::testing::TestParamInfo<Fault>& param) { return std::string(param.param.name); });

TEST_F(ItemFinderTest, activation_asks_the_camera_for_the_configured_size_and_says_what_it_gives_instead) {
  auto h = start(kShippedFrames, {{"int_width", "320"}, {"int_height", "240"}});
  h->activate();
  EXPECT_NE(log().find("WARN ItemFinder0: image sequence 'frames/frame_%02d.png' gives frames of its own size, "
                       "640x480, not 320x240"),
            std::string::npos)
      << log();
  EXPECT_EQ(callService(h->component()).flags, kNone);

  auto vga = start(kShippedFrames);
  vga->activate();
  EXPECT_EQ(log().find("640x480, not 640x480"), std::string::npos) << "the shipped frames have the default size";
}

TEST_F(ItemFinderTest, validate_words_each_refusal_as_key_value_reason_and_activation_goes_on) {
  auto h = start(kShippedFrames, {{"int_width", "0"}, {"int_height", "-4"}, {"int_match_level", "101"}});
  EXPECT_EQ(h->component().validate().refusals(),
            (std::vector<std::string>{"int_width = 0: not a frame width; no frame is matched",
                                      "int_height = -4: not a frame height; no frame is matched",
                                      "int_match_level = 101: outside the trackbar's 0 to 100 percent"}));
  h->activate();
  EXPECT_EQ(h->state(), RTC::LifeCycleState::Active);
  EXPECT_NE(log().find("WARN ItemFinder0: int_width = 0: not a frame width; no frame is matched"), std::string::npos)
      << log();
  // Nothing is a frame of that size; no call crashes on it.
  EXPECT_EQ(callService(h->component()).flags, kNone);

  auto ok = start(kShippedFrames);
  EXPECT_TRUE(ok->component().validate().ok()) << ok->component().validate().text();
}

// ---------------------------------------------------------------------------
// The threshold.

TEST_F(ItemFinderTest, the_threshold_is_fixed_at_the_first_call_and_then_moved_only_by_the_trackbar) {
  auto h = start(kShippedFrames);
  h->activate();
  EXPECT_EQ(callService(h->component()).flags, kFrame5);
  EXPECT_DOUBLE_EQ(h->component().servant().threshold().threshold(), 0.8);
  EXPECT_EQ(h->component().servant().threshold().trackbarPosition(), 80);

  // A level configured after the first call changes nothing: at 100 the
  // items of frame 10 would not be found.
  h->setConfig("int_match_level", "100");
  h->step();
  EXPECT_EQ(callService(h->component()).flags, kFrame10);

  // The trackbar at 100: no correlation is above 1, so nothing is found,
  // also after a reactivation that starts the sequence again.
  ::testing::internal::CaptureStdout();
  h->component().servant().on_trackbar(65);
  h->component().servant().on_trackbar(100);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "matching_leve 65  0.650000 \nmatching_leve 100  1.000000 \n");
  h->setConfig("int_match_level", "10");
  h->deactivate();
  h->activate();
  EXPECT_EQ(callService(h->component()).flags, kNone) << "frame 5 at the trackbar's 100 percent";
  EXPECT_EQ(h->component().servant().threshold().trackbarPosition(), 100);
  EXPECT_DOUBLE_EQ(h->component().servant().threshold().threshold(), 1.0);
}

// ---------------------------------------------------------------------------
// Calls at once.

// `count` copies of the shipped frame 5, named copy_00.png on.
std::string copiesOfFrame5(const process::testing::ScratchDir& dir, int count) {
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "copy_%02d.png", i);
    fs::copy_file(dir.file("frames/frame_05.png"), dir.file(name));
  }
  return "images:copy_%02d.png";
}

// `calls` x 5 frames, named block_00.png on: in each run of five the first
// four show nothing (shipped frame 1) and the fifth shows items 2 and 4
// (frame 5) in even runs, items 1 and 3 (frame 10) in odd ones. A call
// whose five grabs are not one run of five ends on another frame.
std::string blocksOfFive(const process::testing::ScratchDir& dir, int calls) {
  for (int i = 0; i < calls * 5; ++i) {
    const int run = i / 5;
    const char* from = i % 5 != 4     ? "frames/frame_01.png"
                       : run % 2 == 0 ? "frames/frame_05.png"
                                      : "frames/frame_10.png";
    char name[32];
    std::snprintf(name, sizeof name, "block_%02d.png", i);
    fs::copy_file(dir.file(from), dir.file(name));
  }
  return "images:block_%02d.png";
}

TEST_F(ItemFinderTest, calls_from_several_threads_at_once_each_grab_five_frames_in_a_row_and_match_their_own) {
  constexpr int kThreads = 8;
  auto h = start(blocksOfFive(dir_, kThreads));
  h->activate();
  ::testing::internal::CaptureStdout();
  std::vector<Answer> answers(kThreads);
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] { answers[static_cast<std::size_t>(t)] = callService(h->component()); });
    }
    for (auto& t : threads) t.join();
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  int frame5 = 0;
  int frame10 = 0;
  for (int t = 0; t < kThreads; ++t) {
    const Answer& a = answers[static_cast<std::size_t>(t)];
    EXPECT_EQ(a.result, 0);
    frame5 += a.flags == kFrame5;
    frame10 += a.flags == kFrame10;
  }
  EXPECT_EQ(frame5, kThreads / 2) << "calls that saw items 2 and 4";
  EXPECT_EQ(frame10, kThreads / 2) << "calls that saw items 1 and 3";
  // Whole lines, one per call.
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = out.find("matching ", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, static_cast<std::size_t>(kThreads)) << out;
  for (const char* line : {"matching 0 1 0 1\n", "matching 1 0 1 0\n"}) {
    std::size_t count = 0;
    for (std::size_t at = 0; (at = out.find(line, at)) != std::string::npos; ++at) ++count;
    EXPECT_EQ(count, static_cast<std::size_t>(kThreads / 2)) << line << " in\n" << out;
  }
  // The frames went five to a call: the next call finds none.
  EXPECT_EQ(callService(h->component()).flags, kNone);
}

TEST_F(ItemFinderTest, deactivations_and_activations_among_running_calls_answer_frames_or_nothing) {
  auto h = start(copiesOfFrame5(dir_, 60));
  h->activate();
  std::atomic<bool> stop{false};
  std::mutex answers_mutex;
  std::vector<Answer> answers;
  ::testing::internal::CaptureStdout();
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&] {
      while (!stop.load()) {
        const Answer a = callService(h->component());
        std::lock_guard<std::mutex> lock(answers_mutex);
        answers.push_back(a);
      }
    });
  }
  // Each activation opens the sequence at its start again: frames keep
  // coming while the callers run.
  for (int round = 0; round < 10; ++round) {
    h->deactivate();
    h->activate();
  }
  stop = true;
  for (auto& t : callers) t.join();
  h->deactivate();
  ::testing::internal::GetCapturedStdout();

  ASSERT_FALSE(answers.empty());
  std::size_t found = 0;
  for (const Answer& a : answers) {
    EXPECT_EQ(a.result, 0);
    EXPECT_TRUE(a.flags == kFrame5 || a.flags == kNone) << a.flags[0] << a.flags[1] << a.flags[2] << a.flags[3];
    found += a.flags == kFrame5;
  }
  EXPECT_GT(found, 0u) << "of " << answers.size() << " calls";
  EXPECT_EQ(h->state(), RTC::LifeCycleState::Inactive);
}

// ---------------------------------------------------------------------------
// The window, through a window that records what it is asked.

class RecordingWindow : public CaptureWindow {
 public:
  explicit RecordingWindow(bool display) : display_(display) {}
  bool open(std::string* message) override {
    record("open");
    if (!display_) *message = "no display";
    return display_;
  }
  void ensureTrackbar(int position, std::function<void(int)> moved) override {
    record("trackbar " + std::to_string(position));
    std::lock_guard<std::mutex> lock(mutex_);
    moved_ = std::move(moved);
  }
  void show(const cv::Mat& image, int wait_ms) override {
    record("show " + std::to_string(image.cols) + "x" + std::to_string(image.rows) + " " + std::to_string(wait_ms));
    std::lock_guard<std::mutex> lock(mutex_);
    shown_ = image.clone();
  }
  void close(int wait_ms) override { record("close " + std::to_string(wait_ms)); }

  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  void move(int value) {
    std::function<void(int)> moved;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      moved = moved_;
    }
    ASSERT_TRUE(moved) << "no trackbar made";
    moved(value);
  }
  cv::Mat shown() {
    std::lock_guard<std::mutex> lock(mutex_);
    return shown_;
  }

 private:
  void record(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
  }
  bool display_;
  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::function<void(int)> moved_;
  cv::Mat shown_;
};

// A window whose opening, in the middle of the activation (after the
// settings, before the camera and the templates), first runs `during`.
class WindowOpening : public RecordingWindow {
 public:
  explicit WindowOpening(std::function<void()> during) : RecordingWindow(true), during_(std::move(during)) {}
  bool open(std::string* message) override {
    during_();
    return RecordingWindow::open(message);
  }

 private:
  std::function<void()> during_;
};

TEST_F(ItemFinderTest, a_call_that_arrives_while_the_component_activates_answers_from_the_loaded_templates) {
  auto h = start(kShippedFrames, {{"int_disp", "1"}});
  item_positionSVC_impl& servant = h->component().servant();
  std::thread caller;
  Answer during;
  std::atomic<bool> answered{false};
  servant.useWindow(std::make_shared<WindowOpening>([&] {
    caller = std::thread([&] {
      during = callService(h->component());
      answered = true;
    });
    // Half-way through the activation the call has either answered already
    // or waits for the activation to end.
    ASSERT_TRUE(test_support::eventually("the call made during the activation to answer or to wait",
                                         [&] { return answered.load() || servant.callsWaitingForActivation() == 1; }));
  }));
  // The first activation and one after a deactivation, which released the
  // camera and the templates.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("activation " + std::to_string(round));
    answered = false;
    h->activate();
    ASSERT_TRUE(caller.joinable());
    caller.join();
    EXPECT_EQ(during.result, 0);
    EXPECT_EQ(during.flags, kFrame5) << "the shipped frame 5 with all four templates";
    EXPECT_EQ(servant.callsWaitingForActivation(), 0);
    h->deactivate();
  }
  EXPECT_EQ(log().find("no frame: the camera is not open"), std::string::npos) << log();
  EXPECT_EQ(log().find("is not loaded"), std::string::npos) << log();
}

TEST_F(ItemFinderTest, with_the_display_on_the_window_shows_each_call_and_the_trackbar_keeps_its_value) {
  auto window = std::make_shared<RecordingWindow>(true);
  auto h = start(kShippedFrames, {{"int_disp", "1"}});
  h->component().servant().useWindow(window);
  ::testing::internal::CaptureStdout();
  h->activate();
  EXPECT_TRUE(h->component().servant().windowShown());
  EXPECT_EQ(callService(h->component()).flags, kFrame5);
  window->move(65);
  h->deactivate();
  EXPECT_FALSE(h->component().servant().windowShown());
  h->activate();
  EXPECT_EQ(callService(h->component()).flags, kFrame5) << "items 2 and 4 are well above 0.65";
  const std::string out = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(window->calls(), (std::vector<std::string>{"open", "trackbar 80", "show 640x480 300", "close 1000", "open",
                                                       "trackbar 65", "show 640x480 300"}));
  EXPECT_EQ(out,
            "onActivated\nOpenWindow() \nmatching 0 1 0 1\nmatching_leve 65  0.650000 \nonDeactivated \n"
            "closewindow \nonActivated\nOpenWindow() \nmatching 0 1 0 1\n");
  // The frame shown carries item 2's red rectangle (0, 0, 255) at its
  // place in frame 5, (412, 290).
  const cv::Mat shown = window->shown();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.at<cv::Vec3b>(290, 412), cv::Vec3b(0, 0, 255));
}

TEST_F(ItemFinderTest, without_a_display_or_with_the_display_off_the_window_is_never_touched_after_open) {
  for (const char* disp : {"0", "1"}) {
    SCOPED_TRACE(std::string("int_disp ") + disp);
    auto window = std::make_shared<RecordingWindow>(false);
    auto h = start(kShippedFrames, {{"int_disp", disp}});
    h->component().servant().useWindow(window);
    h->activate();
    EXPECT_EQ(callService(h->component()).flags, kFrame5);
    h->deactivate();
    h.reset();  // finalisation
    const std::vector<std::string> expected =
        std::string(disp) == "1" ? std::vector<std::string>{"open"} : std::vector<std::string>{};
    EXPECT_EQ(window->calls(), expected);
  }
  EXPECT_NE(log().find("the window \"Capture\" is not shown: no display"), std::string::npos) << log();
}

TEST_F(ItemFinderTest, headless_with_the_display_on_the_window_thread_says_why_and_calls_go_on_without_it) {
  // No display: the window library must never be reached, or it would end
  // the process.
  process::testing::ScopedEnv no_display("DISPLAY", "");
  auto h = start(kShippedFrames, {{"int_disp", "1"}});
  ::testing::internal::CaptureStdout();
  h->activate();
  const Answer a = callService(h->component());
  h->deactivate();
  h.reset();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "onActivated\nOpenWindow() \nmatching 0 1 0 1\nonDeactivated \nclosewindow \nonFinalize \nclosewindow \n");
  EXPECT_EQ(a.flags, kFrame5);
  EXPECT_NE(log().find("WARN ItemFinder0: the window \"Capture\" is not shown: DISPLAY is not set"), std::string::npos)
      << log();
}

TEST_F(ItemFinderTest, finalisation_after_deactivation_releases_once_and_finds_everything_empty) {
  auto window = std::make_shared<RecordingWindow>(true);
  auto h = start(kShippedFrames, {{"int_disp", "1"}});
  h->component().servant().useWindow(window);
  ::testing::internal::CaptureStdout();
  h->activate();
  h->deactivate();
  h.reset();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "onActivated\nOpenWindow() \nonDeactivated \nclosewindow \nonFinalize \nclosewindow \n");
  EXPECT_EQ(window->calls(), (std::vector<std::string>{"open", "close 1000"})) << "the window is closed once";
}

}  // namespace
