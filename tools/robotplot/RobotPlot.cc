/*
 * Reads a planned route, measured paths and a map's colour legend from text, and draws them as one
 * annotated picture with two panels: the drive close up, and the whole map below it. The readers
 * only fill containers; drawPlot takes the results and calls the helpers in the unnamed namespace.
 * A PanelFrame ties metres to pixels for each panel, and map painting, curves, markers and axis
 * ticks all go through the same frame, so they line up. Later strokes cover earlier ones, so the
 * order of drawing calls decides what stays visible. World y grows north while image rows grow
 * down, and colours are stored blue first, as OpenCV expects.
 */
#include "RobotPlot.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <regex>
#include <sstream>

#include <opencv2/imgproc.hpp>

namespace robot_plot {

// Picks out each "x: .., y: .., theta:" group in text order, whatever stands between them. For
// example, "x: 1.5, y: -2, theta: 0.3" gives the point (1.5, -2); the heading must be present but
// is dropped. Text with no match gives an empty route, not an error.
std::vector<Point> readRoute(const std::string& text) {
  // Static, so that the costly compilation of the expression happens once and not on each call.
  static const std::regex point(R"(x: ([-+0-9.eE]+), y: ([-+0-9.eE]+), theta:)");
  std::vector<Point> route;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), point); it != std::sregex_iterator(); ++it) {
    route.push_back(Point{std::stod((*it)[1]), std::stod((*it)[2])});
  }
  return route;
}

// Appends to points without clearing it. On a bad line it returns false with a message, and the
// points of the lines before it stay in the vector.
bool readPath(const std::string& path, std::vector<Point>* points, std::string* message) {
  std::ifstream in(path);
  if (!in) {
    *message = "cannot read '" + path + "'";
    return false;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Blank lines count too, so the number in a message is the line's true place in the file.
    ++number;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::istringstream fields(line);
    Point p;
    // Columns after the second are ignored. Values must be finite because they later set the
    // bounds of the drawn area and are rounded to pixels.
    if (!(fields >> p.x_m >> p.y_m) || !std::isfinite(p.x_m) || !std::isfinite(p.y_m)) {
      *message = path + ":" + std::to_string(number) + ": not \"x y ...\": " + line;
      return false;
    }
    points->push_back(p);
  }
  return true;
}

// Finds the two legend files beside the map by swapping its extension: "maps/park.png" leads to
// "maps/park.cat" for names and "maps/park.col" for colours. The two are joined on their leading
// number.
bool readMapLegend(const std::string& map_path, MapLegend* legend, std::string* message) {
  const std::string::size_type dot = map_path.rfind('.');
  const std::string stem = dot == std::string::npos ? map_path : map_path.substr(0, dot);
  // "N:rest" lines of a file, by N.
  auto read = [&](const std::string& path, std::vector<std::pair<int, std::string>>* lines) {
    std::ifstream in(path);
    if (!in) {
      *message = "cannot read '" + path + "'";
      return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
      ++number;
      // Drops the carriage return of a Windows line ending, which would otherwise end up in the
      // name shown in the legend.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      const std::string::size_type colon = line.find(':');
      int key = 0;
      std::istringstream head(line.substr(0, colon));
      // The whole part before the first colon has to be a number: eof() rejects "12a:grass", where
      // reading stops at the "a". Later colons stay in the rest, which is how "3:10:200:30" yields
      // key 3 and "10:200:30".
      if (colon == std::string::npos || !(head >> key) || !head.eof()) {
        *message = path + ":" + std::to_string(number) + ": not \"N:...\": " + line;
        return false;
      }
      lines->emplace_back(key, line.substr(colon + 1));
    }
    return true;
  };
  std::vector<std::pair<int, std::string>> names, colours;
  // The legend is cleared only after both files have been read, so a failure here leaves the
  // caller's old entries untouched.
  if (!read(stem + ".cat", &names) || !read(stem + ".col", &colours)) return false;
  legend->clear();
  // Entries follow the order of the names file. A name with no colour, or a colour with no name,
  // is left out, and a key that appears twice in the colours file gives two entries.
  for (const auto& [key, name] : names) {
    for (const auto& [colour_key, rgb] : colours) {
      if (colour_key != key) continue;
      int r = 0, g = 0, b = 0;
      char c1 = 0, c2 = 0;
      std::istringstream fields(rgb);
      // Read as int and range-checked before the narrowing to uchar, which would silently wrap 256
      // to 0.
      if (!(fields >> r >> c1 >> g >> c2 >> b) || c1 != ':' || c2 != ':' || r < 0 || r > 255 || g < 0 || g > 255 ||
          b < 0 || b > 255) {
        *message = stem + ".col: not \"N:R:G:B\": " + std::to_string(key) + ":" + rgb;
        return false;
      }
      // The file gives red first, but the vector holds blue first, to match the pixels of the
      // image.
      legend->emplace_back(name, cv::Vec3b(static_cast<uchar>(b), static_cast<uchar>(g), static_cast<uchar>(r)));
    }
  }
  return true;
}

// Maps metres to the nearest pixel of the whole image, not of the panel. With left 64, top 30,
// scale 10, west_m -5 and north_m 20, the point (0, 12) lands at (114, 110). Points outside the
// panel are not clamped, so callers have to clip.
cv::Point PanelFrame::at(const Point& p) const {
  return cv::Point(left + static_cast<int>(std::lround((p.x_m - west_m) * scale)),
                   top + static_cast<int>(std::lround((north_m - p.y_m) * scale)));
}

namespace {

// Room around the panels: the y labels on the left, a title above each
// panel, the x labels below it, the legend's column beside the drive.
constexpr int kAxisLeft = 64;
constexpr int kTitle = 30;
constexpr int kAxisBottom = 44;
// Separates the close-up from the legend, and also serves as the right margin of the lower panel.
constexpr int kGap = 24;
constexpr int kLegendWidth = 330;
constexpr double kFont = 0.5;

// Channels are blue, green, red: the route is blue, the true path orange and the estimate purple.
const cv::Scalar kBlack(0, 0, 0), kWhite(255, 255, 255), kRoute(200, 60, 0), kTruth(0, 140, 255),
    kEstimate(170, 0, 190);

// The point is the left end of the text's baseline, not its top corner.
void text(cv::Mat& image, const std::string& what, cv::Point at, const cv::Scalar& colour = kBlack,
          double size = kFont) {
  cv::putText(image, what, at, cv::FONT_HERSHEY_SIMPLEX, size, colour, 1, cv::LINE_AA);
}

// Text with a white edge, legible on any map colour.
void label(cv::Mat& image, const std::string& what, cv::Point at, const cv::Scalar& colour) {
  // The thick white stroke has to come first; drawn second, it would hide the coloured one.
  cv::putText(image, what, at, cv::FONT_HERSHEY_SIMPLEX, kFont, kWhite, 4, cv::LINE_AA);
  cv::putText(image, what, at, cv::FONT_HERSHEY_SIMPLEX, kFont, colour, 1, cv::LINE_AA);
}

// Measures at kFont and thickness 1, so the result fits text() only when that is called with its
// default size.
int textWidth(const std::string& what) {
  int baseline = 0;
  return cv::getTextSize(what, cv::FONT_HERSHEY_SIMPLEX, kFont, 1, &baseline).width;
}

std::string metres(double v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

// Each panel pixel shows the map pixel under its centre (outside the map:
// white).
void paintMap(cv::Mat& image, const PanelFrame& frame, int width, int height, const cv::Mat& colour,
              const MapPlacement& placement) {
  for (int r = 0; r < height; ++r) {
    const double y = frame.north_m - (r + 0.5) / frame.scale;
    // Uses floor because a plain cast rounds towards zero: a position half a map pixel outside the
    // edge would become 0 and be painted as if it were inside. Rows count down from the north
    // edge, hence the subtraction from north_m.
    const int row = static_cast<int>(std::floor((placement.north_m - y) / placement.pixel_m));
    for (int c = 0; c < width; ++c) {
      const double x = frame.west_m + (c + 0.5) / frame.scale;
      const int column = static_cast<int>(std::floor((x - placement.west_m) / placement.pixel_m));
      const bool inside = row >= 0 && row < colour.rows && column >= 0 && column < colour.cols;
      image.at<cv::Vec3b>(frame.top + r, frame.left + c) =
          inside ? colour.at<cv::Vec3b>(row, column) : cv::Vec3b(255, 255, 255);
    }
  }
}

// A frame round the panel, ticks every round number of metres that lies
// at least 60 pixels from the next, and their values.
void drawAxes(cv::Mat& image, const PanelFrame& frame, int width, int height) {
  double step = 1.0;
  // At 10 pixels per metre, steps 1, 2 and 5 give 10, 20 and 50 pixels, so 10 m is chosen. If even
  // 500 m is too narrow, 500 stays.
  for (const double s : {1.0, 2.0, 5.0, 10.0, 20.0, 50.0, 100.0, 200.0, 500.0}) {
    step = s;
    if (s * frame.scale >= 60.0) break;
  }
  // Lies one pixel outside the panel, so it covers none of the map.
  cv::rectangle(image, cv::Rect(frame.left - 1, frame.top - 1, width + 2, height + 2), kBlack, 1);
  const double east = frame.west_m + width / frame.scale;
  // Starts at the first multiple of the step inside the panel: with west_m -12 and step 10,
  // ceil(-1.2) * 10 is -10. The small tolerance keeps a tick on the very edge despite rounding in
  // the repeated additions.
  for (double x = std::ceil(frame.west_m / step) * step; x <= east + 1e-9; x += step) {
    const int c = frame.at(Point{x, frame.north_m}).x;
    cv::line(image, cv::Point(c, frame.top + height), cv::Point(c, frame.top + height + 5), kBlack, 1);
    const std::string value = metres(x);
    text(image, value, cv::Point(c - textWidth(value) / 2, frame.top + height + 20));
  }
  const double south = frame.north_m - height / frame.scale;
  for (double y = std::ceil(south / step) * step; y <= frame.north_m + 1e-9; y += step) {
    const int r = frame.at(Point{frame.west_m, y}).y;
    cv::line(image, cv::Point(frame.left - 6, r), cv::Point(frame.left - 1, r), kBlack, 1);
    const std::string value = metres(y);
    text(image, value, cv::Point(frame.left - 9 - textWidth(value), r + 5));
  }
  const std::string x_title = "x (m)";
  text(image, x_title, cv::Point(frame.left + width - textWidth(x_title), frame.top + height + 38));
  text(image, "y (m)", cv::Point(4, frame.top - 10));
}

// Sums the straight pieces between neighbours; a path of fewer than two points has length 0.
double pathLength(const std::vector<Point>& path) {
  double length = 0.0;
  for (std::size_t i = 1; i < path.size(); ++i)
    length += std::hypot(path[i].x_m - path[i - 1].x_m, path[i].y_m - path[i - 1].y_m);
  return length;
}

// Keeps a set number of decimals, unlike metres(): 12 with one digit reads "12.0".
std::string fixed(double v, int digits) {
  std::ostringstream out;
  out.setf(std::ios::fixed);
  out.precision(digits);
  out << v;
  return out.str();
}

}  // namespace

// Lays out both panels first, because the image size depends on them, then draws the close-up, the
// legend and the whole map. The returned plot carries both frames, so a caller can convert metres
// to pixels in the finished image.
Plot drawPlot(const cv::Mat& map, const MapPlacement& placement, const MapLegend& legend,
              const std::vector<Point>& route, const std::vector<Point>& truth, const std::vector<Point>& estimate,
              double margin_m, double scale) {
  cv::Mat colour;
  if (map.channels() == 1) {
    cv::cvtColor(map, colour, cv::COLOR_GRAY2BGR);
  } else {
    // Shares the pixels with the caller's map instead of copying them, which is fine as they are
    // only read. paintMap reads them as three bytes each, so a map with several channels has to be
    // 8-bit BGR.
    colour = map;
  }
  // The drive's area: every point, the margin, at least 40 x 26 m.
  double west = std::numeric_limits<double>::max(), east = -west, south = west, north = -west;
  for (const auto* points : {&route, &truth, &estimate}) {
    for (const Point& p : *points) {
      west = std::min(west, p.x_m);
      east = std::max(east, p.x_m);
      south = std::min(south, p.y_m);
      north = std::max(north, p.y_m);
    }
  }
  // The bounds are still inverted only when all three paths are empty; the view then centres on
  // the map.
  if (west > east) {
    west = east = placement.west_m + colour.cols * placement.pixel_m / 2;
    south = north = placement.north_m - colour.rows * placement.pixel_m / 2;
  }
  // A drive 10 m wide with a 5 m margin grows by (40 - 10) / 2 = 15 m on each side, to 40 m. One
  // 60 m wide gives a negative term, so the margin wins and the area becomes 70 m.
  const double grow_x = std::max(margin_m, (40.0 - (east - west)) / 2);
  const double grow_y = std::max(margin_m, (26.0 - (north - south)) / 2);
  west -= grow_x;
  east += grow_x;
  south -= grow_y;
  north += grow_y;

  Plot plot;
  plot.detail = PanelFrame{kAxisLeft, kTitle, west, north, scale};
  const int detail_width = std::max(1, static_cast<int>(std::lround((east - west) * scale)));
  const int detail_height = std::max(1, static_cast<int>(std::lround((north - south) * scale)));
  const int width = kAxisLeft + detail_width + kGap + kLegendWidth;
  const double map_width_m = colour.cols * placement.pixel_m;
  const double map_height_m = colour.rows * placement.pixel_m;
  // Fits the map's width to the close-up plus legend. A 40 m area at scale 10 makes the image 64 +
  // 400 + 24 + 330 = 818 pixels wide, leaving 730 for the map, so a 100 m map gets 7.3 pixels per
  // metre. The lower bound of 1.0 avoids division by zero for an empty map.
  const double overview_scale = (width - kAxisLeft - kGap) / std::max(map_width_m, 1.0);
  const int overview_width = std::max(1, static_cast<int>(std::lround(map_width_m * overview_scale)));
  const int overview_height = std::max(1, static_cast<int>(std::lround(map_height_m * overview_scale)));
  // Leaves room for the upper panel's x labels and then for the lower panel's title.
  const int overview_top = kTitle + detail_height + kAxisBottom + kTitle;
  plot.overview = PanelFrame{kAxisLeft, overview_top, placement.west_m, placement.north_m, overview_scale};
  const int height = overview_top + overview_height + kAxisBottom;
  plot.image = cv::Mat(height, width, CV_8UC3, cv::Scalar(255, 255, 255));
  cv::Mat& image = plot.image;

  // The drive.
  text(image,
       "The drive, x east and y north (start " +
           (truth.empty() ? std::string("-")
                          : "(" + metres(truth.front().x_m) + ", " + metres(truth.front().y_m) + ")") +
           ", goal " +
           (route.empty() ? std::string("-") : "(" + metres(route.back().x_m) + ", " + metres(route.back().y_m) + ")") +
           ")",
       cv::Point(kAxisLeft, kTitle - 10), kBlack, 0.6);
  paintMap(image, plot.detail, detail_width, detail_height, colour, placement);
  {
    // Drawn on the panel alone, so that nothing spills over its frame.
    cv::Mat panel = image(cv::Rect(plot.detail.left, plot.detail.top, detail_width, detail_height));
    // The panel is a view into the image with its own origin, while PanelFrame::at gives
    // whole-image pixels, so the corner is subtracted before drawing.
    const cv::Point shift(plot.detail.left, plot.detail.top);
    auto at = [&](const Point& p) { return plot.detail.at(p) - shift; };
    auto polyline = [&](const std::vector<Point>& points, const cv::Scalar& colour_of, int thickness) {
      for (std::size_t i = 1; i < points.size(); ++i)
        cv::line(panel, at(points[i - 1]), at(points[i]), colour_of, thickness, cv::LINE_AA);
    };
    // The wide true path goes before the thin estimate, which therefore stays visible on top where
    // the two coincide.
    polyline(route, kRoute, 2);
    polyline(truth, kTruth, 6);
    polyline(estimate, kEstimate, 2);
    // Way-points at one place (a goal with its final heading after the
    // way-point that reaches it) share a marker and list their numbers.
    std::vector<std::pair<cv::Point, std::string>> markers;
    // Each way-point is compared with the first one stored for a marker, within 3 pixels in both
    // directions. If way-points 1 and 4 coincide, one marker reads "1, 4". Closeness is judged in
    // pixels, so a smaller scale merges more.
    for (std::size_t i = 0; i < route.size(); ++i) {
      const cv::Point p = at(route[i]);
      auto same = std::find_if(markers.begin(), markers.end(), [&](const auto& m) {
        return std::abs(m.first.x - p.x) <= 3 && std::abs(m.first.y - p.y) <= 3;
      });
      if (same == markers.end()) {
        markers.emplace_back(p, std::to_string(i + 1));
      } else {
        same->second += ", " + std::to_string(i + 1);
      }
    }
    // The start comes from the true path, while the goal is the last point of the planned route.
    if (!truth.empty()) {
      const cv::Point s = at(truth.front());
      cv::rectangle(panel, cv::Rect(s.x - 6, s.y - 6, 13, 13), kBlack, cv::FILLED);
      label(panel, "start", cv::Point(s.x + 10, s.y + 22), kBlack);
    }
    if (!route.empty()) {
      const cv::Point g = at(route.back());
      cv::circle(panel, g, 13, kBlack, 2, cv::LINE_AA);
      label(panel, "goal", cv::Point(g.x + 12, g.y + 28), kBlack);
    }
    // Drawn after the start square and goal ring, so the way-point circles and numbers stay on
    // top; the goal's ring of radius 13 still shows around a circle of radius 6.
    for (const auto& [p, numbers] : markers) {
      cv::circle(panel, p, 6, kWhite, cv::FILLED, cv::LINE_AA);
      cv::circle(panel, p, 6, kRoute, 2, cv::LINE_AA);
      label(panel, numbers, cv::Point(p.x + 9, p.y - 9), kRoute);
    }
  }
  drawAxes(image, plot.detail, detail_width, detail_height);

  // The legend.
  const int lx = kAxisLeft + detail_width + kGap;
  // Baseline of the next legend line; every entry below moves it down, so the order of calls is
  // the order on the picture.
  int ly = kTitle + 14;
  auto sample = [&](const std::string& what, const std::function<void(cv::Point)>& draw) {
    // Five pixels above the baseline, so the symbol sits level with the middle of the letters.
    draw(cv::Point(lx + 20, ly - 5));
    text(image, what, cv::Point(lx + 46, ly));
    ly += 26;
  };
  auto lineSample = [&](const cv::Scalar& c, int thickness) {
    // Colour and thickness are captured by value because the returned function runs after
    // lineSample's parameters are gone.
    return [&image, c, thickness](cv::Point at) {
      cv::line(image, at - cv::Point(16, 0), at + cv::Point(16, 0), c, thickness, cv::LINE_AA);
    };
  };
  sample("planned route, way-points 1, 2, ...", [&](cv::Point at) {
    lineSample(kRoute, 2)(at);
    cv::circle(image, at, 6, kWhite, cv::FILLED, cv::LINE_AA);
    cv::circle(image, at, 6, kRoute, 2, cv::LINE_AA);
  });
  sample("true path of the base", lineSample(kTruth, 6));
  sample("estimated path (localisation)", lineSample(kEstimate, 2));
  sample("start",
         [&](cv::Point at) { cv::rectangle(image, cv::Rect(at.x - 6, at.y - 6, 13, 13), kBlack, cv::FILLED); });
  sample("goal", [&](cv::Point at) { cv::circle(image, at, 10, kBlack, 2, cv::LINE_AA); });
  ly += 8;
  if (!legend.empty()) {
    text(image, "the park's map (" + metres(placement.pixel_m) + " m pixels):", cv::Point(lx, ly));
    ly += 24;
    for (const auto& [name, c] : legend) {
      // The copy c = c is needed because a structured binding cannot be captured by its plain name
      // before C++20.
      sample(name, [&image, c = c](cv::Point at) {
        cv::rectangle(image, cv::Rect(at.x - 16, at.y - 8, 33, 17), cv::Scalar(c[0], c[1], c[2]), cv::FILLED);
        cv::rectangle(image, cv::Rect(at.x - 16, at.y - 8, 33, 17), kBlack, 1);
      });
    }
    sample("outside the map",
           [&image](cv::Point at) { cv::rectangle(image, cv::Rect(at.x - 16, at.y - 8, 33, 17), kBlack, 1); });
    ly += 8;
  }
  text(image, "true path: " + fixed(pathLength(truth), 1) + " m long", cv::Point(lx, ly));
  ly += 24;
  if (!truth.empty() && !estimate.empty()) {
    // Straight-line distance between the last points of the two paths, not an average over the
    // drive.
    const double off = std::hypot(estimate.back().x_m - truth.back().x_m, estimate.back().y_m - truth.back().y_m);
    text(image, "estimate at the end: " + fixed(off, 3) + " m", cv::Point(lx, ly));
    ly += 20;
    text(image, "from the true pose", cv::Point(lx, ly));
  }

  // The whole park.
  text(image,
       "The park: the whole map, " + metres(map_width_m) + " x " + metres(map_height_m) +
           " m; the box is the drive's area",
       cv::Point(kAxisLeft, overview_top - 10), kBlack, 0.6);
  paintMap(image, plot.overview, overview_width, overview_height, colour, placement);
  {
    cv::Mat panel = image(cv::Rect(plot.overview.left, plot.overview.top, overview_width, overview_height));
    const cv::Point shift(plot.overview.left, plot.overview.top);
    // Only the true path is shown here; the route and the estimate appear in the close-up alone.
    for (std::size_t i = 1; i < truth.size(); ++i)
      cv::line(panel, plot.overview.at(truth[i - 1]) - shift, plot.overview.at(truth[i]) - shift, kTruth, 2,
               cv::LINE_AA);
    // The corners are north-west and south-east because north is at the top of the image. Where
    // the drive's area reaches past the map, the panel view cuts the box off.
    const cv::Point nw = plot.overview.at(Point{west, north}) - shift;
    const cv::Point se = plot.overview.at(Point{east, south}) - shift;
    cv::rectangle(panel, cv::Rect(nw, se), kBlack, 2);
  }
  drawAxes(image, plot.overview, overview_width, overview_height);
  return plot;
}

}  // namespace robot_plot
