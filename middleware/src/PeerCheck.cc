#include "PeerCheck.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "morlet/Orb.h"

namespace morlet {

CORBA::Object_ptr ownReference(CORBA::Object_ptr ref, unsigned long call_timeout_ms) {
  if (CORBA::is_nil(ref)) return CORBA::Object::_nil();
  // A reference made from the object's IOR is a proxy of its own; one made
  // by _duplicate shares the proxy, and with it the time-out.
  CORBA::String_var ior = orb()->object_to_string(ref);
  CORBA::Object_var own = orb()->string_to_object(ior.in());
  omniORB::setClientCallTimeout(own.in(), static_cast<CORBA::ULong>(call_timeout_ms));
  return own._retn();
}

namespace {

// Reads a CDR encapsulation: its first octet gives the byte order, and
// alignment counts from that octet.
class Encapsulation {
 public:
  Encapsulation(const unsigned char* data, std::size_t size) : data_(data), size_(size) {
    little_endian_ = octet() != 0;
  }
  std::uint8_t octet() {
    need(1);
    return data_[pos_++];
  }
  std::uint16_t ushort() {
    align(2);
    need(2);
    const std::uint16_t a = data_[pos_], b = data_[pos_ + 1];
    pos_ += 2;
    return little_endian_ ? static_cast<std::uint16_t>(a | b << 8) : static_cast<std::uint16_t>(a << 8 | b);
  }
  std::uint32_t ulong() {
    align(4);
    need(4);
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const std::uint32_t byte = data_[pos_ + i];
      v |= little_endian_ ? byte << (8 * i) : byte << (8 * (3 - i));
    }
    pos_ += 4;
    return v;
  }
  // A CDR string: its length counts the closing NUL.
  std::string string() {
    const std::uint32_t length = ulong();
    if (length == 0) throw std::runtime_error("string without its NUL");
    need(length);
    std::string s(reinterpret_cast<const char*>(data_ + pos_), length - 1);
    pos_ += length;
    return s;
  }
  // An octet sequence: where its bytes start and how many there are.
  std::pair<const unsigned char*, std::size_t> octets() {
    const std::uint32_t length = ulong();
    need(length);
    const unsigned char* at = data_ + pos_;
    pos_ += length;
    return {at, length};
  }

 private:
  void align(std::size_t n) { pos_ = (pos_ + n - 1) / n * n; }
  void need(std::size_t n) const {
    if (pos_ > size_ || size_ - pos_ < n) throw std::runtime_error("reference ends early");
  }
  const unsigned char* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  bool little_endian_ = false;
};

constexpr std::uint32_t kTagInternetIop = 0;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct Socket {
  int fd = -1;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

// Asks the object itself whether it is of interface `interface_id`. The
// reference's own _is_a answers from the type that the reference claims,
// without a call, when it knows that type: it would take a gone object, or
// any object whose reference claims the type, for one of it. CORBA
// exceptions pass.
bool remoteIsA(CORBA::Object_ptr ref, const std::string& interface_id) {
  CORBA::Request_var request = ref->_request("_is_a");
  request->add_in_arg() <<= interface_id.c_str();
  request->set_return_type(CORBA::_tc_boolean);
  request->invoke();
  if (CORBA::Exception* failure = request->env()->exception()) failure->_raise();
  CORBA::Boolean is_a = false;
  if (!(request->return_value() >>= CORBA::Any::to_boolean(is_a))) throw CORBA::MARSHAL();
  return is_a;
}

}  // namespace

std::optional<Endpoint> endpointOfIor(const std::string& ior_text) {
  if (ior_text.size() < 4 || ior_text.compare(0, 4, "IOR:") != 0 || ior_text.size() % 2 != 0) return std::nullopt;
  std::vector<unsigned char> bytes;
  bytes.reserve((ior_text.size() - 4) / 2);
  for (std::size_t i = 4; i + 1 < ior_text.size(); i += 2) {
    const int hi = hexDigit(ior_text[i]), lo = hexDigit(ior_text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes.push_back(static_cast<unsigned char>(hi << 4 | lo));
  }
  try {
    Encapsulation ior(bytes.data(), bytes.size());
    ior.string();  // repository id
    const std::uint32_t profiles = ior.ulong();
    for (std::uint32_t i = 0; i < profiles; ++i) {
      const std::uint32_t tag = ior.ulong();
      const auto [data, size] = ior.octets();
      if (tag != kTagInternetIop) continue;
      Encapsulation body(data, size);
      body.octet();  // IIOP version, major
      body.octet();  // and minor
      Endpoint at;
      at.host = body.string();
      at.port = body.ushort();
      return at;
    }
  } catch (const std::runtime_error&) {
  }
  return std::nullopt;
}

std::optional<Endpoint> endpointOf(CORBA::Object_ptr ref) {
  if (CORBA::is_nil(ref)) return std::nullopt;
  try {
    CORBA::String_var ior = orb()->object_to_string(ref);
    return endpointOfIor(ior.in());
  } catch (const CORBA::Exception&) {
    return std::nullopt;
  }
}

ProbeResult probeEndpoint(const Endpoint& at, int timeout_ms) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(at.host.c_str(), std::to_string(at.port).c_str(), &hints, &found) != 0 || !found) {
    return ProbeResult::NoAnswer;
  }
  Socket s;
  s.fd = socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int error = 0;
  if (s.fd < 0) {
    error = errno;
  } else if (connect(s.fd, found->ai_addr, found->ai_addrlen) != 0) {
    error = errno;
    if (error == EINPROGRESS) {
      pollfd p{s.fd, POLLOUT, 0};
      int ready;
      while ((ready = poll(&p, 1, timeout_ms)) < 0 && errno == EINTR) {
      }
      if (ready <= 0) {
        error = ETIMEDOUT;
      } else {
        socklen_t length = sizeof error;
        if (getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
      }
    }
  }
  freeaddrinfo(found);
  if (error == 0) return ProbeResult::Accepted;
  return error == ECONNREFUSED ? ProbeResult::Refused : ProbeResult::NoAnswer;
}

PeerStatus checkPeer(CORBA::Object_ptr ref, const std::optional<Endpoint>& at, int probe_timeout_ms,
                     const std::string& interface_id) {
  try {
    if (!interface_id.empty()) {
      if (remoteIsA(ref, interface_id)) return {PeerState::Answers, ""};
      // What the reference says it is, when it says anything.
      const char* claimed = ref->_PR_getobj()->_mostDerivedRepoId();
      return {PeerState::Foreign,
              "it is no " + interface_id + (claimed && *claimed ? std::string(" but ") + claimed : std::string())};
    }
    if (ref->_non_existent()) return {PeerState::Gone, "its end of the connection is gone"};
    return {PeerState::Answers, ""};
  } catch (const CORBA::OBJECT_NOT_EXIST& e) {
    return {PeerState::Gone, describe(e)};
  } catch (const CORBA::SystemException& e) {
    std::string why = describe(e);
    const bool no_answer =
        CORBA::TRANSIENT::_downcast(&e) || CORBA::COMM_FAILURE::_downcast(&e) || CORBA::TIMEOUT::_downcast(&e);
    // Something else came back: the peer is there, if odd.
    if (!no_answer) return {PeerState::Answers, why};
    if (at && probeEndpoint(*at, probe_timeout_ms) == ProbeResult::Refused) {
      return {PeerState::Gone, why + "; nothing listens at " + at->text() + " any more"};
    }
    return {PeerState::Lost, why};
  } catch (const CORBA::Exception& e) {
    return {PeerState::Answers, describe(e)};
  }
}

}  // namespace morlet
