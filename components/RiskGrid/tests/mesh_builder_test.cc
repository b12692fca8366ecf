// Mesh building: the category lookup, the pixel-to-cell mapping and the
// refusals, on small hand-checked rasters drawn as character pictures.
#include "MeshBuilder.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "grid_picture.h"

using riskgrid::buildMesh;
using riskgrid::CategoryIds;
using riskgrid::CellSize;
using riskgrid::findHazardAndSafety;
using riskgrid::MeshBuild;
using riskgrid::MeshStatus;
using riskgrid::RasterView;

namespace {

// Pixels of the pictures: '.' safety (1), '#' hazard (2), 'p' path (3),
// 'r' a colour key in no category (red), 'z' id 0.
const std::map<char, std::uint32_t> kIds = {{'.', 1}, {'#', 2}, {'p', 3}, {'r', 0xFF0000}, {'z', 0}};
const std::string kCategories = "1,safety,2,hazard,3,path";

RasterView viewOf(const std::vector<std::uint32_t>& ids, std::uint32_t size_x, std::uint32_t size_y,
                  std::uint32_t pixel_x, std::uint32_t pixel_y) {
  RasterView v;
  v.size_x = size_x;
  v.size_y = size_y;
  v.pixel_x = pixel_x;
  v.pixel_y = pixel_y;
  v.ids = ids.data();
  v.id_count = ids.size();
  return v;
}

// The cells of a built mesh as a picture; the closing value is checked and
// left out.
std::string meshPicture(const MeshBuild& b) {
  EXPECT_EQ(b.values.size(), b.columns * b.rows + 1);
  EXPECT_EQ(b.values.back(), 0u) << "closing value";
  std::vector<std::uint32_t> cells(b.values.begin(), b.values.end() - 1);
  return gridpicture::draw(cells, b.columns, gridpicture::meshLegend());
}

}  // namespace

// --- category text ---------------------------------------------------------

struct CategoryCase {
  const char* name;
  std::string text;
  bool found;
  std::int64_t hazard;
  std::int64_t safety;
};
void PrintTo(const CategoryCase& c, std::ostream* os) { *os << c.name; }

class CategoryLookup : public ::testing::TestWithParam<CategoryCase> {};

TEST_P(CategoryLookup, finds_both_names_or_reports_the_text_unusable) {
  CategoryIds ids;
  ids.hazard = -77;
  ids.safety = -78;
  const bool found = findHazardAndSafety(GetParam().text, &ids);
  ASSERT_EQ(found, GetParam().found);
  if (found) {
    EXPECT_EQ(ids.hazard, GetParam().hazard);
    EXPECT_EQ(ids.safety, GetParam().safety);
  } else {
    EXPECT_EQ(ids.hazard, -77) << "nothing of a failed text is kept";
    EXPECT_EQ(ids.safety, -78);
  }
}

std::string manyCategories() {
  // 60 categories before the two names: well past 256 characters, as the
  // atlas writes for maps with many categories.
  std::string text;
  for (int i = 10; i < 70; ++i) text += std::to_string(i) + ",category" + std::to_string(i) + ",";
  return text + "98,hazard,99,safety";
}

INSTANTIATE_TEST_SUITE_P(
    Table, CategoryLookup,
    ::testing::Values(CategoryCase{"atlas_order", "1,safety,2,hazard", true, 2, 1},
                      CategoryCase{"other_names_between", "3,hazard,0,free,7,safety", true, 3, 7},
                      CategoryCase{"ends_once_both_are_found", "3,hazard,0,free,7,safety,9,hazard", true, 3, 7},
                      CategoryCase{"hazard_again_replaces_its_id", "5,hazard,6,hazard,7,safety", true, 6, 7},
                      CategoryCase{"id_without_digits_is_zero", "x,hazard,1,safety", true, 0, 1},
                      CategoryCase{"empty_id_is_zero", ",hazard,1,safety", true, 0, 1},
                      CategoryCase{"leading_number_of_the_id", " 12abc,hazard,1,safety", true, 12, 1},
                      CategoryCase{"negative_id", "-3,hazard,1,safety", true, -3, 1},
                      CategoryCase{"id_beyond_32_bits", "4294967295,hazard,1,safety", true, 4294967295LL, 1},
                      CategoryCase{"longer_than_256_characters", manyCategories(), true, 98, 99},
                      CategoryCase{"hazard_twice_no_safety", "1,hazard,2,hazard", false, 0, 0},
                      CategoryCase{"hazard_only", "1,hazard", false, 0, 0},
                      CategoryCase{"safety_only", "1,safety,3,path", false, 0, 0},
                      CategoryCase{"empty_text", "", false, 0, 0},
                      CategoryCase{"names_must_match_exactly", "1,safety,2,hazardous", false, 0, 0},
                      CategoryCase{"letter_case_counts", "1,Safety,2,hazard", false, 0, 0},
                      CategoryCase{"names_in_id_places", "safety,1,hazard,2", false, 0, 0}),
    [](const ::testing::TestParamInfo<CategoryCase>& param_info) { return std::string(param_info.param.name); });

// --- pixels to cells -------------------------------------------------------

struct MeshCase {
  const char* name;
  std::vector<std::string> raster;  // W x H pixels
  std::uint32_t size_x, size_y;     // mm
  std::uint32_t pixel_x, pixel_y;   // mm per pixel
  CellSize kept;                    // cell size of the last order
  const char* mesh;                 // expected cells
  CellSize cell;                    // expected cell size
};
void PrintTo(const MeshCase& c, std::ostream* os) { *os << c.name; }

class MeshMapping : public ::testing::TestWithParam<MeshCase> {};

TEST_P(MeshMapping, marks_the_cell_that_holds_each_hazard_pixels_last_millimetre) {
  const MeshCase& c = GetParam();
  const std::vector<std::uint32_t> ids = gridpicture::idsOf(c.raster, kIds);
  const MeshBuild b = buildMesh(viewOf(ids, c.size_x, c.size_y, c.pixel_x, c.pixel_y), kCategories, c.kept);
  ASSERT_EQ(b.status, MeshStatus::Ok);
  EXPECT_EQ(b.cell.x, c.cell.x);
  EXPECT_EQ(b.cell.y, c.cell.y);
  EXPECT_EQ(meshPicture(b), c.mesh);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MeshMapping,
    ::testing::Values(
        // One cell per pixel: the mesh is the raster.
        MeshCase{"cell_equals_pixel",
                 {"..#.", "#...", "...#"},
                 4000,
                 3000,
                 1000,
                 1000,
                 {1000, 1000},
                 "..#.\n"
                 "#...\n"
                 "...#\n",
                 {1000, 1000}},
        // Before any order the cell size is 0 and becomes the pixel size.
        MeshCase{"no_order_yet_one_cell_per_pixel",
                 {".#", ".."},
                 200,
                 100,
                 100,
                 50,
                 {0, 0},
                 ".#\n"
                 "..\n",
                 {100, 50}},
        // 4 x 2 pixels of 250 x 500 mm per cell of 1000 x 1000 mm.
        MeshCase{"pixels_that_divide_the_cell",
                 {"........", "........", "...#....", "........"},
                 2000,
                 2000,
                 250,
                 500,
                 {1000, 1000},
                 "..\n"
                 "#.\n",
                 {1000, 1000}},
        // Pixels of 300 mm in cells of 1000 mm: pixel columns 0..2 end at
        // 299, 599, 899 (cell 0); column 3 ends at 1199 (cell 1), though it
        // starts in cell 0, so a pixel straddling two cells marks one.
        MeshCase{"pixels_that_do_not_divide_the_cell",
                 {"#...", "..#."},
                 1200,
                 600,
                 300,
                 300,
                 {1000, 1000},
                 "#.\n",
                 {1000, 1000}},
        MeshCase{"straddling_pixel_marks_only_the_later_cell",
                 {"...#"},
                 1200,
                 300,
                 300,
                 300,
                 {1000, 1000},
                 ".#\n",
                 {1000, 1000}},
        MeshCase{"straddling_pixel_row_marks_only_the_later_cell",
                 {".", ".", ".", "#"},
                 300,
                 1200,
                 300,
                 300,
                 {1000, 1000},
                 ".\n"
                 "#\n",
                 {1000, 1000}},
        // 3500 x 2000 mm in pixels of 1000 mm: 3 x 2 whole pixels, 4 x 2
        // cells; the fourth column lies beyond the raster and stays safe.
        MeshCase{"edge_cells_beyond_the_raster_stay_safe",
                 {"###", "#.#"},
                 3500,
                 2000,
                 1000,
                 1000,
                 {1000, 1000},
                 "###.\n"
                 "#.#.\n",
                 {1000, 1000}},
        // Paths, colour keys and id 0 are no hazard.
        MeshCase{"other_and_unknown_ids_are_safe",
                 {"prz#", "zzpr"},
                 400,
                 200,
                 100,
                 100,
                 {100, 100},
                 "...#\n"
                 "....\n",
                 {100, 100}},
        MeshCase{"no_hazard_all_safe", {"....", "...."}, 400, 200, 100, 100, {200, 200}, "..\n", {200, 200}},
        // Only the axis whose cell is below the pixel is raised.
        MeshCase{"cell_raised_axis_by_axis",
                 {"#...", "....", "...#", "...."},
                 400,
                 400,
                 100,
                 100,
                 {50, 200},
                 "#...\n"
                 "...#\n",
                 {100, 200}},
        MeshCase{"widths_and_heights_differ",
                 {"......", ".....#", "......", "#....."},
                 600,
                 200,
                 100,
                 50,
                 {300, 100},
                 ".#\n"
                 "#.\n",
                 {300, 100}}),
    [](const ::testing::TestParamInfo<MeshCase>& param_info) { return std::string(param_info.param.name); });

TEST(MeshSize, ten_by_five_cells_of_a_large_map) {
  // 10000 x 5000 mm in pixels of 100 mm: 100 x 50 pixels, cells of 1000 mm.
  std::vector<std::uint32_t> ids(100 * 50, 1);
  ids[49 * 100 + 99] = 2;  // the south-east pixel
  const MeshBuild b = buildMesh(viewOf(ids, 10000, 5000, 100, 100), kCategories, {1000, 1000});
  ASSERT_EQ(b.status, MeshStatus::Ok);
  EXPECT_EQ(b.columns, 10u);
  EXPECT_EQ(b.rows, 5u);
  EXPECT_EQ(b.values.size(), 51u);
  EXPECT_EQ(b.sizeX(), 10000u);
  EXPECT_EQ(b.sizeY(), 5000u);
  EXPECT_EQ(meshPicture(b),
            "..........\n"
            "..........\n"
            "..........\n"
            "..........\n"
            ".........#\n");
}

TEST(MeshSize, a_partial_cell_rounds_the_mesh_up) {
  std::vector<std::uint32_t> ids(105 * 50, 1);
  const MeshBuild b = buildMesh(viewOf(ids, 10500, 5000, 100, 100), kCategories, {1000, 1000});
  ASSERT_EQ(b.status, MeshStatus::Ok);
  EXPECT_EQ(b.columns, 11u);
  EXPECT_EQ(b.sizeX(), 11000u);
}

TEST(MeshSize, a_map_of_no_height_gives_only_the_closing_value) {
  const MeshBuild b = buildMesh(viewOf({}, 1000, 0, 100, 100), kCategories, {0, 0});
  ASSERT_EQ(b.status, MeshStatus::Ok);
  EXPECT_EQ(b.rows, 0u);
  EXPECT_EQ(b.values, std::vector<std::uint32_t>{0});
}

TEST(MeshSize, extra_ids_after_the_raster_are_ignored) {
  std::vector<std::uint32_t> ids = gridpicture::idsOf({"..", ".."}, kIds);
  ids.push_back(2);
  const MeshBuild b = buildMesh(viewOf(ids, 200, 200, 100, 100), kCategories, {0, 0});
  ASSERT_EQ(b.status, MeshStatus::Ok);
  EXPECT_EQ(meshPicture(b), "..\n..\n");
}

TEST(MeshSize, the_hazard_id_is_the_one_the_text_names) {
  // The same raster under a text that makes 1 the hazard.
  const std::vector<std::uint32_t> ids = gridpicture::idsOf({"#.", ".#"}, kIds);
  const MeshBuild b = buildMesh(viewOf(ids, 200, 200, 100, 100), "1,hazard,2,safety", {0, 0});
  ASSERT_EQ(b.status, MeshStatus::Ok);
  EXPECT_EQ(meshPicture(b), ".#\n#.\n");
}

TEST(MeshSize, ids_beyond_31_bits_are_matched_as_written) {
  const std::vector<std::uint32_t> ids = {4000000000u, 1};
  const MeshBuild b = buildMesh(viewOf(ids, 200, 100, 100, 100), "1,safety,4000000000,hazard", {0, 0});
  ASSERT_EQ(b.status, MeshStatus::Ok);
  EXPECT_EQ(meshPicture(b), "#.\n");
}

// --- refusals --------------------------------------------------------------

TEST(MeshRefusal, a_pixel_size_of_zero_is_refused_and_keeps_the_cell_size) {
  const std::vector<std::uint32_t> ids(4, 2);
  for (const auto& [px, py] : {std::pair<std::uint32_t, std::uint32_t>{0, 100}, {100, 0}, {0, 0}}) {
    const MeshBuild b = buildMesh(viewOf(ids, 200, 200, px, py), kCategories, {0, 0});
    EXPECT_EQ(b.status, MeshStatus::ZeroPixelSize) << px << " x " << py;
    EXPECT_EQ(b.cell.x, 0u) << "a cell size of 0 would stay and divide by zero";
    EXPECT_EQ(b.cell.y, 0u);
    EXPECT_TRUE(b.values.empty());
  }
}

TEST(MeshRefusal, fewer_ids_than_the_raster_needs_are_refused_before_anything_is_built) {
  const std::vector<std::uint32_t> ids(5, 2);
  const MeshBuild b = buildMesh(viewOf(ids, 300, 200, 100, 100), kCategories, {50, 50});
  EXPECT_EQ(b.status, MeshStatus::ShortRaster);
  EXPECT_EQ(b.raster_columns, 3u);
  EXPECT_EQ(b.raster_rows, 2u);
  EXPECT_EQ(b.cell.x, 50u) << "kept cell size unchanged";
  EXPECT_TRUE(b.values.empty());
}

TEST(MeshRefusal, a_raster_whose_pixel_count_wraps_32_bits_is_still_short) {
  // 65536 x 65536 pixels: 2^32, which is 0 in 32-bit arithmetic.
  const MeshBuild b = buildMesh(viewOf({}, 65536, 65536, 1, 1), kCategories, {0, 0});
  EXPECT_EQ(b.status, MeshStatus::ShortRaster);
}

TEST(MeshRefusal, a_category_error_builds_nothing_but_the_cell_size_is_raised) {
  const std::vector<std::uint32_t> ids(4, 2);
  const MeshBuild b = buildMesh(viewOf(ids, 200, 200, 100, 100), "1,safety,2,hazardous", {50, 0});
  EXPECT_EQ(b.status, MeshStatus::CategoryError);
  EXPECT_TRUE(b.values.empty());
  EXPECT_EQ(b.cell.x, 100u);
  EXPECT_EQ(b.cell.y, 100u);
}

TEST(MeshRefusal, a_mesh_of_more_cells_than_the_cap_is_refused) {
  // No whole pixel row (size_y below the pixel height), so no ids are
  // needed, yet the region is one row of cells of 1 mm.
  const std::uint64_t cap = riskgrid::kMaxMeshCells;
  const MeshBuild at_cap = buildMesh(viewOf({}, static_cast<std::uint32_t>(cap), 1, 1, 2), kCategories, {0, 0});
  ASSERT_EQ(at_cap.status, MeshStatus::Ok);
  EXPECT_EQ(at_cap.values.size(), cap + 1);

  const MeshBuild over = buildMesh(viewOf({}, static_cast<std::uint32_t>(cap + 1), 1, 1, 2), kCategories, {0, 0});
  EXPECT_EQ(over.status, MeshStatus::TooLarge);
  EXPECT_EQ(over.columns, cap + 1);
  EXPECT_EQ(over.rows, 1u);
  EXPECT_TRUE(over.values.empty());

  const MeshBuild widest =
      buildMesh(viewOf({}, std::numeric_limits<std::uint32_t>::max(), 1, 1, 2), kCategories, {0, 0});
  EXPECT_EQ(widest.status, MeshStatus::TooLarge) << "no 32-bit wrap of size + cell - 1";
}

TEST(MeshRefusal, a_mesh_wider_than_32_bits_of_millimetres_is_refused) {
  // 4294967295 mm rounded up to cells of 1000 mm: 4294968 cells,
  // 4294968000 mm, which the record's size cannot hold.
  const MeshBuild b =
      buildMesh(viewOf({}, std::numeric_limits<std::uint32_t>::max(), 1, 1000, 2), kCategories, {1000, 0});
  EXPECT_EQ(b.status, MeshStatus::SizeOverflow);
  EXPECT_EQ(b.columns, 4294968u);
  EXPECT_EQ(b.sizeX(), 4294968000u);
  EXPECT_TRUE(b.values.empty());
}
