// The four item templates: "photo1.bmp" to "photo4.bmp", read as 8-bit grey
// images. Template k answers for item k; items are numbered from 0 here
// (item 0 is "photo1.bmp") and from 1 in every text a person reads.
#pragma once

#include <array>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace item_finder {

constexpr int kItemCount = 4;

// "photo1.bmp" for index 0 ... "photo4.bmp" for index 3; nullptr for any
// other index.
const char* templateFileName(int index);

// False for an image of one grey level everywhere (or none at all). The
// normalised correlation of such a template with any place is 0 / 0,
// undefined (the library scores it 1 everywhere), so it can find nothing.
bool hasContrast(const cv::Mat& image);

// "grey level <v> everywhere" for a template without contrast.
std::string flatnessText(const cv::Mat& image);

// The four templates with the path each was read from. An image is empty
// when its template did not load. A copy shares the pixels (cv::Mat counts
// its references), so a call can take a copy under its owner's lock and
// match without the lock while the owner releases or reloads its own.
struct TemplateSet {
  std::array<cv::Mat, kItemCount> images;
  std::array<std::string, kItemCount> paths;

  bool loaded(int index) const;
  int loadedCount() const;
  // Empties all four; a second release finds them empty and does nothing.
  void release();
};

// Reads the four templates from `directory` (empty: the working
// directory) as 8-bit grey images into `set`, replacing what it held.
// Returns the number read; for each one that was not, a message that names
// its file and says why ("not found", "is not a file", "cannot be read as
// an image") is added to `messages` (when given), and so is one for each
// template read without contrast, which is never found.
int loadTemplates(const std::string& directory, TemplateSet* set, std::vector<std::string>* messages);

}  // namespace item_finder
