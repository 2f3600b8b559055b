// Tolmera's resync of 200 stored passes beside the bare link sending the same records, in
// the same run.
//
// - BM_TolmeraResync: the wrist device, holding none of the phone's 200 passes, asks for a
//   resync; the iteration ends when the wrist device has every pass's add record. What is
//   measured is the agent's part: the set computation on its work queue, the mirror's reads,
//   the records' encoding, the gate and the sends, over the link service's real sockets.
// - The same iteration then sends the very records the wrist device received (their bytes
//   kept from the first round) from a bare phone-side service on the link, timed apart,
//   until the wrist device has them all (with the options the agent sends them with: the
//   longest time-out, past the usage-prediction scheduler, cloud delivery allowed). The
//   counter ratio_to_bare_link is the resync's
//   time over the bare link's median round (the goal: at most 2).
//
// Tolmera runs in this process on its main queue, on a private bus (no coordinator), with
// the key bag unlocked. The registry is a stand-in that answers the device collection
// with one active wrist device of the current system and publishes its update counter,
// as the registry daemon of a phone does: the agent asks it for the hash version.
//
//   build/release/bench/payment-passes/bench_payment_passes
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "bench/common/LoopbackLink.h"
#include "bench/common/MainQueueRun.h"
#include "bench/common/StandInRegistry.h"
#include "daemons/payment-passes/agent/Tolmera.h"
#include "platform/base/KeyBag.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/log/Log.h"
#include "platform/messaging/LinkConnection.h"
#include "platform/messaging/PeerEndpoint.h"
#include "platform/messaging/RVXService.h"
#include "platform/messaging/linkd/LinkServer.h"
#include "platform/passes/ZQBPassLibrary.h"
#include "platform/passes/ZQBProtoRecords.h"
#include "platform/registry/RegistryNames.h"

namespace {

using namespace platform;
using namespace platform::messaging;
namespace pp = platform::passes;

constexpr int kPasses = 200;
constexpr const char* kBareService = "com.orvek.bench.bare";

struct World {
  bench::LoopbackLink link;
  std::filesystem::path& root = link.root;
  std::shared_ptr<PeerEndpoint>& peer = link.peer;
  std::shared_ptr<LinkConnection> connection;
  std::shared_ptr<RVXService> bare;
  std::shared_ptr<tolmera::Tolmera> agent;
  std::shared_ptr<bench::StandInRegistry> registryStandIn;

  std::mutex mutex;
  std::vector<Data> received;  // the add records of the round under way
  int wanted = 0;
  dispatch::Semaphore roundDone;
  std::atomic<int> bareWanted{0};
  dispatch::Semaphore bareDone;

  bool start() {
    platform::log::setMinimumLevel(std::getenv("BENCH_LOG") ? platform::log::Level::Debug : platform::log::Level::Error);
    if (!platform::keybag::setState({platform::keybag::LockState::Unlocked, true}).ok()) return false;
    pp::ZQBPassLibrary library;
    for (int i = 0; i < kPasses; ++i) {
      const std::string id = "bench-" + std::to_string(i);
      auto pass = pp::ZQBPass::make(id, "pass.example.bench", id, pp::ZQBPassStyle::BoardingPass, "Seat " + std::to_string(i));
      pass->setFile("icon.png", Data(2048, static_cast<std::uint8_t>(i)));
      if (!library.addPass(*pass).ok()) return false;
    }

    if (!link.start("tolmera-bench")) return false;
    registryStandIn = bench::StandInRegistry::start(7, *Uuid::parse("3F1E2D4C-5B6A-4978-8A9B-0C1D2E3F4A5B"),
                                                    {{registry::ZRDevicePropertySystemVersion, Value("9.0")}});
    if (!registryStandIn) return false;
    auto count = [this](const PeerEndpoint::Incoming& m) {
      std::lock_guard lock(mutex);
      received.push_back(m.payload);
      if (static_cast<int>(received.size()) == wanted) roundDone.signal();
    };
    peer->setHandler(pp::kZQBGeneralServiceName, pp::kZQBMessageAddPass, PeerEndpoint::Direction::Request, count);
    peer->setHandler(kBareService, pp::kZQBMessageAddPass, PeerEndpoint::Direction::Request,
                     [this](const PeerEndpoint::Incoming&) {
                       if (--bareWanted == 0) bareDone.signal();
                     });
    connection = LinkConnection::create(link.phone);
    LinkConnection::setCurrent(connection);
    bare = std::make_shared<RVXService>(kBareService, connection);

    // The first sync sends every pass: the mirror is built and the wrist device has them.
    expect(kPasses);
    agent = tolmera::Tolmera::create(tolmera::Tolmera::Environment::production());
    return roundDone.wait(120.0);
  }

  void expect(int count) {
    std::lock_guard lock(mutex);
    received.clear();
    wanted = count;
  }

  // The wrist device holds nothing and asks for what it lacks.
  bool resync(std::uint32_t resyncID) {
    expect(kPasses);
    pp::ZQBProtoResyncNeededRequest request;
    request.resyncID = resyncID;
    peer->send(pp::kZQBGeneralServiceName, pp::kZQBMessageResyncNeeded, request.encode());
    return roundDone.wait(120.0);
  }

  bool sendBare(const std::vector<Data>& records) {
    bareWanted = static_cast<int>(records.size());
    // With the options the agent's pass messages travel with.
    const Dictionary options{{RVXSendMessageOptionTimeoutKey, Value(RVXMaxMessageTimeout)},
                             {RVXSendMessageOptionBypassPrognelKey, Value(true)},
                             {RVXSendMessageOptionAllowCloudDeliveryKey, Value(true)}};
    for (const auto& record : records) {
      (void)bare->sendProtobuf(RVXProtobuf(record, pp::kZQBMessageAddPass, false), {RVXDefaultPairedDevice}, 200, options);
    }
    return bareDone.wait(120.0);
  }

  ~World() {
    bare.reset();
    if (agent) dispatch::Queue::main()->sync([&] { agent.reset(); });
    LinkConnection::setCurrent(nullptr);
    if (connection) connection->close();
    if (peer) peer->disconnect();
    link.server.reset();
    if (registryStandIn) registryStandIn->stop();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

World* gWorld = nullptr;

void BM_TolmeraResync(benchmark::State& state) {
  World& w = *gWorld;
  std::uint32_t resyncID = 1;
  double resyncSeconds = 0;
  std::vector<double> bareRounds;
  std::vector<Data> records;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (!w.resync(resyncID++)) {
      state.SkipWithError("the resync did not reach the wrist device in time");
      break;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    resyncSeconds += seconds;
    if (records.empty()) {
      std::lock_guard lock(w.mutex);
      records = w.received;
    }
    auto bareStart = std::chrono::steady_clock::now();
    if (!w.sendBare(records)) {
      state.SkipWithError("the bare link did not deliver in time");
      break;
    }
    bareRounds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - bareStart).count());
  }
  if (bareRounds.empty() || resyncSeconds <= 0) return;
  std::sort(bareRounds.begin(), bareRounds.end());
  const double bareSeconds = bareRounds[bareRounds.size() / 2] * static_cast<double>(state.iterations());
  state.counters["bare_link_seconds_per_round"] = bareRounds[bareRounds.size() / 2];
  state.counters["ratio_to_bare_link"] = resyncSeconds / bareSeconds;
}
BENCHMARK(BM_TolmeraResync)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  // The daemon's main queue runs on this thread; the benchmarks on another.
  return bench::runWithMainQueue(argc, argv, gWorld, "bench_payment_passes: the link or Tolmera did not start");
}
