// The plain 8-bit grey image that the whole locator works on: camera
// frames, their half-size mirror, the ceiling map and the sampled blocks.
// Pixels are one byte each, row by row from the top row, without padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "CameraFrame.h"

namespace overhead_locator {

class ImageData {
 public:
  ImageData() = default;

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  // True when the image holds width x height pixels (an image of 0 x 0 or
  // one whose pixels were deleted holds none).
  bool hasPixels() const { return !pixels_.empty(); }
  const std::uint8_t* pixels() const { return pixels_.data(); }
  std::uint8_t* pixels() { return pixels_.data(); }
  std::uint8_t at(std::uint32_t column, std::uint32_t row) const {
    return pixels_[static_cast<std::size_t>(row) * width_ + column];
  }

  // Sizes the image to width x height, all 255. False, with the image left
  // without pixels, when the memory cannot be had.
  bool CreateImage(std::uint32_t width, std::uint32_t height);
  // Sets every pixel to `value`; nothing when there are no pixels.
  void Clear(std::uint8_t value);
  // Frees the pixels; the width and height stay as they were.
  void DeleteImage();
  // Sizes the image to width x height without setting its pixels: memory
  // and pixels are kept when the size stays. False, with the image
  // unchanged, when the memory cannot be had.
  bool Allocate(std::uint32_t width, std::uint32_t height);

  // Reads an image file (any format the image library reads; 8-bit grey or
  // blue-green-red) as grey. False, with the file named in `message`, when
  // it is missing or unreadable; the image is then unchanged.
  bool LoadImage(const std::string& path, std::string* message);

  // The grey pixels of an 8-bit grey or blue-green-red image: grey rows are
  // copied without their padding, colour ones converted row by row with the
  // weights 0.299 red, 0.587 green, 0.114 blue. Every row is read at its
  // own stride, whatever the width. False, with the image unchanged, when
  // the view is not such an image or the memory cannot be had.
  bool SetData(const frame_grabber::FrameView& image, std::string* message);

  // The grey pixels of a camera frame record (`length` bytes), checked with
  // the frame codec first. Anything but Ok leaves the image unchanged: an
  // empty record (Empty), a record that does not check out (with the reason
  // in `message`), or an allocation failure (Length, "no memory").
  frame_grabber::FrameStatus SetData(const std::uint8_t* record, std::size_t length, std::string* message);

  // Writes into `half` the 2-by-2 mean of this image (rounded down), mirrored
  // left-right: half is width/2 x height/2 (an odd last column or row is
  // dropped), and the source's leftmost pair of columns becomes its
  // rightmost column. `half` keeps its memory when its size stays the same.
  // False when `half` cannot be sized.
  bool PyrDown(ImageData* half) const;

 private:
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::vector<std::uint8_t> pixels_;
};

}  // namespace overhead_locator
