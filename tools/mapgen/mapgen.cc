// Writes the sample maps of the region atlas:
//
//   mapgen MAP_DIRECTORY
//
// makes MAP_DIRECTORY/sarnby_green_space_park/varnok/ with the raster map
// "hazard" and the vector maps "roads" and "landmark". The output is the
// same on every run; the committed copy lives in deploy/maps/.
#include <filesystem>
#include <fstream>
#include <iostream>

#include "ParkMap.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " MAP_DIRECTORY" << std::endl;
    return 2;
  }
  const std::filesystem::path folder = std::filesystem::path(argv[1]) / "sarnby_green_space_park" / "varnok";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    std::cerr << "mapgen: cannot make " << folder.string() << ": " << error.message() << std::endl;
    return 1;
  }
  const mapgen::Park park = mapgen::makePark();
  for (const mapgen::MapFile& file : mapgen::parkFiles(park)) {
    const std::filesystem::path path = folder / file.name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << file.content;
    out.close();
    if (!out) {
      std::cerr << "mapgen: cannot write " << path.string() << std::endl;
      return 1;
    }
    std::cout << path.string() << " (" << file.content.size() << " bytes)" << std::endl;
  }
  return 0;
}
