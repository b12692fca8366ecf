// FrameStamp as a module, for the far process of the grabber benchmarks.
#include "frame_stamp.h"

#include "morlet/Manager.h"

namespace {
const char* const stamp_profile[] = {"type_name", "FrameStamp", "max_instance", "4", ""};
}

extern "C" void FrameStampBenchInit(RTC::Manager* manager) {
  manager->registerFactory(quarn::Properties(stamp_profile), RTC::Create<bench::FrameStamp>,
                           RTC::Delete<bench::FrameStamp>);
}
