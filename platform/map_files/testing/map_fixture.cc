/*
 * Builds map files for tests: bitmaps encoded from header values or from rows of characters, and a
 * temporary directory tree to hold them. MapDir creates its directory on construction and removes
 * it with all its content on destruction, so paths into it are valid only while the object lives.
 */
#include "map_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace maptest {

namespace {

void put16(std::string& s, std::uint16_t v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

// Header fields are written as given, without checking them against each other or the pixel data,
// so a contradictory header can be produced.
std::string bmpFile(const BmpHeader& h, const std::string& pixel_data) {
  std::string s;
  s.push_back(h.signature[0]);
  s.push_back(h.signature[1]);
  put32(s, static_cast<std::uint32_t>(54 + pixel_data.size()));
  put16(s, h.reserved1);
  put16(s, 0);
  put32(s, h.offset);
  put32(s, h.info_size);
  put32(s, static_cast<std::uint32_t>(h.width));
  put32(s, static_cast<std::uint32_t>(h.height));
  put16(s, h.planes);
  put16(s, h.bits);
  put32(s, h.compression);
  // A data_size of 0 stands for the real length of the pixel data.
  put32(s, h.data_size ? h.data_size : static_cast<std::uint32_t>(pixel_data.size()));
  put32(s, 2835);
  put32(s, 2835);
  put32(s, h.colours_used);
  put32(s, h.important);
  return s + pixel_data;
}

// The first row sets the width, and rows of another length are not detected. A character without a
// legend entry makes at() throw.
std::string bmpFromArt(const std::vector<std::string>& rows, const std::map<char, Rgb>& legend) {
  BmpHeader h;
  h.height = static_cast<std::int32_t>(rows.size());
  h.width = rows.empty() ? 0 : static_cast<std::int32_t>(rows[0].size());
  const std::size_t filler = (4 - (3 * static_cast<std::size_t>(h.width)) % 4) % 4;
  std::string data;
  // Art is written top row first but stored bottom row first, hence the reverse walk.
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
    for (char c : *row) {
      const Rgb& p = legend.at(c);
      data.push_back(static_cast<char>(p.b));
      data.push_back(static_cast<char>(p.g));
      data.push_back(static_cast<char>(p.r));
    }
    data.append(filler, '\0');
  }
  return bmpFile(h, data);
}

MapDir::MapDir() {
  std::string pattern = ::testing::TempDir() + "maps_XXXXXX";
  // mkdtemp replaces the X characters in place, so pattern holds the real name afterwards. The
  // slash added below is needed because mapFilePath appends the location straight to its
  // directory.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern + "/";
}

MapDir::~MapDir() {
  // With an error code, remove_all reports file system errors there instead of throwing out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void MapDir::write(const std::string& location, const std::string& mapset, const std::string& name,
                   const std::string& content) const {
  const std::filesystem::path folder = std::filesystem::path(dir_) / location / mapset;
  std::filesystem::create_directories(folder);
  // Opening truncates, so writing the same name again replaces the earlier content.
  std::ofstream out(folder / name, std::ios::binary);
  out << content;
}

void MapDir::writeRaster(const std::string& type, const std::vector<std::string>& art) const {
  // readRaster expects these five keys in exactly this order, and the two tables below must list
  // the same ids in the same order. At 100 mm a pixel, art of 3 by 2 characters covers 300 by 200
  // mm.
  write("park", "set", type + "0000r.ini", "explanation:test park\norigin_x:0\norigin_y:0\nsize_x:100\nsize_y:100\n");
  write("park", "set", type + "0000r.cat", "1:safety\n2:hazard\n");
  write("park", "set", type + "0000r.col", "1:255:255:255\n2:0:0:0\n");
  write("park", "set", type + "0000r.bmp",
        bmpFromArt(art, {{'.', {255, 255, 255}}, {'#', {0, 0, 0}}, {'r', {255, 0, 0}}}));
}

// A file that cannot be opened gives an empty string, just like an empty file.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace maptest
