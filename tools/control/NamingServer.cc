#include "NamingServer.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "Control.h"
#include "quarn/stringutil.h"

namespace morlet::control {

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
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!listening(host, port)) {
    if (auto status = process_->wait(0.0)) {
      throw ControlError("the naming service (omniNames) ended at start (" + describeStatus(*status) + "); see " +
                         options.log_file);
    }
    if (std::chrono::steady_clock::now() > deadline) {
      throw ControlError("the naming service (omniNames) does not answer at " + address());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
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
