// BenchSink as a module, for the far processes of the benchmarks.
#include <cstdlib>

#include "bench_components.h"

namespace {
const char* const sink_profile[] = {"type_name", "BenchSink", "max_instance", "1", ""};
// The same sink under another name, for a process that is to be stopped.
const char* const stopped_profile[] = {"type_name", "StoppedSink", "max_instance", "1", ""};
}  // namespace

extern "C" void BenchModuleInit(RTC::Manager* manager) {
  if (const char* path = std::getenv(bench::kStampsVariable)) bench::farStamps() = bench::mapStamps(path, false);
  manager->registerFactory(quarn::Properties(sink_profile), RTC::Create<bench::BenchSink>,
                           RTC::Delete<bench::BenchSink>);
  manager->registerFactory(quarn::Properties(stopped_profile), RTC::Create<bench::BenchSink>,
                           RTC::Delete<bench::BenchSink>);
}
