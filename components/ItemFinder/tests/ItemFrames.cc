/*
 * Builds test frames in a fixed order: background, pasted items, then exposure and noise, so that
 * exposure and noise affect the items as well. One seeded engine supplies the background first and
 * the noise after it, so adding or moving a draw changes the frames that a seed gives.
 */
#include "ItemFrames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace item_finder {
namespace testing_frames {

namespace {

// A uniform integer in [-amplitude, amplitude] straight from the engine, so
// the frames do not depend on the standard library's distributions.
int uniform(std::mt19937& random, int amplitude) {
  // An amplitude of 90 gives a span of 181: the remainder is 0 to 180, and the result -90 to 90.
  const std::uint32_t span = 2u * static_cast<std::uint32_t>(amplitude) + 1u;
  return static_cast<int>(random() % span) - amplitude;
}

cv::Mat transformed(const cv::Mat& picture, Paste paste) {
  cv::Mat out;
  switch (paste) {
    case Paste::Plain:
    // The picture stays whole here; composeFrame covers the half by pasting only the left part.
    case Paste::HalfCovered: out = picture.clone(); break;
    case Paste::Mirrored: cv::flip(picture, out, 1); break;
    case Paste::UpsideDown: cv::flip(picture, out, -1); break;
    case Paste::HalfSize:
      cv::resize(picture, out, cv::Size(picture.cols / 2, picture.rows / 2), 0, 0, cv::INTER_AREA);
      break;
  }
  return out;
}

}  // namespace

std::string sampleDirectory() { return SAMPLE_ITEMS; }

TemplateSet sampleTemplates() {
  TemplateSet set;
  std::vector<std::string> messages;
  const int loaded = loadTemplates(sampleDirectory(), &set, &messages);
  EXPECT_EQ(loaded, kItemCount) << (messages.empty() ? std::string() : messages.front());
  return set;
}

std::vector<cv::Mat> sampleItemPictures() {
  std::vector<cv::Mat> pictures;
  for (int k = 0; k < kItemCount; ++k) {
    const std::string path = sampleDirectory() + templateFileName(k);
    // A picture that cannot be read is still added, as an empty image, so position k stays item k.
    pictures.push_back(cv::imread(path, cv::IMREAD_COLOR));
    EXPECT_FALSE(pictures.back().empty()) << path;
  }
  return pictures;
}

cv::Mat composeFrame(const std::vector<cv::Mat>& pictures, const FrameRecipe& recipe) {
  std::mt19937 random(recipe.seed);
  // A coarse grid of random colours, smoothly interpolated: a background
  // with structure at every place but no edges like an item's.
  cv::Mat coarse(recipe.height / 16 + 2, recipe.width / 16 + 2, CV_8UC3);
  for (int y = 0; y < coarse.rows; ++y) {
    for (int x = 0; x < coarse.cols; ++x) {
      cv::Vec3b& px = coarse.at<cv::Vec3b>(y, x);
      // The values stay within 38 and 218, so the cast to eight bits loses nothing.
      for (int c = 0; c < 3; ++c) px[c] = static_cast<uchar>(128 + uniform(random, 90));
    }
  }
  cv::Mat frame;
  cv::resize(coarse, frame, cv::Size(recipe.width, recipe.height), 0, 0, cv::INTER_LINEAR);

  for (const Placed& placed : recipe.items) {
    const cv::Mat item = transformed(pictures.at(static_cast<std::size_t>(placed.item)), placed.paste);
    const int width = placed.paste == Paste::HalfCovered ? item.cols / 2 : item.cols;
    const cv::Rect wanted(placed.x, placed.y, width, item.rows);
    // An item 64 wide at x = -10 keeps columns 0 to 53 of the frame, copied from column 10 of the
    // picture on.
    const cv::Rect inside = wanted & cv::Rect(0, 0, frame.cols, frame.rows);
    if (inside.empty()) continue;
    item(cv::Rect(inside.x - placed.x, inside.y - placed.y, inside.width, inside.height)).copyTo(frame(inside));
  }

  for (int y = 0; y < frame.rows; ++y) {
    uchar* row = frame.ptr<uchar>(y);
    for (int i = 0; i < frame.cols * 3; ++i) {
      // Computed as int, so nothing wraps before the clamp: 200 at gain 150 and offset 10 gives
      // 310, stored as 255.
      int v = row[i] * recipe.gain_percent / 100 + recipe.offset;
      if (recipe.noise > 0) {
        // A noise of 4 shifts a value by at most 12 either way, small shifts being likelier than
        // large ones.
        v += uniform(random, recipe.noise) + uniform(random, recipe.noise) + uniform(random, recipe.noise);
      }
      row[i] = static_cast<uchar>(std::clamp(v, 0, 255));
    }
  }
  return frame;
}

}  // namespace testing_frames
}  // namespace item_finder
