/*
 * Turns image files, grabber views and camera records into unpadded 8-bit grey pixels, and shrinks
 * such an image to its mirrored half. A file or a record first becomes a FrameView; the view
 * overload of SetData then checks it, sizes the image through Allocate and fills it. Allocate
 * changes the size fields only once the memory is there, so a refused input leaves the previous
 * image in place. CreateImage differs: it drops the old pixels when it fails.
 */
#include "ImageData.h"

#include <algorithm>
#include <filesystem>
#include <new>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace overhead_locator {

bool ImageData::Allocate(std::uint32_t width, std::uint32_t height) {
  const std::size_t count = static_cast<std::size_t>(width) * height;
  try {
    // Keeps its memory when the size stays, so a cycle that sees frames of
    // one size does not allocate.
    pixels_.resize(count);
    // resize(0) keeps the old capacity, so an image sized to nothing asks for its memory to be
    // released here.
    if (count == 0) pixels_.shrink_to_fit();
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  // The bytes are not rearranged: going from 4 x 2 to 2 x 4 keeps all eight under a new row
  // length, so callers must overwrite every pixel.
  width_ = width;
  height_ = height;
  return true;
}

bool ImageData::CreateImage(std::uint32_t width, std::uint32_t height) {
  if (!Allocate(width, height)) {
    // Allocate has left the old picture in place; it is dropped, and the requested size is
    // recorded without pixels.
    DeleteImage();
    width_ = width;
    height_ = height;
    return false;
  }
  Clear(255);
  return true;
}

void ImageData::Clear(std::uint8_t value) { std::fill(pixels_.begin(), pixels_.end(), value); }

void ImageData::DeleteImage() {
  pixels_.clear();
  pixels_.shrink_to_fit();
}

bool ImageData::LoadImage(const std::string& path, std::string* message) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) {
    if (message) *message = "'" + path + "' not found";
    return false;
  }
  cv::Mat image;
  try {
    // Any colour and any depth, as the file holds it; converted below.
    image = cv::imread(path, cv::IMREAD_ANYCOLOR | cv::IMREAD_ANYDEPTH);
  } catch (const cv::Exception& e) {
    if (message) *message = "'" + path + "' cannot be read as an image: " + e.what();
    return false;
  }
  if (image.empty()) {
    if (message) *message = "'" + path + "' cannot be read as an image";
    return false;
  }
  // IMREAD_ANYDEPTH lets 16-bit files through unscaled, so they are refused here.
  if (image.depth() != CV_8U) {
    if (message) *message = "'" + path + "' is not an 8-bit image";
    return false;
  }
  if (image.channels() == 4) {
    cv::Mat colour;
    cv::cvtColor(image, colour, cv::COLOR_BGRA2BGR);
    image = colour;
  }
  frame_grabber::FrameView view;
  view.width = image.cols;
  view.height = image.rows;
  view.channels = image.channels();
  view.stride = image.step[0];
  view.pixels = image.data;
  std::string why;
  if (!SetData(view, &why)) {
    if (message) *message = "'" + path + "': " + why;
    return false;
  }
  return true;
}

bool ImageData::SetData(const frame_grabber::FrameView& image, std::string* message) {
  const bool grey = image.channels == 1;
  // The sign tests come before the stride test, where a negative width cast to size_t would turn
  // huge. A colour row of 640 pixels needs a stride of at least 1920 bytes.
  if ((!grey && image.channels != 3) || image.width <= 0 || image.height <= 0 || image.pixels == nullptr ||
      image.stride < static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.channels)) {
    if (message) *message = "not an 8-bit grey or blue-green-red image";
    return false;
  }
  if (!Allocate(static_cast<std::uint32_t>(image.width), static_cast<std::uint32_t>(image.height))) {
    if (message)
      *message = "no memory for " + std::to_string(image.width) + " x " + std::to_string(image.height) + " pixels";
    return false;
  }
  if (grey) {
    for (std::uint32_t row = 0; row < height_; ++row) {
      std::copy_n(image.pixels + row * image.stride, width_, pixels_.data() + static_cast<std::size_t>(row) * width_);
    }
  } else {
    // Both headers carry their own row step, so a width not divisible by 4
    // cannot shear the picture.
    const cv::Mat source(image.height, image.width, CV_8UC3, const_cast<std::uint8_t*>(image.pixels), image.stride);
    // The header already has the size and type that cvtColor produces, so OpenCV writes straight
    // into pixels_ instead of allocating its own output.
    cv::Mat target(image.height, image.width, CV_8UC1, pixels_.data(), static_cast<std::size_t>(width_));
    cv::cvtColor(source, target, cv::COLOR_BGR2GRAY);
  }
  return true;
}

frame_grabber::FrameStatus ImageData::SetData(const std::uint8_t* record, std::size_t length, std::string* message) {
  frame_grabber::DecodedFrame frame;
  const frame_grabber::FrameStatus status = frame_grabber::decodeFrame(record, length, &frame, message);
  if (status != frame_grabber::FrameStatus::Ok) return status;
  if (!SetData(frame.view, message)) return frame_grabber::FrameStatus::Length;
  return frame_grabber::FrameStatus::Ok;
}

// `half` must be another image, since it is resized before the source is read. A source one pixel
// wide or high gives an empty half and still returns true.
bool ImageData::PyrDown(ImageData* half) const {
  if (!hasPixels()) return false;
  const std::uint32_t hw = width_ / 2;
  const std::uint32_t hh = height_ / 2;
  if (!half->Allocate(hw, hh)) return false;
  for (std::uint32_t i = 0; i < hh; ++i) {
    const std::uint8_t* top = pixels_.data() + static_cast<std::size_t>(2 * i) * width_;
    const std::uint8_t* bottom = top + width_;
    std::uint8_t* out = half->pixels_.data() + static_cast<std::size_t>(i) * hw;
    // Left to right first, which the compiler turns into vector code, then
    // the row turned round: the mirror.
    for (std::uint32_t j = 0; j < hw; ++j) {
      // Four bytes add up to at most 1020; 10, 11, 11 and 11 give 43 >> 2 = 10.
      const unsigned sum = top[2 * j] + top[2 * j + 1] + bottom[2 * j] + bottom[2 * j + 1];
      out[j] = static_cast<std::uint8_t>(sum >> 2);
    }
    std::reverse(out, out + hw);
  }
  return true;
}

}  // namespace overhead_locator
