#include "NamingServer.h"

#include <omniORB4/Naming.hh>
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "Control.h"
#include "morlet/Orb.h"
#include "quarn/stringutil.h"

namespace morlet::control {

namespace {

// How long a naming service just started may take to answer.
constexpr double kStartTimeout_s = 10.0;

// True when process `pid` holds the socket that listens at host:port (a
// dotted IPv4 address), as the kernel lists it in /proc/net/tcp: another
// program that took the port between the look and the start answers just
// as well.
bool listensAt(pid_t pid, const std::string& host, int port) {
  in_addr addr{};
  if (inet_pton(AF_INET, host.c_str(), &addr) != 1) return false;
  // The address's four bytes as one number of this machine's byte order,
  // the port as a number, both in hexadecimal.
  const std::string local = quarn::sprintf("%08X:%04X", static_cast<unsigned>(addr.s_addr), port);
  std::set<std::string> sockets;
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);  // the column heads
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, at, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> at >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (at == local && state == "0A") sockets.insert("socket:[" + inode + "]");  // 0A: listening
  }
  if (sockets.empty()) return false;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* fds = opendir(dir.c_str());
  if (!fds) return false;
  bool found = false;
  while (dirent* entry = readdir(fds)) {
    char target[64];
    const ssize_t n = readlink((dir + "/" + entry->d_name).c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    if (sockets.count(target) > 0) {
      found = true;
      break;
    }
  }
  closedir(fds);
  return found;
}

// True when /proc shows the processes of this process's own pid namespace
// (not so in a namespace made without a /proc of its own, as `unshare
// --pid` without --mount-proc makes): only then is /proc/PID this
// process's child PID.
bool procShowsOurPids() {
  char self[32];
  const ssize_t n = readlink("/proc/self", self, sizeof self - 1);
  if (n <= 0) return false;
  self[n] = '\0';
  return std::to_string(getpid()) == self;
}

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
    : host_(host), port_(port), datadir_(datadir) {
  if (mkdir(datadir.c_str(), 0755) != 0 && errno != EEXIST) {
    throw ControlError("cannot make naming service directory " + datadir + ": " + std::strerror(errno));
  }
  start();
}

std::optional<int> NamingServer::ended() { return process_ ? process_->wait(0.0) : std::nullopt; }

void NamingServer::restart() {
  if (process_ && process_->running()) process_->stop(5.0);
  process_.reset();
  start();
}

void NamingServer::start() {
  const std::string& host = host_;
  const int port = port_;
  SpawnOptions options;
  // "-always": started with "-start" again on the data of an earlier run,
  // omniNames reads it back, so a restart keeps every name bound before.
  options.argv = {
      "/usr/bin/omniNames", "-start", std::to_string(port), "-always",
      "-datadir",           datadir_, "-ORBendPoint",       "giop:tcp:" + host + ":" + std::to_string(port)};
  options.log_file = datadir_ + "/omniNames.log";
  options.end_with_parent = true;
  process_ = std::make_unique<Process>(options);
  OrbSettings settings;
  settings.naming_service = address();
  try {
    initOrb(settings);
  } catch (const CORBA::Exception& e) {
    throw ControlError("cannot start the ORB to reach the naming service: " + describe(e));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kStartTimeout_s);
  // Where /proc cannot tell whose the listening socket is, a start that
  // lost the port is found out when its omniNames ends.
  const bool tell_owner = procShowsOurPids();
  while (!listening(host, port) || (tell_owner && !listensAt(process_->pid(), host, port)) ||
         !namingAnswers(address(), 1.0)) {
    if (auto status = process_->wait(0.0)) {
      if (listening(host, port)) {
        throw ControlError(address() + " was taken by another program while the naming service (omniNames) started (" +
                           describeStatus(*status) + "); see " + options.log_file);
      }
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
  if (!listening(host, port)) return std::make_unique<NamingServer>(host, port, datadir);
  // Something answers there: a naming service to use, unless it is some
  // other program, which would only be found out after the ORB's call
  // time-out as a naming service that does not answer.
  checkNamingPort(address);
  return nullptr;
}

namespace {

// How long a naming service may take to answer the locate request.
constexpr double kLocateAnswer_s = 5.0;

void putLong(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

bool answersAsOrb(const std::string& host, int port, double timeout_s) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) return false;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool orb = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    // GIOP 1.0 LocateRequest, little-endian: request id 1, object key
    // "NameService" (the key every naming service answers to).
    const std::string key = "NameService";
    std::string body;
    putLong(body, 1);
    putLong(body, static_cast<std::uint32_t>(key.size()));
    body += key;
    std::string message = std::string("GIOP") + '\x01' + '\x00' + '\x01' + '\x03';
    putLong(message, static_cast<std::uint32_t>(body.size()));
    message += body;
    if (::send(fd, message.data(), message.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(message.size())) {
      char reply[4];
      std::size_t got = 0;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
      while (got < sizeof reply) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        const ssize_t n = ::recv(fd, reply + got, sizeof reply - got, 0);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      orb = got == sizeof reply && std::memcmp(reply, "GIOP", 4) == 0;
    }
  }
  ::close(fd);
  return orb;
}

void checkNamingPort(const std::string& address) {
  std::string host;
  int port = 0;
  splitAddress(address, &host, &port);
  in_addr ignored{};
  if (inet_pton(AF_INET, host.c_str(), &ignored) != 1) return;
  if (!listening(host, port))
    throw ControlError("no naming service answers at " + address + " (nothing listens there)");
  if (!answersAsOrb(host, port, kLocateAnswer_s)) {
    throw ControlError(address +
                       " is taken by another program: it accepts connections but does not answer as a naming "
                       "service; give the system another naming port");
  }
}

}  // namespace morlet::control
