// Writes the sample maps of the region atlas:
//
//   mapgen [--pixel-mm N] MAP_DIRECTORY
//
// makes MAP_DIRECTORY/sarnby_green_space_park/varnok/ with the raster map
// "hazard" and the vector maps "roads" and "landmark". The output is the
// same on every run; the committed copy (500 mm pixels) lives in
// deploy/maps/. --pixel-mm draws the same park in finer pixels (a divisor
// of 500), for runs at finer cells than the committed raster holds.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>

#include "ParkMap.h"

int main(int argc, char** argv) {
  long pixel_mm = 0;
  int arg = 1;
  if (argc == 4 && std::string(argv[1]) == "--pixel-mm") {
    char* end = nullptr;
    pixel_mm = std::strtol(argv[2], &end, 10);
    if (end == argv[2] || *end != '\0' || pixel_mm <= 0) {
      std::cerr << "mapgen: --pixel-mm wants a whole number of mm above 0, not '" << argv[2] << "'" << std::endl;
      return 2;
    }
    arg = 3;
  } else if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " [--pixel-mm N] MAP_DIRECTORY" << std::endl;
    return 2;
  }
  mapgen::Park park = mapgen::makePark();
  if (pixel_mm != 0) {
    try {
      park = mapgen::finerPark(park, pixel_mm);
    } catch (const std::invalid_argument& e) {
      std::cerr << "mapgen: " << e.what() << std::endl;
      return 2;
    }
  }
  const std::filesystem::path folder = std::filesystem::path(argv[arg]) / "sarnby_green_space_park" / "varnok";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    std::cerr << "mapgen: cannot make " << folder.string() << ": " << error.message() << std::endl;
    return 1;
  }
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
