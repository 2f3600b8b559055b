// Throughput of the link: a phone-side service sends to a wrist device on the peer
// socket, through the link engine behind its real Unix sockets (in this process, with the
// engine on its own queue). Each iteration sends a batch and waits until every send has
// been reported delivered, so the figure includes the device's acknowledgements.
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>

#include "platform/dispatch/Semaphore.h"
#include "platform/messaging/LinkConnection.h"
#include "platform/messaging/PeerEndpoint.h"
#include "platform/messaging/RVXService.h"
#include "platform/messaging/linkd/LinkServer.h"

namespace {

using namespace platform;
using namespace platform::messaging;

constexpr int kBatch = 256;

class Counter : public RVXServiceDelegate {
 public:
  std::atomic<int> remaining{0};
  std::atomic<int> failures{0};
  dispatch::Semaphore done;
  void serviceAccountIdentifierDidSendWithSuccess(const std::shared_ptr<RVXService>&, const std::shared_ptr<RVXAccount>&,
                                                  const std::string&, bool success,
                                                  const std::optional<Error>&) override {
    if (!success) ++failures;
    if (--remaining == 0) done.signal();
  }
};

void BM_SendThroughLink(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  auto root = std::filesystem::temp_directory_path() / ("rvx-bench-" + Uuid::random().string().substr(0, 8));
  LinkServer::Paths paths{root / "phone.sock", root / "peer.sock", root / "PairedDevices.plist"};
  auto server = LinkServer::start(paths);
  if (!server.ok()) {
    state.SkipWithError("cannot start the link server");
    return;
  }
  RVXDevice::Fields identity;
  identity.nsuuid = Uuid::random();
  identity.name = "Bench Watch";
  (*server)->engine()->addPairedDevice(*identity.nsuuid, true, true);
  auto peer = PeerEndpoint::connect(paths.peerSocket, identity);
  auto phone = connectSocketChannel(paths.phoneSocket);
  if (!peer.ok() || !phone.ok()) {
    state.SkipWithError("cannot connect");
    return;
  }
  (*peer)->setRecordsReceived(false);
  auto connection = LinkConnection::create(*phone);
  auto service = std::make_shared<RVXService>("com.orvek.bench", connection);
  auto counter = std::make_shared<Counter>();
  service->addDelegate(counter, dispatch::Queue::serial("bench.client"));
  const RVXProtobuf message(Data(size, 0x5A), 1, false);
  const std::set<std::string> destinations = {RVXDefaultPairedDevice};

  for (auto _ : state) {
    counter->remaining = kBatch;
    for (int i = 0; i < kBatch; ++i) (void)service->sendProtobuf(message, destinations, 200, {});
    if (!counter->done.wait(60.0)) {
      state.SkipWithError("sends were not reported in time");
      break;
    }
  }
  if (counter->failures > 0) state.SkipWithError("some sends failed");
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetBytesProcessed(state.iterations() * kBatch * static_cast<std::int64_t>(size));
  service.reset();
  connection->close();
  (*peer)->disconnect();
  server->reset();
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_SendThroughLink)->Arg(16)->Arg(1024)->Arg(64 * 1024)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
