// BenchSink as a module, for the far process of the benchmarks.
#include "bench_components.h"

namespace {
const char* const sink_profile[] = {"type_name", "BenchSink", "max_instance", "1", ""};
}

extern "C" void BenchModuleInit(RTC::Manager* manager) {
  manager->registerFactory(quarn::Properties(sink_profile), RTC::Create<bench::BenchSink>,
                           RTC::Delete<bench::BenchSink>);
}
