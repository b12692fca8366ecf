// The largest single allocation made through operator new while a probe is
// open: the test program replaces the global operator new, so the ORB's
// generated decoders are measured as they size their sequences.
#pragma once

#include <cstddef>

namespace allocation_probe {

// Measures from construction to destruction, on every thread. One at a time.
class Probe {
 public:
  Probe();
  ~Probe();
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;
  // The largest single request so far, in bytes.
  std::size_t largest() const;
};

}  // namespace allocation_probe
