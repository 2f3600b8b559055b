// The main of a benchmark program whose cases share one world of processes on a private bus:
// the world starts first (the program ends with 1 when it cannot), `current` points at it
// while the cases run, and `end` tears down what the world's destructor leaves standing.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>

#include "platform/ipc/testing/PrivateBus.h"

namespace bench {

template <class World, class End>
int runBenchmarksInWorld(int argc, char** argv, World*& current, End end) {
  benchmark::Initialize(&argc, argv);
  return platform::ipc::testing::runOnPrivateBus([&] {
    World world;
    if (!world.start()) {
      std::fprintf(stderr, "the benchmark's world did not start\n");
      return 1;
    }
    current = &world;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    current = nullptr;
    end(world);
    return 0;
  });
}

template <class World>
int runBenchmarksInWorld(int argc, char** argv, World*& current) {
  return runBenchmarksInWorld(argc, argv, current, [](World&) {});
}

}  // namespace bench
