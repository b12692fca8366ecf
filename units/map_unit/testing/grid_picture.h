// Test support: small rasters and meshes drawn as character pictures, one
// character per pixel or cell, the top (northernmost) row first. The one
// picture helper of the map tests: the map files', the map components' and
// the route planner's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace gridpicture {

// The ids of a picture, row by row, each character looked up in `legend`;
// throws std::invalid_argument for a character not in it or rows of
// different widths.
std::vector<std::uint32_t> idsOf(const std::vector<std::string>& rows, const std::map<char, std::uint32_t>& legend);

// Values drawn `width` to a line, each line ended by "\n", each value by
// `legend` (`other` for a value not in it).
std::string draw(const std::vector<std::uint32_t>& values, std::size_t width,
                 const std::map<std::uint32_t, char>& legend, char other = '?');

// The rows joined as draw() gives them.
std::string joined(const std::vector<std::string>& rows);

// The legend of meshes: '.' safe, '#' hazardous.
const std::map<std::uint32_t, char>& meshLegend();

}  // namespace gridpicture
