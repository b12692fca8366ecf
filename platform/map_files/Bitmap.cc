/*
 * Decodes a bitmap in one forward pass: file header, info header, then all rows in a single block
 * that is spread over the three planes. Dimensions and the promised data length are checked before
 * memory for pixels is taken. Planes come from new[] and the picture from new, so deletepicture is
 * the matching release.
 */
#include "Bitmap.h"

#include <sys/stat.h>

#include <new>
#include <vector>

namespace mapfiles {

namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kInfoHeaderSize = 40;
// 14 + 40 = 54: the rows must follow the headers directly, which lets getbitmap read on without
// seeking.
constexpr std::uint32_t kPixelOffset = kFileHeaderSize + kInfoHeaderSize;

// Puts the number together low byte first, so the result depends on neither the host's byte order
// nor the alignment of p.
std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::int32_t s32(const unsigned char* p) { return static_cast<std::int32_t>(u32(p)); }

// Bytes left in `file` after its current position, or -1 when the file is
// not a regular file whose length is known.
long long bytesLeft(std::FILE* file) {
  struct stat st {};
  if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  const long position = std::ftell(file);
  if (position < 0) return -1;
  return static_cast<long long>(st.st_size) - position;
}

}  // namespace

Picture* newpicture() { return new (std::nothrow) Picture(); }

void deletepicture(Picture* picture) {
  if (!picture) return;
  delete[] picture->red;
  delete[] picture->green;
  delete[] picture->blue;
  delete picture;
}

Picture* getbitmap(std::FILE* file) {
  if (!file) return nullptr;
  unsigned char fh[kFileHeaderSize];
  if (std::fread(fh, 1, sizeof fh, file) != sizeof fh) return nullptr;
  if (fh[0] != 'B' || fh[1] != 'M' || u16(fh + 6) != 0 || u16(fh + 8) != 0 || u32(fh + 10) != kPixelOffset) {
    return nullptr;
  }
  unsigned char ih[kInfoHeaderSize];
  if (std::fread(ih, 1, sizeof ih, file) != sizeof ih) return nullptr;
  if (u32(ih + 0) != kInfoHeaderSize || u16(ih + 12) != 1 || u16(ih + 14) != 24 || u32(ih + 16) != 0 ||
      u32(ih + 32) != 0 || u32(ih + 36) != 0) {
    return nullptr;
  }
  const std::int32_t width = s32(ih + 4);
  const std::int32_t height = s32(ih + 8);
  const std::uint32_t data_size = u32(ih + 20);
  // A negative height, the mark of rows stored top first, is refused here too, because the copy
  // loop assumes bottom first.
  if (width < 1 || height < 1 || width > kMaxBitmapSide || height > kMaxBitmapSide ||
      static_cast<std::int64_t>(width) * height > kMaxBitmapPixels) {
    return nullptr;
  }
  // Stored rows are padded to a multiple of 4 bytes: width 5 gives 15 bytes and 1 of filler,
  // stride 16. The outer % 4 turns 4 into 0 for rows that already fit, such as width 4 with 12
  // bytes.
  const std::int64_t filler = (4 - (3 * static_cast<std::int64_t>(width)) % 4) % 4;
  const std::int64_t stride = 3 * static_cast<std::int64_t>(width) + filler;
  const std::int64_t needed = stride * height;
  // The header must promise at least every row, and the file must hold all
  // that it promises.
  if (data_size < needed) return nullptr;
  // Both headers are consumed by now, so this counts pixel data only. With -1 the check is skipped
  // and a short file shows at the fread below.
  const long long left = bytesLeft(file);
  if (left >= 0 && static_cast<long long>(data_size) > left) return nullptr;

  std::vector<unsigned char> data;
  try {
    data.resize(static_cast<std::size_t>(needed));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (std::fread(data.data(), 1, data.size(), file) != data.size()) return nullptr;

  // Owned from here on, so a return after a failed plane also releases the planes already made.
  PicturePtr picture(newpicture());
  if (!picture) return nullptr;
  picture->width = width;
  picture->height = height;
  const std::size_t plane = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  picture->red = new (std::nothrow) unsigned char[plane];
  picture->green = new (std::nothrow) unsigned char[plane];
  picture->blue = new (std::nothrow) unsigned char[plane];
  if (!picture->red || !picture->green || !picture->blue) return nullptr;

  const unsigned char* p = data.data();
  for (std::int32_t k = 0; k < height; ++k) {
    // The first stored row is the bottom one: with height 3, k = 0 fills the plane row starting at
    // 2 * width.
    const std::size_t row = static_cast<std::size_t>(height - 1 - k) * static_cast<std::size_t>(width);
    for (std::int32_t c = 0; c < width; ++c) {
      picture->blue[row + c] = p[0];
      picture->green[row + c] = p[1];
      picture->red[row + c] = p[2];
      p += 3;
    }
    p += filler;
  }
  return picture.release();
}

}  // namespace mapfiles
