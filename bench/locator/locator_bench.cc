// The overhead locator's units at the defaults (640 x 480 frames, block 96,
// coefficient 0.414, 361 angles, the shipped ceiling map), on the first
// frame of the shipped ceiling video as the grabber sends it (flipped):
//   TableBuild          building the lookup table (each activation, each new frame size)
//   TrackingStep        one tracking step: halve, 10 samplings, 730 scores, move, 1 sampling
//   TrackingStepLiteral the same step with the literal, pixel-by-pixel scores (before vectorising)
//   PyrDown, Packing, Scores730, Scores730Literal   the step's parts
//   FrameToGrey         a colour camera frame record made grey (the cycle's work before the step)
//
// Run it from a Release build:
//   build/bin/locator_bench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "BlockMatching.h"
#include "CameraFrame.h"
#include "CeilingMap.h"
#include "FrameSource.h"
#include "ImageData.h"
#include "LiteralMatching.h"

namespace {

using namespace overhead_locator;

struct Scene {
  CeilingMap map;
  std::vector<std::uint8_t> record;  // the first frame, flipped, as a camera frame record
  ImageData grey;

  Scene() {
    const std::string dir = SAMPLE_CEILING;
    std::string message;
    if (!map.ReadNavigationMap(dir + "rotMarveskCeiling.BMP", &message)) fail(message);
    frame_grabber::FrameSource source;
    frame_grabber::FrameView view;
    if (!source.open("video:" + dir + "ceiling.avi", &message)) fail(message);
    if (!source.read(&view)) fail("no frame in the ceiling video");
    const cv::Mat camera(view.height, view.width, CV_8UC3, const_cast<std::uint8_t*>(view.pixels), view.stride);
    cv::Mat flipped;
    cv::flip(camera, flipped, 1);
    const frame_grabber::FrameView sent{flipped.cols, flipped.rows, 3, flipped.step[0], flipped.data};
    record.resize(frame_grabber::encodedSize(sent));
    frame_grabber::encodeFrame(sent, record.data(), record.size());
    if (grey.SetData(record.data(), record.size(), &message) != frame_grabber::FrameStatus::Ok) fail(message);
  }
  static void fail(const std::string& why) {
    std::cerr << "locator_bench: " << why << std::endl;
    std::exit(1);
  }
};

Scene& scene() {
  static Scene instance;
  return instance;
}

BlockMatching& matcher() {
  static BlockMatching instance = [] {
    BlockMatching m;
    m.CreateBlockMap(BlockSettings{}, 640, 480);
    return m;
  }();
  return instance;
}

void BM_TableBuild(benchmark::State& state) {
  BlockMatching m;
  for (auto _ : state) {
    m.CreateBlockMap(BlockSettings{}, 640, 480);
    benchmark::DoNotOptimize(m.entry(0, 0, 0));
  }
  state.counters["table_MB"] = 361.0 * 96 * 96 * 4 / 1e6;
}
BENCHMARK(BM_TableBuild)->Unit(benchmark::kMillisecond);

void BM_TrackingStep(benchmark::State& state) {
  Scene& s = scene();
  BlockMatching& m = matcher();
  for (auto _ : state) {
    s.map.SetLocation(88, 76, 0.0);
    const TrackStatus status = m.MapTracking(&s.map, s.grey);
    benchmark::DoNotOptimize(status);
  }
  if (s.map.GetLocation().x != 88 || s.map.GetLocation().y != 76) state.SkipWithError("did not track the frame");
}
BENCHMARK(BM_TrackingStep)->Unit(benchmark::kMicrosecond);

void BM_TrackingStepLiteral(benchmark::State& state) {
  Scene& s = scene();
  BlockMatching& m = matcher();
  ImageData half;
  for (auto _ : state) {
    s.map.SetLocation(88, 76, 0.0);
    benchmark::DoNotOptimize(literal::tracking(m, &s.map, s.grey, &half));
  }
  if (s.map.GetLocation().x != 88 || s.map.GetLocation().y != 76) state.SkipWithError("did not track the frame");
}
BENCHMARK(BM_TrackingStepLiteral)->Unit(benchmark::kMicrosecond);

void BM_PyrDown(benchmark::State& state) {
  ImageData half;
  for (auto _ : state) benchmark::DoNotOptimize(scene().grey.PyrDown(&half));
}
BENCHMARK(BM_PyrDown)->Unit(benchmark::kMicrosecond);

void BM_Packing(benchmark::State& state) {
  ImageData half;
  scene().grey.PyrDown(&half);
  ImageData block;
  for (auto _ : state) {
    matcher().Packing(half, &block, 0.3);
    benchmark::DoNotOptimize(block.pixels());
  }
}
BENCHMARK(BM_Packing)->Unit(benchmark::kMicrosecond);

template <typename Score>
void scores730(benchmark::State& state, Score score) {
  ImageData half;
  scene().grey.PyrDown(&half);
  ImageData block;
  matcher().Packing(half, &block, 0.0);
  const ImageData& map = scene().map.image();
  for (auto _ : state) {
    std::int64_t total = 0;
    for (int i = 0; i < 730; ++i) total += score(map, block, 84 + i % 9, 72 + (i / 9) % 9);
    benchmark::DoNotOptimize(total);
  }
}

void BM_Scores730(benchmark::State& state) { scores730(state, BlockMatching::SumOfAbsoluteDifference); }
BENCHMARK(BM_Scores730)->Unit(benchmark::kMicrosecond);

void BM_Scores730Literal(benchmark::State& state) { scores730(state, literal::score); }
BENCHMARK(BM_Scores730Literal)->Unit(benchmark::kMicrosecond);

void BM_FrameToGrey(benchmark::State& state) {
  ImageData grey;
  for (auto _ : state) {
    benchmark::DoNotOptimize(grey.SetData(scene().record.data(), scene().record.size(), nullptr));
  }
}
BENCHMARK(BM_FrameToGrey)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
