// Round trips between this process and ipc_bench_server on a private bus, and the cost
// of the value encoding alone.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "platform/ipc/Connection.h"
#include "platform/ipc/ValueCoding.h"
#include "platform/ipc/testing/PrivateBus.h"

using namespace platform;
using namespace platform::ipc;

namespace {

std::shared_ptr<Connection> echoConnection() {
  static std::shared_ptr<Connection> connection = [] {
    auto c = Connection::create("platform.ipc.bench.Echo");
    c->resume();
    return c;
  }();
  return connection;
}

Value payload(int entries) {
  Dictionary d;
  for (int i = 0; i < entries; ++i) {
    d.set("key" + std::to_string(i), Value(Dictionary{{"uuid", Value(Uuid::random())},
                                                       {"count", Value(i)},
                                                       {"name", Value("device name " + std::to_string(i))},
                                                       {"data", Value(Data(32, 0xAB))}}));
  }
  return Value(std::move(d));
}

void BM_SyncRoundTrip(benchmark::State& state) {
  auto proxy = echoConnection()->synchronousRemoteObjectProxyWithErrorHandler(
      [&](const Error& e) { state.SkipWithError(e.description().c_str()); });
  Value argument = state.range(0) == 0 ? Value(std::int64_t{1}) : payload(static_cast<int>(state.range(0)));
  // The first call starts the server.
  proxy.call("echo", {argument}, [](const Array&) {});
  for (auto _ : state) {
    proxy.call("echo", {argument}, [](const Array& v) { benchmark::DoNotOptimize(v.data()); });
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SyncRoundTrip)->Arg(0)->Arg(10)->Arg(100)->UseRealTime();

// Many requests in flight at once: what the connection sustains.
void BM_AsyncPipelined(benchmark::State& state) {
  auto connection = echoConnection();
  const int window = static_cast<int>(state.range(0));
  std::mutex mutex;
  std::condition_variable done;
  int outstanding = 0;
  auto proxy = connection->remoteObjectProxyWithErrorHandler([&](const Error&) {
    std::lock_guard lock(mutex);
    --outstanding;
    done.notify_all();
  });
  for (auto _ : state) {
    {
      std::lock_guard lock(mutex);
      outstanding = window;
    }
    for (int i = 0; i < window; ++i) {
      proxy.call("echo", {Value(std::int64_t{i})}, [&](const Array&) {
        std::lock_guard lock(mutex);
        if (--outstanding == 0) done.notify_all();
      });
    }
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return outstanding <= 0; });
  }
  state.SetItemsProcessed(state.iterations() * window);
}
BENCHMARK(BM_AsyncPipelined)->Arg(64)->UseRealTime();

void BM_EncodeDecode(benchmark::State& state) {
  Array arguments{payload(static_cast<int>(state.range(0)))};
  std::size_t bytes = 0;
  for (auto _ : state) {
    Data wire = encodeArguments(arguments);
    auto decoded = decodeArguments(wire.data(), wire.size());
    benchmark::DoNotOptimize(decoded);
    bytes += wire.size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_EncodeDecode)->Arg(10)->Arg(100);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  platform::ipc::testing::PrivateBus bus;
  Status started = bus.start();
  if (!started) {
    std::fprintf(stderr, "cannot start a private bus: %s\n", started.error().description().c_str());
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  bus.stop();
  return 0;
}
