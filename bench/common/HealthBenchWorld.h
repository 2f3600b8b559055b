// For benchmarks of health-service's clients. Each fills the store with its own samples; what
// they share is the saving of them, the bare work's two tools (the echo server's client, for
// one bus round trip of the same bytes, and the service's database file opened read-only for
// plain SQLite), the sample columns a bare read takes from a row, and main(): the store filled
// on a private bus before the first benchmark, the main queue run beside the benchmarks when
// the client under measure answers there.
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "bench/ipc/EchoService.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/health/SMHealthStore.h"
#include "platform/health/SMHealthTypes.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/testing/PrivateBus.h"

namespace bench {

struct HealthBareRoad {
  std::shared_ptr<platform::ipc::Connection> echoConnection;
  platform::ipc::Client<EchoService> echo;
  sqlite3* db = nullptr;

  HealthBareRoad() = default;
  HealthBareRoad(const HealthBareRoad&) = delete;
  HealthBareRoad& operator=(const HealthBareRoad&) = delete;
  ~HealthBareRoad() { closeBareRoad(); }

  // Once the store is filled, so that the file holds its rows; false when it does not open.
  bool openBareRoad();
  void closeBareRoad();
};

// One save through the service; false, with the service's error printed, when it fails.
bool saveSamples(platform::health::SMHealthStore& store, const std::vector<platform::health::SMSample>& samples);

// `count` samples, the i-th made by `make(i)`, saved `batch` at a time.
template <typename Make>
bool saveSamples(platform::health::SMHealthStore& store, int count, int batch, Make make) {
  for (int from = 0; from < count; from += batch) {
    std::vector<platform::health::SMSample> samples;
    for (int i = from; i < std::min(count, from + batch); ++i) samples.push_back(make(i));
    if (!saveSamples(store, samples)) return false;
  }
  return true;
}

// A row's uuid, type, kind, start and end dates, value and unit (columns 1 to 7, in the samples
// table's order), then its source and device from `sourceColumn` on. Column 0, the anchor, is
// left to the caller, which may key pages or rows by it.
inline void readSampleColumns(sqlite3_stmt* rows, platform::health::SMSample& s, int sourceColumn = 8) {
  s.uuid = *platform::Uuid::parse(reinterpret_cast<const char*>(sqlite3_column_text(rows, 1)));
  s.type = reinterpret_cast<const char*>(sqlite3_column_text(rows, 2));
  s.kind = static_cast<platform::health::SMSampleKind>(sqlite3_column_int64(rows, 3));
  s.startDate = sqlite3_column_double(rows, 4);
  s.endDate = sqlite3_column_double(rows, 5);
  s.value = sqlite3_column_double(rows, 6);
  s.unit = reinterpret_cast<const char*>(sqlite3_column_text(rows, 7));
  s.source = reinterpret_cast<const char*>(sqlite3_column_text(rows, sourceColumn));
  s.device = reinterpret_cast<const char*>(sqlite3_column_text(rows, sourceColumn + 1));
}

enum class MainQueue { NotServed, BesideBenchmarks };

// `World` is a HealthBareRoad with `bool fill()`; `current` points at it while the benchmarks
// run. With the main queue served, the benchmarks run on a thread of their own.
template <typename World>
int runHealthBenchmarks(int argc, char** argv, World*& current, MainQueue mainQueue) {
  benchmark::Initialize(&argc, argv);
  return platform::ipc::testing::runOnPrivateBus([&current, mainQueue] {
    World world;
    if (!world.fill() || !world.openBareRoad()) {
      std::fprintf(stderr, "cannot fill the store\n");
      return 1;
    }
    current = &world;
    if (mainQueue == MainQueue::BesideBenchmarks) {
      std::thread runner([] {
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        platform::dispatch::stopMain();
      });
      platform::dispatch::runMain();
      runner.join();
    } else {
      benchmark::RunSpecifiedBenchmarks();
      benchmark::Shutdown();
    }
    world.closeBareRoad();
    current = nullptr;
    return 0;
  });
}

}  // namespace bench
