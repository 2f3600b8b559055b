// The run tests of the set-up pages after the exchange, in one walk of the page order,
// beside the bare link's round trip in the same run.
//
// - BM_PostExchangeRunTests: the engine asks every page after the exchange whether it runs,
//   in table order: the opt-ins and their summary (up to the passcode choice, the first
//   that runs), then from the passcode creation on: health, the partner app, payment, SOS,
//   the cellular plan, up to the wrist apps (which run). The phone's settings and the
//   registry's watch are those of a real set-up: every rule reads them in full. Each
//   iteration also times one bare round trip apart: a phone-side service sends a request
//   that expects a response, straight on the link, and the wrist side answers at once.
//
// The counters: bare_round_trip_us, run_tests_us and ratio_to_bare_round_trip (the median
// walk over the median round trip; the goal: at most 3).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include "bench/common/LoopbackLink.h"
#include "apps/Vazuda/registry/testing/ZRFakeAppRegistry.h"
#include "apps/Vazuda/setup/TRVSetupController.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/messaging/LinkConnection.h"
#include "platform/messaging/PeerEndpoint.h"
#include "platform/messaging/RVXService.h"
#include "platform/messaging/linkd/LinkServer.h"
#include "platform/registry/RegistryNames.h"
#include "platform/ui/testing/Driver.h"

namespace {

using namespace platform;
using namespace platform::messaging;
using Clock = std::chrono::steady_clock;
namespace reg = platform::registry;

constexpr const char* kBareService = "com.orvek.bench.setup.runtests";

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
  std::shared_ptr<LinkConnection> connection;
  std::shared_ptr<RVXService> bare;
  std::shared_ptr<BareDelegate> delegate = std::make_shared<BareDelegate>();

  bool start() {
    if (!link.start("setup-runtests-bench")) return false;
    std::weak_ptr<PeerEndpoint> weakPeer = link.peer;
    link.peer->setDefaultHandler([weakPeer](const PeerEndpoint::Incoming& m) {
      auto p = weakPeer.lock();
      if (p && m.expectsResponse) p->respond(m, m.payload);
    });
    connection = LinkConnection::create(link.phone);
    LinkConnection::setCurrent(connection);
    bare = std::make_shared<RVXService>(kBareService, connection);
    bare->addDelegate(delegate, dispatch::Queue::serial("bench.setup.runtests"));
    return true;
  }
  bool roundTrip() {
    auto sent = bare->sendProtobuf(RVXProtobuf(Data(16, 0x33), 7, false), {RVXDefaultPairedDevice}, 200,
                                   {{RVXSendMessageOptionExpectsPeerResponseKey, Value(true)},
                                    {RVXSendMessageOptionTimeoutKey, Value(15.0)}});
    return sent.ok() && delegate->answered.wait(10.0);
  }
  ~World() {
    bare.reset();
    LinkConnection::setCurrent(nullptr);
    if (connection) connection->close();
    if (link.peer) link.peer->disconnect();
    link.server.reset();
    std::error_code ec;
    std::filesystem::remove_all(link.root, ec);
  }
};

World* gWorld = nullptr;

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void phoneSettings() {
  auto& d = UserDefaults::shared();
  (void)d.setAppValue("PasscodeSet", Value(true), "com.orvek.managedconfiguration");
  (void)d.setAppValue("MinimumPasscodeLength", Value(std::int64_t{4}), "com.orvek.managedconfiguration");
  (void)d.setAppValue("LocationServicesEnabled", Value(true), "com.orvek.locationd");
  (void)d.setAppValue("SupportedLanguages", Value(Array{Value("en"), Value("fr")}), "com.orvek.assistant");
  (void)d.setAppValue("DictationLanguages", Value(Array{Value("en")}), "com.orvek.assistant");
  (void)d.setAppValue("PrimaryAccount", Value("holder@example.invalid"), "com.orvek.Seekwell");
  (void)d.setAppValue("AccountProvisioned", Value(true), "com.orvek.Seekwell");
  (void)d.setAppValue("MoveGoal", Value(420.0), "com.orvek.healthd");
}

void BM_PostExchangeRunTests(benchmark::State& state) {
  World& w = *gWorld;
  phoneSettings();
  auto registry = vazuda::testing::ZRFakeRegistry::create();
  // The engine runs on a client of the fake, handed as the app hands its own.
  vazuda::TRVAppServices services;
  services.registryClient = [client = registry->client()] { return client; };
  ui::testing::AppDriver driver;
  const Uuid watch = Uuid::random();
  registry->addDevice(watch, "Kestrel");
  registry->makeActive(watch);
  Array capabilities;
  for (const char* c : {"02168E84-5DD8-4B19-9204-A79F04B33A32", "41453C7F-5D99-4842-9DE4-F37E3A4D9D50",
                        "7664BE48-77C3-48E5-BEE7-7EB383BA163C", "DB36394D-9CED-4841-BA1D-84B029EA25BB",
                        "1171F09A-B15F-4C2C-A315-1A7A125CA54F", "4AA3FF3B-3224-42E6-995E-481F49AE9260"}) {
    capabilities.push_back(Value(c));
  }
  reg::ZRDevicePropertyDiffs properties;
  properties[reg::ZRDevicePropertyCapabilities] = reg::ZRDevicePropertyDiffType::set(Value(std::move(capabilities)));
  registry->applyDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
      {{watch, reg::ZRDeviceDiffType::set(std::move(properties), reg::ZRChangeTypeUpdate)}}));
  driver.runUntilIdle();
  auto engine = vazuda::TRVSetupController::initWithMode(vazuda::TRVSetupModeResetNotice, services);
  driver.showRootViewController(engine->navigationController());
  engine->run();
  driver.finishTransitions();
  std::vector<double> walks, bare;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto first = engine->_controllerFollowingControllerClass("TRVSorraStoreLoginViewController");
    auto last = engine->_controllerFollowingControllerClass("TRVPasscodeCreateViewController");
    walks.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!first || !last) return state.SkipWithError("the walk found no page");
    benchmark::DoNotOptimize(first);
    benchmark::DoNotOptimize(last);
    state.PauseTiming();
    const auto bareStart = Clock::now();
    if (!w.roundTrip()) return state.SkipWithError("no bare response");
    bare.push_back(std::chrono::duration<double, std::micro>(Clock::now() - bareStart).count());
    state.ResumeTiming();
  }
  engine.reset();
  const double bareMedian = median(bare);
  state.counters["bare_round_trip_us"] = bareMedian;
  state.counters["run_tests_us"] = median(walks);
  state.counters["ratio_to_bare_round_trip"] = bareMedian > 0 ? median(walks) / bareMedian : 0;
}
BENCHMARK(BM_PostExchangeRunTests)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  return platform::ipc::testing::runOnPrivateBus([] {
    World world;
    if (!world.start()) {
      std::fprintf(stderr, "setup_run_tests_bench: the link did not start\n");
      return 1;
    }
    gWorld = &world;
    benchmark::RunSpecifiedBenchmarks();
    gWorld = nullptr;
    benchmark::Shutdown();
    return 0;
  });
}
