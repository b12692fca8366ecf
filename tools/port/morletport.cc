// morletport: writes records given as text into an in-port, and prints the
// records an out-port writes, for any record type (the port tells its type).
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Control.h"
#include "RecordText.h"
#include "morlet/Orb.h"
#include "quarn/stringutil.h"

namespace {

// Turns command-line arguments into one of three jobs on a component's port: sending text records
// into it, printing the records it emits, or describing its record type. The type code comes from
// the port at run time and morlet::text converts with it, so no record type is compiled in. The
// main function parses options, opens one Control on the naming service and hands it to write or
// read. Signals only set g_stop, which the waiting loops of both poll. Bad usage exits with 2, and
// errors caught in main return 1.
const char* kUsage =
    "usage: morletport [-n HOST:PORT] write COMPONENT.PORT RECORD...\n"
    "       morletport [-n HOST:PORT] write COMPONENT.PORT -      (one record per line from standard input)\n"
    "       morletport [-n HOST:PORT] read COMPONENT.PORT [-c COUNT] [-t SECONDS] [-m ELEMENTS]\n"
    "       morletport [-n HOST:PORT] type COMPONENT.PORT\n"
    "A RECORD is written as {member: value, ...}; 'type' prints the port's record type and\n"
    "its empty record. 'write' waits up to -w SECONDS (default 2) for the component to read\n"
    "what was written. 'read' prints each record on one line, at most COUNT records, for at\n"
    "most SECONDS; -m prints at most ELEMENTS elements of each sequence (0: all, the default).\n"
    "The naming service is HOST:PORT of -n, else $MORLET_NAMING, else 127.0.0.1:2809.\n";

[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr, "morletport: %s\n%s", why.c_str(), kUsage);
  std::exit(2);
}

std::atomic<bool> g_stop{false};
// The handler does no more than store an atomic flag, so printing and cleanup stay on the normal
// path of the interrupted command.
void onSignal(int) { g_stop = true; }

double number(const std::string& option, const std::string& text) {
  double v = 0;
  // The negated comparison refuses negative numbers and would also refuse a NaN, for which v >= 0
  // is false.
  if (!quarn::stringTo(v, text.c_str()) || !(v >= 0)) usage(option + " needs a number, not '" + text + "'");
  return v;
}

int write(morlet::control::Control& control, const std::string& port, const std::vector<std::string>& records,
          double wait_s) {
  morlet::control::PortWriter writer(control, port);
  if (writer.othersConnected() > 0) {
    std::fprintf(stderr,
                 "morletport: warning: %s has a writer already; it reads only its first connection, so what is "
                 "written here may not be read\n",
                 port.c_str());
  }
  // The text encoder produces bytes in the host's order, so the flag sent along must be the
  // host's: true on a little-endian machine.
  const bool le = omni::myByteOrder != 0;
  auto send = [&](const std::string& text) { writer.write(morlet::text::encode(writer.info().type.in(), text), le); };
  std::size_t written = 0;
  if (records.size() == 1 && records[0] == "-") {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (quarn::trim(line).empty()) continue;
      send(line);
      ++written;
    }
  } else {
    for (const auto& r : records) {
      send(r);
      ++written;
    }
  }
  // Leaving drops this connection with whatever it still buffers: give the
  // component the time to take it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(wait_s);
  std::size_t unread = writer.unread();
  // With -w 0 the deadline has passed at the first check, so the loop body never runs and the
  // first unread count is the one reported.
  while (unread > 0 && std::chrono::steady_clock::now() < deadline && !g_stop) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    unread = writer.unread();
  }
  std::printf("wrote %zu record%s to %s\n", written, written == 1 ? "" : "s", port.c_str());
  if (unread > 0) {
    std::fprintf(stderr, "morletport: %zu record%s not read by %s (is it active?)\n", unread, unread == 1 ? "" : "s",
                 port.c_str());
  }
  return 0;
}

int read(morlet::control::Control& control, const std::string& port, long count, double timeout_s,
         std::size_t max_elements) {
  std::mutex mutex;
  std::condition_variable cv;
  long printed = 0;
  // The record type is read before the reader connects: records arrive on
  // an ORB thread as soon as the out-port has the connection, before the
  // reader's constructor returns.
  const Morlet::PortInfo info = control.port(morlet::control::parsePortName(port));
  // The _var releases what it holds, so it is given a reference of its own; the one inside info
  // stays with info.
  const CORBA::TypeCode_var tc = CORBA::TypeCode::_duplicate(info.type.in());
  // The callback uses the mutex, the counter and the type code by reference. The reader is
  // declared after them and so is destroyed before them.
  morlet::control::PortReader reader(control, port, [&](const unsigned char* data, std::size_t size, bool le) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      // This first check spares decoding a record that would not be printed. The lock is then
      // dropped, so a slow decode does not hold up the waiting loop.
      if (count > 0 && printed >= count) return;
    }
    std::string line;
    try {
      line = morlet::text::decode(tc.in(), data, size, le, max_elements);
    } catch (const morlet::text::RecordTextError& e) {
      // An undecodable record is printed as a message and counts towards COUNT like any other.
      line = std::string("(undecodable record: ") + e.what() + ")";
    }
    std::lock_guard<std::mutex> lock(mutex);
    // The count is checked again because another record may have been printed while the lock was
    // released: with count 1, two callbacks can both pass the first check.
    if (count > 0 && printed >= count) return;
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    ++printed;
    cv.notify_all();
  });
  if (std::string(reader.info().repository_id.in()) != info.repository_id.in()) {
    std::fprintf(stderr, "morletport: %s changed its record type from %s to %s while connecting\n", port.c_str(),
                 info.repository_id.in(), reader.info().repository_id.in());
    return 1;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  std::unique_lock<std::mutex> lock(mutex);
  while (!g_stop && (count <= 0 || printed < count)) {
    if (timeout_s > 0 && std::chrono::steady_clock::now() >= deadline) break;
    // A signal does not notify the condition variable, so the wait wakes at least about every 100
    // ms to look at g_stop and the deadline. Waiting also releases the mutex, without which the
    // callback could not print.
    cv.wait_for(lock, std::chrono::milliseconds(100));
  }
  // Stopping short of a requested count is a failure: -c 5 with three records at the deadline
  // reports 3 of 5 and returns 1. Without a count, ending by time or signal returns 0.
  if (count > 0 && printed < count) {
    std::fprintf(stderr, "morletport: %ld of %ld records from %s\n", printed, count, port.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Declared first so that it is destroyed last, after the Control inside the try block.
  const morlet::OrbShutdown orb_shutdown;
  std::string naming = std::getenv("MORLET_NAMING") ? std::getenv("MORLET_NAMING") : "127.0.0.1:2809";
  std::vector<std::string> args;
  long count = 0;
  double timeout_s = 0, wait_s = 2.0;
  std::size_t max_elements = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      // The index is captured by reference, so taking a value also moves the loop past it.
      if (++i >= argc) usage(a + " needs a value");
      return argv[i];
    };
    if (a == "-n") {
      naming = value();
    } else if (a == "-c") {
      count = static_cast<long>(number(a, value()));
    } else if (a == "-t") {
      timeout_s = number(a, value());
    } else if (a == "-w") {
      wait_s = number(a, value());
    } else if (a == "-m") {
      max_elements = static_cast<std::size_t>(number(a, value()));
    } else if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      // Whatever is not a known option is positional, which lets the lone "-" reach write as its
      // standard input marker.
      args.push_back(a);
    }
  }
  if (args.size() < 2) usage("a command and a port are needed");
  const std::string& cmd = args[0];
  if (cmd != "write" && cmd != "read" && cmd != "type") usage("unknown command '" + cmd + "'");
  if (cmd == "write" && args.size() < 3) usage("'write' needs at least one record");
  if (cmd != "write" && args.size() != 2) usage("'" + cmd + "' takes one port");

  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  try {
    morlet::control::Control control(naming);
    if (cmd == "write") return write(control, args[1], std::vector<std::string>(args.begin() + 2, args.end()), wait_s);
    if (cmd == "read") return read(control, args[1], count, timeout_s, max_elements);
    const Morlet::PortInfo info = control.port(morlet::control::parsePortName(args[1]));
    if (info.kind == Morlet::SERVICE_PORT) throw morlet::control::ControlError(args[1] + " is a service port");
    // Members left out of the text become zero or empty, so "{}" yields the empty record. It is
    // decoded again with the host's byte order, the one it was encoded in.
    const auto empty = morlet::text::encode(info.type.in(), "{}");
    std::printf("%s %s %s\n%s\n", morlet::control::kindName(info.kind), info.type_name.in(), info.repository_id.in(),
                morlet::text::decode(info.type.in(), empty.data(), empty.size(), omni::myByteOrder != 0).c_str());
    return 0;
  } catch (const morlet::control::ControlError& e) {
    std::fprintf(stderr, "morletport: %s\n", e.what());
  } catch (const morlet::text::RecordTextError& e) {
    std::fprintf(stderr, "morletport: %s\n", e.what());
  } catch (const CORBA::Exception& e) {
    std::fprintf(stderr, "morletport: %s\n", e._name());
  }
  return 1;
}
