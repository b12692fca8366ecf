// Camera frames composed for the tests and the benchmark: a textured
// background, the shipped item templates pasted at chosen places, camera
// exposure and noise. The same seed gives the same frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "ItemTemplates.h"

namespace item_finder {
namespace testing_frames {

// The shipped sample directory (deploy/items/, with the templates).
std::string sampleDirectory();

// The shipped templates as the item finder loads them (8-bit grey); fails
// the calling test when one is missing.
TemplateSet sampleTemplates();

// How a template is put into a frame.
enum class Paste {
  Plain,       // as it is
  Mirrored,    // mirrored left to right
  UpsideDown,  // turned by half a turn
  HalfSize,    // shrunk to half its width and height
  HalfCovered  // its right half covered by the background
};

struct Placed {
  int item = 0;  // 0 to 3
  int x = 0;     // top-left corner, pixels
  int y = 0;
  Paste paste = Paste::Plain;
};

struct FrameRecipe {
  int width = 640;
  int height = 480;
  std::vector<Placed> items;
  int gain_percent = 100;  // exposure: v x gain / 100 + offset, saturated
  int offset = 0;
  int noise = 0;           // noise amplitude, grey levels (sum of three uniforms in +-noise)
  std::uint32_t seed = 1;  // for the background and the noise
};

// The shipped templates in colour, as the items look to the camera.
std::vector<cv::Mat> sampleItemPictures();

// A blue-green-red frame of `recipe`: a smooth random texture with the
// items' colour pictures pasted in (clipped at the frame's edges), then the
// exposure and the noise.
cv::Mat composeFrame(const std::vector<cv::Mat>& pictures, const FrameRecipe& recipe);

}  // namespace testing_frames
}  // namespace item_finder
