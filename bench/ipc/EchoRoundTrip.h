// One IPC round trip, timed: an integer echoed by ipc_bench_server through the bus. Other
// benchmarks set their figures beside it.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

#include "EchoService.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"

namespace bench {

inline void timeEchoRoundTrips(benchmark::State& state) {
  static const auto echo = [] {
    auto c = platform::ipc::Connection::create(kEchoServiceName);
    platform::ipc::Client<EchoService> client(c);
    c->resume();
    return client;
  }();
  // The first call starts the server.
  if (auto first = echo.call(EchoService::kEchoInteger, std::int64_t{1}); !first) {
    state.SkipWithError(first.error().description().c_str());
    return;
  }
  for (auto _ : state) {
    auto echoed = echo.call(EchoService::kEchoInteger, std::int64_t{1});
    benchmark::DoNotOptimize(echoed);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace bench
