// The servo library: one request frame out, one reply frame back, every
// wait bounded by SVM_REPLY_TIMEOUT_MS.
#include "svm.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

#include "ServoProtocol.h"

namespace sp = servo_protocol;

// Carries out each public call as one request frame and one matching reply over a raw,
// non-blocking serial line. The svm_* calls check their arguments, pack a payload and pass it to
// transact, which sends it with writeAll and reads through the link's parser under a single
// deadline. Results reach the caller's memory only after transact returns SVM_OK. The link owns
// the descriptor, and its sequence counter and parser change with each request without a lock, so
// one handle must stay with one thread at a time. svm_open makes the link and svm_close ends it.
struct svm_link {
  int fd = -1;
  int reply_timeout_ms = SVM_REPLY_TIMEOUT_MS;
  // Incremented before use, so the first request carries 1. It wraps from 255 to 0, and a number
  // comes round again after 256 requests.
  std::uint8_t seq = 0;
  sp::FrameParser parser;
};

namespace {

using Clock = std::chrono::steady_clock;

// SVM_REPLY_TIMEOUT_MS in the environment, when set: whole milliseconds,
// 1 to SVM_REPLY_TIMEOUT_MAX_MS. False for any other text.
bool replyTimeoutFromEnvironment(int* timeout_ms) {
  const char* text = std::getenv("SVM_REPLY_TIMEOUT_MS");
  // An unset variable is a success that leaves the caller's default in *timeout_ms.
  if (text == nullptr) return true;
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it, so an old value would make a good number
  // look bad.
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  // end == text catches text without digits, such as an empty string, and *end catches a tail, as
  // in "50ms". The range check also makes the cast to int below lossless.
  if (errno != 0 || end == text || *end != '\0' || value < 1 || value > SVM_REPLY_TIMEOUT_MAX_MS) return false;
  *timeout_ms = static_cast<int>(value);
  return true;
}

// Only an exact rate from the table matches: 12345 returns false and leaves *out unset.
bool baudConstant(int baud, speed_t* out) {
  static const struct {
    int rate;
    speed_t constant;
  } rates[] = {{9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},     {115200, B115200},
               {230400, B230400},   {460800, B460800},   {500000, B500000},   {576000, B576000},   {921600, B921600},
               {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000},
               {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000}};
  for (const auto& r : rates) {
    if (r.rate == baud) {
      *out = r.constant;
      return true;
    }
  }
  return false;
}

int remainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Clamped because poll takes a negative time-out as an endless wait. The cast above drops
  // fractions, so 0.9 ms left already counts as 0.
  return left > 0 ? static_cast<int>(left) : 0;
}

// Writes all of `data`, waiting for room until `deadline`.
int writeAll(int fd, const std::uint8_t* data, std::size_t size, Clock::time_point deadline) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n > 0) {
      // The line may take only part of the frame; the next round goes on from the first unsent
      // byte.
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // EAGAIN means that the output queue is full, which the poll below waits out. Other errors end
    // the call.
    if (n < 0 && errno != EAGAIN) return SVM_E_IO;
    pollfd p{fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, remainingMs(deadline));
    if (ready == 0) return SVM_E_TIMEOUT;
    // A signal during the wait leads back to the write, and the next wait is computed afresh from
    // the same deadline.
    if (ready < 0 && errno != EINTR) return SVM_E_IO;
    // poll reports these conditions although only POLLOUT was asked for; without this test a dead
    // line could keep the loop spinning.
    if (ready > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return SVM_E_IO;
  }
  return SVM_OK;
}

// Sends one request and waits for its reply: a frame with the request's seq
// and command | kReplyBit. Replies to earlier, timed-out requests still on
// the line are recognised by their seq and dropped. On success the reply
// payload (status byte stripped) is copied into `reply`, which must take
// exactly `reply_size` bytes.
int transact(svm_link* link, std::uint8_t command, const std::uint8_t* payload, std::size_t payload_size,
             std::uint8_t* reply, std::size_t reply_size) {
  // One deadline covers both sending and waiting, so a slow write shortens the time left for the
  // reply.
  const auto deadline = Clock::now() + std::chrono::milliseconds(link->reply_timeout_ms);
  sp::Frame request;
  request.seq = ++link->seq;
  request.command = command;
  // payload_size must not exceed kMaxPayload (64), which is not checked here. The largest request,
  // two param records, has 32 bytes.
  request.length = static_cast<std::uint8_t>(payload_size);
  // svm_get_posit passes a null payload with size 0, and memcpy must not be given a null pointer
  // even for no bytes.
  if (payload_size > 0) std::memcpy(request.payload.data(), payload, payload_size);
  std::uint8_t bytes[sp::kMaxFrame];
  const std::size_t n = sp::encodeFrame(request, bytes);

  // Anything still buffered belongs to earlier requests.
  ::tcflush(link->fd, TCIFLUSH);
  // tcflush empties only the kernel's queue; the parser may still hold the start of a late reply.
  // Both are emptied before the write, since doing it afterwards could discard the answer to this
  // request.
  link->parser.clear();
  const int written = writeAll(link->fd, bytes, n, deadline);
  if (written != SVM_OK) return written;

  bool read_late = false;
  for (;;) {
    sp::Frame frame;
    while (link->parser.next(frame)) {
      if (frame.seq != request.seq || frame.command != (command | sp::kReplyBit)) continue;
      if (frame.length < 1) return SVM_E_PROTOCOL;
      // The status is tested before the length, so a refusal that carries nothing but its status
      // byte gives SVM_E_REFUSED, not SVM_E_PROTOCOL.
      if (frame.payload[0] != sp::kDone) return SVM_E_REFUSED;
      // The extra byte is the status: svm_get_posit expects 8 bytes of data and thus a length of
      // 9.
      if (static_cast<std::size_t>(frame.length) != reply_size + 1) return SVM_E_PROTOCOL;
      if (reply_size > 0) std::memcpy(reply, frame.payload.data() + 1, reply_size);
      return SVM_OK;
    }
    // Past the deadline the line is still read once, without waiting: a
    // reply that came in time is not lost because this thread ran late.
    // A line that keeps sending gets no more than that.
    const int wait_ms = remainingMs(deadline);
    // With a 50 ms wait and a thread held up for 80 ms, the first pass has wait_ms 0 and read_late
    // false, so it still polls and reads once. If the parser then finds no answer, the second pass
    // ends here.
    if (wait_ms == 0 && read_late) return SVM_E_TIMEOUT;
    read_late = wait_ms == 0;
    pollfd p{link->fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return SVM_E_IO;
    }
    if (ready == 0) return SVM_E_TIMEOUT;
    std::uint8_t buf[256];
    // Reached only after poll reported something, since with VMIN 0 a read from an idle line may
    // return 0, which is taken below for a lost line. A hang-up also arrives here and shows in the
    // result of read.
    const ssize_t got = ::read(link->fd, buf, sizeof buf);
    if (got > 0) {
      link->parser.push(buf, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // End of file or an error: the other end of the line is gone.
    return SVM_E_IO;
  }
}

// Must run before the number is narrowed to a byte, where 256 would turn into motor 0.
bool validMotor(int motor) { return motor >= 0 && motor < SVM_MOTORS; }

}  // namespace

extern "C" {

// *handle is written only when everything has succeeded; each failure after the open closes the
// descriptor first.
int svm_open(svm_handle_t* handle, const char* device, int motors, int baud) {
  if (handle == nullptr || device == nullptr || motors != SVM_MOTORS) return SVM_E_ARG;
  speed_t speed;
  if (!baudConstant(baud, &speed)) return SVM_E_ARG;
  int reply_timeout_ms = SVM_REPLY_TIMEOUT_MS;
  if (!replyTimeoutFromEnvironment(&reply_timeout_ms)) return SVM_E_ARG;
  // O_NONBLOCK keeps the open from waiting for a carrier and makes full or empty queues return
  // EAGAIN, on which the deadline loops rely. O_NOCTTY keeps the line from becoming the process's
  // controlling terminal.
  const int fd = ::open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return SVM_E_OPEN;
  termios tio{};
  // This fails for a device that is not a terminal, such as /dev/null.
  if (::tcgetattr(fd, &tio) != 0) {
    ::close(fd);
    return SVM_E_OPEN;
  }
  ::cfmakeraw(&tio);
  // CLOCAL ignores the modem control lines, and CREAD enables the receiver.
  tio.c_cflag |= CLOCAL | CREAD;
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0 || ::tcsetattr(fd, TCSANOW, &tio) != 0) {
    ::close(fd);
    return SVM_E_OPEN;
  }
  ::tcflush(fd, TCIOFLUSH);
  // The nothrow form turns a failed allocation into a result code instead of an exception passing
  // through the C interface.
  svm_link* link = new (std::nothrow) svm_link;
  if (link == nullptr) {
    ::close(fd);
    return SVM_E_OPEN;
  }
  link->fd = fd;
  link->reply_timeout_ms = reply_timeout_ms;
  *handle = link;
  return SVM_OK;
}

int svm_close(svm_handle_t* handle) {
  if (handle == nullptr || *handle == nullptr) return SVM_E_ARG;
  ::close((*handle)->fd);
  // Nulling the caller's handle makes a second close return SVM_E_ARG, but other copies of the
  // handle are left dangling.
  delete *handle;
  *handle = nullptr;
  return SVM_OK;
}

int svm_set_config(svm_handle_t handle, const svm_config_t config[2]) {
  if (handle == nullptr || config == nullptr) return SVM_E_ARG;
  std::uint8_t payload[2 * sp::kConfigWireSize];
  sp::encodeConfig(config[0], payload);
  // Motor 1's record starts at byte 15 of the 30, with no gap between the records.
  sp::encodeConfig(config[1], payload + sp::kConfigWireSize);
  return transact(handle, sp::kSetConfig, payload, sizeof payload, nullptr, 0);
}

int svm_read_config(svm_handle_t handle, int motor, svm_config_t* config) {
  if (handle == nullptr || config == nullptr || !validMotor(motor)) return SVM_E_ARG;
  const std::uint8_t payload[1] = {static_cast<std::uint8_t>(motor)};
  // Decoding from a local buffer leaves *config untouched when the request fails.
  std::uint8_t reply[sp::kConfigWireSize];
  const int rc = transact(handle, sp::kReadConfig, payload, sizeof payload, reply, sizeof reply);
  if (rc == SVM_OK) *config = sp::decodeConfig(reply);
  return rc;
}

int svm_set_param(svm_handle_t handle, const svm_param_t param[2]) {
  if (handle == nullptr || param == nullptr) return SVM_E_ARG;
  std::uint8_t payload[2 * sp::kParamWireSize];
  sp::encodeParam(param[0], payload);
  sp::encodeParam(param[1], payload + sp::kParamWireSize);
  return transact(handle, sp::kSetParam, payload, sizeof payload, nullptr, 0);
}

int svm_read_param(svm_handle_t handle, int motor, svm_param_t* param) {
  if (handle == nullptr || param == nullptr || !validMotor(motor)) return SVM_E_ARG;
  const std::uint8_t payload[1] = {static_cast<std::uint8_t>(motor)};
  std::uint8_t reply[sp::kParamWireSize];
  const int rc = transact(handle, sp::kReadParam, payload, sizeof payload, reply, sizeof reply);
  if (rc == SVM_OK) *param = sp::decodeParam(reply);
  return rc;
}

int svm_set_mode(svm_handle_t handle, svm_mode_t mode) {
  if (handle == nullptr) return SVM_E_ARG;
  const int value = static_cast<int>(mode);
  // Checks only that the value fits the wire's single byte. A value that svm_mode_t does not name,
  // such as 1, is still sent and left to the controller to judge.
  if (value < 0 || value > 255) return SVM_E_ARG;
  const std::uint8_t payload[1] = {static_cast<std::uint8_t>(value)};
  return transact(handle, sp::kSetMode, payload, sizeof payload, nullptr, 0);
}

int svm_set_veloc(svm_handle_t handle, const int16_t veloc[2]) {
  if (handle == nullptr || veloc == nullptr) return SVM_E_ARG;
  std::uint8_t payload[4];
  // Low byte first: -2 goes out as FE FF and 4215 (0x1077) as 77 10.
  sp::putI16(payload, veloc[0]);
  sp::putI16(payload + 2, veloc[1]);
  return transact(handle, sp::kSetVeloc, payload, sizeof payload, nullptr, 0);
}

int svm_get_posit(svm_handle_t handle, int32_t posit[2]) {
  if (handle == nullptr || posit == nullptr) return SVM_E_ARG;
  std::uint8_t reply[8];
  const int rc = transact(handle, sp::kGetPosit, nullptr, 0, reply, sizeof reply);
  // Both counts are stored or neither, so a failed call leaves the caller's old values.
  if (rc == SVM_OK) {
    posit[0] = sp::getI32(reply);
    posit[1] = sp::getI32(reply + 4);
  }
  return rc;
}

// The texts are string literals: they stay valid for the life of the library and must not be
// freed.
const char* svm_strerror(int code) {
  switch (code) {
    case SVM_OK: return "done";
    case SVM_E_ARG: return "bad argument (motor count, line speed, or the SVM_REPLY_TIMEOUT_MS setting)";
    case SVM_E_OPEN: return "cannot open the serial device";
    case SVM_E_IO: return "serial line error";
    case SVM_E_TIMEOUT: return "no reply from the controller";
    case SVM_E_PROTOCOL: return "malformed reply";
    case SVM_E_REFUSED: return "refused by the controller";
    default: return "unknown result";
  }
}

}  // extern "C"
