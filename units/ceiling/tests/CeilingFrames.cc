#include "CeilingFrames.h"

#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace overhead_locator::testing {

ImageData grabbedFrame(const ImageData& map, double x, double y, double theta) {
  // The camera's own view: its pixel (fx, fy) falls in the middle of the
  // half-image pixel's truncation bin, at ((fx + 0.5) / 2, (fy + 0.5) / 2),
  // and shows the map at the block position that the table's rotation
  // sends there: (u, v) = R(-theta) ((px - ox) k - hB, (py - oy) k - hB).
  const double k = kCoefficient;
  const double a0 = k / 4 - kOriginX * k - kHalfBlock;
  const double b0 = k / 4 - kOriginY * k - kHalfBlock;
  const double c = std::cos(theta);
  const double s = std::sin(theta);
  const cv::Matx23d camera_to_map(k / 2 * c, k / 2 * s, x + kHalfBlock + c * a0 + s * b0,  //
                                  -k / 2 * s, k / 2 * c, y + kHalfBlock - s * a0 + c * b0);
  const cv::Mat source(static_cast<int>(map.height()), static_cast<int>(map.width()), CV_8UC1,
                       const_cast<std::uint8_t*>(map.pixels()));
  cv::Mat camera;
  cv::warpAffine(source, camera, camera_to_map, cv::Size(640, 480), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                 cv::BORDER_REPLICATE);
  cv::Mat grabbed;
  cv::flip(camera, grabbed, 1);  // the grabber's default "Flip" 1
  ImageData frame;
  frame_grabber::FrameView view{640, 480, 1, grabbed.step[0], grabbed.data};
  frame.SetData(view, nullptr);
  return frame;
}

}  // namespace overhead_locator::testing
