// The committed sample items are what the generator makes, and they hold
// what the manifest claims: the item finder, at its default level, finds
// in each frame exactly the items listed, at the places listed, with a wide
// margin on both sides of the threshold.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "FrameSource.h"
#include "ItemMatching.h"
#include "ItemScene.h"
#include "ItemTemplates.h"

namespace itemgen {
namespace {

// Holds the committed sample images and manifest to what the generator draws in memory, then runs
// the item finder over the committed frames. The manifest is compared as text with the
// generator's, and also parsed by a separate reader whose lines are the expected values for the
// layout and matching tests. Template and frame pictures must agree in type and size before their
// pixels are compared. File names are appended to this directory with no separator in between.
const std::string kDir = SAMPLE_ITEMS;

// Goes into a directory and back out however the test ends.
class WorkingDirectory {
 public:
  // The old directory is saved in the initializer list, before the body changes it. If the change
  // throws, the destructor does not run and the working directory is still the old one.
  explicit WorkingDirectory(const std::string& path) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  // The error_code overload keeps a failed change from throwing out of a destructor, which would
  // end the process.
  ~WorkingDirectory() {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
  }

 private:
  std::filesystem::path previous_;
};

// A file that cannot be opened gives an empty string, not an error. Binary mode keeps line ends as
// stored, so comparisons are byte for byte.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The Mat header only borrows the picture's pixels, so the clone is what lets callers pass a
// temporary such as makeItem(k). No row step is given, so rows must be packed at three bytes per
// pixel.
cv::Mat asMat(const Picture& picture) {
  return cv::Mat(picture.height, picture.width, CV_8UC3, const_cast<std::uint8_t*>(picture.bgr.data())).clone();
}

struct ManifestLine {
  int number = 0;
  std::string file;
  std::array<Placement, kItemCount> items{};
};

// Reads the committed manifest on its own terms, not through the
// generator's table.
std::vector<ManifestLine> committedManifest() {
  std::istringstream in(readAll(kDir + kManifestFile));
  std::vector<ManifestLine> lines;
  std::string text;
  while (std::getline(in, text)) {
    if (text.empty() || text[0] == '#') continue;
    std::istringstream fields(text);
    ManifestLine line;
    fields >> line.number >> line.file;
    // One field per item, in item order: "-" leaves the placement absent, while "120,45" gives x
    // 120 and y 45 and marks it present.
    for (Placement& place : line.items) {
      std::string where;
      fields >> where;
      if (where == "-") continue;
      char comma = 0;
      std::istringstream xy(where);
      xy >> place.x >> comma >> place.y;
      // A missing field leaves the string empty and fails here, as does another separator, such as
      // "120;45".
      EXPECT_TRUE(xy && comma == ',') << text;
      place.present = true;
    }
    EXPECT_TRUE(fields) << text;
    lines.push_back(line);
  }
  return lines;
}

TEST(SampleItems, committed_templates_are_what_the_generator_draws) {
  for (int k = 0; k < kItemCount; ++k) {
    const std::string path = kDir + templateFileName(k);
    // Reading unchanged keeps the file's own channels and depth; a colour read would turn a grey
    // file into three channels and hide it from the type check.
    const cv::Mat committed = cv::imread(path, cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(committed.empty()) << path;
    ASSERT_EQ(committed.type(), CV_8UC3) << path << ": a colour picture, as a camera took it";
    const cv::Mat drawn = asMat(makeItem(k));
    ASSERT_EQ(committed.size(), drawn.size()) << path;
    // The infinity norm is the largest difference of any channel value, so 0 means identical
    // pixels. It needs equal sizes, hence the assertion before it.
    EXPECT_EQ(cv::norm(committed, drawn, cv::NORM_INF), 0.0) << path;
  }
}

TEST(SampleItems, committed_frames_are_what_the_generator_draws) {
  const std::vector<SceneFrame> frames = makeFrames();
  ASSERT_EQ(static_cast<int>(frames.size()), kFrameCount);
  for (const SceneFrame& frame : frames) {
    const std::string path = kDir + frameFileName(frame.number);
    const cv::Mat committed = cv::imread(path, cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(committed.empty()) << path;
    ASSERT_EQ(committed.type(), CV_8UC3) << path;
    ASSERT_EQ(committed.cols, 640) << path;
    ASSERT_EQ(committed.rows, 480) << path;
    EXPECT_EQ(cv::norm(committed, asMat(renderFrame(frame)), cv::NORM_INF), 0.0) << path;
  }
}

TEST(SampleItems, committed_manifest_is_what_the_generator_writes) {
  EXPECT_EQ(readAll(kDir + kManifestFile), manifestText(makeFrames()));
}

TEST(SampleItems, items_lie_inside_their_frame_and_apart) {
  for (const ManifestLine& line : committedManifest()) {
    std::vector<cv::Rect> boxes;
    for (int k = 0; k < kItemCount; ++k) {
      const Placement& place = line.items[static_cast<std::size_t>(k)];
      if (!place.present) continue;
      const Picture item = makeItem(k);
      const cv::Rect box(place.x, place.y, item.width, item.height);
      // The intersection equals the box only if the whole box is in the frame: at x 600, a box 60
      // wide would be cut to 40.
      EXPECT_EQ(box & cv::Rect(0, 0, 640, 480), box) << "frame " << line.number << ", item " << k + 1;
      for (const cv::Rect& other : boxes) {
        // Boxes that merely share an edge have an empty intersection and pass.
        EXPECT_TRUE((box & other).empty()) << "frame " << line.number << ", item " << k + 1;
      }
      boxes.push_back(box);
    }
  }
}

TEST(SampleItems, the_item_finder_sees_in_each_frame_what_the_manifest_lists) {
  item_finder::TemplateSet templates;
  std::vector<std::string> messages;
  ASSERT_EQ(item_finder::loadTemplates(kDir, &templates, &messages), kItemCount);
  const std::vector<ManifestLine> lines = committedManifest();
  ASSERT_EQ(static_cast<int>(lines.size()), kFrameCount);
  std::array<int, kItemCount> seen{};
  int empty_frames = 0;
  for (const ManifestLine& line : lines) {
    EXPECT_EQ(line.file, frameFileName(line.number));
    const cv::Mat frame = cv::imread(kDir + line.file, cv::IMREAD_COLOR);
    ASSERT_FALSE(frame.empty()) << line.file;
    const item_finder::FindResult result = item_finder::findItems(frame, templates, {640, 480}, 0.8);
    EXPECT_TRUE(result.messages.empty()) << line.file;
    int present = 0;
    for (int k = 0; k < kItemCount; ++k) {
      const std::size_t i = static_cast<std::size_t>(k);
      const Placement& place = line.items[i];
      const item_finder::ItemMatch& match = result.items[i];
      EXPECT_EQ(result.flags[i], place.present ? 1 : 0) << line.file << ", item " << k + 1;
      if (place.present) {
        ++present;
        ++seen[i];
        // With the threshold at 0.8, a listed item must score above 0.95 and an unlisted one below
        // 0.65, a margin of 0.15 on either side.
        EXPECT_GT(match.best_score, 0.95) << line.file << ", item " << k + 1;
        EXPECT_EQ(match.x, place.x) << line.file << ", item " << k + 1;
        EXPECT_EQ(match.y, place.y) << line.file << ", item " << k + 1;
      } else {
        EXPECT_LT(match.best_score, 0.65) << line.file << ", item " << k + 1;
      }
    }
    empty_frames += present == 0 ? 1 : 0;
  }
  // Every item is in some frame and out of others; some frames show none.
  for (int k = 0; k < kItemCount; ++k) {
    EXPECT_GT(seen[static_cast<std::size_t>(k)], 0) << "item " << k + 1;
    EXPECT_LT(seen[static_cast<std::size_t>(k)], kFrameCount) << "item " << k + 1;
  }
  EXPECT_GT(empty_frames, 0);
}

// Run from the sample directory, as a deployment does, the frame source
// setting reads the sequence, and calls see frames 5 and 10.
TEST(SampleItems, calls_from_the_sample_directory_see_frames_5_and_10) {
  // Read before the directory changes, because a relative sample path would no longer resolve
  // afterwards.
  const std::vector<ManifestLine> lines = committedManifest();
  ASSERT_EQ(static_cast<int>(lines.size()), kFrameCount);
  item_finder::TemplateSet templates;
  frame_grabber::FrameSource source;
  std::string message;
  // The sequence's files are opened as they are read, relative to the
  // working directory at that time.
  WorkingDirectory here(kDir);
  ASSERT_EQ(item_finder::loadTemplates("", &templates, nullptr), kItemCount);
  ASSERT_TRUE(source.open(kFrameSetting, &message)) << message;
  for (const int number : {5, 10}) {
    cv::Mat frame;
    ASSERT_TRUE(item_finder::grabFrame(&source, &frame, &message)) << message;
    const item_finder::FindResult result = item_finder::findItems(frame, templates, {640, 480}, 0.8);
    // Lines count from 0 and frames from 1, so frame 5 is lines[4]; the assertion below confirms
    // that the manifest is in frame order.
    const ManifestLine& line = lines[static_cast<std::size_t>(number - 1)];
    ASSERT_EQ(line.number, number);
    for (int k = 0; k < kItemCount; ++k) {
      EXPECT_EQ(result.flags[static_cast<std::size_t>(k)], line.items[static_cast<std::size_t>(k)].present ? 1 : 0)
          << "frame " << number << ", item " << k + 1;
    }
  }
  // The two calls above used up the sequence, so a third must report failure.
  cv::Mat none;
  EXPECT_FALSE(item_finder::grabFrame(&source, &none, &message)) << "ten frames make two calls";
}

}  // namespace
}  // namespace itemgen
