// The servo library against a scripted controller on a pseudo-terminal in
// this process: the bytes it sends, the replies it accepts, and that every
// call comes back when the controller is silent, late, wrong or gone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ServoProtocol.h"
#include "svm.h"

namespace sp = servo_protocol;

// Every write of this program goes through here, the library's included,
// so that a test can hold up the thread right after its request went out,
// as a loaded machine may: the next write then returns only after
// g_hold_after_write_ms.
std::atomic<int> g_hold_after_write_ms{0};

extern "C" ssize_t write(int fd, const void* data, size_t size) {
  using Write = ssize_t (*)(int, const void*, size_t);
  static const Write real = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));
  const ssize_t written = real(fd, data, size);
  const int hold_ms = g_hold_after_write_ms.exchange(0);
  if (hold_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
  return written;
}

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes encode(const sp::Frame& f) {
  std::uint8_t buf[sp::kMaxFrame];
  return Bytes(buf, buf + sp::encodeFrame(f, buf));
}

sp::Frame reply(const sp::Frame& request, std::uint8_t status, const Bytes& data = {}) {
  sp::Frame f;
  f.seq = request.seq;
  f.command = static_cast<std::uint8_t>(request.command | sp::kReplyBit);
  f.payload[0] = status;
  std::copy(data.begin(), data.end(), f.payload.begin() + 1);
  f.length = static_cast<std::uint8_t>(1 + data.size());
  return f;
}

Bytes posit(std::int32_t left, std::int32_t right) {
  Bytes b(8);
  sp::putI32(b.data(), left);
  sp::putI32(b.data() + 4, right);
  return b;
}

// A controller played by a script: for each request frame it receives, the
// script returns the bytes to send back (possibly none).
class ScriptedController {
 public:
  using Script = std::function<Bytes(const sp::Frame& request)>;

  ScriptedController() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("no pty");
    terminal_ = ptsname(master_);
  }
  ~ScriptedController() {
    stop();
    closeLine();
  }

  const std::string& terminal() const { return terminal_; }

  void run(Script script) {
    script_ = std::move(script);
    thread_ = std::thread([this] { loop(); });
  }
  void stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  // The controller's end of the line goes away.
  void closeLine() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }
  std::vector<sp::Frame> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  void loop() {
    sp::FrameParser parser;
    while (running_) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0 || !(p.revents & POLLIN)) continue;
      std::uint8_t buf[256];
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) continue;
      parser.push(buf, static_cast<std::size_t>(n));
      sp::Frame request;
      while (parser.next(request)) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          requests_.push_back(request);
        }
        const Bytes out = script_(request);
        if (!out.empty() && write(master_, out.data(), out.size()) != static_cast<ssize_t>(out.size())) return;
      }
    }
  }

  int master_ = -1;
  std::string terminal_;
  Script script_;
  std::thread thread_;
  std::atomic<bool> running_{true};
  std::mutex mutex_;
  std::vector<sp::Frame> requests_;
};

class SvmLink : public ::testing::Test {
 protected:
  void open(ScriptedController::Script script) {
    controller_.run(std::move(script));
    ASSERT_EQ(svm_open(&handle_, controller_.terminal().c_str(), 2, 921600), SVM_OK);
    ASSERT_NE(handle_, nullptr);
  }
  void TearDown() override {
    if (handle_) svm_close(&handle_);
  }
  ScriptedController controller_;
  svm_handle_t handle_ = nullptr;
};

}  // namespace

TEST(SvmOpen, refuses_bad_arguments_and_devices_that_are_not_serial_lines) {
  svm_handle_t h = nullptr;
  EXPECT_EQ(svm_open(nullptr, "/dev/null", 2, 921600), SVM_E_ARG);
  EXPECT_EQ(svm_open(&h, nullptr, 2, 921600), SVM_E_ARG);
  EXPECT_EQ(svm_open(&h, "/dev/null", 3, 921600), SVM_E_ARG) << "the controller has two motors";
  EXPECT_EQ(svm_open(&h, "/dev/null", 2, 12345), SVM_E_ARG) << "not a line speed";
  EXPECT_EQ(svm_open(&h, "/nonexistent/ttyServo", 2, 921600), SVM_E_OPEN);
  EXPECT_EQ(svm_open(&h, "/dev/null", 2, 921600), SVM_E_OPEN) << "not a terminal";
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(svm_close(nullptr), SVM_E_ARG);
  EXPECT_EQ(svm_close(&h), SVM_E_ARG);
  EXPECT_STREQ(svm_strerror(SVM_E_TIMEOUT), "no reply from the controller");
}

TEST_F(SvmLink, calls_send_their_records_little_endian_and_decode_the_replies) {
  svm_config_t stored{};
  stored.version = 2;
  stored.lower_limit = -5;
  stored.upper_limit = 7;
  stored.enc_dir = -1;
  stored.drive_dir = 1;
  stored.calib_offset = 123456;
  open([&](const sp::Frame& r) {
    switch (r.command) {
      case sp::kGetPosit: return encode(reply(r, sp::kDone, posit(-70000, 2147483647)));
      case sp::kReadConfig: {
        Bytes b(sp::kConfigWireSize);
        sp::encodeConfig(stored, b.data());
        return encode(reply(r, sp::kDone, b));
      }
      case sp::kReadParam: {
        Bytes b(sp::kParamWireSize);
        sp::encodeParam(svm_param_t{1, 2, 3, 4, 5, 6, 8431, 65000}, b.data());
        return encode(reply(r, sp::kDone, b));
      }
      default: return encode(reply(r, sp::kDone));
    }
  });

  const int16_t veloc[2] = {-2, 4215};
  EXPECT_EQ(svm_set_veloc(handle_, veloc), SVM_OK);
  EXPECT_EQ(svm_set_mode(handle_, SVM_MODE_VELOCITY), SVM_OK);
  const svm_param_t params[2] = {{10, 0, 0, 50, 0, 0, 8431, 65000}, {11, 1, 1, 51, 1, 1, 8000, 1}};
  EXPECT_EQ(svm_set_param(handle_, params), SVM_OK);
  int32_t counts[2] = {0, 0};
  EXPECT_EQ(svm_get_posit(handle_, counts), SVM_OK);
  EXPECT_EQ(counts[0], -70000);
  EXPECT_EQ(counts[1], 2147483647);
  svm_config_t config{};
  EXPECT_EQ(svm_read_config(handle_, 1, &config), SVM_OK);
  EXPECT_EQ(config.version, 2);
  EXPECT_EQ(config.lower_limit, -5);
  EXPECT_EQ(config.enc_dir, -1);
  EXPECT_EQ(config.calib_offset, 123456);
  svm_param_t param{};
  EXPECT_EQ(svm_read_param(handle_, 0, &param), SVM_OK);
  EXPECT_EQ(param.veloc_limit, 8431);
  EXPECT_EQ(param.accel_limit, 65000);
  EXPECT_EQ(svm_read_param(handle_, 2, &param), SVM_E_ARG) << "motor 2 does not exist";

  const auto requests = controller_.requests();
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_EQ(requests[0].command, sp::kSetVeloc);
  ASSERT_EQ(requests[0].length, 4);
  const std::uint8_t veloc_bytes[4] = {0xFE, 0xFF, 0x77, 0x10};
  EXPECT_EQ(std::memcmp(requests[0].payload.data(), veloc_bytes, 4), 0);
  EXPECT_EQ(requests[1].command, sp::kSetMode);
  EXPECT_EQ(requests[1].payload[0], 3);
  ASSERT_EQ(requests[2].length, 2 * sp::kParamWireSize);
  EXPECT_EQ(sp::decodeParam(requests[2].payload.data() + sp::kParamWireSize).p_gain, 11);
  EXPECT_EQ(requests[4].command, sp::kReadConfig);
  EXPECT_EQ(requests[4].payload[0], 1);
  for (std::size_t i = 1; i < requests.size(); ++i) {
    EXPECT_NE(requests[i].seq, requests[i - 1].seq) << "each request has its own sequence number";
  }
}

TEST_F(SvmLink, a_silent_controller_makes_the_call_time_out) {
  open([](const sp::Frame&) { return Bytes{}; });
  int32_t counts[2] = {5, 5};
  EXPECT_EQ(svm_get_posit(handle_, counts), SVM_E_TIMEOUT);
  EXPECT_EQ(counts[0], 5) << "nothing is written on failure";
  const int16_t zero[2] = {0, 0};
  EXPECT_EQ(svm_set_veloc(handle_, zero), SVM_E_TIMEOUT);
}

TEST_F(SvmLink, a_reply_that_came_in_time_is_taken_though_the_caller_ran_late) {
  // The controller answers at once, while the caller is held up for 80 ms
  // right after its request went out: it finds the answer waiting only
  // after its time-out has passed.
  open([](const sp::Frame& r) { return encode(reply(r, sp::kDone, posit(321, -654))); });
  int32_t counts[2] = {0, 0};
  g_hold_after_write_ms = 80;
  EXPECT_EQ(svm_get_posit(handle_, counts), SVM_OK);
  EXPECT_EQ(counts[0], 321);
  EXPECT_EQ(counts[1], -654);
}

TEST_F(SvmLink, a_late_reply_is_not_taken_for_the_answer_to_the_next_request) {
  // The first position request is answered only when the second one comes,
  // just before the second's own answer.
  Bytes held;
  open([&](const sp::Frame& r) {
    if (held.empty()) {
      held = encode(reply(r, sp::kDone, posit(111, 111)));
      return Bytes{};
    }
    Bytes out = held;
    const Bytes own = encode(reply(r, sp::kDone, posit(222, 222)));
    out.insert(out.end(), own.begin(), own.end());
    return out;
  });
  int32_t counts[2] = {0, 0};
  EXPECT_EQ(svm_get_posit(handle_, counts), SVM_E_TIMEOUT);
  EXPECT_EQ(svm_get_posit(handle_, counts), SVM_OK);
  EXPECT_EQ(counts[0], 222);
  EXPECT_EQ(counts[1], 222);
}

// The environment may lengthen the wait for a reply, for a simulated
// controller that the machine deschedules; any text but whole milliseconds
// in range is refused at the opening.
TEST_F(SvmLink, the_environment_sets_the_reply_time_out) {
  struct EnvGuard {
    ~EnvGuard() { unsetenv("SVM_REPLY_TIMEOUT_MS"); }
  } guard;
  // Each answer comes 150 ms after its request: too late for the 50 ms of
  // the default, in time for 2000 ms.
  open([](const sp::Frame& r) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    return encode(reply(r, sp::kDone, posit(7, 8)));
  });
  int32_t counts[2] = {0, 0};
  EXPECT_EQ(svm_get_posit(handle_, counts), SVM_E_TIMEOUT);
  svm_close(&handle_);
  ASSERT_EQ(setenv("SVM_REPLY_TIMEOUT_MS", "2000", 1), 0);
  ASSERT_EQ(svm_open(&handle_, controller_.terminal().c_str(), 2, 921600), SVM_OK);
  EXPECT_EQ(svm_get_posit(handle_, counts), SVM_OK);
  EXPECT_EQ(counts[0], 7);
  svm_close(&handle_);

  for (const char* bad : {"", "0", "-5", "50ms", "10001", "99999999999999999999"}) {
    ASSERT_EQ(setenv("SVM_REPLY_TIMEOUT_MS", bad, 1), 0);
    svm_handle_t h = nullptr;
    EXPECT_EQ(svm_open(&h, controller_.terminal().c_str(), 2, 921600), SVM_E_ARG) << "'" << bad << "'";
    EXPECT_EQ(h, nullptr);
  }
}

TEST_F(SvmLink, refusals_and_malformed_replies_are_failures) {
  open([](const sp::Frame& r) {
    if (r.command == sp::kSetMode) return encode(reply(r, sp::kWrongMode));
    if (r.command == sp::kGetPosit) return encode(reply(r, sp::kDone, Bytes{1, 2, 3}));  // 3 bytes, not 8
    sp::Frame empty = reply(r, sp::kDone);
    empty.length = 0;  // no status byte at all
    return encode(empty);
  });
  EXPECT_EQ(svm_set_mode(handle_, SVM_MODE_VELOCITY), SVM_E_REFUSED);
  int32_t counts[2];
  EXPECT_EQ(svm_get_posit(handle_, counts), SVM_E_PROTOCOL);
  const int16_t zero[2] = {0, 0};
  EXPECT_EQ(svm_set_veloc(handle_, zero), SVM_E_PROTOCOL);
}

TEST_F(SvmLink, a_controller_that_is_gone_fails_the_call_at_once) {
  open([](const sp::Frame& r) { return encode(reply(r, sp::kDone, posit(1, 2))); });
  int32_t counts[2];
  ASSERT_EQ(svm_get_posit(handle_, counts), SVM_OK);
  controller_.stop();
  controller_.closeLine();
  EXPECT_EQ(svm_get_posit(handle_, counts), SVM_E_IO);
}
