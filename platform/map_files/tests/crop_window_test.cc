// The crop window against hand-checked regions of the reference map, and
// sums that would wrap in 32 bits.
#include "CropWindow.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

using mapfiles::CropWindow;
using mapfiles::cropWindow;

namespace {

// The reference map: origin (0, 0), pixels of 100 x 100 mm, 50 x 40 pixels.
CropWindow crop(std::int32_t ox, std::int32_t oy, std::uint32_t sx, std::uint32_t sy) {
  return cropWindow(ox, oy, sx, sy, 0, 0, 100, 100, 50, 40);
}

}  // namespace

struct CropCase {
  const char* name;
  std::int32_t ox, oy;
  std::uint32_t sx, sy;
  CropWindow expected;
};
// Test names print the case, not its bytes.
void PrintTo(const CropCase& c, std::ostream* os) { *os << c.name; }

class Crop : public ::testing::TestWithParam<CropCase> {};

TEST_P(Crop, window_of_the_reference_map) {
  const auto& c = GetParam();
  const CropWindow w = crop(c.ox, c.oy, c.sx, c.sy);
  EXPECT_EQ(w.x0, c.expected.x0);
  EXPECT_EQ(w.x1, c.expected.x1);
  EXPECT_EQ(w.y0, c.expected.y0);
  EXPECT_EQ(w.y1, c.expected.y1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Crop,
    ::testing::Values(CropCase{"inside", 1050, 950, 2000, 1000, {10, 30, 9, 19}},
                      CropCase{"west_overhang", -500, 0, 1000, 4000, {0, 5, 0, 40}},
                      CropCase{"east_of_the_map", 6000, 0, 1000, 1000, {0, 0, 0, 0}},
                      CropCase{"west_of_the_map", -3000, 0, 1000, 1000, {0, 0, 0, 0}},
                      CropCase{"size_zero", 100, 100, 0, 1000, {0, 0, 0, 0}},
                      CropCase{"touches_the_east_edge", 5000, 0, 1000, 1000, {50, 50, 0, 10}},
                      CropCase{"touches_the_west_edge", -1000, 0, 1000, 1000, {0, 0, 0, 10}},
                      CropCase{"covers_everything", -100000, -100000, 1000000, 1000000, {0, 50, 0, 40}},
                      // Sums that wrap in 32 bits: 2e9 + 3e9 and a size beyond INT32_MAX.
                      CropCase{"size_beyond_int32", -2000000000, 0, 3000000000u, 4000, {0, 50, 0, 40}},
                      CropCase{"far_north_east", INT32_MAX, INT32_MAX, UINT32_MAX, UINT32_MAX, {0, 0, 0, 0}}),
    [](const ::testing::TestParamInfo<CropCase>& param_info) { return std::string(param_info.param.name); });

TEST(Crop, a_map_whose_east_edge_lies_beyond_int32_does_not_wrap) {
  // Map at x = 2,000,000,000 mm of 50 pixels of 10,000,000 mm: its east edge
  // (2.5e9) wraps to a negative number in 32 bits, which would empty the window.
  const CropWindow w = cropWindow(2000000000, 0, 100000000, 1000, 2000000000, 0, 10000000, 100, 50, 40);
  EXPECT_EQ(w.x0, 0);
  EXPECT_EQ(w.x1, 10);
  EXPECT_EQ(w.y0, 0);
  EXPECT_EQ(w.y1, 10);
}
