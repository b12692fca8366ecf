#include "ViewerLink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace mapunit {

namespace {

sockaddr_in socketAddress(std::uint32_t address, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = address;
  a.sin_port = htons(port);
  return a;
}

// Starts `program` with `args` in the background: no shell, standard input
// from /dev/null, every descriptor above the standard three closed, default
// signal dispositions and an empty mask whatever the calling thread has.
pid_t spawnViewer(const std::string& program, const std::vector<std::string>& args, std::string* message) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const std::string path = programPath(program);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    *message = "viewer program " + path + " could not be started: " + std::strerror(rc);
    return -1;
  }
  return pid;
}

// How long a viewer of the link's own, told to quit, may take to let its
// port go before the port counts as taken.
constexpr double kOwnViewerExit_s = 5.0;

// How long the first datagram after an open waits for the link's own viewer
// to listen on its port (a loaded machine starts a program slowly).
constexpr double kViewerListenWait_s = 20.0;

// 0 when a UDP socket can be bound to (address, port) now, else the errno
// of the bind.
int bindError(std::uint32_t address, std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  const sockaddr_in a = socketAddress(address, port);
  const int error = bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

enum class PortState { Bound, Free, Unknown };

// Whether a UDP socket of this machine is bound to `port` at `address`
// (network byte order) or at every address, as /proc/net/udp lists them
// ("sl local_address:port ...", the address as its four bytes in memory
// order, in hex). Unknown when the list cannot be read.
PortState udpPortState(std::uint32_t address, std::uint16_t port) {
  std::ifstream in("/proc/net/udp");
  if (!in) return PortState::Unknown;
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local;
    if (!(fields >> slot >> local)) continue;
    const std::string::size_type colon = local.find(':');
    if (colon == std::string::npos) continue;
    try {
      const auto bound_address = static_cast<std::uint32_t>(std::stoul(local.substr(0, colon), nullptr, 16));
      const auto bound_port = static_cast<std::uint16_t>(std::stoul(local.substr(colon + 1), nullptr, 16));
      if (bound_port == port && (bound_address == address || bound_address == 0)) return PortState::Bound;
    } catch (const std::exception&) {
      continue;
    }
  }
  return PortState::Free;
}

}  // namespace

std::string programPath(const std::string& program) {
  if (!program.empty() && program[0] == '-') return "./" + program;
  return program;
}

ViewerLink::ViewerLink(std::size_t receive_buffer_size)
    : receive_size_(receive_buffer_size), receive_buffer_(receive_buffer_size, '\0') {}

ViewerLink::~ViewerLink() {
  close(1.0);
  reap();
  // A viewer that did not end on "quit" is stopped, so that none outlives the
  // component as an orphan or a zombie.
  for (pid_t pid : children_) kill(pid, SIGTERM);
  reapFor(1.0);
  for (pid_t pid : children_) {
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  children_.clear();
}

LinkStatus ViewerLink::open(const ViewerSettings& settings, double start_wait_s) {
  warnings_.clear();
  failure_.clear();
  if (isOpen()) close(0.0);
  reap();
  viewer_awaited_ = false;
  if (checkSettings(settings) != SettingsFault::None) return LinkStatus::BadSettings;
  std::uint16_t receive_port = 0;
  parsePort(settings.send_port, &send_port_);
  parsePort(settings.receive_port, &receive_port);
  in_addr address{};
  inet_pton(AF_INET, settings.address.c_str(), &address);
  address_ = address.s_addr;

  // Both ports must be free before a viewer is started: the receive port
  // for this link, the send port for the viewer. Only a port in use counts
  // against the viewer's: an address of another machine cannot be bound
  // here at all, and its viewer is that machine's business.
  const auto portsTaken = [&] {
    if (bindError(address_, send_port_) == EADDRINUSE) {
      failure_ = "viewer port " + settings.address + ":" + settings.send_port +
                 " (where the viewer receives) is taken by another program";
      return true;
    }
    const int error = bindError(address_, receive_port);
    if (error == EADDRINUSE) {
      failure_ = "receive port " + settings.address + ":" + settings.receive_port + " is taken by another program";
      return true;
    }
    if (error != 0) {
      failure_ = "receive port " + settings.address + ":" + settings.receive_port +
                 " cannot be bound: " + std::strerror(error);
      return true;
    }
    return false;
  };
  bool taken = portsTaken();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kOwnViewerExit_s);
  while (taken && !children_.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    reap();
    failure_.clear();
    taken = portsTaken();
  }
  if (taken) return LinkStatus::PortTaken;

  std::string error;
  const pid_t pid =
      spawnViewer(settings.program, {settings.address, settings.receive_port, settings.send_port}, &error);
  if (pid > 0) {
    last_pid_ = pid;
    children_.push_back(pid);
  } else {
    warnings_.push_back(error);
  }
  if (start_wait_s > 0) std::this_thread::sleep_for(std::chrono::duration<double>(start_wait_s));

  std::fill(receive_buffer_.begin(), receive_buffer_.end(), '\0');
  send_fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (send_fd_ < 0) {
    failure_ = "socket error!!";
    return LinkStatus::SocketError;
  }
  receive_fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (receive_fd_ < 0) {
    closeSockets();
    failure_ = "socket error!!";
    return LinkStatus::SocketError;
  }
  const sockaddr_in local = socketAddress(address_, receive_port);
  if (bind(receive_fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    // Taken while the viewer started: the viewer is told to go again.
    const int bind_errno = errno;
    failure_ = "receive port " + settings.address + ":" + settings.receive_port +
               (bind_errno == EADDRINUSE ? std::string(" is taken by another program")
                                         : " cannot be bound: " + std::string(std::strerror(bind_errno)));
    sendNow("quit");
    closeSockets();
    return LinkStatus::PortTaken;
  }

  struct sigaction action {};
  action.sa_handler = signal_handler_IO;
  sigemptyset(&action.sa_mask);
  // Restarting keeps a SIGIO from failing blocking calls of other threads of
  // the process (logger writes, waits for child programs) with EINTR.
  action.sa_flags = SA_RESTART;
  sigaction(SIGIO, &action, nullptr);

  fcntl(receive_fd_, F_SETOWN, getpid());
  fcntl(receive_fd_, F_SETFL, O_ASYNC | O_NONBLOCK);
  return LinkStatus::Ok;
}

void ViewerLink::awaitViewer() {
  if (viewer_awaited_) return;
  viewer_awaited_ = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kViewerListenWait_s);
  // Looked up, never tried with a bind of its own: a trial bind at the
  // moment the viewer binds would make the viewer's fail.
  while (udpPortState(address_, send_port_) == PortState::Free) {
    reap();
    if (std::find(children_.begin(), children_.end(), last_pid_) == children_.end()) return;
    if (std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

LinkStatus ViewerLink::send(const std::string& text) {
  if (!isOpen()) return LinkStatus::SendError;
  awaitViewer();
  return sendNow(text);
}

LinkStatus ViewerLink::sendNow(const std::string& text) {
  if (!isOpen()) return LinkStatus::SendError;
  const sockaddr_in to = socketAddress(address_, send_port_);
  ssize_t n;
  do {
    n = sendto(send_fd_, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(text.size()) ? LinkStatus::Ok : LinkStatus::SendError;
}

LinkStatus ViewerLink::takeDatagram() {
  reap();
  if (!isOpen() || wait_flag.load() != 0) return LinkStatus::Ok;
  sockaddr_in from{};
  socklen_t from_length = sizeof from;
  ssize_t n;
  do {
    n = recvfrom(receive_fd_, receive_buffer_.data(), receive_size_, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                 &from_length);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return LinkStatus::ReceiveError;
  std::fill(receive_buffer_.begin(), receive_buffer_.end(), '\0');
  wait_flag.store(1);
  ++taken_;
  return LinkStatus::Ok;
}

LinkStatus ViewerLink::close(double reap_wait_s) {
  if (!isOpen()) return LinkStatus::Ok;
  // Not held up by a viewer that does not listen yet: a close must be quick.
  const LinkStatus sent = sendNow("quit");
  closeSockets();
  reapFor(reap_wait_s);
  return sent == LinkStatus::Ok ? LinkStatus::Ok : LinkStatus::SendError;
}

void ViewerLink::closeSockets() {
  if (send_fd_ >= 0) ::close(send_fd_);
  if (receive_fd_ >= 0) ::close(receive_fd_);
  send_fd_ = -1;
  receive_fd_ = -1;
}

void ViewerLink::reap() {
  for (auto it = children_.begin(); it != children_.end();) {
    const pid_t r = waitpid(*it, nullptr, WNOHANG);
    // ECHILD: someone else collected it; it is gone either way.
    if (r == *it || (r < 0 && errno == ECHILD)) {
      it = children_.erase(it);
    } else {
      ++it;
    }
  }
}

void ViewerLink::reapFor(double wait_s) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(wait_s);
  reap();
  while (!children_.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    reap();
  }
}

}  // namespace mapunit
