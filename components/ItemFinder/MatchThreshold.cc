/*
 * Turns a percentage into the fraction that correlation scores are compared with, and stores it
 * with the bar position in one step under one mutex.
 */
#include "MatchThreshold.h"

#include <cstdio>

namespace item_finder {

bool isFound(double best_score, double threshold) { return best_score > threshold; }

double MatchThreshold::forCall(int match_level_percent) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (first_call_) {
    bar_value_ = match_level_percent;
    // The divisor 100.0 keeps the fraction: 80 gives 0.8, where integer division would give 0.
    threshold_ = match_level_percent / 100.0;
    first_call_ = false;
  }
  return threshold_;
}

// A move leaves first_call_ alone, so one made before the first call is replaced by that call's
// level.
std::string MatchThreshold::moveTrackbar(int value_percent) {
  double threshold = 0.0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    bar_value_ = value_percent;
    threshold_ = value_percent / 100.0;
    threshold = threshold_;
  }
  char line[96];
  std::snprintf(line, sizeof line, "matching_leve %d  %f \n", value_percent, threshold);
  return line;
}

int MatchThreshold::trackbarPosition() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bar_value_;
}

double MatchThreshold::threshold() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return threshold_;
}

bool MatchThreshold::fixed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !first_call_;
}

}  // namespace item_finder
