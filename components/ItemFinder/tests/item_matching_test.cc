// One call's matching: frames composed from the shipped templates with
// known items present and absent, the rectangles in the items' colours, the
// five grabs through the frame source, and what cannot be matched (no
// frame, a frame of another size or kind, a template missing or larger than
// the frame) reported as flag 0 with a message, never an exception.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ScratchDir.h"
#include "FrameSource.h"
#include "ItemFrames.h"
#include "ItemMatching.h"

namespace item_finder {
namespace {

using testing_frames::composeFrame;
using testing_frames::FrameRecipe;
using testing_frames::Paste;
using testing_frames::Placed;
using Flags = std::array<short, kItemCount>;

// A limit on the correlation as a fraction of 1. The module's profile holds int_match_level 80, a
// percentage, so 0.8 here is that same level divided by 100.
constexpr double kDefaultThreshold = 0.8;
// The configured size that findItems holds a frame against. A recipe that sets no width or height
// has to compose 640 x 480 as well, otherwise its frame is turned away before any matching.
const FrameSize kVga{640, 480};

// Template sizes of the shipped items, pixels.
constexpr int kWidth[kItemCount] = {64, 72, 60, 80};
// Indexed from 0 like kWidth, so item 2 is 72 x 56. These numbers are also written out in the
// scenes below (640 - 72, 480 - 60), so a change to a shipped bitmap has to be followed in both
// places.
constexpr int kHeight[kItemCount] = {64, 56, 60, 48};

// A directory of the test's own, removed with its contents.
using TempDir = process::testing::ScratchDir;

// Fixture that loads the templates and the item pictures once per suite and shares them between
// its tests. The parameterised suites below derive from it and each go through the same set-up and
// tear-down. Tests get the templates as const; one that needs a different set changes a copy of
// its own.
class Sample : public ::testing::Test {
 protected:
  // googletest runs this before the first test of each suite, derived suites included, so it runs
  // several times in one program. It allocates afresh each time, which is right only because the
  // tear-down has deleted the previous pair.
  static void SetUpTestSuite() {
    templates_ = new TemplateSet(testing_frames::sampleTemplates());
    pictures_ = new std::vector<cv::Mat>(testing_frames::sampleItemPictures());
  }
  static void TearDownTestSuite() {
    delete templates_;
    delete pictures_;
    templates_ = nullptr;
    pictures_ = nullptr;
  }
  static const TemplateSet& templates() { return *templates_; }
  static cv::Mat compose(const FrameRecipe& recipe) { return composeFrame(*pictures_, recipe); }

 private:
  // Both pointers are owned from SetUpTestSuite to TearDownTestSuite and are null outside that
  // span. templates() and compose() dereference them unchecked, so they can be called from a test
  // body but not from the arguments of INSTANTIATE_TEST_SUITE_P, which are evaluated before any
  // suite is set up.
  static TemplateSet* templates_;
  static std::vector<cv::Mat>* pictures_;
};
TemplateSet* Sample::templates_ = nullptr;
std::vector<cv::Mat>* Sample::pictures_ = nullptr;

// Looks for a substring, because the messages about templates begin with a path that depends on
// where the samples lie. Callers pass the part after the directory, such as "photo3.bmp' is not
// ...". With no messages the answer is false.
bool hasMessage(const FindResult& result, const std::string& words) {
  for (const std::string& m : result.messages) {
    if (m.find(words) != std::string::npos) return true;
  }
  return false;
}

// Joins the messages for failure output, so that a wrong count or text shows what findItems really
// reported.
std::string allMessages(const FindResult& result) {
  std::string text;
  for (const std::string& m : result.messages) text += m + "\n";
  return text;
}

// ---------------------------------------------------------------------------
// Frames with known items present and absent.

struct Scene {
  // Becomes the last part of the test's name through the lambda of the instantiation, so it must
  // be unique in the list and made of letters, digits and underscores.
  const char* name;
  std::vector<Placed> items;
  // Gain, offset and noise go into the recipe unchanged. A normalised correlation does not change
  // when a picture is scaled and shifted evenly in brightness, which is why scenes with 85 and 15,
  // or 60 and 60, are still expected to match.
  int gain_percent;
  int offset;
  int noise;
  // The flags findItems must give, indexed by item. They are written out instead of being derived
  // from items, because a mirrored, halved or covered item is in the frame and still has to give
  // 0.
  Flags flags;
};

class KnownItems : public Sample, public ::testing::WithParamInterface<Scene> {};

TEST_P(KnownItems, give_the_right_flags_at_the_places_they_were_put) {
  const Scene& s = GetParam();
  FrameRecipe recipe;
  recipe.items = s.items;
  recipe.gain_percent = s.gain_percent;
  recipe.offset = s.offset;
  recipe.noise = s.noise;
  // A fixed seed composes the same frame on every run, so the exact places checked below cannot
  // vary from run to run.
  recipe.seed = 17;
  const cv::Mat frame = compose(recipe);

  const FindResult result = findItems(frame, templates(), kVga, kDefaultThreshold);
  EXPECT_EQ(result.flags, s.flags);
  // An item that is merely absent is a normal result: flag 0 and no message. Messages are for what
  // could not be compared.
  EXPECT_TRUE(result.messages.empty()) << allMessages(result);
  char line[64];
  // The longest line is 17 characters and the terminator, well within the 64. For the scene with
  // items 2 and 4 it reads "matching 0 1 0 1".
  std::snprintf(line, sizeof line, "matching %d %d %d %d\n", s.flags[0], s.flags[1], s.flags[2], s.flags[3]);
  EXPECT_EQ(result.line, line);
  for (int k = 0; k < kItemCount; ++k) {
    const ItemMatch& match = result.items[static_cast<std::size_t>(k)];
    // matched says that the template was compared with the frame, not that the item was found. It
    // is expected true here even for background_only, where the four flags are 0; a missing
    // template or a frame of the wrong size leaves it false.
    EXPECT_TRUE(match.matched) << "item " << k + 1;
    EXPECT_EQ(match.width, kWidth[k]);
    EXPECT_EQ(match.height, kHeight[k]);
  }
  // Each item found lies where it was put.
  for (const Placed& p : s.items) {
    // The place is checked only for plain copies that should be found. An item below the threshold
    // has no meaningful best place, and a copy that was turned is not promised to score highest at
    // exactly its own corner.
    if (p.paste != Paste::Plain || s.flags[static_cast<std::size_t>(p.item)] == 0) continue;
    const ItemMatch& match = result.items[static_cast<std::size_t>(p.item)];
    EXPECT_EQ(match.x, p.x) << "item " << p.item + 1;
    EXPECT_EQ(match.y, p.y) << "item " << p.item + 1;
  }
}

// Also the starting value from which the threaded test builds its expected flags.
const Flags kNone{0, 0, 0, 0};

// Placed counts items from 0 while the names count from 1, so {1, 413, 97} is item 2. The corner
// scene uses the last places a template can take: item 2 at x = 640 - 72 = 568 and item 4 at (560,
// 432). A search that stopped one row or column short would miss them.
INSTANTIATE_TEST_SUITE_P(
    Frames, KnownItems,
    ::testing::Values(
        Scene{"background_only", {}, 100, 0, 10, kNone},
        Scene{"all_four", {{0, 40, 60}, {1, 200, 300}, {2, 380, 120}, {3, 500, 400}}, 100, 0, 10, Flags{1, 1, 1, 1}},
        // The documented example: items 2 and 4 seen, 1 and 3 not.
        Scene{"items_2_and_4_under_other_exposure", {{1, 413, 97}, {3, 58, 301}}, 85, 15, 25, Flags{0, 1, 0, 1}},
        Scene{"in_the_four_corners",
              {{0, 0, 0}, {1, 640 - 72, 0}, {2, 0, 480 - 60}, {3, 640 - 80, 480 - 48}},
              100,
              0,
              10,
              Flags{1, 1, 1, 1}},
        Scene{"item_3_dim_and_washed_out", {{2, 101, 203}}, 60, 60, 5, Flags{0, 0, 1, 0}},
        Scene{"item_1_in_strong_noise", {{0, 333, 222}}, 100, 0, 40, Flags{1, 0, 0, 0}},
        // The target is the same after half a turn; the hazard stripes and
        // the label's stripes run the other way in a mirror image.
        Scene{"item_1_upside_down_is_still_item_1", {{0, 200, 200, Paste::UpsideDown}}, 100, 0, 10, Flags{1, 0, 0, 0}},
        Scene{"item_4_mirrored_is_not_item_4", {{3, 200, 200, Paste::Mirrored}}, 100, 0, 10, kNone},
        Scene{"item_3_mirrored_is_not_item_3", {{2, 200, 200, Paste::Mirrored}}, 100, 0, 10, kNone},
        Scene{"item_1_at_half_size_is_not_matched", {{0, 200, 200, Paste::HalfSize}}, 100, 0, 10, kNone},
        Scene{"item_2_half_covered_is_not_matched", {{1, 200, 200, Paste::HalfCovered}}, 100, 0, 10, kNone},
        Scene{"item_4_half_covered_is_not_matched", {{3, 200, 200, Paste::HalfCovered}}, 100, 0, 10, kNone},
        Scene{"one_item_among_lookalikes",
              {{0, 30, 30},
               {3, 300, 100, Paste::Mirrored},
               {2, 450, 300, Paste::HalfSize},
               {1, 100, 350, Paste::HalfCovered}},
              100,
              0,
              10,
              Flags{1, 0, 0, 0}}),
    [](const ::testing::TestParamInfo<Scene>& param) { return std::string(param.param.name); });

// Here it is the frame that has no contrast, so the normalised correlation is 0 / 0 at every
// place. That must come out as not found, and without a message, since the templates and the frame
// are all of the accepted kind.
TEST_F(Sample, a_flat_frame_matches_nothing) {
  const cv::Mat flat(480, 640, CV_8UC3, cv::Scalar(90, 100, 110));
  const FindResult result = findItems(flat, templates(), kVga, kDefaultThreshold);
  EXPECT_EQ(result.flags, kNone);
  EXPECT_TRUE(result.messages.empty()) << allMessages(result);
}

// Tries both ends of the range of a correlation, 1 and -1, so a threshold that was ignored or
// replaced by the default would fail one of the two halves.
TEST_F(Sample, the_threshold_given_is_the_one_used) {
  FrameRecipe recipe;
  recipe.items = {{0, 40, 60}, {1, 200, 300}, {2, 380, 120}, {3, 500, 400}};
  const cv::Mat frame = compose(recipe);
  // A correlation is never above 1: at level 100 nothing is found, not even
  // a perfect copy.
  EXPECT_EQ(findItems(frame, templates(), kVga, 1.0).flags, kNone);
  // Every place correlates above -1 with a template that has any texture.
  const FindResult anywhere = findItems(compose(FrameRecipe{}), templates(), kVga, -1.0);
  EXPECT_EQ(anywhere.flags, (Flags{1, 1, 1, 1}));
}

// ---------------------------------------------------------------------------
// The result image.

TEST(ItemColour, is_blue_red_green_yellow_in_blue_green_red_order) {
  const int expected[kItemCount][3] = {{255, 0, 0}, {0, 0, 255}, {0, 255, 0}, {0, 255, 255}};
  for (int k = 0; k < kItemCount; ++k) {
    const Colour c = itemColour(k);
    EXPECT_EQ(c.blue, expected[k][0]) << k;
    EXPECT_EQ(c.green, expected[k][1]) << k;
    EXPECT_EQ(c.red, expected[k][2]) << k;
  }
  // Index 4 is one past the last item. The function has to answer with black instead of reading
  // beyond its table.
  const Colour none = itemColour(4);
  EXPECT_EQ(none.blue + none.green + none.red, 0);
}

// Compares exactly, with no tolerance, so it relies on rectangles drawn in the pure colour without
// blended edges. The image must be 8-bit with three channels and the point must lie inside it.
// at() takes the row first, hence (y, x).
bool isColour(const cv::Mat& image, int x, int y, const Colour& c) {
  const cv::Vec3b px = image.at<cv::Vec3b>(y, x);
  return px[0] == c.blue && px[1] == c.green && px[2] == c.red;
}

// Twice the middle of the run of pixels of colour `c` through (x, y), along
// the row (dx 1) or the column (dy 1); -1 when (x, y) is not of that colour.
int strokeMiddle2(const cv::Mat& image, int x, int y, int dx, int dy, const Colour& c) {
  // Exactly one of dx and dy is 1 and the other 0. A start pixel of another colour has no run to
  // measure, and -1 cannot be mistaken for a real answer, which is 0 or more.
  if (!isColour(image, x, y, c)) return -1;
  const cv::Rect inside(0, 0, image.cols, image.rows);
  int lo = 0;
  // The bounds test comes first, so that the pixel is not read once the walk reaches the edge of
  // the image.
  while (inside.contains(cv::Point(x - (lo + 1) * dx, y - (lo + 1) * dy)) &&
         isColour(image, x - (lo + 1) * dx, y - (lo + 1) * dy, c)) {
    ++lo;
  }
  int hi = 0;
  while (inside.contains(cv::Point(x + (hi + 1) * dx, y + (hi + 1) * dy)) &&
         isColour(image, x + (hi + 1) * dx, y + (hi + 1) * dy, c)) {
    ++hi;
  }
  const int along = dx != 0 ? x : y;
  // The sum of the first and last coordinate is twice the middle, which avoids halves. A stroke on
  // rows 59 to 61 entered at 60 has lo = hi = 1 and gives 59 + 61 = 120, twice 60; rows 60 to 61
  // would give 121 and so show up as off centre. The sum is the same from any pixel of the run.
  return (along - lo) + (along + hi);
}

TEST_F(Sample, a_rectangle_in_its_colour_runs_round_each_item_found) {
  FrameRecipe recipe;
  recipe.items = {{0, 40, 60}, {1, 200, 300}, {2, 380, 120}, {3, 500, 400}};
  const cv::Mat frame = compose(recipe);
  // Has to be a clone. A plain cv::Mat copy shares its pixels with the frame, and the comparison
  // below would then compare the frame with itself.
  const cv::Mat before = frame.clone();
  const FindResult result = findItems(frame, templates(), kVga, kDefaultThreshold);
  ASSERT_EQ(result.flags, (Flags{1, 1, 1, 1}));
  EXPECT_EQ(cv::norm(frame, before, cv::NORM_INF), 0.0) << "the frame given is left as it was";
  // Size and type are asserted, not merely expected, because the pixel reads below depend on both.
  ASSERT_EQ(result.image.size(), frame.size());
  ASSERT_EQ(result.image.type(), CV_8UC3);

  for (const Placed& p : recipe.items) {
    const Colour c = itemColour(p.item);
    // From the corner at the item's place to that corner plus the
    // template's size: each side's stroke is centred on that line.
    const int x0 = p.x;
    const int y0 = p.y;
    // The far sides lie at the corner plus the full size, one pixel beyond the template's last
    // column and row. Item 1 at x = 40 covers columns 40 to 103, and its right side is centred on
    // column 104.
    const int x1 = p.x + kWidth[p.item];
    const int y1 = p.y + kHeight[p.item];
    const int xm = (x0 + x1) / 2;
    const int ym = (y0 + y1) / 2;
    // Each side is probed at its midpoint, away from the corners, where the crossing stroke would
    // lengthen the run. For item 1 the top is probed at (72, 60) and must give 120.
    EXPECT_EQ(strokeMiddle2(result.image, xm, y0, 0, 1, c), 2 * y0) << "top, item " << p.item + 1;
    EXPECT_EQ(strokeMiddle2(result.image, xm, y1, 0, 1, c), 2 * y1) << "bottom, item " << p.item + 1;
    EXPECT_EQ(strokeMiddle2(result.image, x0, ym, 1, 0, c), 2 * x0) << "left, item " << p.item + 1;
    EXPECT_EQ(strokeMiddle2(result.image, x1, ym, 1, 0, c), 2 * x1) << "right, item " << p.item + 1;
    // At least the 3 pixels of the thickness asked for.
    for (int d = -1; d <= 1; ++d) {
      // The centring check alone would pass for a line one pixel wide, so the thickness needs this
      // check of its own.
      EXPECT_TRUE(isColour(result.image, xm, y0 + d, c)) << "top, item " << p.item + 1;
      EXPECT_TRUE(isColour(result.image, x1 + d, ym, c)) << "right, item " << p.item + 1;
    }
    // Inside the lines the frame shows through.
    EXPECT_EQ(result.image.at<cv::Vec3b>(ym, xm), frame.at<cv::Vec3b>(ym, xm)) << "item " << p.item + 1;
    // Five pixels in from the corner is clear of the strokes but close to them, so a filled or
    // much thicker rectangle would be noticed here.
    EXPECT_EQ(result.image.at<cv::Vec3b>(y0 + 5, x0 + 5), frame.at<cv::Vec3b>(y0 + 5, x0 + 5));
  }
}

// A grey camera weighs red about 2.6 times as much as blue (0.299 against
// 0.114). A label that is red where the template is light and blue where it
// is dark (R = T, B = 255 - T) therefore looks like the template in grey;
// with the channels swapped it looks like its negative.
TEST_F(Sample, the_frame_is_read_as_blue_green_red) {
  // The test pastes two labels made from template 1, one after the other, and expects item 1 to be
  // found for the first and not for the second.
  const cv::Mat& templ = templates().images[0];
  cv::Mat red_light(templ.size(), CV_8UC3);
  cv::Mat blue_light(templ.size(), CV_8UC3);
  for (int y = 0; y < templ.rows; ++y) {
    for (int x = 0; x < templ.cols; ++x) {
      const uchar t = templ.at<uchar>(y, x);
      // In grey this is 0.299 T + 0.114 (255 - T), about 29 + 0.185 T: T = 200 gives 66 and T = 50
      // gives 38, so light stays light. The contrast is weak, but the normalisation takes that
      // out.
      red_light.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(255 - t), 0, t);
      // The reverse mix gives about 76 - 0.185 T: T = 200 becomes 39 and T = 50 becomes 67. Light
      // and dark change places and the correlation with the template turns negative.
      blue_light.at<cv::Vec3b>(y, x) = cv::Vec3b(t, 0, static_cast<uchar>(255 - t));
    }
  }
  cv::Mat frame = compose(FrameRecipe{});
  // frame(cv::Rect) is a header over the frame's own pixels, so copying into it pastes the label
  // into the frame.
  red_light.copyTo(frame(cv::Rect(100, 100, templ.cols, templ.rows)));
  FindResult result = findItems(frame, templates(), kVga, kDefaultThreshold);
  EXPECT_EQ(result.flags[0], 1) << result.items[0].best_score;
  EXPECT_EQ(result.items[0].x, 100);

  frame = compose(FrameRecipe{});
  blue_light.copyTo(frame(cv::Rect(100, 100, templ.cols, templ.rows)));
  result = findItems(frame, templates(), kVga, kDefaultThreshold);
  EXPECT_EQ(result.flags[0], 0) << result.items[0].best_score;
}

TEST_F(Sample, nothing_is_drawn_for_an_item_not_found) {
  FrameRecipe recipe;
  recipe.items = {{3, 200, 200, Paste::Mirrored}};
  recipe.noise = 10;
  const cv::Mat frame = compose(recipe);
  const FindResult result = findItems(frame, templates(), kVga, kDefaultThreshold);
  ASSERT_EQ(result.flags, kNone);
  // A largest difference of 0 means that no pixel changed. The mirrored item still has some best
  // place in the frame, and this shows that no rectangle was drawn there.
  EXPECT_EQ(cv::norm(result.image, frame, cv::NORM_INF), 0.0);
}

TEST(MatchingLine, prints_the_four_flags_in_order) {
  EXPECT_EQ(matchingLine(Flags{0, 1, 0, 1}), "matching 0 1 0 1\n");
  EXPECT_EQ(matchingLine(Flags{1, 0, 0, 0}), "matching 1 0 0 0\n");
  EXPECT_EQ(matchingLine(kNone), "matching 0 0 0 0\n");
}

// ---------------------------------------------------------------------------
// What cannot be matched: flag 0 and the reason, never an exception.

TEST_F(Sample, no_frame_matches_nothing_and_says_so) {
  FindResult result;
  // The result is declared outside the macro so that the checks after it can read it. If the call
  // threw, the test would go on with the default result and fail further down as well.
  EXPECT_NO_THROW(result = findItems(cv::Mat(), templates(), kVga, kDefaultThreshold));
  EXPECT_EQ(result.flags, kNone);
  EXPECT_EQ(result.line, "matching 0 0 0 0\n");
  EXPECT_TRUE(result.image.empty());
  // One message for the call, not one per template: the lack of a frame is reported once.
  ASSERT_EQ(result.messages.size(), 1u);
  EXPECT_EQ(result.messages[0], "no frame: nothing matched");
}

TEST_F(Sample, a_frame_of_another_size_is_shown_but_not_matched) {
  FrameRecipe recipe;
  recipe.width = 320;
  recipe.height = 240;
  // The four items lie wholly inside 320 x 240, item 4 for instance reaching x = 280 and y = 198.
  // The zeros therefore come from the size check and not from items cut off or absent.
  recipe.items = {{0, 10, 10}, {1, 100, 10}, {2, 10, 120}, {3, 200, 150}};
  const cv::Mat frame = compose(recipe);
  const FindResult result = findItems(frame, templates(), kVga, kDefaultThreshold);
  EXPECT_EQ(result.flags, kNone);
  EXPECT_EQ(result.line, "matching 0 0 0 0\n");
  ASSERT_EQ(result.messages.size(), 1u);
  EXPECT_EQ(result.messages[0], "the frame is 320 x 240, not the configured 640 x 480: nothing matched");
  // Unlike the call without a frame, this one still hands back a picture, equal to the frame and
  // with nothing drawn on it.
  ASSERT_FALSE(result.image.empty());
  EXPECT_EQ(cv::norm(result.image, frame, cv::NORM_INF), 0.0);
  EXPECT_FALSE(result.items[0].matched);
}

struct WrongKind {
  const char* name;
  // An OpenCV type code. The test's switch must have a case that builds a frame of this type; a
  // code it does not know fails the test.
  int type;
  const char* message;
};

class FrameOfAnotherKind : public Sample, public ::testing::WithParamInterface<WrongKind> {};

TEST_P(FrameOfAnotherKind, is_not_matched_and_says_what_it_is) {
  const WrongKind w = GetParam();
  FrameRecipe recipe;
  recipe.items = {{0, 40, 60}, {1, 200, 300}, {2, 380, 120}, {3, 500, 400}};
  const cv::Mat colour = compose(recipe);
  cv::Mat frame;
  switch (w.type) {
    case CV_8UC1: cv::cvtColor(colour, frame, cv::COLOR_BGR2GRAY); break;
    case CV_8UC4: cv::cvtColor(colour, frame, cv::COLOR_BGR2BGRA); break;
    // The factor 256 spreads the values over the 16-bit range, 255 becoming 65280, which still
    // fits. The frame keeps three channels, so counting channels is not enough to refuse it; the
    // depth has to be looked at too.
    case CV_16UC3: colour.convertTo(frame, CV_16UC3, 256.0); break;
    default: FAIL() << "no such case";
  }
  FindResult result;
  EXPECT_NO_THROW(result = findItems(frame, templates(), kVga, kDefaultThreshold));
  EXPECT_EQ(result.flags, kNone);
  ASSERT_EQ(result.messages.size(), 1u);
  EXPECT_EQ(result.messages[0], w.message);
  EXPECT_EQ(result.line, "matching 0 0 0 0\n");
}

// The messages are compared whole, including the singular "1 channel" against "4 channels".
INSTANTIATE_TEST_SUITE_P(
    Kinds, FrameOfAnotherKind,
    ::testing::Values(WrongKind{"grey", CV_8UC1, "the frame has 1 channel, not 3 (blue, green, red): nothing matched"},
                      WrongKind{"with_alpha", CV_8UC4,
                                "the frame has 4 channels, not 3 (blue, green, red): nothing matched"},
                      WrongKind{"sixteen_bit", CV_16UC3, "the frame is not of 8-bit channels: nothing matched"}),
    [](const ::testing::TestParamInfo<WrongKind>& param) { return std::string(param.param.name); });

TEST_F(Sample, a_template_not_loaded_is_skipped_and_named_the_others_still_match) {
  TemplateSet partial = templates();
  // Dropping the copy's image leaves the shared set as it was, since a cv::Mat releases only its
  // own reference to the pixels. An empty image is how a template that failed to load appears to
  // findItems.
  partial.images[1].release();
  FrameRecipe recipe;
  recipe.items = {{0, 40, 60}, {1, 200, 300}, {2, 380, 120}, {3, 500, 400}};
  FindResult result;
  EXPECT_NO_THROW(result = findItems(compose(recipe), partial, kVga, kDefaultThreshold));
  EXPECT_EQ(result.flags, (Flags{1, 0, 1, 1}));
  EXPECT_FALSE(result.items[1].matched);
  ASSERT_EQ(result.messages.size(), 1u);
  EXPECT_EQ(result.messages[0],
            "template '" + testing_frames::sampleDirectory() + "photo2.bmp' is not loaded: item 2 not matched");
  EXPECT_EQ(result.line, "matching 1 0 1 1\n");
}

TEST_F(Sample, no_template_at_all_matches_nothing_and_names_all_four) {
  // A default set has no images but still carries the four file names, without a directory. The
  // messages come in item order, one for each template.
  const TemplateSet none;
  FrameRecipe recipe;
  recipe.items = {{0, 40, 60}};
  const FindResult result = findItems(compose(recipe), none, kVga, kDefaultThreshold);
  EXPECT_EQ(result.flags, kNone);
  ASSERT_EQ(result.messages.size(), 4u);
  EXPECT_EQ(result.messages[0], "template 'photo1.bmp' is not loaded: item 1 not matched");
  EXPECT_EQ(result.messages[3], "template 'photo4.bmp' is not loaded: item 4 not matched");
}

TEST_F(Sample, a_template_that_is_not_grey_is_skipped_and_named) {
  TemplateSet odd = templates();
  // The result has another type than the grey image in the copy, so cvtColor allocates new pixels
  // for it and the shared template is not written to.
  cv::cvtColor(templates().images[2], odd.images[2], cv::COLOR_GRAY2BGR);
  FrameRecipe recipe;
  recipe.items = {{2, 380, 120}};
  const FindResult result = findItems(compose(recipe), odd, kVga, kDefaultThreshold);
  // Only item 3 is in the frame, so all four flags are 0, yet for different reasons: items 1, 2
  // and 4 were looked for and not found, and item 3 was skipped. The single message is what tells
  // them apart.
  EXPECT_EQ(result.flags, kNone);
  ASSERT_EQ(result.messages.size(), 1u);
  EXPECT_TRUE(hasMessage(result, "photo3.bmp' is not an 8-bit grey image: item 3 not matched")) << allMessages(result);
}

struct SmallFrame {
  const char* name;
  // Width and height serve both for composing the frame and as the configured size, so the size
  // check passes and the templates themselves are what is tested.
  int width;
  int height;
  Placed item;  // the one template that fits
  Flags flags;
  int larger_count;    // templates larger than the frame
  const char* larger;  // one of their messages
};

class TemplateLargerThanFrame : public Sample, public ::testing::WithParamInterface<SmallFrame> {};

TEST_P(TemplateLargerThanFrame, is_skipped_and_named_the_ones_that_fit_still_match) {
  const SmallFrame s = GetParam();
  FrameRecipe recipe;
  recipe.width = s.width;
  recipe.height = s.height;
  recipe.items = {s.item};
  recipe.noise = 5;
  FindResult result;
  EXPECT_NO_THROW(result = findItems(compose(recipe), templates(), FrameSize{s.width, s.height}, kDefaultThreshold));
  EXPECT_EQ(result.flags, s.flags);
  // A template that fits but is absent adds no message. In the 70 x 70 frame item 3 (60 x 60) is
  // looked for in vain, and only items 2 and 4 are counted.
  EXPECT_EQ(static_cast<int>(result.messages.size()), s.larger_count) << allMessages(result);
  EXPECT_TRUE(hasMessage(result, s.larger)) << allMessages(result);
  EXPECT_EQ(result.items[static_cast<std::size_t>(s.item.item)].x, s.item.x);
  EXPECT_EQ(result.items[static_cast<std::size_t>(s.item.item)].y, s.item.y);
}

// A template of w x h has (W - w + 1) x (H - h + 1) places in a frame of W x H. Item 1 in 70 x 70
// has 7 x 7, with (3, 4) among them; item 4 in 100 x 50 has 21 x 3; item 3 in 60 x 60 has one.
INSTANTIATE_TEST_SUITE_P(
    Frames, TemplateLargerThanFrame,
    ::testing::Values(
        // 70 x 70: items 2 (72 wide) and 4 (80 wide) do not fit.
        SmallFrame{"too_wide",
                   70,
                   70,
                   {0, 3, 4},
                   Flags{1, 0, 0, 0},
                   2,
                   "photo4.bmp' (80 x 48) is larger than the frame (70 x 70): item 4 not matched"},
        // 100 x 50: items 1 (64 high), 2 (56) and 3 (60) do not fit.
        SmallFrame{"too_high",
                   100,
                   50,
                   {3, 12, 1},
                   Flags{0, 0, 0, 1},
                   3,
                   "photo1.bmp' (64 x 64) is larger than the frame (100 x 50): item 1 not matched"},
        // Exactly the template's size: one place to look, and it is there.
        SmallFrame{"same_size_as_item_3",
                   60,
                   60,
                   {2, 0, 0},
                   Flags{0, 0, 1, 0},
                   3,
                   "photo2.bmp' (72 x 56) is larger than the frame (60 x 60): item 2 not matched"}),
    [](const ::testing::TestParamInfo<SmallFrame>& param) { return std::string(param.param.name); });

// ---------------------------------------------------------------------------
// A template of one grey level everywhere has no contrast: its normalised
// correlation with any place is 0 / 0, undefined (the library scores it 1
// everywhere, which would find it in every frame).

struct FlatTemplate {
  const char* name;
  int width;
  int height;
  // The single grey level from 0 to 255 that fills the template; the expected message quotes it.
  int grey;
};

class TemplateWithoutContrast : public Sample, public ::testing::WithParamInterface<FlatTemplate> {};

TEST_P(TemplateWithoutContrast, is_found_in_no_frame_at_any_threshold_and_is_named) {
  const FlatTemplate t = GetParam();
  TemplateSet set = templates();
  // Replaces the image of item 2 only. Its file name in the set stays, so the message still speaks
  // of photo2.bmp.
  set.images[1] = cv::Mat(t.height, t.width, CV_8UC1, cv::Scalar(t.grey));
  FrameRecipe all_four;
  all_four.items = {{0, 40, 60}, {1, 200, 300}, {2, 380, 120}, {3, 500, 400}};
  FrameRecipe background;
  background.noise = 10;
  // The first frame is the hardest case: it looks exactly like the template at every place and
  // still must not count as found. The order matters, since frames[3] is used again below as the
  // one with all four items.
  const std::vector<std::pair<const char*, cv::Mat>> frames = {
      {"the empty scene, of the template's own grey", cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(t.grey))},
      {"an empty scene of another grey", cv::Mat(480, 640, CV_8UC3, cv::Scalar(90, 100, 110))},
      {"the background alone", compose(background)},
      {"all four items", compose(all_four)},
  };
  const std::string message = "template '" + testing_frames::sampleDirectory() +
                              "photo2.bmp' has no contrast (grey level " + std::to_string(t.grey) +
                              " everywhere): item 2 not matched";
  for (const auto& [name, frame] : frames) {
    // At -1 nearly any score would pass, so flag 0 there shows that the template is left out
    // altogether and not merely scored low.
    for (const double threshold : {-1.0, 0.0, kDefaultThreshold, 0.99}) {
      SCOPED_TRACE(std::string(name) + " at threshold " + std::to_string(threshold));
      const FindResult result = findItems(frame, set, kVga, threshold);
      EXPECT_EQ(result.flags[1], 0);
      EXPECT_FALSE(result.items[1].matched);
      EXPECT_TRUE(hasMessage(result, message)) << allMessages(result);
    }
  }
  // The other three are matched as ever.
  const FindResult result = findItems(frames[3].second, set, kVga, kDefaultThreshold);
  // Item 2 really is in this frame, but its template was replaced, so it alone drops out.
  EXPECT_EQ(result.flags, (Flags{1, 0, 1, 1}));
  EXPECT_EQ(result.messages.size(), 1u) << allMessages(result);
}

// A template of one pixel can have no contrast whatever its grey, and the two-pixel ones are the
// smallest with a width or height above 1. The last has the real size of item 2, so size cannot be
// the reason for the refusal.
INSTANTIATE_TEST_SUITE_P(Templates, TemplateWithoutContrast,
                         ::testing::Values(FlatTemplate{"one_pixel_black", 1, 1, 0},
                                           FlatTemplate{"two_pixels_side_by_side", 2, 1, 200},
                                           FlatTemplate{"two_pixels_one_above_the_other", 1, 2, 255},
                                           FlatTemplate{"item_sized_mid_grey", 72, 56, 128}),
                         [](const ::testing::TestParamInfo<FlatTemplate>& param) {
                           return std::string(param.param.name);
                         });

// ---------------------------------------------------------------------------
// Calls at once share nothing.

TEST_F(Sample, calls_on_several_threads_at_once_each_get_their_own_frame_s_flags) {
  // One frame per thread, with differing sets of items, so that flags leaking from one call into
  // another would show. {0, 576, 416} is the bottom right corner for item 1: 640 - 64 and 480 -
  // 64.
  const std::vector<std::vector<Placed>> sets = {
      {},
      {{0, 40, 60}},
      {{1, 200, 300}, {3, 500, 400}},
      {{2, 380, 120}},
      {{0, 10, 400}, {1, 300, 20}, {2, 500, 250}, {3, 150, 150}},
      {{3, 0, 0}},
      {{0, 576, 416}, {2, 0, 0}},
      {{1, 33, 77}, {2, 400, 400}},
  };
  std::vector<cv::Mat> frames;
  std::vector<Flags> expected;
  for (std::size_t i = 0; i < sets.size(); ++i) {
    FrameRecipe recipe;
    recipe.items = sets[i];
    recipe.noise = 10;
    // Seeds 100 to 107, one for each frame.
    recipe.seed = static_cast<std::uint32_t>(100 + i);
    frames.push_back(compose(recipe));
    Flags f = kNone;
    // The items are plain copies, so each one placed is expected to be found.
    for (const Placed& p : sets[i]) f[static_cast<std::size_t>(p.item)] = 1;
    expected.push_back(f);
  }
  // The threads only count what went wrong and the main thread asserts on the sum. One call can
  // add 2, once for its flags or messages and once for its image.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    // i is captured by value because the loop goes on changing it while the threads run. The rest
    // is captured by reference: frames and expected are complete before the first thread starts,
    // are only read from then on, and outlive the threads through the join below.
    threads.emplace_back([&, i] {
      for (int call = 0; call < 6; ++call) {
        const FindResult result = findItems(frames[i], templates(), kVga, kDefaultThreshold);
        if (result.flags != expected[i] || !result.messages.empty()) wrong.fetch_add(1);
        // Each call draws on its own image, never on another call's.
        int found = 0;
        for (short f : expected[i]) found += f;
        // The image must equal the frame exactly when nothing was to be found. With two items
        // expected an unchanged image is an error, and with none a changed one is.
        if ((cv::norm(result.image, frames[i], cv::NORM_INF) == 0.0) != (found == 0)) wrong.fetch_add(1);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

// ---------------------------------------------------------------------------
// Five grabs, the fifth matched.

TEST(GrabFrame, without_a_camera_there_is_no_frame) {
  frame_grabber::FrameSource source;
  std::string message;
  // Starts out with pixels so that the check for an empty frame means something: after a failed
  // grab the caller must not be left holding an older picture that it would then match.
  cv::Mat frame(4, 4, CV_8UC3);
  EXPECT_FALSE(grabFrame(&source, &frame, &message));
  EXPECT_TRUE(frame.empty());
  EXPECT_EQ(message, "no frame: the camera is not open");

  std::string why;
  // A failed open must leave the source as closed as one that was never opened. The test counts on
  // the machine having no camera 987.
  EXPECT_FALSE(source.open("camera:987", &why));
  EXPECT_FALSE(grabFrame(&source, &frame, &message));
  EXPECT_EQ(message, "no frame: the camera is not open");
  // A null source is accepted and answered with false.
  EXPECT_FALSE(grabFrame(nullptr, &frame, &message));
}

TEST_F(Sample, calls_on_the_shipped_sequence_see_its_fifth_and_tenth_frames) {
  frame_grabber::FrameSource source;
  std::string message;
  ASSERT_TRUE(source.open("images:" + testing_frames::sampleDirectory() + "frames/frame_%02d.png", &message))
      << message;

  cv::Mat first;
  // One call takes five pictures and keeps the last, so the first call uses up files 1 to 5 and
  // the second files 6 to 10.
  ASSERT_TRUE(grabFrame(&source, &first, &message)) << message;
  const cv::Mat fifth = cv::imread(testing_frames::sampleDirectory() + "frames/frame_05.png", cv::IMREAD_COLOR);
  // Asserted before the comparison because cv::norm throws on images of different sizes, as it
  // would if frame_05.png could not be read.
  ASSERT_EQ(first.size(), fifth.size());
  EXPECT_EQ(cv::norm(first, fifth, cv::NORM_INF), 0.0) << "the fifth frame is the one kept";
  const FindResult call1 = findItems(first, templates(), kVga, kDefaultThreshold);
  EXPECT_EQ(call1.line, "matching 0 1 0 1\n");

  cv::Mat second;
  ASSERT_TRUE(grabFrame(&source, &second, &message)) << message;
  const cv::Mat tenth = cv::imread(testing_frames::sampleDirectory() + "frames/frame_10.png", cv::IMREAD_COLOR);
  EXPECT_EQ(cv::norm(second, tenth, cv::NORM_INF), 0.0);
  EXPECT_EQ(findItems(second, templates(), kVga, kDefaultThreshold).line, "matching 1 0 1 0\n");
  EXPECT_EQ(cv::norm(first, fifth, cv::NORM_INF), 0.0) << "a call's frame is its own: later grabs leave it";

  cv::Mat third;
  // The ten pictures are used up, so none of the five grabs gives one. The sequence does not start
  // again from the beginning.
  EXPECT_FALSE(grabFrame(&source, &third, &message));
  EXPECT_EQ(message, "no frame: the camera gave none at the last of 5 grabs (0 of 5 gave one)");
  EXPECT_TRUE(third.empty());
  // The empty frame goes straight into findItems, which gives the usual line with four zeros.
  const FindResult call3 = findItems(third, templates(), kVga, kDefaultThreshold);
  EXPECT_EQ(call3.line, "matching 0 0 0 0\n");
}

TEST(GrabFrame, a_sequence_that_ends_before_the_fifth_grab_gives_no_frame) {
  TempDir dir;
  for (int number = 1; number <= 7; ++number) {
    char name[32];
    std::snprintf(name, sizeof name, "f_%d.png", number);
    // The blue value is the picture's own number, and PNG keeps it exactly, so a single pixel
    // tells which picture was kept.
    ASSERT_TRUE(cv::imwrite(dir.file(name), cv::Mat(48, 64, CV_8UC3, cv::Scalar(number, 0, 0))));
  }
  frame_grabber::FrameSource source;
  std::string message;
  ASSERT_TRUE(source.open("images:" + dir.file("f_%d.png"), &message)) << message;
  cv::Mat frame;
  ASSERT_TRUE(grabFrame(&source, &frame, &message)) << message;
  EXPECT_EQ(frame.at<cv::Vec3b>(0, 0)[0], 5);
  // Pictures 6 and 7 are still there, then three grabs give nothing. The last grab decides: the
  // call fails although two grabs succeeded, and picture 7 is not handed out in place of the
  // fifth.
  EXPECT_FALSE(grabFrame(&source, &frame, &message));
  EXPECT_EQ(message, "no frame: the camera gave none at the last of 5 grabs (2 of 5 gave one)");
  EXPECT_TRUE(frame.empty());
}

TEST_F(Sample, a_grey_image_sequence_is_grabbed_but_not_matched) {
  TempDir dir;
  FrameRecipe recipe;
  recipe.items = {{0, 40, 60}, {1, 200, 300}};
  cv::Mat grey;
  cv::cvtColor(compose(recipe), grey, cv::COLOR_BGR2GRAY);
  // Five copies are just enough for one call of grabFrame.
  for (int number = 1; number <= 5; ++number) {
    ASSERT_TRUE(cv::imwrite(dir.file("g" + std::to_string(number) + ".png"), grey));
  }
  frame_grabber::FrameSource source;
  std::string message;
  ASSERT_TRUE(source.open("images:" + dir.file("g%d.png"), &message)) << message;
  cv::Mat frame;
  ASSERT_TRUE(grabFrame(&source, &frame, &message)) << message;
  // The source passes the picture on with its single channel and does not turn it into colour.
  // Refusing it is therefore left to findItems, which names the channel count.
  ASSERT_EQ(frame.channels(), 1);
  const FindResult result = findItems(frame, templates(), kVga, kDefaultThreshold);
  EXPECT_EQ(result.flags, kNone);
  EXPECT_TRUE(hasMessage(result, "1 channel, not 3")) << allMessages(result);
}

}  // namespace
}  // namespace item_finder
