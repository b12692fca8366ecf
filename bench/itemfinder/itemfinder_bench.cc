// The item finder's matching of one call (findItems: a copy of the frame to
// draw on, the grey conversion, four template searches with their best
// places, the decisions and rectangles) beside the bare library calls in
// the same run, on the shipped frame 5 (items 2 and 4 in view) with the
// shipped templates:
//   FindItems            one call's matching, as the component makes it
//   BareMatchTemplate    the four cv::matchTemplate calls alone, on a grey frame made beforehand
//   BareCallWork         the grey conversion and the four searches with cv::minMaxLoc, nothing else
//   ColourToGrey, FrameCopy   the parts that the call adds to the searches
// Each runs with the library's own worker threads (threads:0) and with one
// thread (threads:1).
//
// Run it from a Release build:
//   build/bin/itemfinder_bench
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ItemMatching.h"
#include "ItemTemplates.h"

namespace {

using namespace item_finder;

struct Scene {
  TemplateSet templates;
  cv::Mat frame;
  cv::Mat grey;

  Scene() {
    const std::string dir = SAMPLE_ITEMS;
    std::vector<std::string> messages;
    if (loadTemplates(dir, &templates, &messages) != kItemCount) fail(messages.front());
    frame = cv::imread(dir + "frames/frame_05.png", cv::IMREAD_COLOR);
    if (frame.empty() || frame.cols != 640 || frame.rows != 480) fail("no 640 x 480 frame_05.png in " + dir);
    cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
  }
  static void fail(const std::string& why) {
    std::cerr << "itemfinder_bench: " << why << std::endl;
    std::exit(1);
  }
};

Scene& scene() {
  static Scene instance;
  return instance;
}

// threads 0: the library's default worker count.
void useThreads(benchmark::State& state) {
  static const int library_default = cv::getNumThreads();
  cv::setNumThreads(state.range(0) == 0 ? library_default : static_cast<int>(state.range(0)));
}

void BM_FindItems(benchmark::State& state) {
  useThreads(state);
  Scene& s = scene();
  FindResult result;
  for (auto _ : state) {
    result = findItems(s.frame, s.templates, FrameSize{640, 480}, 0.8);
    benchmark::DoNotOptimize(result.flags.data());
  }
  if (result.line != "matching 0 1 0 1\n") state.SkipWithError("frame 5 shows items 2 and 4");
}
BENCHMARK(BM_FindItems)->ArgName("threads")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_BareMatchTemplate(benchmark::State& state) {
  useThreads(state);
  Scene& s = scene();
  std::array<cv::Mat, kItemCount> scores;
  for (auto _ : state) {
    for (int k = 0; k < kItemCount; ++k) {
      cv::matchTemplate(s.grey, s.templates.images[static_cast<std::size_t>(k)], scores[static_cast<std::size_t>(k)],
                        cv::TM_CCOEFF_NORMED);
    }
    benchmark::DoNotOptimize(scores[3].data);
  }
}
BENCHMARK(BM_BareMatchTemplate)->ArgName("threads")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_BareCallWork(benchmark::State& state) {
  useThreads(state);
  Scene& s = scene();
  cv::Mat grey;
  cv::Mat scores;
  for (auto _ : state) {
    cv::cvtColor(s.frame, grey, cv::COLOR_BGR2GRAY);
    double best_sum = 0.0;
    for (int k = 0; k < kItemCount; ++k) {
      cv::matchTemplate(grey, s.templates.images[static_cast<std::size_t>(k)], scores, cv::TM_CCOEFF_NORMED);
      double best = 0.0;
      cv::Point where;
      cv::minMaxLoc(scores, nullptr, &best, nullptr, &where);
      best_sum += best;
    }
    benchmark::DoNotOptimize(best_sum);
  }
}
BENCHMARK(BM_BareCallWork)->ArgName("threads")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ColourToGrey(benchmark::State& state) {
  useThreads(state);
  cv::Mat grey;
  for (auto _ : state) {
    cv::cvtColor(scene().frame, grey, cv::COLOR_BGR2GRAY);
    benchmark::DoNotOptimize(grey.data);
  }
}
BENCHMARK(BM_ColourToGrey)->ArgName("threads")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_FrameCopy(benchmark::State& state) {
  useThreads(state);
  for (auto _ : state) {
    cv::Mat copy = scene().frame.clone();
    benchmark::DoNotOptimize(copy.data);
  }
}
BENCHMARK(BM_FrameCopy)->ArgName("threads")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
