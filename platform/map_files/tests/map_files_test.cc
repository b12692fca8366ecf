// The map-file readers on small fixtures: good files, each kind of
// truncation and corruption, and the refused names.
#include "MapFiles.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "map_fixture.h"

using mapfiles::RasterMap;
using mapfiles::ReadResult;
using mapfiles::VectorMap;

namespace {

// The five keys stand in the order the reader demands; the header table below shows that a swapped
// key is refused.
const char kHeader[] = "explanation:test park\norigin_x:0\norigin_y:0\nsize_x:100\nsize_y:100\n";
const char kCategories[] = "1:safety\n2:hazard\n";
// Pairs with kCategories line by line: both need the same number of lines, and the ids on matching
// lines must agree.
const char kColours[] = "1:255:255:255\n2:0:0:0\n";

// A raster map "park/set/hazard" whose files can be replaced one by one.
class RasterFiles : public ::testing::Test {
 protected:
  // Writes a complete good map before each test, so a test replaces or removes just the file it is
  // about and any failure comes from that file. GoogleTest builds a new fixture object for each
  // test, so the directory and `map` start fresh.
  void SetUp() override {
    put("0000r.ini", kHeader);
    put("0000r.cat", kCategories);
    put("0000r.col", kColours);
    put("0000r.bmp", maptest::bmpFromArt({".#", "#."}, {{'.', {255, 255, 255}}, {'#', {0, 0, 0}}}));
  }
  // The suffix joins the type without a separator, so "0000r.ini" becomes
  // park/set/hazard0000r.ini. Writing a suffix again replaces the file from SetUp.
  void put(const std::string& suffix, const std::string& content) {
    maps.write("park", "set", "hazard" + suffix, content);
  }
  // Fills the fixture's `map`, which the tests inspect after the call, also after a failed read.
  ReadResult read() { return mapfiles::readRaster(maps.dir(), "park", "set", "hazard", &map); }

  maptest::MapDir maps;
  RasterMap map;
};

}  // namespace

TEST_F(RasterFiles, reads_header_categories_colours_and_image) {
  const ReadResult r = read();
  ASSERT_TRUE(r.ok) << r.message << " " << r.detail;
  EXPECT_EQ(map.explanation, "test park");
  EXPECT_EQ(map.origin_x, 0);
  EXPECT_EQ(map.pixel_x, 100);
  EXPECT_EQ(map.pixel_y, 100);
  ASSERT_EQ(map.categories.size(), 2u);
  EXPECT_EQ(map.categories[0].id, 1u);
  EXPECT_EQ(map.categories[0].name, "safety");
  // 16777215 is 255 * 65536 + 255 * 256 + 255, white packed into one number. White and black have
  // equal channels, so these two checks say nothing about the order in which the channels are
  // packed.
  EXPECT_EQ(map.categories[0].colour, 16777215u);
  EXPECT_EQ(map.categories[1].name, "hazard");
  EXPECT_EQ(map.categories[1].colour, 0u);
  ASSERT_TRUE(map.picture);
  EXPECT_EQ(map.picture->width, 2);
}

// One header text and its outcome; `message` is compared just for refused headers, so accepted
// ones leave it "".
struct HeaderCase {
  const char* name;
  const char* header;
  bool ok;
  const char* message;  // when refused
};
// Test names print the case, not its bytes.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

// Takes the good files from RasterFiles and adds the parameter, so the header is the one file that
// varies.
class RasterHeader : public RasterFiles, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(RasterHeader, is_read_or_refused_with_the_message_of_its_line) {
  put("0000r.ini", GetParam().header);
  const ReadResult r = read();
  EXPECT_EQ(r.ok, GetParam().ok) << r.message;
  if (!GetParam().ok) {
    EXPECT_EQ(r.message, GetParam().message);
  }
}

// Keys are compared exactly, in a fixed order: a capital or a leading blank is a refusal, and the
// message repeats the key as found. If the file ends before a colon, the text read so far counts
// as the key, which is empty for an empty file. Sizes must be above 0. "(read as 0)" appears where
// the text is not itself the number, as with "abc" and "0mm", but not for " 0" or "-5". Text after
// the fifth line is ignored.
INSTANTIATE_TEST_SUITE_P(
    Table, RasterHeader,
    ::testing::Values(
        HeaderCase{"capital_E", "Explanation:x\norigin_x:0\norigin_y:0\nsize_x:1\nsize_y:1\n", false,
                   "headerfile:explanation error = Explanation"},
        HeaderCase{"second_line_origin_y", "explanation:x\norigin_y:0\norigin_y:0\nsize_x:1\nsize_y:1\n", false,
                   "headerfile:origin_x error = origin_y"},
        HeaderCase{"blank_before_key_kept", "explanation:x\norigin_x:0\n origin_y:0\nsize_x:1\nsize_y:1\n", false,
                   "headerfile:origin_y error =  origin_y"},
        HeaderCase{"pixel_width_without_digits_is_zero",
                   "explanation:x\norigin_x:0\norigin_y:0\nsize_x:abc\nsize_y:1\n", false,
                   "headerfile:size_x = abc (read as 0): the pixel size must be above 0 mm"},
        HeaderCase{"pixel_width_zero", "explanation:x\norigin_x:0\norigin_y:0\nsize_x: 0\nsize_y:1\n", false,
                   "headerfile:size_x = 0: the pixel size must be above 0 mm"},
        HeaderCase{"pixel_height_negative", "explanation:x\norigin_x:0\norigin_y:0\nsize_x:1\nsize_y:-5\n", false,
                   "headerfile:size_y = -5: the pixel size must be above 0 mm"},
        HeaderCase{"pixel_height_zero_with_text_after", "explanation:x\norigin_x:0\norigin_y:0\nsize_x:1\nsize_y:0mm\n",
                   false, "headerfile:size_y = 0mm (read as 0): the pixel size must be above 0 mm"},
        HeaderCase{"ends_before_the_last_colon", "explanation:x\norigin_x:0\norigin_y:0\nsize_x:1\nsize_y", false,
                   "headerfile:size_y error = size_y"},
        HeaderCase{"empty_file", "", false, "headerfile:explanation error = "},
        HeaderCase{"last_line_without_line_feed", "explanation:x\norigin_x:0\norigin_y:0\nsize_x:1\nsize_y:1", true,
                   ""},
        HeaderCase{"anything_after_the_fifth_line", "explanation:x\norigin_x:0\norigin_y:0\nsize_x:1\nsize_y:1\njunk",
                   true, ""}),
    [](const ::testing::TestParamInfo<HeaderCase>& param_info) { return std::string(param_info.param.name); });

TEST_F(RasterFiles, a_long_key_is_refused_with_the_explanation_message) {
  // The key has 11 + 300 = 311 characters, more than the 255 of it that the message may repeat.
  put("0000r.ini", "explanation" + std::string(300, 'x') + ":x\n");
  const ReadResult r = read();
  EXPECT_FALSE(r.ok);
  // rfind with position 0 can match at the start alone, so this is a "starts with" test.
  EXPECT_EQ(r.message.rfind("headerfile:explanation error = explanation", 0), 0u) << r.message;
  EXPECT_LE(r.message.size(), std::string("headerfile:explanation error = ").size() + 255);
}

TEST_F(RasterFiles, header_numbers_skip_blanks_and_stop_at_the_first_non_digit) {
  // Covers a leading blank, a minus sign with a unit after the digits, and a plus sign. "-250mm"
  // is accepted as -250; trailing text is no error as long as a size stays above 0.
  put("0000r.ini", "explanation:x\norigin_x: 100\norigin_y:-250mm\nsize_x:+20\nsize_y:30\n");
  ASSERT_TRUE(read().ok);
  EXPECT_EQ(map.origin_x, 100);
  EXPECT_EQ(map.origin_y, -250);
  EXPECT_EQ(map.pixel_x, 20);
  EXPECT_EQ(map.pixel_y, 30);
}

TEST_F(RasterFiles, header_numbers_beyond_32_bits_saturate) {
  // A value that wrapped would put the map somewhere else entirely, possibly with the opposite
  // sign; clamping keeps it on the correct side, at the limit.
  put("0000r.ini", "explanation:x\norigin_x:99999999999\norigin_y:-99999999999\nsize_x:1\nsize_y:1\n");
  ASSERT_TRUE(read().ok);
  EXPECT_EQ(map.origin_x, INT32_MAX);
  EXPECT_EQ(map.origin_y, INT32_MIN);
}

TEST_F(RasterFiles, carriage_returns_stay_in_the_explanation_and_numbers_still_read) {
  // A line ends at the line feed alone, so the carriage return belongs to the value. Text keeps
  // it, while a number stops in front of it as at any other non-digit.
  put("0000r.ini", "explanation:crlf park\r\norigin_x:5\r\norigin_y:6\r\nsize_x:7\r\nsize_y:8\r\n");
  ASSERT_TRUE(read().ok);
  EXPECT_EQ(map.explanation, "crlf park\r");
  EXPECT_EQ(map.origin_x, 5);
  EXPECT_EQ(map.pixel_y, 8);
}

using namespace std::string_literals;

// A category file and a colour file that are read together, with the expected outcome.
struct TableCase {
  const char* name;
  std::string categories;  // may hold NUL bytes
  // A std::string like `categories`, because a plain char pointer would lose whatever follows a
  // NUL.
  std::string colours;
  const char* message;  // "" for the failures without a message; nullptr: success
};
// Test names print the case, not its bytes.
void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

class CategoryTable : public RasterFiles, public ::testing::WithParamInterface<TableCase> {};

// The header and image stay good, so the outcome depends on the two tables.
TEST_P(CategoryTable, every_counted_record_must_parse_and_match) {
  put("0000r.cat", GetParam().categories);
  put("0000r.col", GetParam().colours);
  const ReadResult r = read();
  // A null message stands for success and must be handled before the comparison below. An empty
  // one is different: it expects a failed read that reports no text.
  if (!GetParam().message) {
    EXPECT_TRUE(r.ok) << r.message;
    return;
  }
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, GetParam().message);
  EXPECT_TRUE(map.categories.empty()) << "nothing of a failed read is kept";
}

INSTANTIATE_TEST_SUITE_P(
    Table, CategoryTable,
    ::testing::Values(
        TableCase{"three_categories_four_colours", "1:a\n2:b\n3:c\n", "1:0:0:0\n2:0:0:1\n3:0:0:2\n4:0:0:3\n",
                  "category and color table mismatch!!"},
        TableCase{"trailing_empty_line_in_one", "1:safety\n2:hazard\n\n", kColours,
                  "category and color table mismatch!!"},
        TableCase{"trailing_empty_line_in_both", "1:safety\n2:hazard\n\n", "1:255:255:255\n2:0:0:0\n\n",
                  "format error!! [hazard0000r.cat line 3]"},
        TableCase{"empty_line_between", "1:safety\n\n2:hazard\n", "1:255:255:255\n2:0:0:0\n3:1:1:1\n",
                  "format error!! [hazard0000r.cat line 2]"},
        TableCase{"colour_id_differs", "1:safety\n2:hazard\n", "1:255:255:255\n7:0:0:0\n", ""},
        TableCase{"no_lines", "", "", ""},
        TableCase{"name_of_two_words", "1:safety zone\n2:hazard\n", kColours,
                  "format error!! [hazard0000r.cat line 1]"},
        TableCase{"no_colon", "1 safety\n2:hazard\n", kColours, "format error!! [hazard0000r.cat line 1]"},
        TableCase{"no_name", "1:\n2:hazard\n", kColours, "format error!! [hazard0000r.cat line 1]"},
        TableCase{"negative_id", "-1:safety\n2:hazard\n", "-1:255:255:255\n2:0:0:0\n",
                  "format error!! [hazard0000r.cat line 1]"},
        TableCase{"colour_over_255", kCategories, "1:256:0:0\n2:0:0:0\n", "format error!! [hazard0000r.col line 1]"},
        TableCase{"colour_missing_blue", kCategories, "1:255:255\n2:0:0:0\n",
                  "format error!! [hazard0000r.col line 1]"},
        TableCase{"colour_with_text_after", kCategories, "1:255:255:255 white\n2:0:0:0\n",
                  "format error!! [hazard0000r.col line 1]"},
        TableCase{"blank_after_colon_is_skipped", "1: safety\n2:\thazard\n", kColours, nullptr},
        TableCase{"last_line_without_line_feed", "1:safety\n2:hazard", "1:255:255:255\n2:0:0:0", nullptr},
        // A line's text ends at a NUL; anything after it but the line feed
        // is a format error, not a line that quietly reads shorter.
        TableCase{"category_with_text_after_a_nul", "1:safety\0 zone\n2:hazard\n"s, kColours,
                  "format error!! [hazard0000r.cat line 1]"},
        TableCase{"category_with_a_record_after_a_nul", "1:safety\n2:hazard\0 3:x\n"s, kColours,
                  "format error!! [hazard0000r.cat line 2]"},
        TableCase{"colour_with_text_after_a_nul", kCategories, "1:255:255:255\0 7\n2:0:0:0\n"s,
                  "format error!! [hazard0000r.col line 1]"},
        TableCase{"nul_ending_the_line", "1:safety\0\n2:hazard\n"s, "1:255:255:255\n2:0:0:0\0"s, nullptr}),
    [](const ::testing::TestParamInfo<TableCase>& param_info) { return std::string(param_info.param.name); });

TEST_F(RasterFiles, the_last_category_of_a_colour_is_kept_in_file_order) {
  // Both categories have colour 0, yet neither replaces the other: id 3 is still at index 1. The
  // gap in the ids also shows that an id is not an index; position comes from the line.
  put("0000r.cat", "1:a\n3:b\n");
  put("0000r.col", "1:0:0:0\n3:0:0:0\n");
  ASSERT_TRUE(read().ok);
  EXPECT_EQ(map.categories[1].id, 3u);
  EXPECT_EQ(map.categories[1].colour, 0u);
}

// The parameter is the suffix of the file to remove.
class MissingFile : public RasterFiles, public ::testing::WithParamInterface<const char*> {};

TEST_P(MissingFile, is_a_file_open_error_naming_the_file) {
  const std::string path = maps.dir() + "park/set/hazard" + GetParam();
  // Asserted, because a file that was never there would mean a wrong path in the test, and the
  // read would then prove nothing.
  ASSERT_EQ(std::remove(path.c_str()), 0);
  const ReadResult r = read();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "file open error!!");
  // The message is the same for all four files, so `detail` has to tell which one was missing.
  EXPECT_NE(r.detail.find(path), std::string::npos) << r.detail;
}

INSTANTIATE_TEST_SUITE_P(EachRasterFile, MissingFile,
                         ::testing::Values("0000r.ini", "0000r.cat", "0000r.col", "0000r.bmp"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           // GoogleTest accepts letters, digits and underscores in a test name, so
                           // the dot in the suffix rules it out as a name.
                           const std::string file = p.param;
                           return file.substr(file.rfind('.') + 1);  // "0000r.ini": "ini"
                         });

TEST_F(RasterFiles, a_refused_image_is_a_bitmap_error) {
  // These 13 bytes have the correct signature but are shorter than the 14-byte file header. The
  // file opens, so the error is about the bitmap and not about opening.
  put("0000r.bmp", "BM not really");
  const ReadResult r = read();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "bitmap error!!");
}

TEST_F(RasterFiles, a_fifo_in_place_of_a_map_file_is_not_opened) {
  const std::string path = maps.dir() + "park/set/hazard0000r.ini";
  // The regular file from SetUp has to go first, since mkfifo fails when the path already exists.
  std::remove(path.c_str());
  // Mode 0600 lets the owner read the FIFO, so the refusal must come from the kind of file and not
  // from its permissions.
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  const ReadResult r = read();  // would block forever if opened as a file
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "file open error!!");
}

// One set of name parts with at least one that must be refused; the other parts are those of the
// good map.
struct NameCase {
  const char* name;
  const char* location;
  const char* mapset;
  const char* type;
};

// Built on RasterFiles so that a good raster map exists at park/set/hazard while the bad names are
// tried.
class RefusedName : public RasterFiles, public ::testing::WithParamInterface<NameCase> {};

TEST_P(RefusedName, is_a_file_open_error_for_both_reads_and_opens_nothing) {
  const auto& n = GetParam();
  RasterMap raster;
  VectorMap vector;
  // Some of these names would lead to the good map if they were simply joined: location
  // "park/../park" ends at the same files. A refusal for them therefore comes from checking the
  // name, not from a missing file.
  const ReadResult r = mapfiles::readRaster(maps.dir(), n.location, n.mapset, n.type, &raster);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "file open error!!");
  const ReadResult v = mapfiles::readVector(maps.dir(), n.location, n.mapset, n.type, &vector);
  EXPECT_FALSE(v.ok);
  EXPECT_EQ(v.message, "file open error!!");
}

// Each of the three parts is tried empty and with "..", and location and type also as a single
// dot. A part holding a "/" is refused as well, whether relative or absolute.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedName,
    ::testing::Values(NameCase{"location_empty", "", "set", "hazard"}, NameCase{"location_dot", ".", "set", "hazard"},
                      NameCase{"location_dot_dot", "..", "set", "hazard"},
                      NameCase{"location_through_dot_dot", "park/../park", "set", "hazard"},
                      NameCase{"map_set_empty", "park", "", "hazard"},
                      NameCase{"map_set_dot_dot", "park", "..", "hazard"}, NameCase{"type_empty", "park", "set", ""},
                      NameCase{"type_through_dot_dot", "park", "set", "../set/hazard"},
                      NameCase{"type_dot", "park", "set", "."}, NameCase{"location_absolute", "/etc", "set", "hazard"}),
    [](const ::testing::TestParamInfo<NameCase>& p) { return std::string(p.param.name); });

TEST_F(RasterFiles, dot_dot_never_reaches_a_map_beside_the_map_directory) {
  // dir/park/set/hazard* exists; so would dir/park/set/../set/hazard*.
  EXPECT_TRUE(read().ok);
  // Shows first that the map itself reads well. The two calls below then start deeper and climb
  // back with "..": dir/park/../park/set/hazard is the same map, so they would succeed if ".."
  // were allowed as a location.
  RasterMap other;
  EXPECT_FALSE(mapfiles::readRaster(maps.dir() + "park/", "..", "park", "set/hazard", &other).ok);
  EXPECT_FALSE(mapfiles::readRaster(maps.dir() + "park/set/", "..", "set", "hazard", &other).ok);
}

TEST(MapFilePath, joins_the_parts_and_refuses_paths_over_256_characters) {
  // Location, map set and type may not contain "..", but the map directory in front of them may:
  // it is used as given.
  EXPECT_EQ(mapfiles::mapFilePath("../../etc/data/mapdata/robot/", "sarnby_green_space_park", "varnok", "hazard",
                                  "0000r.ini"),
            "../../etc/data/mapdata/robot/sarnby_green_space_park/varnok/hazard0000r.ini");
  const std::string dir = "/" + std::string(239, 'd') + "/";  // 241 characters, then "l/s/" and the type
  // 241 for the directory, 4 for "l/s/", 1 for the type and 9 for "0000r.ini" make 255. The next
  // line reaches 256, still accepted; one more character makes 257 and the result is the empty
  // string, not a shortened path.
  EXPECT_EQ(mapfiles::mapFilePath(dir, "l", "s", "t", "0000r.ini").size(), 255u);
  EXPECT_EQ(mapfiles::mapFilePath(dir, "l", "s", "tt", "0000r.ini").size(), 256u);
  EXPECT_EQ(mapfiles::mapFilePath(dir, "l", "s", "ttt", "0000r.ini"), "");
}

// `piece` is the most characters one piece may hold, `count` the number of pieces expected from
// `content`.
struct PieceCase {
  const char* name;
  std::string content;
  std::size_t piece;
  std::size_t count;
};
// Test names print the case, not its bytes.
void PrintTo(const PieceCase& c, std::ostream* os) { *os << c.name; }

class Pieces : public ::testing::TestWithParam<PieceCase> {};

TEST_P(Pieces, count_every_line_and_split_long_ones) {
  // Checks the number of pieces, which is what the category and colour tables compare.
  EXPECT_EQ(mapfiles::splitPieces(GetParam().content, GetParam().piece).size(), GetParam().count);
}

// The line feed counts towards the length: 510 characters and a line feed fill 511 exactly, while
// 511 and a line feed spill into a second piece. With pieces of 255, the 601 characters of the
// last case split into 255 + 255 + 91. An empty line is a piece of its own, but the end of the
// file after a line feed adds none, so "a\n" is 1 and "a\n\n" is 2.
INSTANTIATE_TEST_SUITE_P(
    Table, Pieces,
    ::testing::Values(PieceCase{"empty", "", 511, 0}, PieceCase{"one_without_line_feed", "a", 511, 1},
                      PieceCase{"one", "a\n", 511, 1}, PieceCase{"trailing_empty_line", "a\n\n", 511, 2},
                      PieceCase{"last_without_line_feed", "a\nb", 511, 2},
                      PieceCase{"only_empty_lines", "\n\n\n", 511, 3},
                      PieceCase{"510_and_line_feed_fit", std::string(510, 'x') + "\n", 511, 1},
                      PieceCase{"511_and_line_feed_are_two", std::string(511, 'x') + "\n", 511, 2},
                      PieceCase{"colour_254_and_line_feed_fit", std::string(254, 'x') + "\n", 255, 1},
                      PieceCase{"colour_600_are_three", std::string(600, 'x') + "\n", 255, 3}),
    [](const ::testing::TestParamInfo<PieceCase>& param_info) { return std::string(param_info.param.name); });

namespace {

// Has no good map prepared, unlike RasterFiles: a test calls putMap first. The type is passed each
// time because it decides how the records are read: "landmark" differs from the others.
class VectorFiles : public ::testing::Test {
 protected:
  void put(const std::string& type, const std::string& suffix, const std::string& content) {
    maps.write("park", "set", type + suffix, content);
  }
  // Writes all three files with a good header. A test that needs a bad header must call put after
  // this, or the good one would overwrite it.
  void putMap(const std::string& type, const std::string& nodes, const std::string& arcs) {
    put(type, "0000v.ini", "explanation:paths\n");
    put(type, "0000v.nod", nodes);
    put(type, "0000v.arc", arcs);
  }
  // The type must match the one given to putMap. Results go into the shared `map`, so a second
  // read in the same test reuses it.
  ReadResult read(const std::string& type) { return mapfiles::readVector(maps.dir(), "park", "set", type, &map); }

  maptest::MapDir maps;
  VectorMap map;
};

}  // namespace

TEST_F(VectorFiles, reads_nodes_and_arcs_in_file_order) {
  // The node ids 5, 9, 1 are unsorted on purpose, to show that file order is kept. Ids 2 and 3 in
  // the arcs belong to no node here and the read still succeeds, so a caller cannot count on an
  // arc's ends being present.
  putMap("roads", "5:1500:-2500:1.57:door\n9:0:0:0:gate\n1:-3:4:-0.5:x\n", "1:2:10.5\n2:3:1e3\n");
  const ReadResult r = read("roads");
  ASSERT_TRUE(r.ok) << r.message;
  ASSERT_EQ(map.nodes.size(), 3u);
  EXPECT_EQ(map.nodes[0].x, 1500);
  EXPECT_EQ(map.nodes[0].y, -2500);
  EXPECT_DOUBLE_EQ(map.nodes[0].theta, 1.57);
  EXPECT_EQ(map.nodes[0].explanation, "door");
  EXPECT_EQ(map.nodes[2].explanation, "x");
  ASSERT_EQ(map.arcs.size(), 2u);
  EXPECT_EQ(map.arcs[0].start_id, 1);
  EXPECT_EQ(map.arcs[0].end_id, 2);
  // "1e3" is read as 1000: costs accept exponent notation.
  EXPECT_DOUBLE_EQ(map.arcs[1].cost, 1000.0);
  EXPECT_TRUE(map.circles.empty());
  EXPECT_TRUE(map.lines.empty());
}

TEST_F(VectorFiles, a_nul_that_ends_its_line_ends_the_text) {
  // Covers a NUL before the line feed and, in the second node, one that is the last byte of a file
  // without a final line feed. The s suffix keeps these bytes in the string.
  putMap("roads", "1:2:3:0.5:gate\0\n2:4:5:0:door\0"s, "1:2:10.5\0\n"s);
  const ReadResult r = read("roads");
  ASSERT_TRUE(r.ok) << r.message;
  ASSERT_EQ(map.nodes.size(), 2u);
  EXPECT_EQ(map.nodes[0].explanation, "gate");
  EXPECT_EQ(map.nodes[1].explanation, "door");
  ASSERT_EQ(map.arcs.size(), 1u);
  EXPECT_DOUBLE_EQ(map.arcs[0].cost, 10.5);
}

TEST_F(VectorFiles, an_empty_node_file_gives_no_nodes_and_the_arcs_are_still_read) {
  // An empty file is a valid empty list here, whereas an empty pair of raster tables fails the
  // read.
  putMap("roads", "", "1:2:3\n");
  ASSERT_TRUE(read("roads").ok);
  EXPECT_TRUE(map.nodes.empty());
  EXPECT_EQ(map.arcs.size(), 1u);
}

TEST_F(VectorFiles, a_landmark_map_is_read_as_circles_and_lines) {
  // Uses the same two file suffixes with other records: the node file gives circles as id, x, y,
  // r, and the arc file gives lines with theta as fourth field and r as fifth. The two types of
  // map fill separate lists, so the nodes stay empty.
  putMap("landmark", "1:1000:2000:300\n2:-500:0:150\n", "1:0:0:0.785:4000\n");
  ASSERT_TRUE(read("landmark").ok);
  ASSERT_EQ(map.circles.size(), 2u);
  EXPECT_EQ(map.circles[0].x, 1000);
  EXPECT_EQ(map.circles[0].r, 300);
  EXPECT_EQ(map.circles[1].x, -500);
  ASSERT_EQ(map.lines.size(), 1u);
  EXPECT_DOUBLE_EQ(map.lines[0].theta, 0.785);
  EXPECT_EQ(map.lines[0].r, 4000);
  EXPECT_TRUE(map.nodes.empty());
}

TEST_F(VectorFiles, landmarks_with_a_final_s_are_an_ordinary_vector_map) {
  // The type has to equal "landmark" exactly; a match on the beginning would read this five-field
  // node as a circle. The empty arc file is allowed.
  putMap("landmarks", "1:1000:2000:0.5:tree\n", "");
  ASSERT_TRUE(read("landmarks").ok);
  EXPECT_EQ(map.nodes.size(), 1u);
  EXPECT_TRUE(map.circles.empty());
}

TEST_F(VectorFiles, a_wrong_header_key_is_logged_for_a_graph_and_printed_for_landmarks) {
  putMap("roads", "", "");
  // Must follow putMap, which has just written a good header to the same file.
  put("roads", "0000v.ini", "explain:paths\n");
  ReadResult r = read("roads");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "headerfile:explanation error = explain");
  EXPECT_FALSE(r.on_stdout);

  putMap("landmark", "", "");
  put("landmark", "0000v.ini", "explain:paths\n");
  r = read("landmark");
  EXPECT_FALSE(r.ok);
  // The text for landmarks carries its own line feed and the one for graphs does not, so whoever
  // prints or logs a message has to go by on_stdout and not add a second line feed.
  EXPECT_EQ(r.message, "headerfile:explanation error = explain\n");
  EXPECT_TRUE(r.on_stdout);
}

// One vector map with a bad record; `type` selects graph or landmark parsing, and `message` names
// the file and the line, counted from 1.
struct VectorCase {
  const char* name;
  const char* type;
  std::string nodes;
  // Like `nodes`, a std::string so that text after a NUL survives.
  std::string arcs;
  const char* message;
};
// Test names print the case, not its bytes.
void PrintTo(const VectorCase& c, std::ostream* os) { *os << c.name; }

// Supplies putMap and read; the header stays good, so the message must come from the records.
class VectorRecord : public VectorFiles, public ::testing::WithParamInterface<VectorCase> {};

TEST_P(VectorRecord, that_does_not_parse_fails_the_read) {
  putMap(GetParam().type, GetParam().nodes, GetParam().arcs);
  const ReadResult r = read(GetParam().type);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, GetParam().message);
  // All four lists are checked, because a bad arc is met with good nodes in
  // "arc_with_text_after_a_nul", and those nodes must not remain.
  EXPECT_TRUE(map.nodes.empty() && map.arcs.empty() && map.circles.empty() && map.lines.empty());
}

// Numbers must be finite and in range: "nan" and an id too large for a long are refused, and so is
// 1.5 for a radius, which is a whole number. The long line has 8 + 592 = 600 characters and fails
// although its fields are in order. In the last case the second NUL already counts as text after
// the first, so just a single NUL may end a line.
INSTANTIATE_TEST_SUITE_P(
    Table, VectorRecord,
    ::testing::Values(
        VectorCase{"node_without_explanation", "roads", "1:0:0:0\n", "", "format error!! [roads0000v.nod line 1]"},
        VectorCase{"node_theta_not_a_number", "roads", "1:0:0:north:x\n", "", "format error!! [roads0000v.nod line 1]"},
        VectorCase{"node_theta_nan", "roads", "1:0:0:nan:x\n", "", "format error!! [roads0000v.nod line 1]"},
        VectorCase{"node_empty_line", "roads", "1:0:0:0:a\n\n", "", "format error!! [roads0000v.nod line 2]"},
        VectorCase{"arc_cut_short", "roads", "", "1:2\n", "format error!! [roads0000v.arc line 1]"},
        VectorCase{"arc_id_beyond_long", "roads", "", "99999999999999999999:2:1\n",
                   "format error!! [roads0000v.arc line 1]"},
        VectorCase{"circle_radius_fractional", "landmark", "1:0:0:1.5\n", "",
                   "format error!! [landmark0000v.nod line 1]"},
        VectorCase{"line_without_r", "landmark", "", "1:0:0:0.5\n", "format error!! [landmark0000v.arc line 1]"},
        VectorCase{"node_line_of_600", "roads", "1:0:0:0:" + std::string(592, 'w') + "\n", "",
                   "format error!! [roads0000v.nod line 1]"},
        // Text after a NUL, even a whole record, is a format error.
        VectorCase{"node_with_a_record_after_a_nul", "roads", "1:2:3:0.5:gate\0 9:9:9:GARBAGE\n"s, "",
                   "format error!! [roads0000v.nod line 1]"},
        VectorCase{"arc_with_text_after_a_nul", "roads", "1:0:0:0:a\n", "1:2:0.5\0x\n"s,
                   "format error!! [roads0000v.arc line 1]"},
        VectorCase{"circle_with_text_after_a_nul", "landmark", "1:0:0:5\0 6\n"s, "",
                   "format error!! [landmark0000v.nod line 1]"},
        VectorCase{"line_with_text_after_a_nul", "landmark", "", "1:0:0:0.5:3\0\0\n"s,
                   "format error!! [landmark0000v.arc line 1]"}),
    [](const ::testing::TestParamInfo<VectorCase>& param_info) { return std::string(param_info.param.name); });

TEST_F(VectorFiles, a_missing_arc_file_is_a_file_open_error) {
  putMap("roads", "1:0:0:0:a\n", "");
  // Removed after putMap has written it, which leaves a good header and a good node. The arc file
  // is thus required even though an empty one is accepted, and `detail` has to name it.
  std::remove((maps.dir() + "park/set/roads0000v.arc").c_str());
  const ReadResult r = read("roads");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "file open error!!");
  EXPECT_NE(r.detail.find("roads0000v.arc"), std::string::npos);
}
