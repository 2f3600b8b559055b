// Switch churn against the real daemon: quellind, the messaging link service and two
// simulated wrist devices on a private bus; a client switches the active device from one
// to the other 144 times, each switch answered once it has ended.
//
// Reported: quellind's resident memory after the first switch and after the last, and
// their ratio (the goal is at most 1.5); the time of the first switch, of the last, the
// mean of the first and of the last eight, and the last eight's mean over the first
// switch and over the first eight (the goal is at most 2; on a loaded machine single
// switches vary by more than that, so the windows are the steadier figure).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "platform/ipc/testing/PrivateBus.h"
#include "platform/messaging/LinkConnection.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"
#include "platform/testing/ChildProcess.h"
#include "tests/integration/IntegrationHelpers.h"

namespace {

using namespace platform::registry;
using platform::Value;
namespace msg = platform::messaging;
using Clock = std::chrono::steady_clock;
using quellind::testing::Wrist;

constexpr int kSwitches = 144;
constexpr int kWindow = 8;

// Resident set of a process in KiB, 0 when it cannot be read.
double residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6));
  }
  return 0;
}

double mean(const std::vector<double>& values, std::size_t from, std::size_t count) {
  if (from + count > values.size() || count == 0) return 0;
  return std::accumulate(values.begin() + static_cast<std::ptrdiff_t>(from),
                         values.begin() + static_cast<std::ptrdiff_t>(from + count), 0.0) /
         static_cast<double>(count);
}

void BM_SwitchChurn(benchmark::State& state) {
  for (auto _ : state) {
    platform::ipc::testing::PrivateBus bus;
    if (!bus.start().ok()) {
      state.SkipWithError("cannot start a private bus");
      return;
    }
    msg::LinkConnection::setCurrent(nullptr);
    platform::testing::ChildProcess linkd;
    Wrist first, second;
    if (!linkd.start({MESSAGING_LINKD_PATH}) ||
        !first.startPaired({WRIST_SIM_PATH, "--no-radio", "--host-name", "first", "--name", "first"}) ||
        !second.startPaired({WRIST_SIM_PATH, "--no-radio", "--host-name", "second", "--name", "second"})) {
      state.SkipWithError("cannot start the link service or the wrist devices");
      return;
    }
    auto registry = ZRPairedDeviceRegistry::create();
    for (auto* wrist : {&first, &second}) {
      const std::string name = wrist == &first ? "first" : "second";
      auto record = quellind::testing::pairedRecord(wrist->pairingID, wrist->bluetoothID, name, false, /*synced=*/true);
      const Value archive = encodeDiff(record);
      if (!archive.asData() || !registry->privateService().call(ZRPrivateService::kApplyDiff, *archive.asData()).ok()) {
        state.SkipWithError("cannot record the wrist devices");
        return;
      }
    }
    const pid_t quellind = quellind::testing::quellindPidFor(bus.deviceRoot());
    std::vector<double> milliseconds;
    double rssStart = 0;
    std::uint64_t failures = 0;
    for (int i = 0; i < kSwitches; ++i) {
      const Wrist& target = i % 2 == 0 ? first : second;
      const auto start = Clock::now();
      auto answer = registry->service().call(ZRPublicService::kSwitchActiveDevice, target.pairingID, false);
      milliseconds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      if (!answer.ok()) ++failures;
      if (i == 0) rssStart = residentKiB(quellind);
    }
    const double rssEnd = residentKiB(quellind);

    const double firstMs = milliseconds.front();
    const double lastWindow = mean(milliseconds, milliseconds.size() - kWindow, kWindow);
    state.SetIterationTime(std::accumulate(milliseconds.begin(), milliseconds.end(), 0.0) / 1000.0);
    state.counters["switches"] = static_cast<double>(milliseconds.size());
    state.counters["failed_switches"] = static_cast<double>(failures);
    state.counters["rss_start_kib"] = rssStart;
    state.counters["rss_end_kib"] = rssEnd;
    state.counters["rss_end_per_start"] = rssStart > 0 ? rssEnd / rssStart : 0;
    state.counters["first_switch_ms"] = firstMs;
    state.counters["last_switch_ms"] = milliseconds.back();
    state.counters["mean_first8_ms"] = mean(milliseconds, 0, kWindow);
    state.counters["mean_last8_ms"] = lastWindow;
    state.counters["max_switch_ms"] = *std::max_element(milliseconds.begin(), milliseconds.end());
    state.counters["last8_per_first"] = firstMs > 0 ? lastWindow / firstMs : 0;
    // The same over the first eight, which a single slow first switch does not sway.
    const double firstWindow = mean(milliseconds, 0, kWindow);
    state.counters["last8_per_first8"] = firstWindow > 0 ? lastWindow / firstWindow : 0;

    registry.reset();
    for (auto* wrist : {&first, &second}) wrist->process.stop();
    msg::LinkConnection::setCurrent(nullptr);
    linkd.stop();
    bus.stop();
  }
}
BENCHMARK(BM_SwitchChurn)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
