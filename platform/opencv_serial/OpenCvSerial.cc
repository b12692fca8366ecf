// OpenCvSerial: a module that registers no component. Its init function
// makes every OpenCV call of the process run on the calling thread.
//
// OpenCV hands each image call to a pool of worker threads, one per core,
// and the pool's workers spin for a while after every call before they
// sleep. A component that converts or warps one 640 x 480 frame 25 times a
// second gains nothing from the pool (the call takes a fraction of a
// millisecond on one thread) and pays some 8 % of a core in spinning. The
// setting is the process's: load the module into the managers whose
// components do such steady per-frame work, first in the list:
//
//   locator.config.manager.modules.load: OpenCvSerial, OverheadLocator
#include <opencv2/core.hpp>

#include <cstdio>

namespace RTC {
class Manager;
}

extern "C" void OpenCvSerialInit(RTC::Manager*) {
  cv::setNumThreads(1);
  std::printf("OpenCvSerial: OpenCV calls of this process run on the calling thread\n");
  std::fflush(stdout);
}
