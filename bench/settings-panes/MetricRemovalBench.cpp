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
// - The bare round, timed apart in the same iteration: the same durable writes the service
//   makes (the domain file synchronized; the entry appended to an append-only outbox log
//   with one fdatasync, and its removal appended once delivered, unflushed), the entry the wrist device received sent again by a bare
//   phone-side service until the phone hears it was delivered, and the bare encode of the
//   record. The counter ratio_to_bare is the removal's median over the bare median (the
//   goal: at most 2).
//
//   build/release/bench/settings-panes/bench_metric_removal
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "bench/common/MainQueueRun.h"
#include "bench/common/PrefSyncBenchWorld.h"
#include "bundles/settings-panes/Moventa/records/HPRFWorkoutOWDRecords.h"
#include "platform/base/Files.h"
#include "platform/base/FramedRecords.h"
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
  int bareLog = -1;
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
    bareOutbox = link.root / "bare" / "outbox.log";
    // Kept open from one round to the next, as the service keeps its log open.
    bareLog = ::open(bareOutbox.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    return bareDomain.has_value() && bareLog >= 0;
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
    const Data added = plist::framedRecord(Dictionary{{"add", Value(entry)}});
    if (added.empty() || !appendBare(added) || ::fdatasync(bareLog) != 0) return false;
    if (!sendBare(entry)) return false;
    const Data removed = plist::framedRecord(Dictionary{{"remove", entry.get(prefsync::ZPSSyncEntry::kIdentifierKey)}});
    if (removed.empty() || !appendBare(removed)) return false;
    const auto bytes = removal().data();
    benchmark::DoNotOptimize(bytes.data());
    return !bytes.empty();
  }

  bool appendBare(const Data& frame) const {
    std::size_t written = 0;
    while (written < frame.size()) {
      const ssize_t n = ::write(bareLog, frame.data() + written, frame.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      written += static_cast<std::size_t>(n);
    }
    return true;
  }

  ~World() {
    if (bareLog >= 0) ::close(bareLog);
    settings::ZPSSetActiveDeviceProvider({});
  }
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
