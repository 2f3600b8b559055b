// Round trips between this process and ipc_bench_server on a private bus, side by side
// with the same echo as a plain sd-bus method call (ipc_bench_plain_server) through the
// same bus daemon, and the cost of the value encoding alone. BM_TypedRoundTrip is the same
// round trip through the service's typed client (platform/ipc/Client.h): an integer for
// Arg(0), a dictionary of that many entries otherwise, against BM_PlainSdBusRoundTrip of
// the same argument.
//
// The baseline does what a program exchanging these values over plain sd-bus must: it
// builds the message from the values (one variant: an integer, or a dictionary of
// string to variant), calls, and reads the reply back into values.
//
// The round trips also report server_cpu_ns: the CPU the server's process spent per call
// (all its threads), which leaves out the time either side waits for a processor. BM_PeerRecheck is the look at the peer's process that the listener
// makes before it delivers requests (once for those it reads together), alone.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>

#include <systemd/sd-bus.h>

#include "EchoService.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Entitlements.h"
#include "platform/ipc/Errors.h"
#include "platform/ipc/ValueCoding.h"
#include "platform/ipc/testing/PrivateBus.h"

using namespace platform;
using namespace platform::ipc;

namespace {

// The connection to the echo service, whose remote interface is the typed definition's.
const Client<bench::EchoService>& echoClient() {
  static const Client<bench::EchoService> client = [] {
    auto c = Connection::create(bench::kEchoServiceName);
    Client<bench::EchoService> made(c);
    c->resume();
    return made;
  }();
  return client;
}

sd_bus* plainBus();

// The CPU clock of the process that owns the bus name, all of its threads together.
std::optional<clockid_t> cpuClockOf(const char* busName) {
  sd_bus_message* reply = nullptr;
  std::uint32_t pid = 0;
  int r = sd_bus_call_method(plainBus(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "GetConnectionUnixProcessID", nullptr, &reply, "s", busName);
  if (r >= 0) r = sd_bus_message_read(reply, "u", &pid);
  sd_bus_message_unref(reply);
  clockid_t clock;
  if (r < 0 || clock_getcpuclockid(static_cast<pid_t>(pid), &clock) != 0) return std::nullopt;
  return clock;
}

std::int64_t nanoseconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Measures the server's CPU over the benchmark's loop, as server_cpu_ns per iteration.
class ServerCpu {
 public:
  explicit ServerCpu(const char* busName) : clock_(cpuClockOf(busName)) {
    if (clock_) start_ = nanoseconds(*clock_);
  }
  void report(benchmark::State& state) const {
    if (!clock_ || state.iterations() == 0) return;
    state.counters["server_cpu_ns"] =
        static_cast<double>(nanoseconds(*clock_) - start_) / static_cast<double>(state.iterations());
  }

 private:
  std::optional<clockid_t> clock_;
  std::int64_t start_ = 0;
};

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

// An open value (the "echo" method takes any), through the same typed client.
void BM_SyncRoundTrip(benchmark::State& state) {
  const auto& client = echoClient();
  Value argument = state.range(0) == 0 ? Value(std::int64_t{1}) : payload(static_cast<int>(state.range(0)));
  // The first call starts the server.
  if (auto first = client.call(bench::EchoService::kEcho, argument); !first) {
    state.SkipWithError(first.error().description().c_str());
    return;
  }
  ServerCpu server(bench::kEchoServiceName);
  for (auto _ : state) {
    auto echoed = client.call(bench::EchoService::kEcho, argument);
    benchmark::DoNotOptimize(echoed);
  }
  server.report(state);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SyncRoundTrip)->Arg(0)->Arg(10)->Arg(100)->UseRealTime();

void BM_TypedRoundTrip(benchmark::State& state) {
  const auto& client = echoClient();
  using bench::EchoService;
  if (state.range(0) == 0) {
    // The first call starts the server.
    if (auto first = client.call(EchoService::kEchoInteger, std::int64_t{1}); !first) {
      state.SkipWithError(first.error().description().c_str());
      return;
    }
    ServerCpu server(bench::kEchoServiceName);
    for (auto _ : state) {
      auto echoed = client.call(EchoService::kEchoInteger, std::int64_t{1});
      benchmark::DoNotOptimize(echoed);
    }
    server.report(state);
  } else {
    Dictionary argument = *payload(static_cast<int>(state.range(0))).asDictionary();
    if (auto first = client.call(EchoService::kEchoDictionary, argument); !first) {
      state.SkipWithError(first.error().description().c_str());
      return;
    }
    ServerCpu server(bench::kEchoServiceName);
    for (auto _ : state) {
      auto echoed = client.call(EchoService::kEchoDictionary, argument);
      benchmark::DoNotOptimize(echoed);
    }
    server.report(state);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TypedRoundTrip)->Arg(0)->Arg(10)->UseRealTime();

// ---- the plain sd-bus baseline --------------------------------------------------------

const char* signatureOf(const Value& v) {
  switch (v.type()) {
    case ValueType::Int: return "x";
    case ValueType::String: return "s";
    case ValueType::Data:
    case ValueType::Uuid: return "ay";
    case ValueType::Dictionary: return "a{sv}";
    default: return nullptr;
  }
}

int appendValue(sd_bus_message* m, const Value& v) {
  switch (v.type()) {
    case ValueType::Int: {
      std::int64_t i = v.int64Value();
      return sd_bus_message_append_basic(m, 'x', &i);
    }
    case ValueType::String: return sd_bus_message_append_basic(m, 's', v.asString()->c_str());
    case ValueType::Data: return sd_bus_message_append_array(m, 'y', v.asData()->data(), v.asData()->size());
    case ValueType::Uuid: {
      Uuid u = *v.asUuid();
      return sd_bus_message_append_array(m, 'y', u.bytes().data(), u.bytes().size());
    }
    case ValueType::Dictionary: {
      int r = sd_bus_message_open_container(m, 'a', "{sv}");
      for (const auto& [key, element] : *v.asDictionary()) {
        if (r >= 0) r = sd_bus_message_open_container(m, 'e', "sv");
        if (r >= 0) r = sd_bus_message_append_basic(m, 's', key.c_str());
        if (r >= 0) r = sd_bus_message_open_container(m, 'v', signatureOf(element));
        if (r >= 0) r = appendValue(m, element);
        if (r >= 0) r = sd_bus_message_close_container(m);
        if (r >= 0) r = sd_bus_message_close_container(m);
      }
      return r >= 0 ? sd_bus_message_close_container(m) : r;
    }
    default: return -EINVAL;
  }
}

// Reads the variant's contents, whose signature is `contents`.
Value readValue(sd_bus_message* m, const char* contents) {
  switch (contents[0]) {
    case 'x': {
      std::int64_t i = 0;
      sd_bus_message_read_basic(m, 'x', &i);
      return Value(i);
    }
    case 's': {
      const char* s = nullptr;
      sd_bus_message_read_basic(m, 's', &s);
      return Value(s ? s : "");
    }
    case 'a': {
      if (contents[1] == 'y') {
        const void* bytes = nullptr;
        std::size_t size = 0;
        sd_bus_message_read_array(m, 'y', &bytes, &size);
        const auto* p = static_cast<const std::uint8_t*>(bytes);
        return Value(Data(p, p + size));
      }
      Dictionary d;
      sd_bus_message_enter_container(m, 'a', "{sv}");
      while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        const char* inner = nullptr;
        sd_bus_message_read_basic(m, 's', &key);
        sd_bus_message_peek_type(m, nullptr, &inner);
        sd_bus_message_enter_container(m, 'v', inner);
        d.set(key, readValue(m, inner));
        sd_bus_message_exit_container(m);
        sd_bus_message_exit_container(m);
      }
      sd_bus_message_exit_container(m);
      return Value(std::move(d));
    }
    default: return Value();
  }
}

sd_bus* plainBus() {
  static sd_bus* bus = [] {
    sd_bus* b = nullptr;
    sd_bus_new(&b);
    sd_bus_set_address(b, std::getenv("DBUS_SESSION_BUS_ADDRESS"));
    sd_bus_set_bus_client(b, 1);
    sd_bus_start(b);
    return b;
  }();
  return bus;
}

Result<Value> plainEcho(const Value& argument) {
  sd_bus* bus = plainBus();
  sd_bus_message* m = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int r = sd_bus_message_new_method_call(bus, &m, "platform.ipc.bench.PlainEcho", "/", "platform.ipc.bench.PlainEcho",
                                         "Echo");
  if (r >= 0) r = sd_bus_message_open_container(m, 'v', signatureOf(argument));
  if (r >= 0) r = appendValue(m, argument);
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_call(bus, m, 30 * 1000 * 1000, &error, &reply);
  Result<Value> result = makeError(ErrorCode::BusFailure, error.message ? error.message : "the call failed");
  if (r >= 0) {
    const char* contents = nullptr;
    sd_bus_message_peek_type(reply, nullptr, &contents);
    sd_bus_message_enter_container(reply, 'v', contents);
    result = readValue(reply, contents);
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(m);
  return result;
}

void BM_PlainSdBusRoundTrip(benchmark::State& state) {
  Value argument = state.range(0) == 0 ? Value(std::int64_t{1}) : payload(static_cast<int>(state.range(0)));
  // The first call starts the server.
  if (auto first = plainEcho(argument); !first) {
    state.SkipWithError(first.error().description().c_str());
    return;
  }
  ServerCpu server("platform.ipc.bench.PlainEcho");
  for (auto _ : state) {
    auto echoed = plainEcho(argument);
    benchmark::DoNotOptimize(echoed);
  }
  server.report(state);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainSdBusRoundTrip)->Arg(0)->Arg(10)->Arg(100)->UseRealTime();

// Many requests in flight at once: what the connection sustains.
void BM_AsyncPipelined(benchmark::State& state) {
  const auto& client = echoClient();
  const int window = static_cast<int>(state.range(0));
  if (auto first = client.call(bench::EchoService::kEchoInteger, std::int64_t{1}); !first) {
    state.SkipWithError(first.error().description().c_str());
    return;
  }
  ServerCpu server(bench::kEchoServiceName);
  std::mutex mutex;
  std::condition_variable done;
  int outstanding = 0;
  for (auto _ : state) {
    {
      std::lock_guard lock(mutex);
      outstanding = window;
    }
    for (int i = 0; i < window; ++i) {
      client.call(bench::EchoService::kEchoInteger, std::int64_t{i}, [&](Result<std::int64_t>) {
        std::lock_guard lock(mutex);
        if (--outstanding == 0) done.notify_all();
      });
    }
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return outstanding <= 0; });
  }
  server.report(state);
  state.SetItemsProcessed(state.iterations() * window);
}
BENCHMARK(BM_AsyncPipelined)->Arg(64)->UseRealTime();

// What the listener does with the peer's process before the requests it delivers, here
// for a process that sleeps: whether it still runs the image it was first seen with, and
// nobody holds it.
void BM_PeerRecheck(benchmark::State& state) {
  pid_t child = fork();
  if (child == 0) {
    // Only what is safe after a fork in a process with threads: wait to be killed.
    for (;;) pause();
  }
  if (child < 0) {
    state.SkipWithError("cannot start the peer process");
    return;
  }
  ProcessWatch watch(child);
  const auto first = watch.image();
  if (!first) {
    state.SkipWithError("cannot look at the peer process");
  } else {
    for (auto _ : state) {
      bool same = watch.stillRuns(*first);
      benchmark::DoNotOptimize(same);
    }
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}
BENCHMARK(BM_PeerRecheck);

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
  return platform::ipc::testing::runOnPrivateBus([] {
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
  });
}
