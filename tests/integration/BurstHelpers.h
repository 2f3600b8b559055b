// For the process tests that load a daemon's service with many clients at once: the
// daemon's figures from /proc, and a burst of clients on threads of the test.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/ChildProcess.h"

namespace quellind::testing {

// A line of a process's /proc status ("VmRSS", "Threads") as its number; 0 when unknown.
inline long procStatus(pid_t pid, const std::string& key) { return platform::testing::processStatus(pid, key); }

// A sanitizer's allocator keeps what is freed in quarantine: memory that returns is
// measured only without one.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kBurstMemoryIsMeasured = false;
#else
inline constexpr bool kBurstMemoryIsMeasured = true;
#endif

// How many threads a burst may add: a daemon's shared worker pool grows to its base size
// (one worker a core, at most 16) while work waits, but a thread for each client is a fault.
inline constexpr long kBurstThreadGrowth = 16;

struct BurstOutcome {
  int answered = 0;
  int errors = 0;
  long peakThreads = 0;  // of `pid`, sampled while the burst ran
};

// `clients` threads at once, each with a client of its own made by `connect()` (a callable
// answering true when its one call was answered well), making `calls` calls each.
template <typename Connect>
BurstOutcome runBurst(pid_t pid, int clients, int calls, Connect connect) {
  std::atomic<int> answered{0}, errors{0};
  std::atomic<long> peak{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      auto call = connect();
      for (int i = 0; i < calls; ++i) {
        ++(call() ? answered : errors);
        if (c == 0 && i % 10 == 0) {
          const long now = procStatus(pid, "Threads");
          for (long seen = peak.load(); now > seen && !peak.compare_exchange_weak(seen, now);) {
          }
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  return {answered.load(), errors.load(), peak.load()};
}

}  // namespace quellind::testing
