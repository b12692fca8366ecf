// The servant of the go/stop service: it records Stop and Go requests in
// two flags, which the drive unit's cycle takes and clears. The calls
// arrive on the ORB's threads while the cycle runs on the execution
// context's, so the flags are atomic and taking one is a single exchange:
// a request that arrives while the cycle takes it is never lost.
#pragma once

#include <atomic>

#include "VemmetVt2Pro.hh"

class VemmetSVC_impl : public virtual POA_Vemmet, public virtual PortableServer::RefCountServantBase {
 public:
  VemmetSVC_impl();
  virtual ~VemmetSVC_impl();

  void Stop() override;
  void Go() override;

  // True, and the flag cleared, when a request was pending.
  bool takeStop() { return stop_flag_.exchange(false); }
  bool takeGo() { return go_flag_.exchange(false); }

 private:
  std::atomic<bool> go_flag_{false};
  std::atomic<bool> stop_flag_{false};
};
