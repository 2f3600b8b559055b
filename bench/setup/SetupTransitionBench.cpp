// One page transition of the set-up engine beside the bare link's round trip, in the same
// run.
//
// - BM_SetupPageTransition: a page reports done and names the next one; the engine runs
//   the next class's tests, pushes its page, tells the registry the phase and mirrors the
//   page type to the wrist device over the set-up channel, through the link service
//   behind its real Unix sockets (in this process). An iteration ends when the wrist side
//   has the page type. Each iteration also times one bare round trip apart: a phone-side
//   service sends a request that expects a response, straight on the link, and the wrist
//   side answers at once.
//
// The counters: bare_round_trip_us (the median bare round trip) and
// ratio_to_bare_round_trip (the median transition over it; the goal: at most 2). The
// registry is the app's in-process one; the wrist side is the link's peer endpoint, which
// takes the set-up channel's messages as the simulated wrist device's set-up side does.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <vector>

#include "bench/common/LoopbackLink.h"
#include "apps/Vazuda/registry/testing/ZRFakeAppRegistry.h"
#include "apps/Vazuda/setup/MGBVazudaCompanionController.h"
#include "apps/Vazuda/setup/TRVGuidrelController.h"
#include "apps/Vazuda/setup/TRVSetupController.h"
#include "platform/bundle/ClassRegistry.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/messaging/LinkConnection.h"
#include "platform/messaging/PeerEndpoint.h"
#include "platform/messaging/RVXService.h"
#include "platform/messaging/linkd/LinkServer.h"
#include "platform/setupchannel/SetupChannel.h"
#include "platform/ui/testing/Driver.h"

namespace {

using namespace platform;
using namespace platform::messaging;
using Clock = std::chrono::steady_clock;

constexpr const char* kBareService = "com.orvek.bench.setup.bare";
constexpr std::uint16_t kBareRequest = 7;
// The page the transitions show: a page of the page order this build has no class for,
// stood in for here by a plain page.
constexpr const char* kNextPage = "TRVTermsConditionsController";
// Pages pushed on one engine before a fresh one takes over (the stack would grow).
constexpr int kPagesPerEngine = 50;

class BenchPage : public vazuda::TRVGuidrelPage {
 public:
  std::string className() const override { return kNextPage; }
};

class BareDelegate : public RVXServiceDelegate {
 public:
  dispatch::Semaphore answered;
  void serviceAccountIncomingUnhandledProtobuf(const std::shared_ptr<RVXService>&, const std::shared_ptr<RVXAccount>&,
                                               const std::shared_ptr<RVXProtobuf>&, const std::string&,
                                               const RVXMessageContext&) override {
    answered.signal();
  }
};

struct World {
  bench::LoopbackLink link;
  std::filesystem::path& root = link.root;
  std::shared_ptr<PeerEndpoint>& peer = link.peer;
  std::shared_ptr<LinkConnection> connection;
  std::shared_ptr<RVXService> bare;
  std::shared_ptr<BareDelegate> bareDelegate = std::make_shared<BareDelegate>();
  std::atomic<int> pushes{0};
  dispatch::Semaphore pushed;

  bool start() {
    if (!link.start("setup-bench")) return false;
    std::weak_ptr<PeerEndpoint> weakPeer = peer;
    peer->setDefaultHandler([this, weakPeer](const PeerEndpoint::Incoming& m) {
      if (m.service == setupchannel::kSetupChannelService && m.type == setupchannel::SetupChannel::kPushPageType.type) {
        ++pushes;
        pushed.signal();
        return;
      }
      auto p = weakPeer.lock();
      if (!p || !m.expectsResponse) return;
      p->respond(m, m.payload);
    });
    connection = LinkConnection::create(link.phone);
    LinkConnection::setCurrent(connection);
    bare = std::make_shared<RVXService>(kBareService, connection);
    bare->addDelegate(bareDelegate, dispatch::Queue::serial("bench.setup.bare"));
    return true;
  }

  bool bareRoundTrip() {
    auto sent = bare->sendProtobuf(RVXProtobuf(Data(16, 0x33), kBareRequest, false), {RVXDefaultPairedDevice}, 200,
                                   {{RVXSendMessageOptionExpectsPeerResponseKey, Value(true)},
                                    {RVXSendMessageOptionTimeoutKey, Value(15.0)}});
    return sent.ok() && bareDelegate->answered.wait(10.0);
  }

  ~World() {
    bare.reset();
    LinkConnection::setCurrent(nullptr);
    if (connection) connection->close();
    if (peer) peer->disconnect();
    link.server.reset();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

World* gWorld = nullptr;

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void BM_SetupPageTransition(benchmark::State& state) {
  World& w = *gWorld;
  auto registry = vazuda::testing::ZRFakeRegistry::create();
  // The engines run on a client of the fake, handed as the app hands its own.
  vazuda::TRVAppServices services;
  services.registryClient = [client = registry->client()] { return client; };
  ui::testing::AppDriver driver;
  std::shared_ptr<vazuda::TRVSetupController> engine;
  int onThisEngine = kPagesPerEngine;
  auto freshEngine = [&] {
    engine = vazuda::TRVSetupController::initWithMode(vazuda::TRVSetupModeResetNotice, services);
    engine->vazudaController().setSender([](const vazuda::MGBVazudaCompanionController::Mirrored& m) {
      using setupchannel::SetupChannel;
      setupchannel::SetupChannelClient::shared().send(m.push ? SetupChannel::kPushPageType : SetupChannel::kPopToPageType,
                                                      {m.type});
    });
    driver.showRootViewController(engine->navigationController());
    engine->run();
    driver.finishTransitions();
    onThisEngine = 0;
  };
  std::vector<double> transitions, bare;
  // The first message opens the set-up channel's service: not part of a transition.
  freshEngine();
  engine->guidrelControllerDone(*engine->topGuidrelController(), std::string(kNextPage));
  driver.finishTransitions();
  if (!w.pushed.wait(10.0)) return state.SkipWithError("the wrist side never saw the first page");
  for (auto _ : state) {
    if (onThisEngine >= kPagesPerEngine) {
      state.PauseTiming();
      freshEngine();
      state.ResumeTiming();
    }
    const auto start = Clock::now();
    engine->guidrelControllerDone(*engine->topGuidrelController(), std::string(kNextPage));
    driver.finishTransitions();
    if (!w.pushed.wait(10.0)) return state.SkipWithError("the wrist side never saw the page");
    transitions.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    ++onThisEngine;
    state.PauseTiming();
    const auto bareStart = Clock::now();
    if (!w.bareRoundTrip()) return state.SkipWithError("no bare response");
    bare.push_back(std::chrono::duration<double, std::micro>(Clock::now() - bareStart).count());
    state.ResumeTiming();
  }
  engine.reset();
  const double bareMedian = median(bare);
  state.counters["bare_round_trip_us"] = bareMedian;
  state.counters["transition_us"] = median(transitions);
  state.counters["ratio_to_bare_round_trip"] = bareMedian > 0 ? median(transitions) / bareMedian : 0;
}
BENCHMARK(BM_SetupPageTransition)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  platform::bundle::ClassRegistry::shared().registerClass<platform::settings::BPSGuidrelController>(
      kNextPage, [] { return std::make_shared<BenchPage>(); });
  return platform::ipc::testing::runOnPrivateBus([] {
    World world;
    if (!world.start()) {
      std::fprintf(stderr, "setup_transition_bench: the link did not start\n");
      return 1;
    }
    gWorld = &world;
    benchmark::RunSpecifiedBenchmarks();
    gWorld = nullptr;
    benchmark::Shutdown();
    return 0;
  });
}
