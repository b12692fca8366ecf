/*
 * Turns a frame source and a set of templates into four found flags, a marked picture and a
 * console line. A caller first takes a frame with grabFrame, then passes it to findItems, which
 * rejects unsuitable frames, converts the rest to grey once and searches that grey image for each
 * template in turn. Problems become messages in the result, and a template that fails does not
 * stop the ones after it. All working data sits in locals and in the caller's result, so no state
 * is kept between calls.
 */
#include "ItemMatching.h"

#include <cstdio>
#include <exception>

#include <opencv2/imgproc.hpp>

#include "MatchThreshold.h"

namespace item_finder {

namespace {

std::string sizeText(int width, int height) { return std::to_string(width) + " x " + std::to_string(height); }

// The path is empty for a set that loadTemplates has not filled, so the bare file name stands in.
// The index must be 0 to 3, since templateFileName gives null outside that range.
std::string templateName(const TemplateSet& templates, int k) {
  const std::string& path = templates.paths[static_cast<std::size_t>(k)];
  return "template '" + (path.empty() ? std::string(templateFileName(k)) : path) + "'";
}

std::string itemName(int k) { return "item " + std::to_string(k + 1); }

// What a frame that cannot be matched at all is, or empty when it can be.
std::string unmatchableFrame(const cv::Mat& frame, const FrameSize& size) {
  // The size must match exactly: with 640 x 480 configured, a 1280 x 720 frame is refused, not
  // scaled, because templates are compared pixel for pixel at their stored size.
  if (frame.cols != size.width || frame.rows != size.height) {
    return "the frame is " + sizeText(frame.cols, frame.rows) + ", not the configured " +
           sizeText(size.width, size.height) + ": nothing matched";
  }
  if (frame.depth() != CV_8U) return "the frame is not of 8-bit channels: nothing matched";
  if (frame.channels() != 3) {
    return "the frame has " + std::to_string(frame.channels()) + (frame.channels() == 1 ? " channel" : " channels") +
           ", not 3 (blue, green, red): nothing matched";
  }
  return std::string();
}

// Searches for template k in the grey frame; on success fills `match`.
// A template that cannot be searched for leaves `match` unmatched and says
// why.
void matchOne(const cv::Mat& grey, const TemplateSet& templates, int k, ItemMatch* match,
              std::vector<std::string>* messages) {
  const cv::Mat& templ = templates.images[static_cast<std::size_t>(k)];
  if (templ.empty()) {
    messages->push_back(templateName(templates, k) + " is not loaded: " + itemName(k) + " not matched");
    return;
  }
  if (templ.type() != CV_8UC1) {
    messages->push_back(templateName(templates, k) + " is not an 8-bit grey image: " + itemName(k) + " not matched");
    return;
  }
  // The normalised coefficient divides by the template's own variation, which is zero for a flat
  // image, so its score would say nothing about the frame.
  if (!hasContrast(templ)) {
    messages->push_back(templateName(templates, k) + " has no contrast (" + flatnessText(templ) + "): " + itemName(k) +
                        " not matched");
    return;
  }
  // The template must fit inside the frame in both directions; an equal size is allowed and leaves
  // exactly one place to compare.
  if (templ.cols > grey.cols || templ.rows > grey.rows) {
    messages->push_back(templateName(templates, k) + " (" + sizeText(templ.cols, templ.rows) +
                        ") is larger than the frame (" + sizeText(grey.cols, grey.rows) + "): " + itemName(k) +
                        " not matched");
    return;
  }
  try {
    cv::Mat scores;
    // The score map has one entry for each place the template fits: a 60 x 40 template in a 640 x
    // 480 frame gives 581 x 441 scores. The position of the greatest score is therefore the
    // template's top-left corner in frame pixels.
    cv::matchTemplate(grey, templ, scores, cv::TM_CCOEFF_NORMED);
    double best = 0.0;
    cv::Point where;
    cv::minMaxLoc(scores, nullptr, &best, nullptr, &where);
    // The match is filled only after both library calls have succeeded, so an exception leaves it
    // unmatched with its defaults.
    match->matched = true;
    match->best_score = best;
    match->x = where.x;
    match->y = where.y;
    match->width = templ.cols;
    match->height = templ.rows;
  } catch (const cv::Exception& e) {
    messages->push_back(templateName(templates, k) + " could not be matched: " + e.what());
  }
}

void matchFrame(const cv::Mat& frame, const TemplateSet& templates, const FrameSize& size, double threshold,
                FindResult* result) {
  if (frame.empty()) {
    result->messages.push_back("no frame: nothing matched");
    return;
  }
  const std::string unmatchable = unmatchableFrame(frame, size);
  // Copied before the check on the frame's kind, so a refused frame can still be shown; drawing
  // goes on this copy and leaves the caller's frame as it was.
  result->image = frame.clone();
  if (!unmatchable.empty()) {
    result->messages.push_back(unmatchable);
    return;
  }
  cv::Mat grey;
  cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
  for (int k = 0; k < kItemCount; ++k) {
    const std::size_t i = static_cast<std::size_t>(k);
    ItemMatch& match = result->items[i];
    matchOne(grey, templates, k, &match, &result->messages);
    // An unmatched item keeps best_score 0, so the matched test comes first and keeps that default
    // from being compared with the threshold.
    if (!match.matched || !isFound(match.best_score, threshold)) continue;
    const Colour colour = itemColour(k);
    cv::rectangle(result->image, cv::Point(match.x, match.y), cv::Point(match.x + match.width, match.y + match.height),
                  cv::Scalar(colour.blue, colour.green, colour.red), kRectangleThickness, cv::LINE_8);
    // Set after the rectangle is drawn: if drawing throws, this item stays 0 while the flags of
    // earlier items stand.
    result->flags[i] = 1;
  }
}

}  // namespace

bool grabFrame(frame_grabber::FrameSource* source, cv::Mat* frame, std::string* message) {
  frame->release();
  if (source == nullptr || !source->isOpen()) {
    if (message) *message = "no frame: the camera is not open";
    return false;
  }
  frame_grabber::FrameView view;
  bool last = false;
  int frames = 0;
  // Every grab is made even after one fails: a camera may drop a frame and
  // give the next.
  for (int grab = 0; grab < kGrabsPerCall; ++grab) {
    // Each read overwrites the result, so only the fifth decides: four good reads and a failed
    // fifth give no frame and the text "4 of 5 gave one", while four failures and a good fifth
    // succeed.
    last = source->read(&view);
    frames += last ? 1 : 0;
  }
  if (!last) {
    if (message) {
      *message = "no frame: the camera gave none at the last of " + std::to_string(kGrabsPerCall) + " grabs (" +
                 std::to_string(frames) + " of " + std::to_string(kGrabsPerCall) + " gave one)";
    }
    return false;
  }
  try {
    // This header only points into the source's buffer, using its stride because rows may be
    // padded. The constructor takes a non-const pointer, hence the cast, but the pixels are only
    // read. The clone owns its memory and stays valid after the next read.
    const cv::Mat borrowed(view.height, view.width, CV_8UC(view.channels), const_cast<std::uint8_t*>(view.pixels),
                           view.stride);
    *frame = borrowed.clone();
  } catch (const std::exception& e) {
    frame->release();
    if (message) *message = std::string("no frame: the frame could not be copied: ") + e.what();
    return false;
  }
  return true;
}

Colour itemColour(int index) {
  switch (index) {
    case 0: return Colour{255, 0, 0};
    case 1: return Colour{0, 0, 255};
    case 2: return Colour{0, 255, 0};
    case 3: return Colour{0, 255, 255};
    default: return Colour{};
  }
}

FindResult findItems(const cv::Mat& frame, const TemplateSet& templates, const FrameSize& size, double threshold) {
  FindResult result;
  try {
    matchFrame(frame, templates, size, threshold, &result);
  } catch (const std::exception& e) {
    // Only the colour conversion, the copy or the drawing can get here (a
    // template's own search failing is caught on its own): what was
    // decided so far stands.
    result.messages.push_back(std::string("the frame could not be matched: ") + e.what());
  }
  // Built after the catch, so the line is present even when matching broke off and reports the
  // flags decided until then.
  result.line = matchingLine(result.flags);
  return result;
}

std::string matchingLine(const std::array<short, kItemCount>& flags) {
  // Four shorts of at most six characters each make a line of 37 characters at the longest, so 64
  // bytes hold it. Flags 1, 0, 0, 1 give "matching 1 0 0 1".
  char line[64];
  std::snprintf(line, sizeof line, "matching %d %d %d %d\n", flags[0], flags[1], flags[2], flags[3]);
  return line;
}

}  // namespace item_finder
