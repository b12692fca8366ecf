// The sample park: the same every time, committed as generated, and a map
// worth routing over: fenced, walled with gaps, with obstacles, and every
// piece of open ground reachable from every other.
#include "ParkMap.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <queue>
#include <sstream>
#include <stdexcept>
#include <string>

#include "MapFiles.h"
#include "RasterReply.h"

namespace {

// Reads bytes unchanged, as the exact comparisons below need. A path that cannot be opened gives
// an empty string, so a missing sample shows up as a mismatch with the generated content.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Drawn on the first call and then shared by the tests. The reference is const, so one test cannot
// change the park another one sees.
const mapgen::Park& park() {
  static const mapgen::Park p = mapgen::makePark();
  return p;
}

}  // namespace

TEST(ParkMap, is_drawn_the_same_every_time) {
  const mapgen::Park again = mapgen::makePark();
  EXPECT_EQ(again.cells, park().cells);
  // Stops the test on a size mismatch, since the loop indexes both lists by the same i.
  ASSERT_EQ(again.trees.size(), park().trees.size());
  for (std::size_t i = 0; i < again.trees.size(); ++i) EXPECT_EQ(again.trees[i].x_mm, park().trees[i].x_mm);
}

TEST(ParkMap, the_committed_sample_maps_are_the_generators_output) {
  for (const mapgen::MapFile& file : mapgen::parkFiles(park())) {
    const std::string path = std::string(SAMPLE_MAPS) + "sarnby_green_space_park/varnok/" + file.name;
    // Comparing inside EXPECT_TRUE keeps a failure to the path and hint, where EXPECT_EQ would
    // print both files in full.
    EXPECT_TRUE(readFile(path) == file.content) << path << " differs: regenerate with mapgen (see its README)";
  }
}

TEST(ParkMap, reads_back_through_the_region_atlas_readers_cell_for_cell) {
  mapfiles::RasterMap map;
  const auto result = mapfiles::readRaster(SAMPLE_MAPS, "sarnby_green_space_park", "varnok", "hazard", &map);
  // Has to stop the test on failure: map.picture is dereferenced below.
  ASSERT_TRUE(result.ok) << result.message << " " << result.detail;
  EXPECT_EQ(map.origin_x, 100000);
  EXPECT_EQ(map.origin_y, -100000);
  EXPECT_EQ(map.pixel_x, 500);
  ASSERT_EQ(map.picture->width, park().width);
  ASSERT_EQ(map.picture->height, park().height);
  const mapfiles::CropWindow all{0, park().width, 0, park().height};
  const auto cells = regionatlas::cellValues(*map.picture, all, map.categories);
  // Cells come northernmost row first.
  for (int j = 0; j < park().height; ++j) {
    for (int i = 0; i < park().width; ++i) {
      // Row j counts from the south and the reply from the north, so the row is flipped. In a park
      // of 340 x 160 cells, column 0 of row 0 is element 159 * 340 = 54060.
      const std::size_t k = static_cast<std::size_t>((park().height - 1 - j) * park().width + i);
      ASSERT_EQ(cells[k], static_cast<std::uint32_t>(park().at(i, j))) << "column " << i << " row " << j;
    }
  }

  mapfiles::VectorMap roads;
  ASSERT_TRUE(mapfiles::readVector(SAMPLE_MAPS, "sarnby_green_space_park", "varnok", "roads", &roads).ok);
  EXPECT_EQ(roads.nodes.size(), park().nodes.size());
  EXPECT_EQ(roads.arcs.size(), park().arcs.size());
  mapfiles::VectorMap marks;
  ASSERT_TRUE(mapfiles::readVector(SAMPLE_MAPS, "sarnby_green_space_park", "varnok", "landmark", &marks).ok);
  // Trees come back from the landmark map as circles and walls as lines, so both counts must
  // survive the round trip.
  EXPECT_EQ(marks.circles.size(), park().trees.size());
  EXPECT_EQ(marks.lines.size(), park().walls.size());
}

TEST(ParkMap, covers_the_route_planners_default_region) {
  EXPECT_LE(park().origin_x_mm, 100000);
  EXPECT_LE(park().origin_y_mm, -100000);
  // The park only just reaches these far edges: 100000 + 340 * 500 = 270000 and -100000 + 160 *
  // 500 = -20000. A smaller width, height or pixel size fails here.
  EXPECT_GE(park().origin_x_mm + park().width * park().pixel_mm, 270000);
  EXPECT_GE(park().origin_y_mm + park().height * park().pixel_mm, -20000);
}

TEST(ParkMap, has_walls_with_gaps_and_obstacles) {
  // The inner wall down column 120 is hazard but for its two gaps.
  int gaps = 0;
  // Starts at 1 because each cell is compared with the one south of it. Only a change from hazard
  // to open counts, so a gap several cells tall is still one gap.
  for (int j = 1; j < park().height - 1; ++j) {
    const bool open = park().at(120, j) != mapgen::kHazard;
    const bool was_open = park().at(120, j - 1) != mapgen::kHazard;
    if (open && !was_open) ++gaps;
  }
  EXPECT_EQ(gaps, 2);
  EXPECT_EQ(park().trees.size(), 40u);
  std::size_t hazards = 0;
  for (auto c : park().cells) hazards += c == mapgen::kHazard;
  // Of 54400 cells, more than 2720 and fewer than 13600 must be hazard, which rules out both a
  // nearly empty park and a clogged one.
  EXPECT_GT(hazards, park().cells.size() / 20);
  EXPECT_LT(hazards, park().cells.size() / 4);
}

TEST(ParkMap, all_open_ground_is_one_connected_piece) {
  const mapgen::Park& p = park();
  std::vector<bool> seen(p.cells.size(), false);
  std::queue<int> todo;
  int open = 0;
  for (std::size_t k = 0; k < p.cells.size(); ++k) open += p.cells[k] != mapgen::kHazard;
  // Cells are numbered row by row, so this is column 63 of row 24. It is counted without a hazard
  // check and therefore must be open ground itself; otherwise reached would include a cell that
  // open leaves out.
  todo.push(p.width * 24 + 63);  // the south-west path corner
  seen[static_cast<std::size_t>(todo.front())] = true;
  int reached = 0;
  while (!todo.empty()) {
    const int k = todo.front();
    todo.pop();
    ++reached;
    const int i = k % p.width;
    const int j = k / p.width;
    // Only cells sharing an edge are neighbours. Two open areas that touch at a corner count as
    // separate.
    const int next[4][2] = {{i + 1, j}, {i - 1, j}, {i, j + 1}, {i, j - 1}};
    for (const auto& n : next) {
      // Must come before the index is formed: column p.width of one row would otherwise turn into
      // column 0 of the next.
      if (n[0] < 0 || n[1] < 0 || n[0] >= p.width || n[1] >= p.height) continue;
      const int m = n[1] * p.width + n[0];
      if (seen[static_cast<std::size_t>(m)] || p.at(n[0], n[1]) == mapgen::kHazard) continue;
      // Marked when queued, not when taken out. A cell bordering several reached cells would
      // otherwise be queued more than once and push reached above open.
      seen[static_cast<std::size_t>(m)] = true;
      todo.push(m);
    }
  }
  EXPECT_EQ(reached, open);
}

// A finer raster of the park, as benchmarks at fine cells use it: every
// 100 mm pixel read back through the region atlas holds the category of the
// 500 mm pixel it lies in, at the same origin, and the vector maps are the
// committed ones.
TEST(ParkMap, a_finer_raster_reads_back_as_the_same_park) {
  const mapgen::Park fine = mapgen::finerPark(park(), 100);
  // mkdtemp writes the directory's real name over the X's, so this has to be a writable array and
  // not a pointer to a literal.
  char dir_template[] = "/tmp/park-map-test-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::filesystem::path dir(dir_template);
  const std::filesystem::path folder = dir / "sarnby_green_space_park" / "varnok";
  std::filesystem::create_directories(folder);
  for (const mapgen::MapFile& file : mapgen::parkFiles(fine)) {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // readRaster opens it.
    std::ofstream((folder / file.name).string(), std::ios::binary) << file.content;
    // The vector maps do not depend on the pixel size, so they must equal the committed files byte
    // for byte. The raster files do differ and are checked by reading them back.
    if (file.name.find("0000v.") != std::string::npos) {
      const std::string committed = std::string(SAMPLE_MAPS) + "sarnby_green_space_park/varnok/" + file.name;
      EXPECT_TRUE(readFile(committed) == file.content) << file.name << " differs from the committed vector map";
    }
  }

  mapfiles::RasterMap map;
  const auto result = mapfiles::readRaster(dir.string() + "/", "sarnby_green_space_park", "varnok", "hazard", &map);
  // Removed before the assertion, which returns from the test on failure and would leave the
  // directory behind. The checks below use only what was already read into map.
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(result.ok) << result.message << " " << result.detail;
  EXPECT_EQ(map.origin_x, 100000);
  EXPECT_EQ(map.origin_y, -100000);
  EXPECT_EQ(map.pixel_x, 100);
  EXPECT_EQ(map.pixel_y, 100);
  ASSERT_EQ(map.picture->width, 5 * park().width);
  ASSERT_EQ(map.picture->height, 5 * park().height);
  const mapfiles::CropWindow all{0, map.picture->width, 0, map.picture->height};
  const auto cells = regionatlas::cellValues(*map.picture, all, map.categories);
  for (int j = 0; j < map.picture->height; ++j) {
    for (int i = 0; i < map.picture->width; ++i) {
      const std::size_t k = static_cast<std::size_t>((map.picture->height - 1 - j) * map.picture->width + i);
      // Integer division maps each block of 5 x 5 fine pixels to its 500 mm pixel: columns 0 to 4
      // give 0, and column 1699 gives 339.
      ASSERT_EQ(cells[k], static_cast<std::uint32_t>(park().at(i / 5, j / 5))) << "column " << i << " row " << j;
    }
  }
}

class ParkMapPixelSize : public ::testing::TestWithParam<long> {};

TEST_P(ParkMapPixelSize, is_refused_when_it_does_not_divide_the_park_or_the_atlas_could_not_read_it) {
  EXPECT_THROW(mapgen::finerPark(park(), GetParam()), std::invalid_argument);
}
// 0 and below, above the park's own, not a divisor of 500, and 10 mm:
// 17000 x 8000 pixels, beyond what the region atlas reads.
INSTANTIATE_TEST_SUITE_P(Refused, ParkMapPixelSize, ::testing::Values(0L, -100L, 1000L, 300L, 7L, 10L),
                         [](const ::testing::TestParamInfo<long>& p) {
                           // Test names may hold only letters, digits and underscores, so the
                           // minus sign is spelled out: -100 becomes minus_100_mm.
                           return (p.param < 0 ? "minus_" + std::to_string(-p.param) : std::to_string(p.param)) + "_mm";
                         });

TEST(ParkMap, its_own_pixel_size_leaves_the_park_as_it_is) {
  const mapgen::Park same = mapgen::finerPark(park(), 500);
  EXPECT_EQ(same.cells, park().cells);
  EXPECT_EQ(mapgen::bitmapOf(same), mapgen::bitmapOf(park()));
}
