// The sample scene of the item finder: the four items as the templates
// show them, and a short sequence of camera frames of a table on which
// known items lie at known places, with distractors that are not items.
//
// Everything is drawn with integer arithmetic pixel by pixel, so the output
// is the same on every machine and every run.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace itemgen {

constexpr int kItemCount = 4;
constexpr int kFrameWidth = 640;
constexpr int kFrameHeight = 480;
constexpr int kFrameCount = 10;

constexpr const char* kFrameDirectory = "frames";
// The frame source setting that reads the sequence from the sample directory.
constexpr const char* kFrameSetting = "images:frames/frame_%02d.png";
constexpr const char* kManifestFile = "items.txt";

// A colour picture: `height` rows of `width` blue-green-red pixels, rows of
// 3 x width bytes.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bgr;

  std::uint8_t* at(int x, int y) { return &bgr[(static_cast<std::size_t>(y) * width + x) * 3]; }
  const std::uint8_t* at(int x, int y) const { return &bgr[(static_cast<std::size_t>(y) * width + x) * 3]; }
};

// "photo1.bmp" ... "photo4.bmp" for 0 ... 3.
std::string templateFileName(int index);

// Item `index` (0 to 3) as its template shows it: a target of blue and
// white rings (64 x 64), a red box with a white ribbon and a dark tag
// (72 x 56), a green label with a dark letter over white stripes (60 x 60),
// yellow and black hazard stripes round a white disc (80 x 48).
Picture makeItem(int index);

// Where an item lies in a frame: the top-left corner of its template.
struct Placement {
  bool present = false;
  int x = 0;
  int y = 0;
};

// One frame of the sequence: its number (from 1), the items it shows, and
// the camera's exposure (each channel value v becomes v x gain_percent /
// 100 + offset, saturated).
struct SceneFrame {
  int number = 0;
  std::array<Placement, kItemCount> items{};
  int gain_percent = 100;
  int offset = 0;
};

// The sequence: frames 1 to kFrameCount. A call of the item finder grabs
// five frames and matches the fifth, so calls see frames 5 (items 2 and 4)
// and 10 (items 1 and 3); the other frames show other sets, none and all
// four among them, an item at the left edge and one in the bottom-right
// corner.
std::vector<SceneFrame> makeFrames();

// The frame's file name in the sample directory: "frames/frame_05.png".
std::string frameFileName(int number);

// The camera's picture of `frame`: the wall and the table, the
// distractors (a plain blue disc, a plain red box, a yellow square, a grey
// tray), the items present, then the exposure.
Picture renderFrame(const SceneFrame& frame);

// The manifest: comment lines starting with "#", then one line per frame:
// number, file name, and for each item "-" when absent or "x,y" (the
// template's top-left corner in pixels) when present.
std::string manifestText(const std::vector<SceneFrame>& frames);

}  // namespace itemgen
