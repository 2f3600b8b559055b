// A client of the integration tests that tries to pass for another executable:
//   ipc_test_impostor <how> <service> <method> <entitled-executable>
// It opens a bus connection in a child process, makes that child run (or appear to run)
// the entitled executable, and calls the method over the connection with no arguments,
// printing "reply" or "error <D-Bus error name>" for each call. <how> is one of:
//   traced      the child runs the executable stopped under this process's trace
//   stopped     the child runs the executable and is then held with SIGSTOP
//   exec-later  one call while the child is still this program, then the child runs the
//               executable and a second call follows
//   exec-direct the same on a socket of its own past the bus, each time with a run of calls
//               sent at once before their answers are read: "first" and "then" name the
//               answer all of a run had, or each answer that differs
//   bind        in a user and mount namespace of its own, this program is bound over the
//               executable's path and run by that path
//   held        the child connects the socket (closed on exec) and runs the executable,
//               which is held still by writing to a pipe nobody reads; then the call
//   held-kept   the same with a socket left open across the exec
//   held-own    the same, but the executable makes a connection of its own before it is
//               held
//   race        the child runs the executable as soon as it has connected the socket,
//               while the call is made at once
//   loader      (as "loader <service> <method> <executable> NAME=value") the executable
//               is started with the variable and makes the call itself
// The same source builds ipc_test_entitled, which the manifest grants the test
// entitlement; run as "pause" it waits to be killed, as "leaderless" its first thread ends
// while another reads its input until that ends, as "call <service> <method>..." it
// makes each call in turn on one connection of its own, as "block" it writes to its output until that blocks, and as
// "connect-block" it first connects to the bus.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <systemd/sd-bus.h>

namespace {

int fail(const char* what) {
  std::printf("failed %s: %s\n", what, std::strerror(errno));
  return 1;
}

std::string busPath() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string a = address ? address : "";
  auto at = a.find("unix:path=");
  if (at == std::string::npos) return {};
  std::string path = a.substr(at + 10);
  return path.substr(0, path.find(','));
}

// A socket connected to the bus by the calling process, so that the bus's credentials
// for it name this process. Nothing is said on it yet.
int connectedSocket(int fd) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = busPath();
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
}

// Speaks on a socket that another process connected: the bus takes the messages for
// that process's.
sd_bus* adopt(int fd) {
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0 || sd_bus_set_fd(bus, fd, fd) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
      sd_bus_start(bus) < 0) {
    return nullptr;
  }
  return bus;
}

// A request with no arguments: an empty list in the value encoding.
std::string call(sd_bus* bus, const char* service, const char* method) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int r = sd_bus_call_method(bus, service, "/", "platform.ipc.Object", method, &error, &reply, "ay", 2, 10, 0);
  std::string outcome = r >= 0 ? "reply" : std::string("error ") + (error.name ? error.name : "?");
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  return outcome;
}

// The service's own socket for this connection, past the bus: a client with no name of
// its own there, as the project's connections are.
sd_bus* openDirect(sd_bus* bus, const char* service) {
  sd_bus_message* reply = nullptr;
  int fd = -1;
  sd_bus* direct = nullptr;
  if (sd_bus_call_method(bus, service, "/", "platform.ipc.Control", "OpenDirect", nullptr, &reply, "") >= 0 &&
      sd_bus_message_read(reply, "h", &fd) >= 0 && (fd = fcntl(fd, F_DUPFD_CLOEXEC, 3)) >= 0) {
    if (sd_bus_new(&direct) < 0 || sd_bus_set_fd(direct, fd, fd) < 0 || sd_bus_set_anonymous(direct, 1) < 0 ||
        sd_bus_start(direct) < 0) {
      direct = sd_bus_unref(direct);
    }
  }
  sd_bus_message_unref(reply);
  return direct;
}

// `count` calls sent before any answer is read; the answer they all had, or each that
// differs from the first.
std::string callRun(sd_bus* bus, const char* method, int count) {
  std::vector<std::string> answers(static_cast<std::size_t>(count));
  int left = count;
  auto onReply = [](sd_bus_message* m, void* userdata, sd_bus_error*) -> int {
    auto* answer = static_cast<std::string*>(userdata);
    const sd_bus_error* e = sd_bus_message_get_error(m);
    *answer = e ? std::string("error ") + (e->name ? e->name : "?") : "reply";
    return 0;
  };
  for (auto& answer : answers) {
    if (sd_bus_call_method_async(bus, nullptr, nullptr, "/", "platform.ipc.Object", method, onReply, &answer, "ay", 2,
                                 10, 0) < 0) {
      return "failed sending";
    }
  }
  while (left > 0) {
    left = 0;
    for (const auto& answer : answers) left += answer.empty() ? 1 : 0;
    if (left == 0) break;
    int r = sd_bus_process(bus, nullptr);
    if (r < 0) return "failed reading";
    if (r == 0 && sd_bus_wait(bus, 10'000'000) < 0) return "failed waiting";
  }
  std::string outcome = answers.front();
  for (const auto& answer : answers) {
    if (answer != answers.front()) outcome += " / " + answer;
  }
  return outcome;
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat x, y;
  return stat(a.c_str(), &x) == 0 && stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// Waits until the child runs the executable (guarded: gives up after ten seconds).
bool waitUntilRunning(pid_t child, const std::string& executable) {
  std::string exe = "/proc/" + std::to_string(child) + "/exe";
  for (int i = 0; i < 10000; ++i) {
    if (sameFile(exe, executable)) return true;
    usleep(1000);
  }
  return false;
}

void end(pid_t child) {
  kill(child, SIGKILL);
  int status;
  waitpid(child, &status, 0);
}

int impersonate(const std::string& how, const char* service, const char* method, const char* executable) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int go[2], connected[2];
  if (fd < 0 || pipe(go) != 0 || pipe(connected) != 0) return fail("socket");
  pid_t child = fork();
  if (child < 0) return fail("fork");
  if (child == 0) {
    if (connectedSocket(fd) != 0 || write(connected[1], "c", 1) != 1) _exit(3);
    if (how == "traced") ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    if (how == "exec-later" || how == "exec-direct") {
      char byte;
      if (read(go[0], &byte, 1) != 1) _exit(4);
    }
    char pause[] = "pause";
    char* argv[] = {const_cast<char*>(executable), pause, nullptr};
    execv(executable, argv);
    _exit(127);
  }
  char byte;
  if (read(connected[0], &byte, 1) != 1) return fail("connect");
  int status = 0;
  if (how == "traced") {
    // Stopped at its first instruction of the executable.
    if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return fail("trace");
  } else if (how == "stopped") {
    if (!waitUntilRunning(child, executable)) return fail("exec");
    kill(child, SIGSTOP);
    if (waitpid(child, &status, WUNTRACED) != child || !WIFSTOPPED(status)) return fail("stop");
  }
  sd_bus* bus = adopt(fd);
  if (!bus) return fail("adopting the connection");
  if (how == "exec-direct") {
    constexpr int kRun = 20;
    sd_bus* direct = openDirect(bus, service);
    if (!direct) return fail("opening a direct socket");
    std::printf("first %s\n", callRun(direct, method, kRun).c_str());
    if (write(go[1], "g", 1) != 1 || !waitUntilRunning(child, executable)) return fail("exec");
    std::printf("then %s\n", callRun(direct, method, kRun).c_str());
    sd_bus_flush_close_unref(direct);
  } else if (how == "exec-later") {
    std::printf("first %s\n", call(bus, service, method).c_str());
    if (write(go[1], "g", 1) != 1 || !waitUntilRunning(child, executable)) return fail("exec");
    std::printf("then %s\n", call(bus, service, method).c_str());
  } else {
    std::printf("%s\n", call(bus, service, method).c_str());
  }
  std::fflush(stdout);
  sd_bus_flush_close_unref(bus);
  end(child);
  return 0;
}

// Writes to its output until the pipe behind it is full, and then for good: held still
// by the pipe, with no tracer and no stop.
[[noreturn]] void block() {
  static char chunk[4096];
  for (;;) {
    if (write(1, chunk, sizeof chunk) < 0 && errno != EINTR) pause();
  }
}

sd_bus* connectToBus() {
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, std::getenv("DBUS_SESSION_BUS_ADDRESS")) < 0 ||
      sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
    return nullptr;
  }
  // On the bus once it has a name.
  const char* name = nullptr;
  return sd_bus_get_unique_name(bus, &name) >= 0 ? bus : nullptr;
}

// Waits until the pipe holds all it can: the writer is held (guarded: ten seconds).
bool waitUntilFull(int readEnd) {
  int capacity = fcntl(readEnd, F_GETPIPE_SZ);
  for (int i = 0; i < 10000; ++i) {
    int queued = 0;
    if (ioctl(readEnd, FIONREAD, &queued) == 0 && queued >= capacity) return true;
    usleep(1000);
  }
  return false;
}

int holdAndCall(const std::string& how, const char* service, const char* method, const char* executable) {
  const bool kept = how == "held-kept";
  int fd = socket(AF_UNIX, SOCK_STREAM | (kept ? 0 : SOCK_CLOEXEC), 0);
  int connected[2], full[2];
  if (fd < 0 || pipe2(connected, O_CLOEXEC) != 0 || pipe2(full, O_CLOEXEC) != 0) return fail("socket");
  pid_t child = fork();
  if (child < 0) return fail("fork");
  if (child == 0) {
    if (connectedSocket(fd) != 0 || write(connected[1], "c", 1) != 1) _exit(3);
    dup2(full[1], 1);
    char mode[] = "block";
    char ownMode[] = "connect-block";
    char* argv[] = {const_cast<char*>(executable), how == "held-own" ? ownMode : mode, nullptr};
    execv(executable, argv);
    _exit(127);
  }
  close(full[1]);
  char byte;
  if (read(connected[0], &byte, 1) != 1) return fail("connect");
  if (how != "race" && (!waitUntilRunning(child, executable) || !waitUntilFull(full[0]))) return fail("hold");
  sd_bus* bus = adopt(fd);
  if (!bus) return fail("adopting the connection");
  std::printf("%s\n", call(bus, service, method).c_str());
  std::fflush(stdout);
  sd_bus_flush_close_unref(bus);
  end(child);
  return 0;
}

int withLoaderVariable(const char* service, const char* method, const char* executable, const char* variable) {
  if (putenv(const_cast<char*>(variable)) != 0) return fail("setting the variable");
  char mode[] = "call";
  char* argv[] = {const_cast<char*>(executable), mode, const_cast<char*>(service), const_cast<char*>(method), nullptr};
  execv(executable, argv);
  return fail("exec");
}

bool writeFile(const char* path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out.flush());
}

int bindOver(const char* service, const char* method, const char* executable) {
  char self[4096];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return fail("finding itself");
  self[length] = '\0';
  uid_t uid = getuid();
  gid_t gid = getgid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return fail("unshare");
  if (!writeFile("/proc/self/setgroups", "deny") ||
      !writeFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
      !writeFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
    return fail("mapping the user");
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return fail("making mounts private");
  if (mount(self, executable, nullptr, MS_BIND, nullptr) != 0) return fail("binding");
  char mode[] = "call";
  char* argv[] = {const_cast<char*>(executable), mode, const_cast<char*>(service), const_cast<char*>(method), nullptr};
  execv(executable, argv);
  return fail("exec");
}

int callEach(const char* service, char** methods, int count) {
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, std::getenv("DBUS_SESSION_BUS_ADDRESS")) < 0 ||
      sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
    return fail("connecting");
  }
  for (int i = 0; i < count; ++i) std::printf("%s\n", call(bus, service, methods[i]).c_str());
  std::fflush(stdout);
  sd_bus_flush_close_unref(bus);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string how = argc > 1 ? argv[1] : "";
  if (how == "pause" && argc == 2) {
    for (;;) pause();
  }
  if (how == "leaderless" && argc == 2) {
    // The first thread ends and another runs on until its input ends.
    pthread_t reader;
    if (pthread_create(&reader, nullptr, [](void*) -> void* {
          char byte;
          while (read(STDIN_FILENO, &byte, 1) > 0) {
          }
          _exit(0);
        }, nullptr) != 0) {
      return fail("starting a thread");
    }
    pthread_exit(nullptr);
  }
  if (how == "call" && argc >= 4) return callEach(argv[2], argv + 3, argc - 3);
  if (how == "block" && argc == 2) block();
  if (how == "connect-block" && argc == 2) {
    if (!connectToBus()) return fail("connecting");
    block();
  }
  if ((how == "held" || how == "held-kept" || how == "held-own" || how == "race") && argc == 5) {
    return holdAndCall(how, argv[2], argv[3], argv[4]);
  }
  if (how == "loader" && argc == 6) return withLoaderVariable(argv[2], argv[3], argv[4], argv[5]);
  if (how == "bind" && argc == 5) return bindOver(argv[2], argv[3], argv[4]);
  if ((how == "traced" || how == "stopped" || how == "exec-later" || how == "exec-direct") && argc == 5) {
    return impersonate(how, argv[2], argv[3], argv[4]);
  }
  std::fprintf(stderr, "usage: %s traced|stopped|exec-later|exec-direct|bind <service> <method> <executable>\n", argv[0]);
  return 2;
}
