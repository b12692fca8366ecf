#include "CeilingMap.h"

#include <cmath>

namespace overhead_locator {

double normaliseAngle(double angle_rad) {
  if (!std::isfinite(angle_rad)) return angle_rad;
  // Exact and bounded, where repeated subtraction of 2 pi would loop for
  // ever on a huge angle; a half turn stays as it is (pi, -pi).
  return std::remainder(angle_rad, kTwoPi);
}

bool CeilingMap::ReadNavigationMap(const std::string& path, std::string* message) {
  ImageData loaded;
  std::string why;
  if (!loaded.LoadImage(path, &why)) {
    if (message) *message = "ceiling map " + why;
    return false;
  }
  image_ = std::move(loaded);
  return true;
}

void CeilingMap::SetLocation(std::uint32_t x, std::uint32_t y, double theta) {
  pose_.x = x;
  pose_.y = y;
  pose_.theta = theta;
}

void CeilingMap::IncrementOdometry(std::int32_t dx, std::int32_t dy, double dtheta) {
  pose_.x += static_cast<std::uint32_t>(dx);
  pose_.y += static_cast<std::uint32_t>(dy);
  pose_.theta = normaliseAngle(pose_.theta + dtheta);
}

}  // namespace overhead_locator
