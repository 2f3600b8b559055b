// The benchmark's echo service, shared by ipc_bench_server and the benchmark.
#pragma once

#include <cstdint>
#include <tuple>

#include "platform/base/Value.h"
#include "platform/ipc/Service.h"

namespace bench {

inline constexpr const char* kEchoServiceName = "platform.ipc.bench.Echo";

struct EchoService {
  static constexpr const char* kInterfaceName = "platform.ipc.bench.Echo";
  // (any value) -> (the same value)
  static constexpr platform::ipc::Method<platform::ipc::Returns<platform::Value>, platform::Value> kEcho{"echo"};
  static constexpr platform::ipc::Method<platform::ipc::Returns<std::int64_t>, std::int64_t> kEchoInteger{
      "echoInteger"};
  static constexpr platform::ipc::Method<platform::ipc::Returns<platform::Dictionary>, platform::Dictionary>
      kEchoDictionary{"echoDictionary"};
  static constexpr auto kMethods = std::tuple(kEcho, kEchoInteger, kEchoDictionary);
};

}  // namespace bench
