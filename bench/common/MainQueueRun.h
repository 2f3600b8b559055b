// For benchmarks of a daemon that serves from the main queue: the benchmarks run on a
// private bus, on a thread of their own, while the calling thread runs the main queue.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <thread>

#include "platform/dispatch/Queue.h"
#include "platform/ipc/testing/PrivateBus.h"

namespace bench {

// `World` comes up (its start() returns true) before the first benchmark, and `current`
// points at it while they run; `failure` is printed when it does not come up.
template <typename World>
int runWithMainQueue(int argc, char** argv, World*& current, const char* failure) {
  benchmark::Initialize(&argc, argv);
  return platform::ipc::testing::runOnPrivateBus([&current, failure] {
    int status = 0;
    std::thread runner([&status, &current, failure] {
      {
        World world;
        if (world.start()) {
          current = &world;
          benchmark::RunSpecifiedBenchmarks();
          current = nullptr;
        } else {
          std::fprintf(stderr, "%s\n", failure);
          status = 1;
        }
      }
      benchmark::Shutdown();
      platform::dispatch::Queue::main()->async([] { platform::dispatch::stopMain(); });
    });
    platform::dispatch::runMain();
    runner.join();
    return status;
  });
}

}  // namespace bench
