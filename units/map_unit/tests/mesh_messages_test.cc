// The mesh messages: the header line, the row text, and the order and
// pacing in which they are sent.
#include "MeshMessages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using mapunit::MeshHeader;
using mapunit::meshHeaderLine;
using mapunit::meshRowText;
using mapunit::MeshSendStatus;
using mapunit::sendMesh;

namespace {

// The mesh's origin and size differ from the map's, so a line that swaps the two groups fails the
// comparison.
MeshHeader header3x4() {
  MeshHeader h;
  h.sec = 4000000000u;  // beyond a signed 32-bit value
  h.nsec = 250;
  h.mode = 4;
  h.location = "sarnby_green_space_park";
  h.mapset = "varnok";
  h.type = "hazard";
  h.origin_x = 100000;
  h.origin_y = -100000;
  h.size_x = 4000;
  h.size_y = 3000;
  h.explanation = "park hazards";
  h.map_origin_x = -5;
  h.map_origin_y = 7;
  h.map_size_x = 170000;
  h.map_size_y = 80000;
  h.pixel_size_x = 1000;
  h.pixel_size_y = 1000;
  // 4000 by 3000 at a pixel size of 1000 is 4 by 3 cells, and the closing value makes 13.
  h.values = 13;
  return h;
}

// Starts with one empty field, so n commas give n + 1 fields and "a,,b" gives three. There is no
// quoting: a text that holds a comma itself is split too.
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out(1);
  for (char c : line) {
    if (c == ',') {
      out.emplace_back();
    } else {
      out.back().push_back(c);
    }
  }
  return out;
}

// What a send sequence did, in order: "H:<text>", "R:<text>", "pause".
struct Recorder {
  std::vector<std::string> events;
  int fail_at = -1;  // index of the send that fails
  int sends = 0;
  // The returned function refers to this Recorder and counts in it, so the Recorder must outlive
  // it and stay in place.
  std::function<bool(const std::string&)> send() {
    return [this](const std::string& text) {
      // The label goes by position, not content: the first send is taken for the header and later
      // ones for rows. It is recorded before the result is known, so a failing send is in the list
      // too.
      events.push_back((sends == 0 ? "H:" : "R:") + text);
      // Compares the index before counting up: 0 fails the header, 1 the first row, and -1 matches
      // no send.
      return sends++ != fail_at;
    };
  }
  std::function<void()> pause() {
    return [this] { events.push_back("pause"); };
  }
};

}  // namespace

TEST(MeshHeaderLine, holds_the_eighteen_fields_in_record_order) {
  EXPECT_EQ(meshHeaderLine(header3x4()),
            "4000000000,250,4,sarnby_green_space_park,varnok,hazard,100000,-100000,4000,3000,park hazards,-5,7,"
            "170000,80000,1000,1000,13");
}

TEST(MeshHeaderLine, texts_of_full_length_are_kept_whole) {
  MeshHeader h = header3x4();
  h.location = std::string(255, 'l');
  h.mapset = std::string(255, 'm');
  h.type = std::string(255, 't');
  h.explanation = std::string(255, 'e');
  const std::string line = meshHeaderLine(h);
  EXPECT_GT(line.size(), 767u) << "longer than a fixed field of 768 would hold";
  const std::vector<std::string> f = fields(line);
  // None of the texts holds a comma, so splitting gives exactly the eighteen fields.
  ASSERT_EQ(f.size(), 18u);
  EXPECT_EQ(f[3], h.location);
  EXPECT_EQ(f[10], h.explanation);
  EXPECT_EQ(f[17], "13");
}

TEST(MeshRowText, one_character_per_cell_without_the_closing_value) {
  // Twelve cells of a 4 by 3 mesh, then the closing 0, which must not show in the text.
  const std::vector<std::uint32_t> values = {1, 2, 1, 1, 2, 2, 1, 1, 1, 1, 1, 2, 0};
  EXPECT_EQ(meshRowText(values, 4, 3), "121122111112");
  // No columns means no cells, even though the closing value is there.
  EXPECT_EQ(meshRowText({0}, 0, 5), "");
}

// The header "head" and a mesh's row text, with the send of index
// `fail_at` failing (-1: none).
struct SendCase {
  const char* name;
  const char* rows;
  std::uint64_t columns, row_count;
  int fail_at;
  MeshSendStatus status;
  std::vector<std::string> events;
};

class MeshSending : public ::testing::TestWithParam<SendCase> {};

TEST_P(MeshSending, sends_the_header_then_each_row_with_a_pause_after_it_until_a_send_fails) {
  const SendCase& c = GetParam();
  Recorder r;
  r.fail_at = c.fail_at;
  EXPECT_EQ(sendMesh("head", c.rows, c.columns, c.row_count, r.send(), r.pause()), c.status);
  // Comparing the whole list checks the order and also that nothing is sent or paused for after a
  // failure.
  EXPECT_EQ(r.events, c.events);
}

// In the failing-row case "121122" at two columns is the rows 12, 11 and 22. Send 0 is the header
// and send 1 the row 12; send 2, the row 11, fails, so no pause follows it and 22 is not sent. The
// last case has columns but no rows, so only the header goes out.
INSTANTIATE_TEST_SUITE_P(
    Table, MeshSending,
    ::testing::Values(SendCase{"three_rows",
                               "121122111112",
                               4,
                               3,
                               -1,
                               MeshSendStatus::Ok,
                               {"H:head", "R:1211", "pause", "R:2211", "pause", "R:1112", "pause"}},
                      SendCase{"failed_header_sends_no_row", "1212", 2, 2, 0, MeshSendStatus::HeaderFailed, {"H:head"}},
                      SendCase{"failed_second_row_ends_the_mesh_there",
                               "121122",
                               2,
                               3,
                               2,
                               MeshSendStatus::RowFailed,
                               {"H:head", "R:12", "pause", "R:11"}},
                      SendCase{"without_rows_is_its_header", "", 7, 0, -1, MeshSendStatus::Ok, {"H:head"}}),
    [](const ::testing::TestParamInfo<SendCase>& p) { return std::string(p.param.name); });

TEST(MeshHeaderLine, lists_the_record_members_in_order_then_the_count_of_values) {
  mapunit::MeshHeader h;
  h.sec = 4000000000u;  // beyond a signed 32-bit number
  h.nsec = 500;
  h.mode = 0;
  h.location = "sarnby_green_space_park";
  h.mapset = "varnok";
  h.type = "hazard";
  h.origin_x = 100000;
  h.origin_y = -100000;
  h.size_x = 170000;
  h.size_y = 80000;
  // The comma inside this text is written as it is, without quotes or escape, so this line has one
  // comma more than its fields need and is compared whole instead of being split by fields().
  h.explanation = "park, north part";
  h.map_origin_x = 100000;
  h.map_origin_y = -100000;
  h.map_size_x = 340;
  h.map_size_y = 160;
  h.pixel_size_x = 1000;
  h.pixel_size_y = 1000;
  // 170 by 80 cells are 13600 values, and the closing one makes 13601.
  h.values = 13601;
  EXPECT_EQ(mapunit::meshHeaderLine(h),
            "4000000000,500,0,sarnby_green_space_park,varnok,hazard,100000,-100000,170000,80000,park, north part,"
            "100000,-100000,340,160,1000,1000,13601");
}

TEST(MeshHeaderLine, holds_long_texts_whole) {
  mapunit::MeshHeader h;
  h.location = std::string(511, 'l');
  h.mapset = std::string(511, 'm');
  h.type = std::string(511, 't');
  h.explanation = std::string(511, 'e');
  const std::string text = mapunit::meshHeaderLine(h);
  // Four texts of 511 characters, fourteen numbers left at their defaults with one character each,
  // and the 17 commas between eighteen fields: 2075 in all.
  EXPECT_EQ(text.size(), 4 * 511 + 14 * 1 + 17);
  EXPECT_NE(text.find(std::string(511, 'e')), std::string::npos);
}

TEST(CellCharacter, is_zero_plus_the_low_byte_of_the_value) {
  EXPECT_EQ(mapunit::cellCharacter(1), '1');
  EXPECT_EQ(mapunit::cellCharacter(2), '2');
  EXPECT_EQ(mapunit::cellCharacter(mapunit::kMarkEnd), '3');
  EXPECT_EQ(mapunit::cellCharacter(mapunit::kMarkRoute), '4');
  EXPECT_EQ(mapunit::cellCharacter(0), '0');
  // 0x105 has the low byte 5; the higher bits are dropped, not carried into the character.
  EXPECT_EQ(mapunit::cellCharacter(0x105), '5');
}
