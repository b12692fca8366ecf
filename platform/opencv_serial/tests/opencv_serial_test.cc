// The module as a manager loads it: opened with dlopen, its init function
// called. Afterwards OpenCV runs its calls on the calling thread and starts
// no worker pool.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace RTC {
class Manager;
}

namespace {

int threadsOfThisProcess() {
  int count = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(tasks);
  return count;
}

TEST(OpenCvSerial, after_its_init_image_calls_run_on_the_calling_thread_alone) {
  void* module = dlopen(OPENCV_SERIAL_MODULE, RTLD_NOW | RTLD_GLOBAL);
  ASSERT_NE(module, nullptr) << dlerror();
  using Init = void (*)(RTC::Manager*);
  const auto init = reinterpret_cast<Init>(dlsym(module, "OpenCvSerialInit"));
  ASSERT_NE(init, nullptr) << "no OpenCvSerialInit";

  const int threads_before = threadsOfThisProcess();
  init(nullptr);
  EXPECT_EQ(cv::getNumThreads(), 1);

  // Calls that OpenCV splits over its workers when it has them.
  const cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(30, 120, 200));
  cv::Mat grey;
  cv::Mat warped;
  for (int i = 0; i < 5; ++i) {
    cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    cv::warpAffine(frame, warped, cv::Matx23d(0.9, 0.1, 5, -0.1, 0.9, 7), frame.size());
  }
  EXPECT_EQ(grey.at<std::uint8_t>(100, 100), 134);  // 0.299 * 200 + 0.587 * 120 + 0.114 * 30
  EXPECT_EQ(threadsOfThisProcess(), threads_before) << "OpenCV started worker threads";
}

}  // namespace
