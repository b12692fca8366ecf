// Test support: a temporary map directory, map files written into it, and
// bitmaps drawn as character pictures (cells are drawn by
// units/map_unit/testing/grid_picture.h).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace maptest {

struct Rgb {
  unsigned char r, g, b;
};

// A bitmap file of the accepted kind from rows drawn top row first, one
// character per pixel, coloured by `legend`.
std::string bmpFromArt(const std::vector<std::string>& rows, const std::map<char, Rgb>& legend);

// The same with every header field given: for building refused files.
struct BmpHeader {
  std::int32_t width = 1;
  std::int32_t height = 1;
  std::uint16_t bits = 24;
  std::uint32_t compression = 0;
  std::uint32_t offset = 54;
  std::uint32_t info_size = 40;
  std::uint16_t planes = 1;
  std::uint32_t colours_used = 0;
  std::uint32_t important = 0;
  std::uint32_t data_size = 0;  // 0: computed from width and height
  std::uint16_t reserved1 = 0;
  char signature[2] = {'B', 'M'};
};
std::string bmpFile(const BmpHeader& header, const std::string& pixel_data);

// A directory under the test's temporary directory, removed at the end.
class MapDir {
 public:
  MapDir();
  ~MapDir();
  MapDir(const MapDir&) = delete;
  MapDir& operator=(const MapDir&) = delete;

  // The map directory with its trailing "/".
  const std::string& dir() const { return dir_; }
  // Writes dir/location/mapset/name.
  void write(const std::string& location, const std::string& mapset, const std::string& name,
             const std::string& content) const;
  // A small raster map "park/set/<type>": categories 1 safety (white) and 2
  // hazard (black), map origin (0, 0), pixels of 100 x 100 mm.
  void writeRaster(const std::string& type, const std::vector<std::string>& art) const;

 private:
  std::string dir_;
};

std::string readFile(const std::string& path);

}  // namespace maptest
