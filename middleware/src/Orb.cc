#include "morlet/Orb.h"

#include <omniORB4/omniInterceptors.h>

#include <mutex>
#include <stdexcept>
#include <vector>

#include "ServantGuard.h"

namespace morlet {

namespace {

std::mutex g_mutex;
CORBA::ORB_var g_orb;
PortableServer::POA_var g_poa;
OrbSettings g_settings;

}  // namespace

CORBA::ORB_ptr initOrb(const OrbSettings& settings) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!CORBA::is_nil(g_orb)) return g_orb.in();
  const std::string timeout = std::to_string(settings.call_timeout_ms);
  std::vector<const char*> pairs = {"endPoint",
                                    settings.endpoint.c_str(),
                                    "giopMaxMsgSize",
                                    settings.max_message_size.c_str(),
                                    "clientCallTimeOutPeriod",
                                    timeout.c_str(),
                                    // A peer that is gone must not hold a
                                    // writer for long before it is dropped.
                                    "clientConnectTimeOutPeriod",
                                    "2000",
                                    // Calls carry records: no reason to wait
                                    // for a larger batch.
                                    "oneCallPerConnection",
                                    "0"};
  const char* options[8][2] = {};
  for (std::size_t i = 0; i < pairs.size() / 2; ++i) {
    options[i][0] = pairs[2 * i];
    options[i][1] = pairs[2 * i + 1];
  }
  int argc = 0;
  CORBA::ORB_var orb = CORBA::ORB_init(argc, nullptr, "omniORB4", options);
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
  try {
    orb->destroy();
  } catch (const CORBA::Exception&) {
  }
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
