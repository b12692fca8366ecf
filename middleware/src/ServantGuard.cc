/*
 * Runs servant operations inside an omniORB interceptor, so that an exception other than a CORBA
 * user exception is logged and told to the servant's owner before the ORB answers the caller. The
 * interceptor looks the servant up in a map that registration and removal change under the same
 * mutex. A servant not in the map is guarded too, but with no owner named or told.
 */
#include "ServantGuard.h"

#include <omniORB4/callDescriptor.h>
#include <omniORB4/omniInterceptors.h>

#include <map>
#include <mutex>

#include "morlet/Logger.h"
#include "morlet/Orb.h"

namespace morlet {

namespace {

struct Guarded {
  std::string owner;
  std::function<void()> fault;
};

std::mutex g_mutex;
std::map<omniServant*, Guarded>& registry() {
  static std::map<omniServant*, Guarded> r;
  return r;
}

void reportFault(omniServant* servant, const char* operation, const std::string& what) {
  Guarded guarded;
  {
    // The entry is copied out so that the callback runs without g_mutex; one that registers or
    // removes a servant would otherwise lock a mutex its thread already holds.
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = registry().find(servant);
    if (it != registry().end()) guarded = it->second;
  }
  RTC::Logger log("ORB");
  log.write(RTC::Logger::RTL_ERROR, quarn::sprintf("%s: service operation %s failed: %s",
                                                   guarded.owner.empty() ? "servant" : guarded.owner.c_str(),
                                                   operation ? operation : "?", what.c_str()));
  if (guarded.fault) guarded.fault();
}

void guardCall(omniCallDescriptor* call, omniServant* servant) {
  try {
    call->interceptedCall(servant);
  } catch (const CORBA::UserException&) {
    throw;  // declared by the interface: the caller expects it
  } catch (const CORBA::SystemException& e) {
    reportFault(servant, call->op(), describe(e));
    throw;
  } catch (const std::exception& e) {
    reportFault(servant, call->op(), e.what());
    // MAYBE, since the operation may have done part of its work before it threw.
    throw CORBA::UNKNOWN(0, CORBA::COMPLETED_MAYBE);
  } catch (const CORBA::Exception& e) {
    reportFault(servant, call->op(), describe(e));
    throw CORBA::UNKNOWN(0, CORBA::COMPLETED_MAYBE);
  } catch (...) {
    reportFault(servant, call->op(), "unknown exception");
    throw;  // the ORB answers it with a system exception
  }
}

}  // namespace

void installServantGuard() {
  // A second add would nest guardCall in itself and report one fault twice.
  static std::once_flag once;
  std::call_once(once, [] { omniORB::getInterceptors()->invokeLocalCall.add(&guardCall); });
}

void guardServant(omniServant* servant, const std::string& owner, std::function<void()> fault) {
  std::lock_guard<std::mutex> lock(g_mutex);
  registry()[servant] = Guarded{owner, std::move(fault)};
}

void unguardServant(omniServant* servant) {
  std::lock_guard<std::mutex> lock(g_mutex);
  registry().erase(servant);
}

}  // namespace morlet
