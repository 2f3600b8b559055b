// A process of the tests that run the project's scripts as a user does: started in a
// process group of its own (so that a test can send it what a terminal's Ctrl-C sends),
// its standard output read by the test, its standard error in a file or with the output.
// The process (and its group) is killed on destruction if it is still running.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace integration {

struct RunProcess {
  struct Options {
    std::vector<std::pair<std::string, std::string>> env;
    std::filesystem::path cwd;
    // Standard error to this file; empty: with the standard output.
    std::filesystem::path errors;
    // A descriptor the process keeps (it gets no other beyond its standard ones).
    int keepFd = -1;
  };

  pid_t pid = -1;
  int out = -1;
  int exited = -1;  // readable once the process has ended
  std::string buffer;

  RunProcess() = default;
  RunProcess(const RunProcess&) = delete;
  RunProcess& operator=(const RunProcess&) = delete;
  RunProcess(RunProcess&& o) noexcept { *this = std::move(o); }
  // The process held before goes with `o`.
  RunProcess& operator=(RunProcess&& o) noexcept {
    std::swap(pid, o.pid);
    std::swap(out, o.out);
    std::swap(exited, o.exited);
    std::swap(buffer, o.buffer);
    return *this;
  }

  static RunProcess start(std::vector<std::string> argv, const Options& options) {
    RunProcess p;
    int pipefd[2];
    if (::pipe2(pipefd, O_CLOEXEC) != 0) return p;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);
      ::dup2(pipefd[1], 1);
      if (options.errors.empty()) {
        ::dup2(pipefd[1], 2);
      } else if (const int err = ::open(options.errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644); err >= 0) {
        ::dup2(err, 2);
      }
      // Nothing else of the test's (its X connection, say) reaches the process: a script
      // that writes to descriptor 3 when it is open must not find one.
      for (int fd = 3; fd < 1024; ++fd) {
        if (fd != options.keepFd) ::close(fd);
      }
      if (options.keepFd >= 0) ::fcntl(options.keepFd, F_SETFD, 0);
      if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
      for (const auto& [k, v] : options.env) ::setenv(k.c_str(), v.c_str(), 1);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    ::close(pipefd[1]);
    ::setpgid(pid, pid);
    p.pid = pid;
    p.out = pipefd[0];
    p.exited = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    return p;
  }

  // Reads until the output holds `what`, for at most `seconds`.
  bool waitFor(const std::string& what, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (buffer.find(what) == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0 || out < 0) return false;
      pollfd p{out, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
      if (!readSome()) return false;
    }
    return true;
  }

  // The wait status once the process has ended, within `seconds`; -1 when it had not.
  // Its output is read meanwhile, so that it never waits for room in the pipe.
  int wait(double seconds) {
    if (pid <= 0 || exited < 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return -1;
      pollfd p[2] = {{exited, POLLIN, 0}, {out, POLLIN, 0}};
      if (::poll(p, out >= 0 ? 2 : 1, static_cast<int>(left)) <= 0) return -1;
      if (p[0].revents & POLLIN) break;
      if (p[1].revents & (POLLIN | POLLHUP)) readSome();
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    // What it wrote last, up to the end of the pipe or a moment's silence.
    while (out >= 0) {
      pollfd p{out, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0 || !readSome()) break;
    }
    return status;
  }

  // What a terminal's Ctrl-C does: SIGINT to every process of the group.
  void interrupt() const {
    if (pid > 0) ::kill(-pid, SIGINT);
  }

  ~RunProcess() {
    if (pid > 0) {
      ::kill(-pid, SIGKILL);
      int status;
      ::waitpid(pid, &status, 0);
    }
    if (out >= 0) ::close(out);
    if (exited >= 0) ::close(exited);
  }

 private:
  bool readSome() {
    char chunk[4096];
    const ssize_t n = ::read(out, chunk, sizeof chunk);
    if (n > 0) {
      buffer.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
    ::close(out);
    out = -1;
    return false;
  }
};

}  // namespace integration
