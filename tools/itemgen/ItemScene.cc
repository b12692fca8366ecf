#include "ItemScene.h"

#include <algorithm>
#include <cstdio>

namespace itemgen {

namespace {

struct Bgr {
  int blue;
  int green;
  int red;
};

constexpr Bgr kWhite{235, 235, 235};  // below 255, so no exposure of the sequence clips it
constexpr Bgr kDark{20, 20, 20};
constexpr Bgr kBlue{220, 60, 30};
constexpr Bgr kRed{40, 40, 200};
constexpr Bgr kGreen{50, 170, 40};
constexpr Bgr kYellow{30, 220, 230};

Picture blank(int width, int height) {
  Picture p;
  p.width = width;
  p.height = height;
  p.bgr.assign(static_cast<std::size_t>(width) * height * 3, 0);
  return p;
}

void put(Picture* p, int x, int y, Bgr c) {
  std::uint8_t* px = p->at(x, y);
  px[0] = static_cast<std::uint8_t>(c.blue);
  px[1] = static_cast<std::uint8_t>(c.green);
  px[2] = static_cast<std::uint8_t>(c.red);
}

// Squared distance of pixel (x, y)'s centre from the point (cx2 / 2,
// cy2 / 2), in quarter pixels squared: integer arithmetic on half pixels.
long distance2(int x, int y, int cx2, int cy2) {
  const long dx = 2L * x + 1 - cx2;
  const long dy = 2L * y + 1 - cy2;
  return dx * dx + dy * dy;
}

bool within(int x, int y, int x0, int y0, int x1, int y1) { return x >= x0 && x < x1 && y >= y0 && y < y1; }

// A target: rings 5 pixels wide, blue and white from the centre out, on a
// grey card.
Bgr targetPixel(int x, int y) {
  const long d2 = distance2(x, y, 64, 64);
  for (int ring = 1; ring <= 6; ++ring) {
    const long r2 = 10L * ring;  // the ring's outer radius in half pixels
    if (d2 < r2 * r2) return ring % 2 == 1 ? kBlue : kWhite;
  }
  return Bgr{150, 150, 150};
}

// A red box with a white ribbon crossing it and a dark tag with a hole.
Bgr boxPixel(int x, int y) {
  if (within(x, y, 10, 10, 14, 14)) return kWhite;
  if (within(x, y, 6, 6, 18, 18)) return kDark;
  if (within(x, y, 0, 22, 72, 34) || within(x, y, 30, 0, 42, 56)) return kWhite;
  return kRed;
}

// A green label: a dark letter T above white diagonal stripes.
Bgr labelPixel(int x, int y) {
  if (y < 30) {
    if (within(x, y, 12, 5, 48, 12) || within(x, y, 26, 5, 34, 27)) return kDark;
    return kGreen;
  }
  return (x + y) % 15 < 5 ? kWhite : kGreen;
}

// Hazard stripes, yellow and black, round a white disc with a dark centre.
Bgr hazardPixel(int x, int y) {
  const long d2 = distance2(x, y, 80, 48);
  if (d2 < 8L * 8L) return kDark;
  if (d2 < 28L * 28L) return kWhite;
  return (x - y + 64) % 16 < 8 ? kDark : kYellow;
}

struct ItemShape {
  int width;
  int height;
  Bgr (*pixel)(int, int);
};

constexpr ItemShape kShapes[kItemCount] = {
    {64, 64, targetPixel}, {72, 56, boxPixel}, {60, 60, labelPixel}, {80, 48, hazardPixel}};

// The room without items: a wall fading toward the table, a picture and a
// clock on the wall, a wooden table top with a faint grain.
Bgr roomPixel(int x, int y) {
  if (y < 200) {
    if (within(x, y, 60, 40, 200, 140)) {
      if (!within(x, y, 66, 46, 194, 134)) return Bgr{40, 50, 60};
      return Bgr{120 + (y - 46), 140 - (x - 66) / 4, 90 + (x - 66) / 3};
    }
    const long d2 = distance2(x, y, 2 * 540, 2 * 90);
    if (d2 < 70L * 70L) {
      if (d2 < 4L * 4L) return kDark;
      if (d2 >= 64L * 64L) return Bgr{40, 40, 40};
      return Bgr{225, 225, 225};
    }
    const int fade = y / 10;
    return Bgr{190 - fade, 185 - fade, 175 - fade};
  }
  const int tone = (y - 200) / 8;
  const int grain = (y * 3 + (x / 64) * 7) % 11 - 5;
  return Bgr{70 + tone + grain, 120 + tone + grain, 170 + tone + grain};
}

// Things on the table that are not items, at the back of it: a grey tray,
// a plain blue disc, a plain red box, a yellow square.
bool distractorPixel(int x, int y, Bgr* c) {
  if (within(x, y, 20, 205, 180, 246)) {
    *c = within(x, y, 23, 208, 177, 243) ? Bgr{120, 120, 125} : Bgr{80, 80, 85};
    return true;
  }
  if (distance2(x, y, 2 * 260, 2 * 225) < 40L * 40L) {
    *c = kBlue;
    return true;
  }
  if (within(x, y, 320, 205, 390, 251)) {
    *c = kRed;
    return true;
  }
  if (within(x, y, 430, 208, 470, 248)) {
    *c = kYellow;
    return true;
  }
  return false;
}

std::uint8_t exposed(int value, int gain_percent, int offset) {
  return static_cast<std::uint8_t>(std::clamp(value * gain_percent / 100 + offset, 0, 255));
}

Placement at(int x, int y) { return Placement{true, x, y}; }

}  // namespace

std::string templateFileName(int index) { return "photo" + std::to_string(index + 1) + ".bmp"; }

Picture makeItem(int index) {
  const ItemShape& shape = kShapes[index];
  Picture p = blank(shape.width, shape.height);
  for (int y = 0; y < shape.height; ++y) {
    for (int x = 0; x < shape.width; ++x) put(&p, x, y, shape.pixel(x, y));
  }
  return p;
}

std::vector<SceneFrame> makeFrames() {
  const Placement none{};
  std::vector<SceneFrame> frames = {
      {1, {none, none, none, none}, 100, 0},
      {2, {at(100, 300), none, none, none}, 95, 5},
      {3, {at(40, 270), at(180, 300), at(340, 280), at(480, 330)}, 90, 10},
      {4, {none, none, at(0, 320), none}, 100, 0},
      {5, {none, at(412, 290), none, at(90, 350)}, 85, 15},
      {6, {at(500, 260), at(60, 390), none, none}, 100, 0},
      {7, {none, none, none, at(560, 432)}, 92, 8},
      {8, {none, none, none, none}, 100, 0},
      {9, {none, at(300, 265), at(150, 400), none}, 88, 12},
      {10, {at(250, 300), none, at(470, 360), none}, 96, 4},
  };
  return frames;
}

std::string frameFileName(int number) {
  char name[64];
  std::snprintf(name, sizeof name, "%s/frame_%02d.png", kFrameDirectory, number);
  return name;
}

Picture renderFrame(const SceneFrame& frame) {
  Picture p = blank(kFrameWidth, kFrameHeight);
  for (int y = 0; y < kFrameHeight; ++y) {
    for (int x = 0; x < kFrameWidth; ++x) {
      Bgr c = roomPixel(x, y);
      distractorPixel(x, y, &c);
      put(&p, x, y, c);
    }
  }
  for (int k = 0; k < kItemCount; ++k) {
    const Placement& place = frame.items[static_cast<std::size_t>(k)];
    if (!place.present) continue;
    const Picture item = makeItem(k);
    for (int y = 0; y < item.height; ++y) {
      const std::uint8_t* from = item.at(0, y);
      std::copy(from, from + 3 * item.width, p.at(place.x, place.y + y));
    }
  }
  for (std::uint8_t& v : p.bgr) v = exposed(v, frame.gain_percent, frame.offset);
  return p;
}

std::string manifestText(const std::vector<SceneFrame>& frames) {
  std::string text =
      "# The item finder's sample frames (made by tools/itemgen): which of the four\n"
      "# items each frame shows, and where (the top-left corner of the item's\n"
      "# template, pixels; \"-\": not in the frame). A call grabs five frames and\n"
      "# matches the fifth, so calls on this sequence see frames 5 and 10.\n"
      "# frame file photo1.bmp photo2.bmp photo3.bmp photo4.bmp\n";
  for (const SceneFrame& frame : frames) {
    text += std::to_string(frame.number) + " " + frameFileName(frame.number);
    for (const Placement& place : frame.items) {
      text += place.present ? " " + std::to_string(place.x) + "," + std::to_string(place.y) : std::string(" -");
    }
    text += "\n";
  }
  return text;
}

}  // namespace itemgen
