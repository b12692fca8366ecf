// The viewer link of the map components: a viewer program started in the
// background, a UDP socket that sends text datagrams to it and one that
// receives its datagrams, announced by SIGIO through wait_flag.
//
// The link knows nothing of the middleware: ViewerLifecycle (a component's
// side of it, components/MapUnit) owns the switch, the messages and the
// logging, and turns each LinkStatus into its message ("socket error!!",
// "send error!!", "receive error!!"). The link does not look at the switch.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "MapUnit.h"
#include "ViewerSettings.h"

namespace mapunit {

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

  // Sends `text` as one datagram, without a NUL. The first send after an
  // open waits, at most 20 s, while the viewer that the open started runs
  // and does not listen on its port yet: a datagram sent before it listens
  // is lost (a slow start on a loaded machine lost a whole mesh).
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
  void awaitViewer();
  LinkStatus sendNow(const std::string& text);

  std::size_t receive_size_;
  std::vector<char> receive_buffer_;
  int send_fd_ = -1;
  int receive_fd_ = -1;
  std::uint32_t address_ = 0;  // network byte order
  std::uint16_t send_port_ = 0;
  std::size_t taken_ = 0;
  bool viewer_awaited_ = false;
  pid_t last_pid_ = -1;
  std::vector<pid_t> children_;
  std::vector<std::string> warnings_;
  std::string failure_;
};

}  // namespace mapunit
