// Camera frames cut from a ceiling map at a known map pose, for the tests:
// what the locator gets from the grabber when its block lies at (x, y) on
// the map turned by theta, at the default settings (640 x 480 frames, block
// 96, coefficient 0.414, so ox = 45, oy = 5 and hB = 48).
#pragma once

#include "ImageData.h"

namespace overhead_locator::testing {

// The grey 640 x 480 frame after the grabber's left-right flip.
ImageData grabbedFrame(const ImageData& map, double x, double y, double theta);

// The default-settings lookup table's constants, as worked by hand from the
// settings (not from the code under test).
constexpr double kCoefficient = 0.414;
constexpr double kOriginX = 45;  // 160 - trunc(48 / 0.414)
constexpr double kOriginY = 5;   // 120 - 115
constexpr double kHalfBlock = 48;

}  // namespace overhead_locator::testing
