#include "NamingServer.h"

#include <omniORB4/Naming.hh>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "Control.h"
#include "morlet/Orb.h"
#include "quarn/stringutil.h"

namespace morlet::control {

namespace {

// How long a naming service just started may take to answer.
constexpr double kStartTimeout_s = 10.0;

}  // namespace

void splitAddress(const std::string& address, std::string* host, int* port) {
  const auto colon = address.rfind(':');
  int p = 0;
  if (colon == std::string::npos || colon == 0 || !quarn::stringTo(p, address.substr(colon + 1).c_str()) || p <= 0 ||
      p > 65535) {
    throw ControlError("'" + address + "' is not HOST:PORT");
  }
  *host = address.substr(0, colon);
  *port = p;
}

NamingServer::NamingServer(const std::string& host, int port, const std::string& datadir)
    : host_(host), port_(port) {
  if (mkdir(datadir.c_str(), 0755) != 0 && errno != EEXIST) {
    throw ControlError("cannot make naming service directory " + datadir + ": " + std::strerror(errno));
  }
  SpawnOptions options;
  options.argv = {"/usr/bin/omniNames", "-start", std::to_string(port), "-always", "-datadir", datadir,
                  "-ORBendPoint", "giop:tcp:" + host + ":" + std::to_string(port)};
  options.log_file = datadir + "/omniNames.log";
  process_ = std::make_unique<Process>(options);
  OrbSettings settings;
  settings.naming_service = address();
  try {
    initOrb(settings);
  } catch (const CORBA::Exception& e) {
    throw ControlError("cannot start the ORB to reach the naming service: " + describe(e));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kStartTimeout_s);
  while (!listening(host, port) || !namingAnswers(address(), 1.0)) {
    if (auto status = process_->wait(0.0)) {
      throw ControlError("the naming service (omniNames) ended at start (" + describeStatus(*status) + "); see " +
                         options.log_file);
    }
    if (std::chrono::steady_clock::now() > deadline) {
      throw ControlError("the naming service (omniNames) started at " + address() + " gave no answer within " +
                         std::to_string(static_cast<int>(kStartTimeout_s)) + " s; see " + options.log_file);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool namingAnswers(const std::string& address, double call_timeout_s) {
  CORBA::ORB_ptr o = orb();
  if (CORBA::is_nil(o)) return false;
  try {
    CORBA::Object_var obj = o->string_to_object(("corbaloc::" + address + "/NameService").c_str());
    omniORB::setClientCallTimeout(obj, static_cast<CORBA::ULong>(call_timeout_s * 1000.0));
    CosNaming::NamingContext_var root = CosNaming::NamingContext::_narrow(obj);
    if (CORBA::is_nil(root)) return false;
    omniORB::setClientCallTimeout(root, static_cast<CORBA::ULong>(call_timeout_s * 1000.0));
    CosNaming::Name name;
    name.length(1);
    name[0].id = "morlet.probe";
    name[0].kind = "";
    try {
      CORBA::Object_var found = root->resolve(name);
    } catch (const CosNaming::NamingContext::NotFound&) {
      // an answer all the same
    }
    return true;
  } catch (const CORBA::Exception&) {
    return false;
  }
}

NamingServer::~NamingServer() {
  if (process_) process_->stop(5.0);
}

std::unique_ptr<NamingServer> NamingServer::ensure(const std::string& address, const std::string& datadir) {
  std::string host;
  int port = 0;
  splitAddress(address, &host, &port);
  if (listening(host, port)) return nullptr;
  return std::make_unique<NamingServer>(host, port, datadir);
}

}  // namespace morlet::control
