// Ending a program that runs the ORB: once its ORB is shut down, on every
// way out of the program, no thread of the ORB still runs. Each case runs in
// a child process of its own, so that the threads counted are its alone.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Morlet.hh"
#include "PeerCheck.h"
#include "morlet/Orb.h"

namespace {

// The threads of this process.
int threadCount() {
  int n = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') ++n;
    }
    closedir(dir);
  }
  return n;
}

// Answers nothing; it only has to exist.
class Idle : public POA_Morlet::DataSink {
 public:
  CORBA::Boolean put(CORBA::Boolean, const Morlet::Octets&) override { return true; }
  CORBA::Boolean put_split(CORBA::Boolean, const Morlet::Octets&, const Morlet::Octets&) override { return true; }
  CORBA::Short put_shared(CORBA::Boolean, const Morlet::Octets&, CORBA::Long, CORBA::ULongLong, CORBA::ULongLong,
                          CORBA::ULongLong) override {
    return 2;
  }
};

// Starts the ORB and keeps threads of its busy: connections from outside
// held open to its endpoint, each served by a thread of the ORB.
void startBusyOrb() {
  morlet::OrbSettings settings;
  settings.naming_service.clear();
  morlet::initOrb(settings);
  auto* idle = new Idle;
  PortableServer::ObjectId_var oid = morlet::rootPoa()->activate_object(idle);
  idle->_remove_ref();
  CORBA::Object_var ref = morlet::rootPoa()->id_to_reference(oid.in());
  const auto at = morlet::endpointOf(ref.in());
  if (!at) return;
  for (int i = 0; i < 3; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(at->port);
    inet_pton(AF_INET, at->host.c_str(), &address.sin_addr);
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
}

// Where the child writes what it counted.
int g_report_fd = -1;

void report(const std::string& line) {
  const std::string text = line + "\n";
  ssize_t ignored = write(g_report_fd, text.data(), text.size());
  (void)ignored;
}

// Registered before anything else of the child: runs after every exit
// handler that the program registered later.
void reportAtExit() { report("at exit " + std::to_string(threadCount())); }

// How the child, which holds an OrbShutdown guard as a program's main
// does, ends.
enum class Ending {
  GuardGoes,    // main's scope ends: the guard goes
  StdExit,      // std::exit, which skips the guard
  ExitProgram,  // morlet::exitProgram after an error
};

struct EndingCase {
  const char* name;
  Ending ending;
  int status;  // the child's exit status
};

// What the child said, line by line, and how it ended; fails naming what
// it waited for when the child takes longer than 30 s.
struct ChildRun {
  std::vector<std::string> lines;
  int status = -1;
};

ChildRun runChild(Ending ending) {
  int fds[2];
  if (pipe(fds) != 0) {
    ADD_FAILURE() << "pipe";
    return {};
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    g_report_fd = fds[1];
    std::atexit(reportAtExit);
    report("before " + std::to_string(threadCount()));
    {
      morlet::OrbShutdown guard;
      startBusyOrb();
      report("running " + std::to_string(threadCount()));
      if (ending == Ending::StdExit) std::exit(3);
      if (ending == Ending::ExitProgram) morlet::exitProgram(4);
    }
    report("after " + std::to_string(threadCount()));
    std::exit(0);  // as a return from main does
  }
  close(fds[1]);
  ChildRun run;
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fds[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      ADD_FAILURE() << "waited 30 s for the child to end; it said: " << text;
      kill(pid, SIGKILL);
      break;
    }
    char buffer[256];
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  waitpid(pid, &run.status, 0);
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    run.lines.push_back(text.substr(start, end - start));
  }
  return run;
}

// The number after `label` in the line that starts with it; -1 if none.
int counted(const ChildRun& run, const std::string& label) {
  for (const auto& line : run.lines) {
    if (line.compare(0, label.size() + 1, label + " ") == 0) return std::atoi(line.c_str() + label.size() + 1);
  }
  return -1;
}

class ProgramEnd : public ::testing::TestWithParam<EndingCase> {};

}  // namespace

TEST_P(ProgramEnd, leaves_no_thread_of_the_orb_running) {
  const ChildRun run = runChild(GetParam().ending);
  std::string said;
  for (const auto& line : run.lines) said += line + "; ";
  const int before = counted(run, "before");
  ASSERT_GE(before, 1) << said;
  EXPECT_GT(counted(run, "running"), before) << "the ORB started no thread to end: " << said;
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == GetParam().status) << "status " << run.status;
  if (GetParam().ending == Ending::GuardGoes) {
    EXPECT_EQ(counted(run, "after"), before) << said;
  }
  EXPECT_EQ(counted(run, "at exit"), before) << said;
}

INSTANTIATE_TEST_SUITE_P(OrbShutdown, ProgramEnd,
                         ::testing::Values(EndingCase{"guard_goes", Ending::GuardGoes, 0},
                                           EndingCase{"std_exit", Ending::StdExit, 3},
                                           EndingCase{"exit_program", Ending::ExitProgram, 4}),
                         [](const ::testing::TestParamInfo<EndingCase>& param) {
                           return std::string(param.param.name);
                         });
