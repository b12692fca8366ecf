/*
 * Loads the grey template images into a TemplateSet and tells whether an image can serve for
 * matching. Each slot is handled on its own: its path is built, the file is checked and read, and
 * the contrast is tested. A failed read empties its slot and adds a message without stopping the
 * others, and an empty image is what marks a slot as not loaded.
 */
#include "ItemTemplates.h"

#include <filesystem>

#include <opencv2/imgcodecs.hpp>

namespace item_finder {

namespace {

constexpr const char* kFileNames[kItemCount] = {"photo1.bmp", "photo2.bmp", "photo3.bmp", "photo4.bmp"};

// An empty directory leaves the name relative to the working directory; "items" and "items/" both
// give "items/photo1.bmp".
std::string pathIn(const std::string& directory, const char* name) {
  if (directory.empty()) return name;
  if (directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

// Reads one template; empty, with the reason in `message`, when it cannot.
cv::Mat readGrey(const std::string& path, std::string* message) {
  // With an error code the query does not throw; a status that cannot be determined counts as not
  // existing and is reported as "not found".
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (!std::filesystem::exists(status)) {
    *message = "not found";
    return cv::Mat();
  }
  if (!std::filesystem::is_regular_file(status)) {
    *message = "is not a file";
    return cv::Mat();
  }
  cv::Mat image;
  try {
    image = cv::imread(path, cv::IMREAD_GRAYSCALE);
  } catch (const cv::Exception& e) {
    *message = std::string("cannot be read as an image: ") + e.what();
    return cv::Mat();
  }
  if (image.empty() || image.type() != CV_8UC1) {
    *message = "cannot be read as an image";
    return cv::Mat();
  }
  return image;
}

}  // namespace

const char* templateFileName(int index) {
  if (index < 0 || index >= kItemCount) return nullptr;
  return kFileNames[index];
}

bool hasContrast(const cv::Mat& image) {
  if (image.empty()) return false;
  double lowest = 0.0;
  double highest = 0.0;
  // The search for extremes with no position needs one channel, so channels are laid side by side.
  // A picture of 128 throughout has no contrast; a single 129 gives it some.
  cv::minMaxLoc(image.reshape(1), &lowest, &highest);
  return lowest != highest;
}

// Reads only the lowest level, which describes the whole image only when hasContrast was false for
// it.
std::string flatnessText(const cv::Mat& image) {
  double level = 0.0;
  if (!image.empty()) cv::minMaxLoc(image.reshape(1), &level, nullptr);
  return "grey level " + std::to_string(static_cast<int>(level)) + " everywhere";
}

bool TemplateSet::loaded(int index) const {
  return index >= 0 && index < kItemCount && !images[static_cast<std::size_t>(index)].empty();
}

int TemplateSet::loadedCount() const {
  int count = 0;
  for (int k = 0; k < kItemCount; ++k) count += loaded(k) ? 1 : 0;
  return count;
}

void TemplateSet::release() {
  for (cv::Mat& image : images) image.release();
}

int loadTemplates(const std::string& directory, TemplateSet* set, std::vector<std::string>* messages) {
  int count = 0;
  for (int k = 0; k < kItemCount; ++k) {
    const std::size_t i = static_cast<std::size_t>(k);
    set->paths[i] = pathIn(directory, kFileNames[k]);
    std::string why;
    // Replaces whatever the slot held, so a reload that fails leaves it empty, not with the
    // earlier picture.
    set->images[i] = readGrey(set->paths[i], &why);
    if (set->images[i].empty()) {
      if (messages) messages->push_back("template '" + set->paths[i] + "' " + why);
      continue;
    }
    // A flat template still counts as loaded, so the returned number can exceed the number of
    // templates that can be matched.
    ++count;
    if (messages && !hasContrast(set->images[i])) {
      messages->push_back("template '" + set->paths[i] + "' has no contrast (" + flatnessText(set->images[i]) +
                          "): item " + std::to_string(k + 1) + " is never found");
    }
  }
  return count;
}

}  // namespace item_finder
