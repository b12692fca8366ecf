// Positions on the mesh: millimetres from metres, the region's range check,
// the cell of a position and the centre of a cell.
#include "MeshGrid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

// One row of the conversion table. When ok is false, mm is only filler, because the test then
// expects the output to be left as it was.
struct Millimetres {
  const char* name;
  double metres;
  bool ok;
  std::int32_t mm;
};

class ToMillimetres : public ::testing::TestWithParam<Millimetres> {};

struct RangeCase {
  const char* name;
  std::int32_t value;
  std::int32_t origin;
  // Unsigned, so a range can be wider than any positive signed 32-bit number. Both ends belong to
  // it: with origin 100000 and size 170000, 270000 is inside and 270001 is not.
  std::uint32_t size;
  bool inside;
};

class RegionRange : public ::testing::TestWithParam<RangeCase> {};

// The default region: origin (100000, -100000) mm, 170000 by 80000 mm,
// cells of 1000 mm: 170 columns, 80 rows.
route::MeshGeometry defaultRegion() {
  route::MeshGeometry g;
  g.origin_x = 100000;
  // The origin is the southern edge while rows are counted from the north, so y = -100000 falls in
  // row 79 and y = -20001 in row 0.
  g.origin_y = -100000;
  g.size_x = 170000;
  g.size_y = 80000;
  g.pixel_size_x = 1000;
  g.pixel_size_y = 1000;
  return g;
}

struct CellCase {
  const char* name;
  std::int32_t x;
  std::int32_t y;
  bool inside;
  // Row times columns plus column, with row 0 in the north. It is not compared when inside is
  // false.
  std::size_t index;
};

class CellOf : public ::testing::TestWithParam<CellCase> {};

}  // namespace

TEST_P(ToMillimetres, truncates_toward_zero_and_refuses_what_does_not_fit) {
  // No row of the table expects 12345, so finding it again after a refusal shows that the output
  // was not written.
  std::int32_t mm = 12345;
  EXPECT_EQ(route::toMillimetres(GetParam().metres, &mm), GetParam().ok) << GetParam().metres;
  EXPECT_EQ(mm, GetParam().ok ? GetParam().mm : 12345);
}

// The limits are tried one millimetre to either side: 2147483.647 m still fits in 32 bits,
// 2147483.648 m does not. The smallest value is written as -2147483647 - 1 because 2147483648 is
// no 32-bit int literal. The name of each row becomes part of the test's name, so it must be
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, ToMillimetres,
    ::testing::Values(Millimetres{"fraction_truncated", 0.0019, true, 1},
                      Millimetres{"negative_fraction_toward_zero", -0.0019, true, -1},
                      Millimetres{"below_a_millimetre", 0.0009, true, 0},
                      Millimetres{"metres_and_a_half", 1.5, true, 1500},
                      Millimetres{"far_edge_of_the_park", 270.0, true, 270000},
                      Millimetres{"negative_whole_metres", -100.0, true, -100000},
                      // 1.001 m is 1000.9999999999999 mm in double arithmetic.
                      Millimetres{"just_under_a_whole_millimetre", 1.001, true, 1000},
                      Millimetres{"largest_32_bits", 2147483.647, true, 2147483647},
                      Millimetres{"smallest_32_bits", -2147483.648, true, -2147483647 - 1},
                      Millimetres{"above_32_bits", 2147483.648, false, 0},
                      Millimetres{"below_32_bits", -2147483.649, false, 0}, Millimetres{"huge", 1e300, false, 0},
                      Millimetres{"not_a_number", std::numeric_limits<double>::quiet_NaN(), false, 0},
                      Millimetres{"infinite", std::numeric_limits<double>::infinity(), false, 0},
                      Millimetres{"minus_infinite", -std::numeric_limits<double>::infinity(), false, 0}),
    [](const ::testing::TestParamInfo<Millimetres>& p) { return std::string(p.param.name); });

TEST_P(RegionRange, includes_both_edges_and_nothing_beyond) {
  EXPECT_EQ(route::inRange(GetParam().value, GetParam().origin, GetParam().size), GetParam().inside)
      << GetParam().value << " in [" << GetParam().origin << ", +" << GetParam().size << "]";
}

// The wide ranges catch arithmetic done in 32 bits. From origin 2147483000 the smallest value lies
// 4294966648 below, which would wrap to 648 and seem inside. The far edge of the same range would
// wrap to 2147482999, just below the origin, and shut out the largest value, which is only 647
// above it.
INSTANTIATE_TEST_SUITE_P(
    Table, RegionRange,
    ::testing::Values(RangeCase{"x_at_the_origin", 100000, 100000, 170000, true},
                      RangeCase{"x_at_the_far_edge", 270000, 100000, 170000, true},
                      RangeCase{"x_before_the_origin", 99999, 100000, 170000, false},
                      RangeCase{"x_beyond_the_far_edge", 270001, 100000, 170000, false},
                      RangeCase{"y_at_the_origin", -100000, -100000, 80000, true},
                      RangeCase{"y_at_the_far_edge", -20000, -100000, 80000, true},
                      RangeCase{"y_before_the_origin", -100001, -100000, 80000, false},
                      RangeCase{"y_beyond_the_far_edge", -19999, -100000, 80000, false},
                      RangeCase{"x_far_before_the_origin", 1500, 100000, 170000, false},
                      // Sums beyond 32 bits: the far edge is not wrapped round.
                      RangeCase{"largest_value_inside_a_wide_range", 2147483647, 2147483000, 4294967295u, true},
                      RangeCase{"smallest_value_not_wrapped_in", -2147483647 - 1, 2147483000, 4294967295u, false},
                      RangeCase{"widest_range_from_the_smallest_origin", 0, -2147483647 - 1, 4294967295u, true},
                      RangeCase{"empty_range_at_its_origin", 5, 5, 0, true},
                      RangeCase{"empty_range_past_its_origin", 6, 5, 0, false}),
    [](const ::testing::TestParamInfo<RangeCase>& p) { return std::string(p.param.name); });

TEST_P(CellOf, finds_the_cell_or_refuses_a_position_off_the_grid) {
  // The default region has 13600 cells, so 999999 is no valid index, and a call that returns true
  // without writing the index fails the comparison below.
  std::size_t index = 999999;
  EXPECT_EQ(route::cellOf(defaultRegion(), GetParam().x, GetParam().y, &index), GetParam().inside);
  // After a refusal nothing is asked of the index, so these cases do not settle whether it is left
  // alone.
  if (GetParam().inside) {
    EXPECT_EQ(index, GetParam().index);
  }
}

// The middle case is 85500 mm east of the origin, giving column 85, and 39500 mm north of it,
// giving the 39th row above the southern one. That is row 79 - 39 = 40, so the index is 6885. In
// the far west case the distance to the origin no longer fits in 32 bits and must still count as
// negative.
INSTANTIATE_TEST_SUITE_P(Table, CellOf,
                         ::testing::Values(
                             // South-west corner: the last row (79), column 0.
                             CellCase{"south_west_corner", 100000, -100000, true, 79 * 170},
                             CellCase{"north_east_of_the_last_cell", 269999, -20001, true, 169},
                             CellCase{"middle", 185500, -60500, true, 40 * 170 + 85},
                             // The region's far edges pass the range check but lie beyond the last
                             // whole cell.
                             CellCase{"east_edge", 270000, -60000, false, 0},
                             CellCase{"north_edge", 185000, -20000, false, 0},
                             CellCase{"west_of_the_origin", 99999, -60000, false, 0},
                             CellCase{"south_of_the_origin", 185000, -100001, false, 0},
                             // The robot's and the goal's place before their first sample.
                             CellCase{"before_the_first_position", 0, 0, false, 0},
                             CellCase{"far_west", -2147483647 - 1, -60000, false, 0}),
                         [](const ::testing::TestParamInfo<CellCase>& c) { return std::string(c.param.name); });

TEST(CellOf, a_size_that_is_not_a_whole_number_of_cells_leaves_the_remainder_out) {
  route::MeshGeometry g;
  g.size_x = 3500;
  g.size_y = 2000;
  g.pixel_size_x = 1000;
  g.pixel_size_y = 1000;
  // 3500 / 1000 is cut to 3 columns, so the last 500 mm belong to no cell.
  EXPECT_EQ(g.columns(), 3u);
  std::size_t index = 0;
  EXPECT_TRUE(route::cellOf(g, 2999, 0, &index));
  // Column 2 of the southern row, which is row 1 of 2: 1 * 3 + 2 = 5. The origin is not set here,
  // and the expected cells take it to be zero.
  EXPECT_EQ(index, 5u);
  EXPECT_FALSE(route::cellOf(g, 3000, 0, &index)) << "in the remainder";
}

TEST(CellOf, a_grid_without_cells_holds_no_position) {
  route::MeshGeometry g;
  // Narrower than one cell, so there are 0 columns although the height gives 5 rows. Position (0,
  // 0) is within the range but has no cell.
  g.size_x = 500;
  g.size_y = 5000;
  g.pixel_size_x = 1000;
  g.pixel_size_y = 1000;
  std::size_t index = 0;
  EXPECT_FALSE(route::cellOf(g, 0, 0, &index));
  // A cell width of zero must give zero columns, not a division by zero.
  g.pixel_size_x = 0;
  EXPECT_EQ(g.columns(), 0u);
  EXPECT_FALSE(route::cellOf(g, 0, 0, &index));
}

TEST(CellCentre, is_the_cells_middle_in_metres_with_the_half_cell_truncated) {
  const route::MeshGeometry d = defaultRegion();
  // The inverse of the corner cases of cellOf: row 79, column 0 has its centre 500 mm from both
  // origin edges, at (100500, -99500) mm. Halves are exact in a double, so plain equality is
  // enough.
  const route::PointM sw = route::cellCentre(d, 79 * 170);
  EXPECT_EQ(sw.x, 100.5);
  EXPECT_EQ(sw.y, -99.5);
  const route::PointM ne = route::cellCentre(d, 169);
  EXPECT_EQ(ne.x, 269.5);
  EXPECT_EQ(ne.y, -20.5);

  // Three columns by two rows with an odd cell size and a negative origin. An untruncated half of
  // 2.5 would move both centres by half a millimetre.
  route::MeshGeometry odd;
  odd.origin_x = -7;
  odd.origin_y = 3;
  odd.size_x = 15;
  odd.size_y = 10;
  odd.pixel_size_x = 5;  // half: 2
  odd.pixel_size_y = 5;
  const route::PointM c = route::cellCentre(odd, 4);  // row 1, column 1
  EXPECT_EQ(c.x, (5 + 2 - 7) / 1000.0);
  // Row 1 is the southern one, so its distance from the origin is 0 before the half cell is added.
  EXPECT_EQ(c.y, (0 + 2 + 3) / 1000.0);
}

TEST(CellCentre, sums_beyond_32_bits_do_not_wrap) {
  route::MeshGeometry g;
  g.origin_x = 2147483000;
  g.origin_y = 0;
  g.size_x = 4000;
  g.size_y = 1000;
  g.pixel_size_x = 1000;
  g.pixel_size_y = 1000;
  // The centre is at 2147486500 mm, above the largest signed 32-bit number. The expected value is
  // summed in double so that the test itself does not overflow.
  EXPECT_EQ(route::cellCentre(g, 3).x, (2147483000.0 + 3500.0) / 1000.0);
}
