// Waiting in a test for what another thread or process does: a condition
// polled until it holds, with a time-out whose failure names what was
// waited for.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace test_support {

// Polls `condition` every 5 ms until it holds. Fails, naming `what` and the
// seconds waited, when `timeout_s` passes first. The condition is asked once
// more at the deadline, so that a poll delayed by a loaded machine does not
// lose an event that came in time.
//
//   ASSERT_TRUE(eventually("the viewer's quit", [&] { return log().find("quit") != npos; }));
template <class Condition>
::testing::AssertionResult eventually(const std::string& what, Condition&& condition, double timeout_s = 10.0) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return ::testing::AssertionSuccess();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (condition()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "waited " << timeout_s << " s for " << what << " in vain";
}

}  // namespace test_support
