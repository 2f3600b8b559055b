// The processor time an application's window costs while nothing happens: the sample app
// in its window on a private Xvfb, measured after it has shown its first screen. The
// "cpu_share" counter is the share of one core the app used per second of wall time
// (0.05 is 5 % of a core); an event loop that waits for its window and its own work,
// instead of drawing on a timer, keeps it near 0.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Its standard error is dropped; other descriptors are inherited (Xvfb's -displayfd).
pid_t spawn(std::vector<std::string> argv, int outFd, const std::string& display) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (outFd >= 0) ::dup2(outFd, 1);
    if (const int null = ::open("/dev/null", O_WRONLY); null >= 0) ::dup2(null, 2);
    if (!display.empty()) {
      ::setenv("DISPLAY", display.c_str(), 1);
      ::setenv("SDL_VIDEODRIVER", "x11", 1);
    }
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

void end(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status;
  ::waitpid(pid, &status, 0);
}

// User and system time of the process so far, in seconds.
double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Reads the descriptor until a line holding `what` arrives, for at most `seconds`.
bool awaitLine(int fd, const std::string& what, double seconds) {
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (seen.find(what) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char chunk[512];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    seen.append(chunk, static_cast<std::size_t>(n));
  }
  return true;
}

void BM_IdleWindow(benchmark::State& state) {
  int ready[2];
  if (::pipe(ready) != 0) return state.SkipWithError("no pipe");
  const pid_t xvfb = spawn({"Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0", "800x1400x24", "-nolisten", "tcp"},
                           -1, "");
  ::close(ready[1]);
  char buf[32] = {};
  pollfd p{ready[0], POLLIN, 0};
  const bool started = ::poll(&p, 1, 20000) > 0 && ::read(ready[0], buf, sizeof buf - 1) > 0;
  ::close(ready[0]);
  if (!started) {
    end(xvfb);
    return state.SkipWithError("Xvfb did not start (scripts/bootstrap installs it)");
  }
  std::string display = ":" + std::string(buf);
  while (!display.empty() && display.back() == '\n') display.pop_back();

  const auto root = std::filesystem::temp_directory_path() / ("ui-idle-window-" + std::to_string(::getpid()));
  int out[2];
  if (::pipe(out) != 0) return state.SkipWithError("no pipe");
  const pid_t app = spawn({UI_SAMPLE_APP, root.string(), "--window", "--screen", "375x667@2"}, out[1], display);
  ::close(out[1]);
  if (!awaitLine(out[0], "window ready", 30)) {
    end(app);
    end(xvfb);
    return state.SkipWithError("the window did not show");
  }
  // The launch's transitions and first drawings play out first.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    const double before = cpuSeconds(app);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu += cpuSeconds(app) - before;
  }
  state.counters["cpu_share"] = wall > 0 ? cpu / wall : 0;
  end(app);
  ::close(out[0]);
  end(xvfb);
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}
BENCHMARK(BM_IdleWindow)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
