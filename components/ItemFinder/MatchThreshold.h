// The match threshold of the item finder and the decision made with it.
//
// The threshold is a fraction of a perfect correlation (0.8 for a level of
// 80 percent). It is fixed from the configured level at the first call of
// the owner's life and from then on changed only by the trackbar, so that a
// level configured later, or an activation, leaves it as the operator last
// set it.
#pragma once

#include <mutex>
#include <string>

namespace item_finder {

// An item counts as found only when its best correlation is strictly
// greater than the threshold: a score equal to it is not found.
bool isFound(double best_score, double threshold);

// The threshold and the trackbar position ("matching_level", percent).
// Calls come from several request threads and the trackbar callback from
// the window's thread, so every member takes one lock.
class MatchThreshold {
 public:
  // The threshold for one call. The first call fixes it (and the trackbar
  // position) from `match_level_percent`; every later call returns what is
  // set, whatever level it passes.
  double forCall(int match_level_percent);

  // The trackbar was moved to `value_percent`: the threshold becomes
  // value / 100. Returns the console line that says so,
  // "matching_leve <value>  <threshold> \n" (threshold with six decimals).
  std::string moveTrackbar(int value_percent);

  // The trackbar position, percent (0 until the first call or a move).
  int trackbarPosition() const;
  // The threshold (0.0 until the first call or a move).
  double threshold() const;
  // True once a call has fixed the threshold.
  bool fixed() const;

 private:
  mutable std::mutex mutex_;
  bool first_call_ = true;
  int bar_value_ = 0;
  double threshold_ = 0.0;
};

}  // namespace item_finder
