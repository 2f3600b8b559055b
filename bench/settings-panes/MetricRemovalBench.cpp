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
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "bench/common/LoopbackLink.h"
#include "bench/common/MainQueueRun.h"
#include "bench/common/StandInRegistry.h"
#include "bundles/settings-panes/Moventa/records/HPRFWorkoutOWDRecords.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/health/FIWorkoutSettings.h"
#include "platform/ipc/Listener.h"
#include "platform/log/Log.h"
#include "platform/messaging/LinkConnection.h"
#include "platform/messaging/PeerEndpoint.h"
#include "platform/messaging/RVXService.h"
#include "platform/metrics/Metrics.h"
#include "platform/prefsync/ZPSSyncService.h"
#include "platform/prefsync/service/ZPSSyncServer.h"
#include "platform/registry/RegistryNames.h"
#include "platform/settings/ZPSDomainAccessor.h"

namespace {

using namespace platform;
using namespace platform::messaging;

constexpr const char* kBareService = "com.orvek.bench.bare";
const health::FIWorkoutActivityType kRunning{37, 0, false};

class BareDelegate : public RVXServiceDelegate {
 public:
  void serviceAccountIdentifierHasBeenDeliveredWithContext(const std::shared_ptr<RVXService>&,
                                                           const std::shared_ptr<RVXAccount>&, const std::string&,
                                                           const RVXMessageContext&) override {
    delivered.signal();
  }
  dispatch::Semaphore delivered;
};

struct World {
  bench::LoopbackLink link;
  Uuid pairingID = Uuid::random();
  std::shared_ptr<LinkConnection> connection;
  std::shared_ptr<bench::StandInRegistry> registryStandIn;
  std::shared_ptr<dispatch::Queue> serviceQueue = dispatch::Queue::serial("bench.veskprefsyncd");
  std::shared_ptr<prefsync::ZPSSyncServer> server;
  std::shared_ptr<ipc::Listener> listener;
  std::shared_ptr<RVXService> bare;
  std::shared_ptr<BareDelegate> bareDelegate = std::make_shared<BareDelegate>();
  std::optional<SyncedDomainAccessor> bareDomain;
  std::filesystem::path bareOutbox;
  metrics::MetricConnection metricConnection{moventa::kWorkoutDiagnosticsComponent};

  std::mutex mutex;
  Data lastEntry;
  dispatch::Semaphore entryReceived;

  bool start() {
    log::setMinimumLevel(std::getenv("BENCH_LOG") ? log::Level::Debug : log::Level::Error);
    if (!link.start("metric-removal-bench")) return false;
    // The metrics service's records file and the pairing's store under a root of the run.
    setenv("DEVICE_ROOT", (link.root / "device").c_str(), 1);
    std::filesystem::create_directories(link.root / "device");
    registryStandIn = bench::StandInRegistry::start(
        3, pairingID,
        {{registry::ZRDevicePropertyBluetoothIdentifier, Value(link.device)},
         {registry::ZRDevicePropertySystemVersion, Value("9.0")}});
    if (!registryStandIn) return false;
    link.peer->setHandler(prefsync::kLinkServiceName, 0, PeerEndpoint::Direction::Request,
                          [this](const PeerEndpoint::Incoming& message) {
                            {
                              std::lock_guard lock(mutex);
                              lastEntry = message.payload;
                            }
                            entryReceived.signal();
                          });
    link.peer->setHandler(kBareService, 0, PeerEndpoint::Direction::Request, [](const PeerEndpoint::Incoming&) {});
    connection = LinkConnection::create(link.phone);
    LinkConnection::setCurrent(connection);
    bare = std::make_shared<RVXService>(kBareService, connection);
    bare->addDelegate(bareDelegate, dispatch::Queue::serial("bench.bare"));

    server = std::make_shared<prefsync::ZPSSyncServer>(serviceQueue, link.root / "outboxes");
    server->setLink(prefsync::ZPSSyncServer::standardLink(server, serviceQueue));
    serviceQueue->sync([&] { server->start(); });
    listener = ipc::Listener::create(prefsync::kServiceName);
    listener->setQueue(serviceQueue);
    listener->setDelegate(server);
    listener->resume();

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

  bool outboxEmpty() {
    bool empty = false;
    serviceQueue->sync([&] { empty = server->entries(pairingID.string()).empty(); });
    return empty;
  }

  bool awaitAcknowledged() {
    if (!entryReceived.wait(30.0)) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!outboxEmpty()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    return true;
  }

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
    const Dictionary options{{RVXSendMessageOptionWantsClientAcknowledgementKey, Value(true)}};
    if (!bare->sendMessage(entry, {RVXDefaultPairedDevice}, 200, options).ok()) return false;
    if (!bareDelegate->delivered.wait(30.0)) return false;
    if (!files::writeAtomically(bareOutbox, *without, files::DataProtection::None).ok()) return false;
    const auto bytes = removal().data();
    benchmark::DoNotOptimize(bytes.data());
    return !bytes.empty();
  }

  ~World() {
    settings::ZPSSetActiveDeviceProvider({});
    if (listener) listener->invalidate();
    bare.reset();
    if (server) serviceQueue->sync([&] { server.reset(); });
    LinkConnection::setCurrent(nullptr);
    if (connection) connection->close();
    if (link.peer) link.peer->disconnect();
    link.server.reset();
    if (registryStandIn) registryStandIn->stop();
    std::error_code ec;
    std::filesystem::remove_all(link.root, ec);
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
    Data bytes;
    {
      std::lock_guard lock(w.mutex);
      bytes = w.lastEntry;
    }
    auto decoded = plist::decode(bytes);
    if (!decoded || !decoded->asDictionary()) {
      state.SkipWithError("the wrist device's entry does not decode");
      break;
    }
    Array list;
    for (auto metric : manager.enabledMetrics()) list.push_back(Value(metric));
    const auto bareStart = std::chrono::steady_clock::now();
    if (!w.bareRound(*decoded->asDictionary(), Value(std::move(list)))) {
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
