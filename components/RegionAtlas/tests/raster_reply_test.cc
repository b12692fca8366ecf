// The raster reply: the cell values and their order, the category text and
// the reply's geometry.
#include "RasterReply.h"

#include <gtest/gtest.h>

#include <climits>

#include "grid_picture.h"
#include "map_fixture.h"

using mapfiles::Category;
using mapfiles::CropWindow;
using mapfiles::cropWindow;

namespace {

// The reference map: origin (0, 0), pixels of 100 x 100 mm, 50 x 40 pixels.
CropWindow crop(std::int32_t ox, std::int32_t oy, std::uint32_t sx, std::uint32_t sy) {
  // The first four arguments are the ordered region in mm; the rest fix the map's origin, its
  // pixel size and its width and height in pixels.
  return cropWindow(ox, oy, sx, sy, 0, 0, 100, 100, 50, 40);
}

}  // namespace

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
  // Each letter's character code serves as red value, category id and drawing key at once. The 24
  // cells therefore all differ, and a swapped row or column shows up in the drawn text.
  for (char c = 'a'; c <= 'x'; ++c) {
    const unsigned char v = static_cast<unsigned char>(c);
    legend[c] = {v, 0, 0};
    categories.push_back({static_cast<std::uint32_t>(c), regionatlas::colourKey(v, 0, 0), std::string(1, c)});
    draw[static_cast<std::uint32_t>(c)] = c;
  }
  maptest::MapDir maps;
  maps.write("l", "s", "t.bmp", maptest::bmpFromArt(art, legend));
  // The caller opens and closes the stream. The picture is read after fclose, so it must not
  // depend on the file staying open.
  std::FILE* f = std::fopen((maps.dir() + "l/s/t.bmp").c_str(), "rb");
  mapfiles::PicturePtr p(mapfiles::getbitmap(f));
  std::fclose(f);
  ASSERT_TRUE(p);

  // Columns 1..3, rows 1..2 from the bottom: picture rows 1 and 2 from the top.
  const CropWindow w{1, 4, 1, 3};
  // The window's ends are exclusive and its rows count from the bottom: columns 1 to 3 and rows 1
  // and 2. Row 0 is "stuvwx", so row 1 gives "nop" and row 2 "hij", and the northern one comes
  // first.
  EXPECT_EQ(gridpicture::draw(regionatlas::cellValues(*p, w, categories), 3, draw),
            "hij\n"
            "nop\n");
  EXPECT_EQ(gridpicture::draw(regionatlas::cellValues(*p, {0, 6, 0, 4}, categories), 6, draw),
            "abcdef\nghijkl\nmnopqr\nstuvwx\n");
  // Start and end column are both 3, which leaves no columns, so four rows still give no cells.
  EXPECT_TRUE(regionatlas::cellValues(*p, {3, 3, 0, 4}, categories).empty());
}

TEST(CellValues, unnamed_colours_keep_their_key_and_the_last_category_wins) {
  maptest::MapDir maps;
  maps.write("l", "s", "t.bmp",
             maptest::bmpFromArt({".#r"}, {{'.', {255, 255, 255}}, {'#', {0, 0, 0}}, {'r', {255, 0, 0}}}));
  std::FILE* f = std::fopen((maps.dir() + "l/s/t.bmp").c_str(), "rb");
  mapfiles::PicturePtr p(mapfiles::getbitmap(f));
  std::fclose(f);
  ASSERT_TRUE(p);
  // Both categories have colour key 0, black, to make the lookup ambiguous on purpose. The red and
  // white pixels match neither.
  const std::vector<Category> categories = {{1, 0, "first"}, {3, 0, "second"}};
  const auto cells = regionatlas::cellValues(*p, {0, 3, 0, 1}, categories);
  ASSERT_EQ(cells.size(), 3u);
  EXPECT_EQ(cells[0], 16777215u) << "white, named by no category";
  EXPECT_EQ(cells[1], 3u) << "black: categories 1 and 3, the last wins";
  EXPECT_EQ(cells[2], 0xFF0000u);
}

TEST(CategoryText, lists_ids_and_names_in_file_order) {
  EXPECT_EQ(regionatlas::categoryText({{1, 0, "safety"}, {2, 0, "hazard"}}), "1,safety,2,hazard");
  // The largest 32-bit id must come out as an unsigned number; printed as signed it would read -1.
  EXPECT_EQ(regionatlas::categoryText({{4294967295u, 0, "x"}}), "4294967295,x");
  EXPECT_EQ(regionatlas::categoryText({}), "");
}

TEST(ReplyGeometry, of_the_reference_map) {
  // Only the sizes of the picture are set, since the geometry is worked out without looking at
  // pixels.
  mapfiles::RasterMap map;
  map.pixel_x = 100;
  map.pixel_y = 100;
  map.picture.reset(mapfiles::newpicture());
  map.picture->width = 50;
  map.picture->height = 40;
  // Both edges round down to whole pixels: x runs from 1050 / 100 = 10 to 3050 / 100 = 30, so the
  // origin is 1000 and the size 20 * 100 = 2000. In y, rows 9 to 19 give 900 and 1000.
  auto g = regionatlas::replyGeometry(crop(1050, 950, 2000, 1000), map);
  EXPECT_EQ(g.origin_x, 1000);
  EXPECT_EQ(g.origin_y, 900);
  EXPECT_EQ(g.size_x, 2000u);
  EXPECT_EQ(g.size_y, 1000u);
  EXPECT_EQ(g.map_size_x, 5000u);
  EXPECT_EQ(g.map_size_y, 4000u);
  // 5000 is exactly the east edge, column 50 of 50. The window is empty but keeps its place, so
  // the origin stays 5000 with width 0.
  g = regionatlas::replyGeometry(crop(5000, 0, 1000, 1000), map);
  EXPECT_EQ(g.origin_x, 5000);
  EXPECT_EQ(g.size_x, 0u);
  // One step further out the region misses the map altogether, and both axes fall back to 0
  // although the y range alone would overlap.
  g = regionatlas::replyGeometry(crop(6000, 0, 1000, 1000), map);
  EXPECT_EQ(g.origin_x, 0);
  EXPECT_EQ(g.origin_y, 0);
  EXPECT_EQ(g.size_x, 0u);
  EXPECT_EQ(g.size_y, 0u);
}

TEST(ReplyGeometry, saturates_where_the_record_cannot_hold_the_value) {
  mapfiles::RasterMap map;
  map.origin_x = INT32_MAX - 10;
  map.pixel_x = INT32_MAX;
  map.pixel_y = 1;
  map.picture.reset(mapfiles::newpicture());
  map.picture->width = 4;
  map.picture->height = 1;
  // Starting at column 2 adds twice INT32_MAX to an origin already near the limit, so the sum has
  // to be held at INT32_MAX instead of wrapping to a negative place.
  const auto east = regionatlas::replyGeometry({2, 4, 0, 1}, map);
  EXPECT_EQ(east.origin_x, INT32_MAX);
  // Four columns of INT32_MAX mm make 8589934588, about twice what 32 unsigned bits hold, so the
  // size is held at UINT32_MAX.
  const auto all = regionatlas::replyGeometry({0, 4, 0, 1}, map);
  EXPECT_EQ(all.size_x, UINT32_MAX);
  EXPECT_EQ(all.map_size_x, UINT32_MAX);
}
