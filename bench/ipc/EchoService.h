// The benchmark's echo service, shared by ipc_bench_server and the benchmarks.
#pragma once

#include <cstdint>
#include <memory>
#include <tuple>

#include "platform/base/Value.h"
#include "platform/ipc/Service.h"

namespace bench {

// The server listens under this name and the clients connect to it; the round-trip benchmarks also
// ask the bus daemon which process owns it, to read that process's CPU clock.
inline constexpr const char* kEchoServiceName = "platform.ipc.bench.Echo";

// Each method is a constexpr object because it is used both as an argument to call() and on() and
// as a template argument, as in RequestFor<kEcho>.
struct EchoService {
  static constexpr const char* kInterfaceName = "platform.ipc.bench.Echo";
  // (any value) -> (the same value)
  static constexpr platform::ipc::Method<platform::ipc::Returns<platform::Value>, platform::Value> kEcho{"echo"};
  // Takes a plain integer where kEcho takes an open Value, so the two can be timed against each
  // other.
  static constexpr platform::ipc::Method<platform::ipc::Returns<std::int64_t>, std::int64_t> kEchoInteger{
      "echoInteger"};
  static constexpr platform::ipc::Method<platform::ipc::Returns<platform::Dictionary>, platform::Dictionary>
      kEchoDictionary{"echoDictionary"};
  static constexpr auto kMethods = std::tuple(kEcho, kEchoInteger, kEchoDictionary);
};

// The server's service: each echo answers its argument. One serves every connection.
inline std::shared_ptr<platform::ipc::Service<EchoService>> makeEchoService() {
  namespace ipc = platform::ipc;
  // The handlers below capture nothing, so connections sharing this object share no echo data.
  auto service = std::make_shared<ipc::Service<EchoService>>();
  // The handler owns its by-value argument and moves it into the reply, sparing a copy of large
  // payloads.
  service->on(EchoService::kEcho, [](ipc::RequestFor<EchoService::kEcho> request, platform::Value value) {
    request.reply(std::move(value));
  });
  service->on(EchoService::kEchoInteger, [](ipc::RequestFor<EchoService::kEchoInteger> request, std::int64_t value) {
    request.reply(value);
  });
  service->on(EchoService::kEchoDictionary,
              [](ipc::RequestFor<EchoService::kEchoDictionary> request, platform::Dictionary value) {
                request.reply(std::move(value));
              });
  return service;
}

}  // namespace bench
