// The raster reply: the crop window against hand-checked regions, the cell
// values and their order, and the category text.
#include "RasterReply.h"

#include <gtest/gtest.h>

#include <climits>

#include "map_fixture.h"

using regionatlas::Category;
using regionatlas::CropWindow;
using regionatlas::cropWindow;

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

TEST(CellValues, northernmost_row_first_each_row_west_to_east) {
  // 6 x 4 image; letters name categories, '.' is white and unnamed.
  const std::vector<std::string> art = {
      "abcdef",
      "ghijkl",
      "mnopqr",
      "stuvwx",
  };
  std::map<char, maptest::Rgb> legend;
  std::vector<Category> categories;
  std::map<std::uint32_t, char> draw;
  for (char c = 'a'; c <= 'x'; ++c) {
    const unsigned char v = static_cast<unsigned char>(c);
    legend[c] = {v, 0, 0};
    categories.push_back({static_cast<std::uint32_t>(c), regionatlas::colourKey(v, 0, 0), std::string(1, c)});
    draw[static_cast<std::uint32_t>(c)] = c;
  }
  maptest::MapDir maps;
  maps.write("l", "s", "t.bmp", maptest::bmpFromArt(art, legend));
  std::FILE* f = std::fopen((maps.dir() + "l/s/t.bmp").c_str(), "rb");
  regionatlas::PicturePtr p(regionatlas::getbitmap(f));
  std::fclose(f);
  ASSERT_TRUE(p);

  // Columns 1..3, rows 1..2 from the bottom: picture rows 1 and 2 from the top.
  const CropWindow w{1, 4, 1, 3};
  EXPECT_EQ(maptest::drawCells(regionatlas::cellValues(*p, w, categories), 3, draw),
            "hij\n"
            "nop\n");
  EXPECT_EQ(maptest::drawCells(regionatlas::cellValues(*p, {0, 6, 0, 4}, categories), 6, draw),
            "abcdef\nghijkl\nmnopqr\nstuvwx\n");
  EXPECT_TRUE(regionatlas::cellValues(*p, {3, 3, 0, 4}, categories).empty());
}

TEST(CellValues, unnamed_colours_keep_their_key_and_the_last_category_wins) {
  maptest::MapDir maps;
  maps.write("l", "s", "t.bmp",
             maptest::bmpFromArt({".#r"}, {{'.', {255, 255, 255}}, {'#', {0, 0, 0}}, {'r', {255, 0, 0}}}));
  std::FILE* f = std::fopen((maps.dir() + "l/s/t.bmp").c_str(), "rb");
  regionatlas::PicturePtr p(regionatlas::getbitmap(f));
  std::fclose(f);
  ASSERT_TRUE(p);
  const std::vector<Category> categories = {{1, 0, "first"}, {3, 0, "second"}};
  const auto cells = regionatlas::cellValues(*p, {0, 3, 0, 1}, categories);
  ASSERT_EQ(cells.size(), 3u);
  EXPECT_EQ(cells[0], 16777215u) << "white, named by no category";
  EXPECT_EQ(cells[1], 3u) << "black: categories 1 and 3, the last wins";
  EXPECT_EQ(cells[2], 0xFF0000u);
}

TEST(CategoryText, lists_ids_and_names_in_file_order) {
  EXPECT_EQ(regionatlas::categoryText({{1, 0, "safety"}, {2, 0, "hazard"}}), "1,safety,2,hazard");
  EXPECT_EQ(regionatlas::categoryText({{4294967295u, 0, "x"}}), "4294967295,x");
  EXPECT_EQ(regionatlas::categoryText({}), "");
}

TEST(ReplyGeometry, of_the_reference_map) {
  regionatlas::RasterMap map;
  map.pixel_x = 100;
  map.pixel_y = 100;
  map.picture.reset(regionatlas::newpicture());
  map.picture->width = 50;
  map.picture->height = 40;
  auto g = regionatlas::replyGeometry(crop(1050, 950, 2000, 1000), map);
  EXPECT_EQ(g.origin_x, 1000);
  EXPECT_EQ(g.origin_y, 900);
  EXPECT_EQ(g.size_x, 2000u);
  EXPECT_EQ(g.size_y, 1000u);
  EXPECT_EQ(g.map_size_x, 5000u);
  EXPECT_EQ(g.map_size_y, 4000u);
  g = regionatlas::replyGeometry(crop(5000, 0, 1000, 1000), map);
  EXPECT_EQ(g.origin_x, 5000);
  EXPECT_EQ(g.size_x, 0u);
  g = regionatlas::replyGeometry(crop(6000, 0, 1000, 1000), map);
  EXPECT_EQ(g.origin_x, 0);
  EXPECT_EQ(g.origin_y, 0);
  EXPECT_EQ(g.size_x, 0u);
  EXPECT_EQ(g.size_y, 0u);
}

TEST(ReplyGeometry, saturates_where_the_record_cannot_hold_the_value) {
  regionatlas::RasterMap map;
  map.origin_x = INT32_MAX - 10;
  map.pixel_x = INT32_MAX;
  map.pixel_y = 1;
  map.picture.reset(regionatlas::newpicture());
  map.picture->width = 4;
  map.picture->height = 1;
  const auto east = regionatlas::replyGeometry({2, 4, 0, 1}, map);
  EXPECT_EQ(east.origin_x, INT32_MAX);
  const auto all = regionatlas::replyGeometry({0, 4, 0, 1}, map);
  EXPECT_EQ(all.size_x, UINT32_MAX);
  EXPECT_EQ(all.map_size_x, UINT32_MAX);
}
