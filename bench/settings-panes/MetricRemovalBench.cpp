// A workout metric removed end to end beside the same work done bare, in the same run.
//
// - BM_MetricRemoval: what the workout pane does when the user takes heart rate off the
//   metrics of runs: the workout settings store writes the run's metric list into the
//   pairing's synced workout domain and synchronizes it, asks for that one key to be synced
//   (the synced-preferences service's logic in this process, on its own queue, reached over
//   the private bus: it keeps the entry in its outbox, sends it on the link service's real
//   sockets with a client acknowledgement asked for and drops it once the wrist device
//   acknowledged it), then the metric change record is encoded and submitted to the
//   metrics service. The next iteration puts heart rate back first, untimed.
// - The bare round, timed apart in the same iteration: the same durable writes (the domain
//   file synchronized, the outbox written with the entry and again without it, each an
//   atomic write with its fsync), the entry the wrist device received sent again by a bare
//   phone-side service until the phone hears it was delivered, and the bare encode of the
//   record. The counter ratio_to_bare is the removal's median over the bare median (the
//   goal: at most 2).
//
//   build/release/bench/settings-panes/bench_metric_removal
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "bench/common/MainQueueRun.h"
#include "bench/common/PrefSyncBenchWorld.h"
#include "bundles/settings-panes/Moventa/records/HPRFWorkoutOWDRecords.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "platform/health/FIWorkoutSettings.h"
#include "platform/metrics/Metrics.h"
#include "platform/settings/ZPSDomainAccessor.h"

namespace {

using namespace platform;

const health::FIWorkoutActivityType kRunning{37, 0, false};

struct World : bench::PrefSyncBenchWorld {
  std::optional<SyncedDomainAccessor> bareDomain;
  std::filesystem::path bareOutbox;
  metrics::MetricConnection metricConnection{moventa::kWorkoutDiagnosticsComponent};

  bool start() {
    // The metrics service's records file and the pairing's store under a root of the run.
    const bool started = startLink("metric-removal-bench", [this] {
      setenv("DEVICE_ROOT", (link.root / "device").c_str(), 1);
      std::filesystem::create_directories(link.root / "device");
    });
    if (!started) return false;
    const auto store = link.root / "pairing";
    std::filesystem::create_directories(store);
    settings::ZPSSetActiveDeviceProvider([this, store]() -> std::optional<settings::ZPSDevice> {
      return settings::ZPSDevice{pairingID, store.string()};
    });
    std::filesystem::create_directories(link.root / "bare");
    bareDomain = SyncedDomainAccessor::make(health::kFIKestrowDomain, pairingID.string(), link.root / "bare");
    bareOutbox = link.root / "bare" / "outbox.plist";
    return bareDomain.has_value();
  }

  bool awaitAcknowledged() { return entryReceived.wait(30.0) && awaitOutboxEmpty(); }

  static moventa::HPRFWorkoutOWDWorkoutMetricChangeEvent removal() {
    moventa::HPRFWorkoutOWDWorkoutMetricChangeEvent record;
    record.setChangeType(moventa::ChangeTypeRemoved);
    record.setMetricType(moventa::MetricTypeHeartRate);
    record.setActivityType(moventa::WorkoutRunning);
    record.setIsIndoor(false);
    return record;
  }

  // Heart rate off for runs, as the pane does it, until the wrist device acknowledged it.
  bool remove(health::FIWorkoutSettingsManager& manager) {
    if (!manager.setMetricEnabled(5, false)) return false;
    if (!awaitAcknowledged()) return false;
    auto container = metricConnection.newContainer(moventa::kWorkoutMetricChangeMetricID);
    if (!container) return false;
    const auto record = removal();
    container->recordName = record.className();
    container->fields = record.dictionaryRepresentation();
    const auto bytes = record.data();
    container->data = Data(bytes.begin(), bytes.end());
    return metricConnection.submit(std::move(*container));
  }

  // The same durable writes, link round trip and encode, bare.
  bool bareRound(const Dictionary& entry, const Value& list) {
    if (!bareDomain->setValue("EnabledMetrics-37-outdoor", list).ok() || !bareDomain->synchronize().ok()) return false;
    auto withEntry = plist::encode(Value(Dictionary{{"entries", Value(Array{Value(entry)})}}), plist::Format::Binary);
    auto without = plist::encode(Value(Dictionary{{"entries", Value(Array{})}}), plist::Format::Binary);
    if (!withEntry || !without) return false;
    if (!files::writeAtomically(bareOutbox, *withEntry, files::DataProtection::None).ok()) return false;
    if (!sendBare(entry)) return false;
    if (!files::writeAtomically(bareOutbox, *without, files::DataProtection::None).ok()) return false;
    const auto bytes = removal().data();
    benchmark::DoNotOptimize(bytes.data());
    return !bytes.empty();
  }

  ~World() { settings::ZPSSetActiveDeviceProvider({}); }
};

World* gWorld = nullptr;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void BM_MetricRemoval(benchmark::State& state) {
  World& w = *gWorld;
  health::FIWorkoutSettingsManager manager(kRunning);
  std::vector<double> removals, bareRounds;
  for (auto _ : state) {
    // Heart rate back among the run's metrics, untimed.
    if (!manager.isMetricEnabled(5)) {
      if (!manager.setMetricEnabled(5, true) || !w.awaitAcknowledged()) {
        state.SkipWithError("putting heart rate back was not acknowledged in time");
        break;
      }
    }
    const auto start = std::chrono::steady_clock::now();
    if (!w.remove(manager)) {
      state.SkipWithError("the removal was not acknowledged by the wrist device in time");
      break;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    removals.push_back(seconds);
    const auto entry = w.lastEntryReceived();
    if (!entry) {
      state.SkipWithError("the wrist device's entry does not decode");
      break;
    }
    Array list;
    for (auto metric : manager.enabledMetrics()) list.push_back(Value(metric));
    const auto bareStart = std::chrono::steady_clock::now();
    if (!w.bareRound(*entry, Value(std::move(list)))) {
      state.SkipWithError("the bare round did not complete in time");
      break;
    }
    bareRounds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - bareStart).count());
  }
  if (removals.empty() || bareRounds.empty()) return;
  state.counters["removal_ms_median"] = median(removals) * 1000;
  state.counters["bare_ms_median"] = median(bareRounds) * 1000;
  state.counters["ratio_to_bare"] = median(removals) / median(bareRounds);
}
BENCHMARK(BM_MetricRemoval)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace

int main(int argc, char** argv) {
  return bench::runWithMainQueue(argc, argv, gWorld, "bench_metric_removal: the link or the service did not start");
}
