// The viewer link of the map components: a viewer program started in the
// background, a UDP socket that sends text datagrams to it and one that
// receives its datagrams, announced by SIGIO through wait_flag.
//
// The link knows nothing of the middleware: the component owns the switch,
// the messages and the logging, and turns each LinkStatus into its own
// message ("socket error!!", "send error!!", "receive error!!").
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "MapUnit.h"

namespace mapunit {

// Longest accepted configuration texts of the link.
constexpr std::size_t kMaxProgramLength = 255;
constexpr std::size_t kMaxAddressLength = 15;
constexpr std::size_t kMaxPortLength = 5;

struct ViewerSettings {
  std::string program;       // viewer program, relative to the working directory
  std::string address;       // dotted IPv4: destination and local address
  std::string send_port;     // decimal: the port the viewer receives on
  std::string receive_port;  // decimal: the port the component receives on
};

// Which setting is unusable, if any.
enum class SettingsFault { None, Program, Address, SendPort, ReceivePort };

// A dotted IPv4 address of four decimal parts, at most 15 characters.
bool isDottedIPv4(const std::string& text);
// A decimal port 1..65535 of at most 5 digits, nothing else.
bool parsePort(const std::string& text, std::uint16_t* port);
// The first unusable setting, or None.
SettingsFault checkSettings(const ViewerSettings& settings);

// The configuration keys a component names its viewer settings by.
struct SettingKeys {
  const char* program;
  const char* address;
  const char* send_port;
  const char* receive_port;
};
// The first unusable setting by its key and value; `key` is null when every
// setting is usable.
struct BadSetting {
  const char* key = nullptr;
  std::string value;
};
BadSetting badSetting(const ViewerSettings& settings, const SettingKeys& keys);

// The program path as it is handed to the system: a path that starts with
// "-" gets "./" in front, so that it is never read as an option.
std::string programPath(const std::string& program);

enum class LinkStatus { Ok, SocketError, SendError, ReceiveError, BadSettings, PortTaken };

class ViewerLink {
 public:
  // `receive_buffer_size`: the largest datagram taken from the viewer.
  explicit ViewerLink(std::size_t receive_buffer_size);
  // Closes a link still open (with "quit") and reaps every viewer process.
  ~ViewerLink();
  ViewerLink(const ViewerLink&) = delete;
  ViewerLink& operator=(const ViewerLink&) = delete;

  // Opens the link: starts the viewer with the arguments address, receive
  // port, send port; waits `start_wait_s` for it to start; opens both
  // sockets, binds the receiving one, installs signal_handler_IO for SIGIO
  // and makes the receiving socket asynchronous and non-blocking. A link
  // still open is closed first. SocketError leaves no socket open;
  // BadSettings (see checkSettings) starts nothing. PortTaken: the receive
  // port, or the viewer's port on this machine, is held by another program
  // (another system's viewer on the same ports would get this link's
  // rows); no viewer is started and no socket stays open. A viewer of this
  // link's own, told to quit, is waited for until it lets its port go.
  LinkStatus open(const ViewerSettings& settings, double start_wait_s);
  // Why the last open failed, as the component logs it at error level:
  // "socket error!!" or the port taken and by whom; empty after a success.
  const std::string& failure() const { return failure_; }
  bool isOpen() const { return send_fd_ >= 0; }

  // Sends `text` as one datagram, without a NUL.
  LinkStatus send(const std::string& text);

  // The datagram take of a cycle: when the link is open and wait_flag is 0,
  // receives one datagram without blocking (ReceiveError when none is
  // there), drops it and sets wait_flag to 1. Ok when there is nothing to do.
  LinkStatus takeDatagram();
  // Datagrams taken since construction: whichever cycle took the viewer's
  // answer (the one that sent the message, when the answer came that
  // fast, or a later one), it shows here.
  std::size_t datagramsTaken() const { return taken_; }

  // Sends "quit", closes both sockets, and waits up to `reap_wait_s` for the
  // viewers to end. SendError when "quit" could not be sent; the sockets are
  // closed either way. Ok, doing nothing, when the link is not open.
  LinkStatus close(double reap_wait_s = 1.0);

  // Collects every viewer process that has ended, without waiting.
  void reap();

  // The last viewer started (-1 if none) and the viewers not yet collected.
  pid_t viewerPid() const { return last_pid_; }
  const std::vector<pid_t>& runningViewers() const { return children_; }

  // What went wrong without failing the open (the viewer did not start);
  // cleared by every open.
  const std::vector<std::string>& warnings() const { return warnings_; }

 private:
  void closeSockets();
  void reapFor(double wait_s);

  std::size_t receive_size_;
  std::vector<char> receive_buffer_;
  int send_fd_ = -1;
  int receive_fd_ = -1;
  std::uint32_t address_ = 0;  // network byte order
  std::uint16_t send_port_ = 0;
  std::size_t taken_ = 0;
  pid_t last_pid_ = -1;
  std::vector<pid_t> children_;
  std::vector<std::string> warnings_;
  std::string failure_;
};

}  // namespace mapunit
