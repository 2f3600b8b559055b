// One settings-pane change end to end beside the bare link carrying the same bytes, in the
// same run.
//
// - BM_PaneChange: what a pane's row does for one choice, a setting's set(): the key and its
//   unsent mark kept in one flushed step, the pairing's synced domain written, and the keyed
//   sync of exactly the values written handed to the synced-preferences service (its logic
//   in this process, on its own queue, reached over the private bus), which clears the mark
//   when it answers; the service keeps the entry in its outbox, asks the registry for the
//   pairing's device,
//   sends it on the link service's real sockets with a client acknowledgement asked for,
//   and drops it once the wrist device acknowledged it. The iteration ends when the
//   outbox is empty again.
// - The same iteration then sends the very entry the wrist device received from a bare
//   phone-side service on the link, with a client acknowledgement asked for, timed apart,
//   until the phone hears it was delivered. The counter ratio_to_bare_link is the change's
//   median over the bare link's median round (the goal: at most 2).
//
// - BM_PaneChangePaired: the goal's figure: the change beside one synchronized write of the
//   domain file's very bytes (written atomically and flushed, file and folder) plus one
//   bare link round trip of the entry, in 21 paired rounds of 5 of each (the side that goes
//   first alternating); the median ratio (goal: at most 1.5) is printed with its spread.
//
// The registry is a stand-in that answers the device collection with the one paired wrist
// device, as the registry daemon of a phone does.
//
//   build/release/bench/settings-panes/bench_pane_change
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

#include "bench/common/MainQueueRun.h"
#include "bench/common/PairedRounds.h"
#include "bench/common/PrefSyncBenchWorld.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/prefsync/ZPSSyncService.h"
#include "platform/settings/ZPSDomainAccessor.h"

namespace {

using namespace platform;

constexpr const char* kPaneDomain = "com.orvek.bench.pane";

struct World : bench::PrefSyncBenchWorld {
  std::optional<SyncedDomainAccessor> domain;
  std::optional<settings::ZPSDevice> device;

  bool start() {
    if (!startLink("pane-change-bench", [] {})) return false;
    std::filesystem::create_directories(link.root / "pairing");
    domain = SyncedDomainAccessor::make(kPaneDomain, pairingID.string(), link.root / "pairing");
    device = settings::ZPSDevice{pairingID, (link.root / "pairing").string()};
    return domain.has_value();
  }

  // One choice of a pane, until the wrist device acknowledged it. `written` and `received`
  // get the seconds from the start until the set returned (kept, written and handed to the
  // service) and the wrist device had the entry.
  bool change(std::int64_t value, double& written, double& received) {
    const auto start = std::chrono::steady_clock::now();
    auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    if (!settings::ZPSWriteSyncedValues(*device, kPaneDomain, {{"BenchChoice", Value(value)}}).ok()) return false;
    written = since();
    if (!entryReceived.wait(30.0)) return false;
    received = since();
    return awaitOutboxEmpty();
  }
};

World* gWorld = nullptr;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void BM_PaneChange(benchmark::State& state) {
  World& w = *gWorld;
  std::int64_t value = 0;
  std::vector<double> changes, bareRounds, written, received;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    double writtenAt = 0, receivedAt = 0;
    if (!w.change(++value, writtenAt, receivedAt)) {
      state.SkipWithError("the change was not acknowledged by the wrist device in time");
      break;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    changes.push_back(seconds);
    written.push_back(writtenAt);
    received.push_back(receivedAt);
    const auto entry = w.lastEntryReceived();
    if (!entry) {
      state.SkipWithError("the wrist device's entry does not decode");
      break;
    }
    auto bareStart = std::chrono::steady_clock::now();
    if (!w.sendBare(*entry)) {
      state.SkipWithError("the bare link did not deliver in time");
      break;
    }
    bareRounds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - bareStart).count());
  }
  if (changes.empty() || bareRounds.empty()) return;
  state.counters["change_ms_median"] = median(changes) * 1000;
  state.counters["bare_link_ms_median"] = median(bareRounds) * 1000;
  // Where the change's time goes: until the set returned, had by the wrist.
  state.counters["written_ms_median"] = median(written) * 1000;
  state.counters["received_ms_median"] = median(received) * 1000;
  state.counters["ratio_to_bare_link"] = median(changes) / median(bareRounds);
}
BENCHMARK(BM_PaneChange)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_PaneChangePaired(benchmark::State& state) {
  World& w = *gWorld;
  std::int64_t value = 1000;
  double writtenAt = 0, receivedAt = 0;
  // A first change gives the domain file and the entry the baseline moves.
  if (!w.change(++value, writtenAt, receivedAt)) return state.SkipWithError("the first change failed");
  const auto entry = w.lastEntryReceived();
  auto bytes = platform::files::readFile(w.domain->path());
  if (!entry || !bytes.ok()) return state.SkipWithError("no entry or domain file to copy");
  const auto copy = w.domain->path().parent_path() / "bench-bare-copy.plist";
  constexpr int kBatch = 5;
  for (auto _ : state) {
    auto figures = bench::runPairedRounds(
        21,
        [&] { return bench::timePerOperation(kBatch, [&] { return w.change(++value, writtenAt, receivedAt); }); },
        [&] {
          return bench::timePerOperation(kBatch, [&] {
            return platform::files::writeAtomically(copy, *bytes, platform::files::DataProtection::None).ok() &&
                   w.sendBare(*entry);
          });
        });
    if (!figures) return state.SkipWithError("a change or a bare round failed");
    bench::reportPaired(state, "pane change against one synchronized write plus a bare link round trip", *figures,
                        1.5);
  }
}
BENCHMARK(BM_PaneChangePaired)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return bench::runWithMainQueue(argc, argv, gWorld, "bench_pane_change: the link or the service did not start");
}
