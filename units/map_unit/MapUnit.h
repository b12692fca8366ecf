// The map unit's process-wide pieces of the viewer link: the pending-datagram
// flag, the SIGIO handler that clears it, and the host clock in seconds.
//
// Each deliverable that compiles the map unit (robot_add_map_unit) holds its
// own copy. The symbols are hidden, so that two modules loaded into one
// manager never bind to each other's flag, even though the manager loads
// modules with RTLD_GLOBAL.
#pragma once

#include <atomic>

#define MAP_UNIT_LOCAL __attribute__((visibility("hidden")))

// 1 while no viewer datagram is signalled, 0 from the SIGIO of an arriving
// datagram until a cycle has taken one. 1 when the deliverable is loaded.
// Written by signal_handler_IO on whatever thread the signal hits and read by
// the cycle on the execution-context thread, hence a lock-free atomic.
extern MAP_UNIT_LOCAL std::atomic<int> wait_flag;
static_assert(std::atomic<int>::is_always_lock_free, "wait_flag must be safe to store from a signal handler");

// SIGIO handler: stores 0 into wait_flag and nothing else. Installed by the
// viewer link, never called directly.
MAP_UNIT_LOCAL void signal_handler_IO(int signum);

// The host clock (gettimeofday) in seconds since the epoch, microseconds
// included.
MAP_UNIT_LOCAL double gettimeofday_sec();
