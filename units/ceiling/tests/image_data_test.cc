// The grey image: built from camera frame records (grey, padded, colour at
// any width), from image files, and halved with its mirror.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "CameraFrame.h"
#include "ImageData.h"

namespace overhead_locator {
namespace {

using frame_grabber::FrameStatus;
using frame_grabber::FrameView;

// Encodes the view as the grabber's byte record, the input the record tests feed to SetData. The
// buffer is sized by encodedSize before encoding. The check is an EXPECT because gtest's fatal
// ASSERT can't be used in a function that returns a value.
std::vector<std::uint8_t> record(const FrameView& view) {
  std::vector<std::uint8_t> bytes(frame_grabber::encodedSize(view));
  EXPECT_EQ(frame_grabber::encodeFrame(view, bytes.data(), bytes.size()), FrameStatus::Ok);
  return bytes;
}

// Copies width times height bytes from one contiguous block, so comparing the result also shows
// that no row padding was kept. The image must hold pixels when this is called.
std::vector<std::uint8_t> pixelsOf(const ImageData& image) {
  return std::vector<std::uint8_t>(image.pixels(), image.pixels() + image.width() * image.height());
}

// The process id keeps test processes that run at the same time from overwriting each other's
// files.
std::string tempName(const std::string& name) {
  return ::testing::TempDir() + "image_data_" + std::to_string(getpid()) + "_" + name;
}

TEST(ImageDataFromRecord, grey_4_by_2_keeps_its_bytes) {
  const std::vector<std::uint8_t> pixels = {1, 2, 3, 4, 5, 6, 7, 8};
  // The view's members are width, height, channels, bytes per row and pixels. Here a row is 4
  // bytes for 4 grey pixels, so nothing has to be skipped.
  const std::vector<std::uint8_t> bytes = record(FrameView{4, 2, 1, 4, pixels.data()});
  ImageData image;
  std::string message;
  ASSERT_EQ(image.SetData(bytes.data(), bytes.size(), &message), FrameStatus::Ok) << message;
  EXPECT_EQ(image.width(), 4u);
  EXPECT_EQ(image.height(), 2u);
  EXPECT_EQ(pixelsOf(image), pixels);
}

TEST(ImageDataFromRecord, grey_rows_lose_their_padding) {
  // Width 3, rows of 4 bytes: the fourth byte of each row is padding, not
  // a pixel.
  const std::vector<std::uint8_t> pixels = {1, 2, 3, 99, 4, 5, 6, 99};
  const std::vector<std::uint8_t> bytes = record(FrameView{3, 2, 1, 4, pixels.data()});
  ImageData image;
  ASSERT_EQ(image.SetData(bytes.data(), bytes.size(), nullptr), FrameStatus::Ok);
  EXPECT_EQ(image.width(), 3u);
  EXPECT_EQ(image.height(), 2u);
  EXPECT_EQ(pixelsOf(image), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
}

TEST(ImageDataFromRecord, colour_primaries_take_the_grey_weights) {
  // Blue, green, red, white and black pixels; grey = 0.114 B + 0.587 G +
  // 0.299 R: 29.1, 149.7, 76.2, 255, 0.
  const std::vector<std::uint8_t> pixels = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0};
  const std::vector<std::uint8_t> bytes = record(FrameView{5, 1, 3, 15, pixels.data()});
  ImageData image;
  ASSERT_EQ(image.SetData(bytes.data(), bytes.size(), nullptr), FrameStatus::Ok);
  ASSERT_EQ(image.width(), 5u);
  // The tolerance of 1 admits either rounding of the weighted sum. White and black are checked
  // exactly, since weights that add up to 1 must leave both ends of the range unchanged.
  EXPECT_NEAR(image.at(0, 0), 29, 1);
  EXPECT_NEAR(image.at(1, 0), 150, 1);
  EXPECT_NEAR(image.at(2, 0), 76, 1);
  EXPECT_EQ(image.at(3, 0), 255);
  EXPECT_EQ(image.at(4, 0), 0);
}

class ImageDataColourWidth : public ::testing::TestWithParam<std::pair<int, std::size_t>> {};

// Checks that each row is read from y times the stride rather than y times three widths. With
// width 5 and stride 16, row 1 starts at byte 16; starting at byte 15 would mix the filler 0xab
// into its first pixel.
TEST_P(ImageDataColourWidth, colour_rows_are_not_sheared) {
  const int width = GetParam().first;
  const std::size_t stride = GetParam().second;
  const int height = 7;
  // Grey pixels (v, v, v) with v unique to each place, so that a row read
  // from the wrong start shows.
  std::vector<std::uint8_t> pixels(stride * height, 0xab);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The modulus keeps the value within a byte: column 12 of row 6 gives 36 + 222 = 258, stored
      // as 7. The check below repeats the same formula.
      const auto v = static_cast<std::uint8_t>((x * 3 + y * 37) % 251);
      // Equal channels make the expected grey equal to v whatever the single weights are, so a
      // mismatch points to the addressing and not to the colour conversion.
      for (int ch = 0; ch < 3; ++ch) pixels[y * stride + 3 * x + ch] = v;
    }
  }
  const std::vector<std::uint8_t> bytes = record(FrameView{width, height, 3, stride, pixels.data()});
  ImageData image;
  ASSERT_EQ(image.SetData(bytes.data(), bytes.size(), nullptr), FrameStatus::Ok);
  ASSERT_EQ(image.width(), static_cast<std::uint32_t>(width));
  ASSERT_EQ(image.height(), static_cast<std::uint32_t>(height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      ASSERT_EQ(image.at(x, y), (x * 3 + y * 37) % 251) << "column " << x << " row " << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Widths, ImageDataColourWidth,
    ::testing::Values(std::make_pair(5, std::size_t{15}),                                       // rows of 15 bytes
                      std::make_pair(5, std::size_t{16}),                                       // padded to 4
                      std::make_pair(7, std::size_t{21}), std::make_pair(13, std::size_t{40}),  // padded to 4
                      std::make_pair(641, std::size_t{1923}), std::make_pair(640, std::size_t{1920})),
    [](const ::testing::TestParamInfo<std::pair<int, std::size_t>>& p) {
      // Test names may hold only letters, digits and underscores and must be unique. The stride is
      // part of the name because width 5 occurs twice.
      return "width_" + std::to_string(p.param.first) + "_stride_" + std::to_string(p.param.second);
    });

// Loads a good image first, then offers it two bad records. Size and pixels are compared after
// both, so neither refusal may touch the stored image.
TEST(ImageDataFromRecord, an_empty_or_refused_record_leaves_the_image_as_it_was) {
  const std::vector<std::uint8_t> pixels = {10, 20, 30, 40};
  const std::vector<std::uint8_t> good = record(FrameView{2, 2, 1, 2, pixels.data()});
  ImageData image;
  ASSERT_EQ(image.SetData(good.data(), good.size(), nullptr), FrameStatus::Ok);

  std::string message;
  EXPECT_EQ(image.SetData(nullptr, 0, &message), FrameStatus::Empty);
  std::vector<std::uint8_t> cut = good;
  // One byte short is enough for a refusal: the length must match what the record describes.
  cut.pop_back();
  EXPECT_EQ(image.SetData(cut.data(), cut.size(), &message), FrameStatus::Length);
  // The whole record is 116 bytes, 4 of them pixels, and the cut one is 115. A change to the size
  // of the record's other fields changes this number.
  EXPECT_NE(message.find("115 bytes received"), std::string::npos) << message;
  EXPECT_EQ(image.width(), 2u);
  EXPECT_EQ(pixelsOf(image), pixels);
}

TEST(ImageData, a_new_image_is_white) {
  ImageData image;
  EXPECT_FALSE(image.hasPixels());
  ASSERT_TRUE(image.CreateImage(3, 3));
  EXPECT_EQ(pixelsOf(image), std::vector<std::uint8_t>(9, 255));
  image.Clear(7);
  EXPECT_EQ(pixelsOf(image), std::vector<std::uint8_t>(9, 7));
  // Deleting drops the pixels but keeps the dimensions, so a width above zero doesn't prove that
  // there are pixels to read. Callers have to ask hasPixels.
  image.DeleteImage();
  EXPECT_FALSE(image.hasPixels());
  EXPECT_EQ(image.width(), 3u);
}

// Builds a grey image straight from a view, without the record encoding. The width doubles as the
// stride, so the pixels must be unpadded. Callers pass temporary vectors, so the image has to own
// its copy by the time this returns.
ImageData greyImage(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& pixels) {
  ImageData image;
  EXPECT_TRUE(
      image.SetData(FrameView{static_cast<int>(width), static_cast<int>(height), 1, width, pixels.data()}, nullptr));
  return image;
}

// The left block sums to 0 + 4 + 4 + 8 = 16 and the right one to 8 + 12 + 12 + 16 = 48; a quarter
// of each gives the means.
TEST(PyrDown, halves_by_the_2_by_2_mean_and_mirrors) {
  // Means 4 and 12, left to right; mirrored: 12, 4.
  const ImageData image = greyImage(4, 2, {0, 4, 8, 12, 4, 8, 12, 16});
  ImageData half;
  ASSERT_TRUE(image.PyrDown(&half));
  EXPECT_EQ(half.width(), 2u);
  EXPECT_EQ(half.height(), 1u);
  EXPECT_EQ(pixelsOf(half), (std::vector<std::uint8_t>{12, 4}));
}

// Width 5 halves to 2 and height 3 to 1. The 250s mark what must be left out: mirroring from the
// last column would average 12, 250, 16 and 250 to 132 instead of giving 12.
TEST(PyrDown, drops_an_odd_last_column_and_row) {
  const ImageData image = greyImage(5, 3,
                                    {0, 4, 8, 12, 250,   //
                                     4, 8, 12, 16, 250,  //
                                     250, 250, 250, 250, 250});
  ImageData half;
  ASSERT_TRUE(image.PyrDown(&half));
  EXPECT_EQ(half.width(), 2u);
  EXPECT_EQ(half.height(), 1u);
  EXPECT_EQ(pixelsOf(half), (std::vector<std::uint8_t>{12, 4}));
}

TEST(PyrDown, rounds_the_mean_down) {
  const ImageData image = greyImage(2, 2, {1, 1, 1, 2});
  ImageData half;
  ASSERT_TRUE(image.PyrDown(&half));
  EXPECT_EQ(pixelsOf(half), (std::vector<std::uint8_t>{1}));  // 1.25
  // Four full-bright pixels sum to 1020, which doesn't fit in a byte, so the sum needs a wider
  // type before it is divided back to 255.
  const ImageData bright = greyImage(2, 2, {255, 255, 255, 255});
  ASSERT_TRUE(bright.PyrDown(&half));
  EXPECT_EQ(pixelsOf(half), (std::vector<std::uint8_t>{255}));
}

TEST(PyrDown, a_camera_frame_comes_out_unmirrored_after_the_grabbers_flip) {
  // The grabber mirrors the camera's picture; the halving mirrors it back,
  // so a bright spot in the camera's top-left corner ends up top-left.
  std::vector<std::uint8_t> camera(8 * 4, 0);
  // Rows are 8 bytes long, so indices 8 and 9 are the first two pixels of the second row.
  camera[0] = camera[1] = camera[8] = camera[9] = 200;  // top-left 2 x 2
  std::vector<std::uint8_t> grabbed(camera.size());
  for (int y = 0; y < 4; ++y) {
    // The spot's columns 0 and 1 move to 7 and 6. Halving puts them in block 3 of 4, and its
    // mirror returns that block to column 0.
    for (int x = 0; x < 8; ++x) grabbed[y * 8 + x] = camera[y * 8 + (7 - x)];
  }
  ImageData half;
  ASSERT_TRUE(greyImage(8, 4, grabbed).PyrDown(&half));
  EXPECT_EQ(half.at(0, 0), 200);
  EXPECT_EQ(half.at(3, 0), 0);
}

TEST(PyrDown, reuses_the_half_images_memory_for_frames_of_one_size) {
  const ImageData image = greyImage(4, 2, {0, 4, 8, 12, 4, 8, 12, 16});
  ImageData half;
  ASSERT_TRUE(image.PyrDown(&half));
  // The address is taken after the first halving, because that call gives the empty image its
  // memory. The second call must write into the same block.
  const std::uint8_t* memory = half.pixels();
  ASSERT_TRUE(image.PyrDown(&half));
  EXPECT_EQ(half.pixels(), memory);
}

// A failed load must leave the earlier pixels in place, and its message quotes the path exactly as
// given.
TEST(LoadImage, names_a_missing_file_and_keeps_the_image) {
  ImageData image = greyImage(2, 1, {5, 6});
  std::string message;
  EXPECT_FALSE(image.LoadImage("/nonexistent-dir/rotMarveskCeiling.BMP", &message));
  EXPECT_EQ(message, "'/nonexistent-dir/rotMarveskCeiling.BMP' not found");
  EXPECT_EQ(pixelsOf(image), (std::vector<std::uint8_t>{5, 6}));
}

TEST(LoadImage, reads_colour_files_as_grey_and_refuses_other_depths) {
  cv::Mat colour(3, 5, CV_8UC3, cv::Scalar(90, 90, 90));
  // OpenCV addresses by row then column, while ImageData takes x then y, so this pixel is read
  // back below as at(2, 1). The channels are in blue, green, red order.
  colour.at<cv::Vec3b>(1, 2) = cv::Vec3b(0, 0, 255);  // red
  const std::string colour_path = tempName("colour.png");
  ASSERT_TRUE(cv::imwrite(colour_path, colour));
  ImageData image;
  std::string message;
  ASSERT_TRUE(image.LoadImage(colour_path, &message)) << message;
  EXPECT_EQ(image.width(), 5u);
  EXPECT_EQ(image.height(), 3u);
  EXPECT_EQ(image.at(0, 0), 90);
  EXPECT_NEAR(image.at(2, 1), 76, 1);

  const std::string deep_path = tempName("deep.png");
  // PNG keeps the 16-bit depth, so this file decodes properly and is refused for its depth alone.
  ASSERT_TRUE(cv::imwrite(deep_path, cv::Mat(3, 5, CV_16UC1, cv::Scalar(40000))));
  EXPECT_FALSE(image.LoadImage(deep_path, &message));
  EXPECT_EQ(message, "'" + deep_path + "' is not an 8-bit image");

  // The file exists and has an image extension but holds text, so it must fail at decoding, with a
  // message different from that for a missing file.
  const std::string text_path = tempName("notes.BMP");
  { std::ofstream(text_path) << "not an image\n"; }
  EXPECT_FALSE(image.LoadImage(text_path, &message));
  EXPECT_EQ(message, "'" + text_path + "' cannot be read as an image");
  EXPECT_EQ(image.width(), 5u) << "the last good image stays";
  std::remove(colour_path.c_str());
  std::remove(deep_path.c_str());
  std::remove(text_path.c_str());
}

}  // namespace
}  // namespace overhead_locator
