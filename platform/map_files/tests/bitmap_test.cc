// The bitmap reader: the accepted kind of file, row order and fillers, and
// every header or size that it refuses.
#include "Bitmap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "map_fixture.h"

using mapfiles::getbitmap;
using mapfiles::Picture;
using mapfiles::PicturePtr;
using maptest::BmpHeader;

namespace {

// A real temporary file holding `bytes`, positioned at its start.
struct TempFile {
  // The rewind matters because the write leaves the position at the end, where a reader would find
  // no header. Empty `bytes` give an empty file, which the "empty_file" refusal relies on.
  explicit TempFile(const std::string& bytes) : f(std::tmpfile()) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::rewind(f);
  }
  ~TempFile() { std::fclose(f); }
  std::FILE* f;
};

// The temporary file is closed before the caller sees the result, so a returned picture must hold
// its own pixels. The PicturePtr owns what getbitmap returns and is false when that is null.
PicturePtr read(const std::string& bytes) {
  TempFile file(bytes);
  return PicturePtr(getbitmap(file.f));
}

// The three colour planes share one index, top row first and without fillers: in a picture 4 wide,
// column 1 of row 2 is entry 2 * 4 + 1 = 9. The result is red, green, blue, the reverse of the
// order in the file.
std::string pixelAt(const Picture& p, int column, int row_from_top) {
  const std::size_t i = static_cast<std::size_t>(row_from_top * p.width + column);
  return {static_cast<char>(p.red[i]), static_cast<char>(p.green[i]), static_cast<char>(p.blue[i])};
}

// Pixel data of `width` x `height` where every pixel differs: file row k,
// column c has blue = k, green = c, red = 100 + k; fillers are 0xEE.
std::string distinctPixels(int width, int height) {
  // The outer % 4 turns a filler of 4 into 0 when the pixels already end on a four-byte boundary.
  // Width 2 has 6 bytes and needs 2 more; width 4 has 12 and needs none.
  const int filler = (4 - (3 * width) % 4) % 4;
  std::string data;
  for (int k = 0; k < height; ++k) {
    for (int c = 0; c < width; ++c) {
      // A bitmap stores blue first, then green, then red.
      data.push_back(static_cast<char>(k));
      data.push_back(static_cast<char>(c));
      data.push_back(static_cast<char>(100 + k));
    }
    // 0xEE equals no colour value that these small pictures use, so a filler byte taken for a
    // pixel shows up as a mismatch.
    data.append(static_cast<std::size_t>(filler), '\xEE');
  }
  return data;
}

}  // namespace

// The parameter is the width in pixels and the expected bytes of one file row, filler included.
class RowLength : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(RowLength, rows_are_padded_to_four_bytes_and_the_filler_is_skipped) {
  const auto [width, row_bytes] = GetParam();
  const std::string data = distinctPixels(width, 3);
  // Checks the helper's own padding against the table first, so that a wrong fixture is not
  // mistaken for a reader error. Width 3 gives 9 + 3 = 12 bytes a row, 36 in all.
  ASSERT_EQ(data.size(), static_cast<std::size_t>(row_bytes * 3));
  BmpHeader h;
  h.width = width;
  h.height = 3;
  const PicturePtr p = read(maptest::bmpFile(h, data));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->width, width);
  EXPECT_EQ(p->height, 3);
  for (int k = 0; k < 3; ++k) {
    for (int c = 0; c < width; ++c) {
      const std::string expected = {static_cast<char>(100 + k), static_cast<char>(c), static_cast<char>(k)};
      // File rows run bottom up, so file row k is picture row 2 - k: file row 0 must come out as
      // row 2, the lowest. A reader that kept file order would fail at k = 0 and k = 2.
      EXPECT_EQ(pixelAt(*p, c, 2 - k), expected) << "file row " << k << " column " << c;
    }
  }
}

// Widths 1 to 4 give fillers of 1, 2, 3 and 0 bytes, which are all the cases there are, since the
// filler repeats with every four pixels.
INSTANTIATE_TEST_SUITE_P(Widths1To4, RowLength,
                         ::testing::Values(std::pair{1, 4}, std::pair{2, 8}, std::pair{3, 12}, std::pair{4, 12}),
                         [](const ::testing::TestParamInfo<std::pair<int, int>>& p) {
                           return "width_" + std::to_string(p.param.first);
                         });

TEST(Bitmap, the_last_file_row_is_the_top_row_of_the_picture) {
  // File rows [P, Q] then [R, S]: P black, Q red, R green, S blue.
  const std::string bmp =
      maptest::bmpFromArt({"RS", "PQ"}, {{'P', {0, 0, 0}}, {'Q', {255, 0, 0}}, {'R', {0, 255, 0}}, {'S', {0, 0, 255}}});
  const PicturePtr p = read(bmp);
  ASSERT_TRUE(p);
  // The length 3 is needed: built from the bare literal, the string would end at the first zero
  // byte and be empty here.
  EXPECT_EQ(pixelAt(*p, 0, 0), std::string("\x00\xFF\x00", 3)) << "R top left";
  EXPECT_EQ(pixelAt(*p, 1, 0), std::string("\x00\x00\xFF", 3)) << "S top right";
  EXPECT_EQ(pixelAt(*p, 0, 1), std::string("\x00\x00\x00", 3)) << "P bottom left";
  EXPECT_EQ(pixelAt(*p, 1, 1), std::string("\xFF\x00\x00", 3)) << "Q bottom right";
}

TEST(Bitmap, a_pixel_data_size_beyond_the_rows_is_accepted_when_the_file_holds_it) {
  BmpHeader h;
  h.width = 2;
  h.height = 1;
  h.data_size = 12;
  // One row of two pixels takes 6 + 2 = 8 bytes. Four more zero bytes bring the data to the 12
  // that the size field promises; "size_field_beyond_the_file" below is the opposite case.
  const PicturePtr p = read(maptest::bmpFile(h, distinctPixels(2, 1) + std::string(4, '\0')));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->width, 2);
}

TEST(Bitmap, leaves_the_file_open_and_refuses_a_null_file) {
  TempFile file(maptest::bmpFromArt({"."}, {{'.', {1, 2, 3}}}));
  PicturePtr p(getbitmap(file.f));
  ASSERT_TRUE(p);
  // The caller keeps ownership of the file: TempFile closes it at the end, so a reader that closed
  // it too would cause a second fclose on the same pointer.
  EXPECT_EQ(std::fseek(file.f, 0, SEEK_SET), 0) << "still open";
  EXPECT_EQ(getbitmap(nullptr), nullptr);
}

TEST(Bitmap, newpicture_is_empty_and_deletepicture_takes_null) {
  Picture* p = mapfiles::newpicture();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->width, 0);
  EXPECT_EQ(p->height, 0);
  EXPECT_EQ(p->red, nullptr);
  mapfiles::deletepicture(p);
  mapfiles::deletepicture(nullptr);
}

// One refused file: `name` becomes part of the test's name, so it may hold letters, digits and
// underscores but no blanks.
struct Refusal {
  const char* name;
  std::string bytes;
};
// Test names print the case, not its bytes.
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class Refused : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refused, gives_null) { EXPECT_FALSE(read(GetParam().bytes)); }

namespace {

// Starts from a valid 2 x 2 header and lets `change` spoil it, so that a refusal can be traced to
// that one change. `change` is a plain function pointer, so the lambdas passed here cannot capture
// anything.
std::string with(void (*change)(BmpHeader&), const std::string& data = distinctPixels(2, 2)) {
  BmpHeader h;
  h.width = 2;
  h.height = 2;
  change(h);
  return maptest::bmpFile(h, data);
}

// The unchanged file, from which the truncated cases are cut. Its pixel data is two rows of 8
// bytes.
const std::string good = with([](BmpHeader&) {});

}  // namespace

// The cuts fall inside the 14-byte file header (10), inside the 40-byte info header (40) and on
// the last filler byte, which must be present although it holds no pixel. "bits_32" brings 2 * 2 *
// 4 = 16 bytes, so its data fits its depth. A size field of 8 is below the 16 bytes of the rows.
// Sides of 8000 would need 8000 * 24000 = 192,000,000 bytes, which the file does not hold.
INSTANTIATE_TEST_SUITE_P(
    Table, Refused,
    ::testing::Values(Refusal{"empty_file", ""}, Refusal{"file_header_cut", good.substr(0, 10)},
                      Refusal{"info_header_cut", good.substr(0, 40)},
                      Refusal{"pixel_data_cut", good.substr(0, good.size() - 1)},
                      Refusal{"signature", with([](BmpHeader& h) { h.signature[1] = 'A'; })},
                      Refusal{"reserved", with([](BmpHeader& h) { h.reserved1 = 1; })},
                      Refusal{"colour_table_offset", with([](BmpHeader& h) { h.offset = 1078; })},
                      Refusal{"info_header_of_108", with([](BmpHeader& h) { h.info_size = 108; })},
                      Refusal{"two_planes", with([](BmpHeader& h) { h.planes = 2; })},
                      Refusal{"bits_32", with([](BmpHeader& h) { h.bits = 32; }, std::string(16, '\0'))},
                      Refusal{"bits_8", with([](BmpHeader& h) { h.bits = 8; })},
                      Refusal{"compressed", with([](BmpHeader& h) { h.compression = 1; })},
                      Refusal{"colours_used", with([](BmpHeader& h) { h.colours_used = 256; })},
                      Refusal{"important_colours", with([](BmpHeader& h) { h.important = 1; })},
                      Refusal{"width_zero", with([](BmpHeader& h) { h.width = 0; })},
                      Refusal{"width_negative", with([](BmpHeader& h) { h.width = -2; })},
                      Refusal{"height_zero", with([](BmpHeader& h) { h.height = 0; })},
                      Refusal{"height_negative_top_down", with([](BmpHeader& h) { h.height = -2; })},
                      Refusal{"width_over_the_cap", with([](BmpHeader& h) { h.width = mapfiles::kMaxBitmapSide + 1; })},
                      Refusal{"pixels_over_the_cap", with([](BmpHeader& h) { h.width = h.height = 30000; })},
                      Refusal{"size_field_below_the_rows", with([](BmpHeader& h) { h.data_size = 8; })},
                      Refusal{"size_field_beyond_the_file", with([](BmpHeader& h) { h.data_size = 0x7FFFFFF0; })},
                      Refusal{"huge_sides_promising_gigabytes", with([](BmpHeader& h) { h.width = h.height = 8000; })}),
    [](const ::testing::TestParamInfo<Refusal>& param_info) { return std::string(param_info.param.name); });
