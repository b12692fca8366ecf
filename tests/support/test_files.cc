/*
 * Reads whole files, and picks UDP ports and a System V key for tests that run side by side. A
 * port number comes from binding a loopback socket to port 0 and asking the kernel what it chose;
 * the sockets are closed before the numbers are returned, so nothing is reserved for the caller.
 */
#include "test_files.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace test_support {

// A file that does not open leaves the stream buffer at its end at once, so the result is empty
// without an exception.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  try {
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    // The read failed after the open: a directory, or a /proc file of a
    // process that ended meanwhile.
    return {};
  }
}

std::uint16_t freeUdpPort() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("freeUdpPort: no socket");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  close(fd);
  if (!ok) throw std::runtime_error("freeUdpPort: cannot bind a loopback port");
  return ntohs(a.sin_port);
}

std::pair<int, int> freeUdpPorts() {
  const std::vector<int> ports = freeUdpPorts(2);
  return {ports[0], ports[1]};
}

std::vector<int> freeUdpPorts(std::size_t count) {
  // All stay bound until all are known, so that they differ.
  std::vector<int> fds(count, -1);
  std::vector<int> ports(count, 0);
  for (std::size_t i = 0; i < count; ++i) {
    fds[i] = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fds[i] >= 0 && bind(fds[i], reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fds[i], reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      ports[i] = ntohs(a.sin_port);
    }
  }
  for (int fd : fds) {
    if (fd >= 0) close(fd);
  }
  // A port still 0 marks a failed socket, bind or getsockname; checking after the close loop leaks
  // no descriptor.
  for (int port : ports) {
    if (port == 0) throw std::runtime_error("no free UDP port on the loopback interface");
  }
  return ports;
}

// The mask keeps the prefix byte intact: process 0x1234 gets 0x52001234.
int ownSharedBlockKey() { return 0x52000000 + static_cast<int>(getpid() & 0xffffff); }

}  // namespace test_support
