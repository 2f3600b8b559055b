// Waiting, in real time and boundedly, for what another process does (a daemon writes its
// store, a program prints a line, a child ends), where there is no signal of its own to
// wait on and no clock of ours to drive. The one place a test looks again and again: soon
// at first, so an idle machine loses nothing, then every few milliseconds, so a loaded
// one is not kept busier by the looking. The limit is a guard against a test that would
// hang, never a time the behaviour is granted: a test sets it generously.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>

namespace platform::testing {

// True once `done()` holds, looked at until `limitSeconds` have passed (and once more then).
template <class Done>
bool waitUntil(Done&& done, double limitSeconds) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limitSeconds));
  auto pause = std::chrono::microseconds(500);
  while (Clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - Clock::now()));
    pause = std::min(pause * 2, std::chrono::microseconds(20'000));
  }
  return done();
}

// Until the file (or folder) exists.
inline bool waitForPath(const std::filesystem::path& path, double limitSeconds) {
  return waitUntil([&] {
    std::error_code error;
    return std::filesystem::exists(path, error);
  }, limitSeconds);
}

// Until the child `pid` has ended: its wait status (reaped), or nothing at the limit (the
// child is left running and unreaped, for the caller to end).
inline std::optional<int> waitForChild(pid_t pid, double limitSeconds) {
  int status = 0;
  pid_t ended = 0;
  const bool done = waitUntil([&] { return (ended = ::waitpid(pid, &status, WNOHANG)) != 0; }, limitSeconds);
  if (!done || ended != pid) return std::nullopt;
  return status;
}

}  // namespace platform::testing
