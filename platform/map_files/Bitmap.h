// The bitmap reader of the stored raster maps (the region atlas's
// getbitmap, newpicture and deletepicture): reads the one kind of Windows
// bitmap that raster maps are stored in (uncompressed, 24 bits per pixel,
// no colour table, rows bottom first) into three colour planes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

namespace mapfiles {

// Largest accepted image: each side and the pixel count, so that a header
// can never size planes beyond a few hundred megabytes.
constexpr std::int32_t kMaxBitmapSide = 32768;
constexpr std::int64_t kMaxBitmapPixels = 64LL * 1024 * 1024;

// An image as three planes of width x height bytes (red, green, blue), each
// holding the rows top row first: pixel (column c, row r from the top) is at
// index r * width + c.
struct Picture {
  std::int32_t width = 0;
  std::int32_t height = 0;
  unsigned char* red = nullptr;
  unsigned char* green = nullptr;
  unsigned char* blue = nullptr;
};

// A new picture of width and height 0 without planes; null when memory is
// short.
Picture* newpicture();
// Releases the planes and the picture; null is allowed.
void deletepicture(Picture* picture);

// Reads a bitmap from `file`, opened in byte mode at its start. Returns the
// new picture (the caller releases it with deletepicture), or null when the
// file is null, is not of the accepted kind, claims a size beyond the limits
// above or more pixel data than it holds, or cannot be read. Never closes
// the file.
Picture* getbitmap(std::FILE* file);

struct PictureDeleter {
  void operator()(Picture* p) const { deletepicture(p); }
};
using PicturePtr = std::unique_ptr<Picture, PictureDeleter>;

}  // namespace mapfiles
