/*
 * Pairs a flag that a signal handler lowers with a clock reading that folds microseconds into
 * seconds.
 */
#include "MapUnit.h"

#include <sys/time.h>

std::atomic<int> wait_flag{1};

void signal_handler_IO(int) { wait_flag.store(0); }

double gettimeofday_sec() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
}
