// One settings-pane change end to end beside the bare link carrying the same bytes, in the
// same run.
//
// - BM_PaneChange: what a pane does for one choice: the key written into the pairing's
//   synced domain and synchronized, then the keyed sync asked of the synced-preferences
//   service (its logic in this process, on its own queue, reached over the private bus);
//   the service keeps the entry in its outbox, asks the registry for the pairing's device,
//   sends it on the link service's real sockets with a client acknowledgement asked for,
//   and drops it once the wrist device acknowledged it. The iteration ends when the
//   outbox is empty again.
// - The same iteration then sends the very entry the wrist device received from a bare
//   phone-side service on the link, with a client acknowledgement asked for, timed apart,
//   until the phone hears it was delivered. The counter ratio_to_bare_link is the change's
//   median over the bare link's median round (the goal: at most 2).
//
// The registry is a stand-in that answers the device collection with the one paired wrist
// device, as the registry daemon of a phone does.
//
//   build/release/bench/settings-panes/bench_pane_change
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
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/ipc/Listener.h"
#include "platform/log/Log.h"
#include "platform/messaging/LinkConnection.h"
#include "platform/messaging/PeerEndpoint.h"
#include "platform/messaging/RVXService.h"
#include "platform/prefsync/ZPSSyncService.h"
#include "platform/prefsync/service/ZPSSyncServer.h"
#include "platform/registry/RegistryNames.h"

namespace {

using namespace platform;
using namespace platform::messaging;

constexpr const char* kBareService = "com.orvek.bench.bare";
constexpr const char* kPaneDomain = "com.orvek.bench.pane";

// The bare service's word that the wrist device took a send.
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
  std::optional<SyncedDomainAccessor> domain;

  std::mutex mutex;
  Data lastEntry;  // the bytes of the last entry the wrist device received
  dispatch::Semaphore entryReceived;

  bool start() {
    log::setMinimumLevel(std::getenv("BENCH_LOG") ? log::Level::Debug : log::Level::Error);
    if (!link.start("pane-change-bench")) return false;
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

    std::filesystem::create_directories(link.root / "pairing");
    domain = SyncedDomainAccessor::make(kPaneDomain, pairingID.string(), link.root / "pairing");
    return domain.has_value();
  }

  bool outboxEmpty() {
    bool empty = false;
    serviceQueue->sync([&] { empty = server->entries(pairingID.string()).empty(); });
    return empty;
  }

  // One choice of a pane, until the wrist device acknowledged it. `written`, `taken` and
  // `received` get the seconds from the start until the domain was written, the service
  // took the entry and the wrist device had it.
  bool change(std::int64_t value, double& written, double& taken, double& received) {
    const auto start = std::chrono::steady_clock::now();
    auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    if (!domain->setValue("BenchChoice", Value(value)).ok() || !domain->synchronize().ok()) return false;
    written = since();
    if (!prefsync::ZPSSyncClient::shared().synchronizeKeys(*domain, {"BenchChoice"}).ok()) return false;
    taken = since();
    if (!entryReceived.wait(30.0)) return false;
    received = since();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!outboxEmpty()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    return true;
  }

  bool sendBare(const Dictionary& entry) {
    const Dictionary options{{RVXSendMessageOptionWantsClientAcknowledgementKey, Value(true)}};
    if (!bare->sendMessage(entry, {RVXDefaultPairedDevice}, 200, options).ok()) return false;
    return bareDelegate->delivered.wait(30.0);
  }

  ~World() {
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

void BM_PaneChange(benchmark::State& state) {
  World& w = *gWorld;
  std::int64_t value = 0;
  std::vector<double> changes, bareRounds, written, taken, received;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    double writtenAt = 0, takenAt = 0, receivedAt = 0;
    if (!w.change(++value, writtenAt, takenAt, receivedAt)) {
      state.SkipWithError("the change was not acknowledged by the wrist device in time");
      break;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    changes.push_back(seconds);
    written.push_back(writtenAt);
    taken.push_back(takenAt);
    received.push_back(receivedAt);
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
    auto bareStart = std::chrono::steady_clock::now();
    if (!w.sendBare(*decoded->asDictionary())) {
      state.SkipWithError("the bare link did not deliver in time");
      break;
    }
    bareRounds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - bareStart).count());
  }
  if (changes.empty() || bareRounds.empty()) return;
  state.counters["change_ms_median"] = median(changes) * 1000;
  state.counters["bare_link_ms_median"] = median(bareRounds) * 1000;
  // Where the change's time goes: until written, taken by the service, had by the wrist.
  state.counters["written_ms_median"] = median(written) * 1000;
  state.counters["taken_ms_median"] = median(taken) * 1000;
  state.counters["received_ms_median"] = median(received) * 1000;
  state.counters["ratio_to_bare_link"] = median(changes) / median(bareRounds);
}
BENCHMARK(BM_PaneChange)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

int main(int argc, char** argv) {
  return bench::runWithMainQueue(argc, argv, gWorld, "bench_pane_change: the link or the service did not start");
}
