// One call of the item finder without the middleware: five frames grabbed
// from the frame source, the fifth made grey and searched for each of the
// four templates by normalised correlation coefficient, a rectangle in the
// item's colour round each item found, and the console line.
//
// Every image of a call is the call's own: two calls running at once on
// different threads share nothing but the read-only templates, so the only
// lock a caller needs is one around the frame source while grabbing.
// Nothing here throws or ends the process: what cannot be matched reports
// flag 0 and a message saying why.
#pragma once

#include <array>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "FrameSource.h"
#include "ItemTemplates.h"

namespace item_finder {

// Frames grabbed per call; the last one is matched. With a live camera the
// first ones flush what the driver had queued before the call.
constexpr int kGrabsPerCall = 5;

// Reads kGrabsPerCall frames from `source` and copies the last into
// `frame`, as this call's own picture (the source reuses its buffer on the
// next read). The caller holds its lock on the source around this call
// only. False, with `frame` empty and the reason in `message` (when given),
// when the source is not open or gave no last frame.
bool grabFrame(frame_grabber::FrameSource* source, cv::Mat* frame, std::string* message);

// The configured frame size, pixels ("int_width", "int_height").
struct FrameSize {
  int width = 640;
  int height = 480;
};

// Colour of an item's rectangle, 0 to 255 per channel.
struct Colour {
  int blue = 0;
  int green = 0;
  int red = 0;
};

// Item 0 blue (255, 0, 0), item 1 red (0, 0, 255), item 2 green
// (0, 255, 0), item 3 yellow (0, 255, 255); black for any other index.
Colour itemColour(int index);

// Rectangle lines, pixels.
constexpr int kRectangleThickness = 3;

// How one template fared against the frame.
struct ItemMatch {
  bool matched = false;     // the template was searched for in the frame
  double best_score = 0.0;  // the greatest correlation, -1 to 1 (when matched)
  int x = 0;                // top-left corner of the best place, pixels
  int y = 0;
  int width = 0;  // the template's size, pixels
  int height = 0;
};

struct FindResult {
  std::array<short, kItemCount> flags{};  // 1: item found, 0: not found or not matched
  std::array<ItemMatch, kItemCount> items{};
  // The frame with a rectangle round each item found, for the window; the
  // frame as grabbed when it was not matched; empty without a frame.
  cv::Mat image;
  // Why something was not matched, one message each; empty when all four
  // templates were matched.
  std::vector<std::string> messages;
  // "matching <f1> <f2> <f3> <f4>\n"
  std::string line;
};

// Matches the four templates against `frame` (8-bit blue-green-red of the
// configured size) and decides each item with isFound(best, threshold).
// A missing frame, a frame of another size or another kind matches
// nothing; a template that is not loaded or is larger than the frame is
// skipped; each with a message. `frame` is not changed.
FindResult findItems(const cv::Mat& frame, const TemplateSet& templates, const FrameSize& size, double threshold);

// "matching <f1> <f2> <f3> <f4>\n"
std::string matchingLine(const std::array<short, kItemCount>& flags);

}  // namespace item_finder
