#include "morlet/Orb.h"

#include <omniORB4/omniInterceptors.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ServantGuard.h"
#include "morlet/DataTransport.h"
#include "quarn/stringutil.h"

namespace morlet {

namespace {

std::mutex g_mutex;
CORBA::ORB_var g_orb;
PortableServer::POA_var g_poa;
OrbSettings g_settings;

// How long a shutdown waits for the ORB's threads to have ended.
constexpr std::chrono::seconds kThreadsEnd{5};

// The tasks of the threads that the ORB started and that may still run:
// destroy() returns once they were told to end and finished their work,
// not once they are gone.
std::mutex g_threads_mutex;
std::vector<long> g_threads;

long currentTask() { return syscall(SYS_gettid); }

bool taskRuns(long task) { return access(("/proc/self/task/" + std::to_string(task)).c_str(), F_OK) == 0; }

// Forgets the tasks that have ended. Called with g_threads_mutex held.
void forgetEnded() {
  g_threads.erase(std::remove_if(g_threads.begin(), g_threads.end(), [](long t) { return !taskRuns(t); }),
                  g_threads.end());
}

// Runs in every thread the ORB starts.
void trackThread(omni::omniInterceptors::createThread_T::info_T& info) {
  {
    std::lock_guard<std::mutex> lock(g_threads_mutex);
    forgetEnded();
    g_threads.push_back(currentTask());
  }
  info.run();
}

// Waits until no thread that the ORB started runs any more, the caller's
// own aside (an exit from within a call); false after `timeout`.
bool waitThreadsEnded(std::chrono::steady_clock::duration timeout) {
  const long self = currentTask();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(g_threads_mutex);
      forgetEnded();
      if (std::all_of(g_threads.begin(), g_threads.end(), [self](long t) { return t == self; })) return true;
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

std::size_t messageLimit(const OrbSettings& settings) {
  if (settings.max_message_size.empty()) return portLimits().port_bytes + kRequestRoom;
  unsigned long long limit = 0;
  if (!quarn::stringTo(limit, settings.max_message_size.c_str())) return 0;
  return static_cast<std::size_t>(limit);
}

CORBA::ORB_ptr initOrb(const OrbSettings& settings) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!CORBA::is_nil(g_orb)) return g_orb.in();
  const std::string timeout = std::to_string(settings.call_timeout_ms);
  const std::string max_message =
      settings.max_message_size.empty() ? std::to_string(messageLimit(settings)) : settings.max_message_size;
  const std::string threads = std::to_string(std::max(1UL, settings.server_threads));
  std::vector<const char*> pairs = {"endPoint", settings.endpoint.c_str(), "giopMaxMsgSize", max_message.c_str(),
                                    "clientCallTimeOutPeriod", timeout.c_str(),
                                    // A peer that is gone must not hold a
                                    // writer for long before it is dropped.
                                    "clientConnectTimeOutPeriod", "2000",
                                    // Calls carry records: no reason to wait
                                    // for a larger batch.
                                    "oneCallPerConnection", "0",
                                    // Calls from other processes are taken in
                                    // by a pool of threads of a bounded size,
                                    // not by a thread per connection: a call
                                    // is read (its body allocated) only when
                                    // a thread of the pool takes it, so the
                                    // memory that arriving calls hold is at
                                    // most the pool's size times the message
                                    // limit, however many connections peers
                                    // open. A call that finds every thread
                                    // busy waits in its connection, unread.
                                    "threadPerConnectionPolicy", "0", "maxServerThreadPoolSize", threads.c_str()};
  const char* options[16][2] = {};
  for (std::size_t i = 0; i < pairs.size() / 2; ++i) {
    options[i][0] = pairs[2 * i];
    options[i][1] = pairs[2 * i + 1];
  }
  int argc = 0;
  CORBA::ORB_var orb = CORBA::ORB_init(argc, nullptr, "omniORB4", options);
  // Before the ORB starts any thread (ORB_init starts none).
  omniORB::getInterceptors()->createThread.add(&trackThread);
  CORBA::Object_var obj = orb->resolve_initial_references("RootPOA");
  PortableServer::POA_var poa = PortableServer::POA::_narrow(obj);
  PortableServer::POAManager_var pm = poa->the_POAManager();
  pm->activate();
  installServantGuard();
  g_settings = settings;
  g_poa = poa._retn();
  g_orb = orb._retn();
  return g_orb.in();
}

CORBA::ORB_ptr orb() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_orb.in();
}

PortableServer::POA_ptr rootPoa() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (CORBA::is_nil(g_poa)) throw std::logic_error("the ORB is not started");
  return g_poa.in();
}

const OrbSettings& orbSettings() { return g_settings; }

void shutdownOrb() {
  CORBA::ORB_var orb;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    orb = g_orb._retn();
    g_poa = PortableServer::POA::_nil();
  }
  if (CORBA::is_nil(orb)) return;
  // Calls in progress end first, then the ORB goes; from a thread of the
  // ORB's own (an exit within a call) both are refused and the process
  // ends with it.
  try {
    orb->shutdown(true);
  } catch (const CORBA::Exception&) {
  }
  try {
    orb->destroy();
  } catch (const CORBA::Exception&) {
  }
  waitThreadsEnded(kThreadsEnd);
}

OrbShutdown::OrbShutdown() {
  static const bool registered = std::atexit([] { shutdownOrb(); }) == 0;
  (void)registered;
}

OrbShutdown::~OrbShutdown() { shutdownOrb(); }

void exitProgram(int status) {
  shutdownOrb();
  std::exit(status);
}

PortableServer::Servant localServant(CORBA::Object_ptr ref) {
  PortableServer::POA_var poa;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (CORBA::is_nil(g_poa) || CORBA::is_nil(ref)) return nullptr;
    poa = PortableServer::POA::_duplicate(g_poa);
  }
  try {
    PortableServer::Servant servant = poa->reference_to_servant(ref);
    // The servant's owner keeps it alive; the count the POA added is not ours.
    servant->_remove_ref();
    return servant;
  } catch (const CORBA::Exception&) {
    return nullptr;  // not an object of this process
  }
}

std::string describe(const CORBA::Exception& e) {
  std::string text = e._name();
  if (const auto* sys = CORBA::SystemException::_downcast(&e)) {
    const char* minor = sys->NP_minorString();
    if (minor) text += std::string(" (") + minor + ")";
  }
  return text;
}

}  // namespace morlet
