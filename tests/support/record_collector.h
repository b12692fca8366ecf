// Every record an out-port writes, decoded, for process tests that read a
// port through the control library's PortReader.
#pragma once

#include <mutex>
#include <vector>

#include "Control.h"
#include "morlet/cdr_input.h"

namespace test_support {

template <class T>
class RecordCollector {
 public:
  // The reader's handler; it runs on an ORB thread.
  morlet::control::PortReader::Handler handler() {
    return [this](const unsigned char* data, std::size_t size, bool little_endian) {
      T record;
      morlet::CdrInput in(data, size, little_endian);
      record <<= in;
      std::lock_guard<std::mutex> lock(mutex_);
      records_.push_back(record);
    };
  }
  std::vector<T> records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }
  std::size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<T> records_;
};

}  // namespace test_support
