// A session of 50 sync services that each finish the moment they are asked: what is left
// is the coordinator's own work per activity (records, timers, observer calls). Beside it,
// one synchronous round trip of our IPC through a private bus, the unit the goal is set
// in: the coordinator should cost at most 3 round trips per activity.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "daemons/paired-sync/daemon/PSDScheduler.h"
#include "platform/dispatch/Semaphore.h"
#include "../ipc/EchoRoundTrip.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/testing/PrivateBus.h"

namespace {

using namespace gorvand;

constexpr int kServices = 50;

class InstantActivity : public PSDActivity {
 public:
  using PSDActivity::PSDActivity;
  void beginSyncWithOptions(const PSYSyncOptions&, Completion completion, InterruptionHandler) override {
    queue()->async([completion] { completion(true, std::nullopt); });
  }
};

struct Done : PSDSchedulerObserver {
  platform::dispatch::Semaphore cleared;
  void schedulerDidClearSyncSession(PSDScheduler&, const std::optional<PSYSyncSession>&,
                                    std::function<void()> block) override {
    block();
    cleared.signal();
  }
  // What every real observer looks at, so the records are built as in the daemon.
  void schedulerDidUpdateSyncSession(PSDScheduler&, const PSYSyncSessionUpdate& update) override {
    benchmark::DoNotOptimize(update.newlyCompletedActivities().size());
  }
};

PSYSyncSession sessionOf(int n, int iteration) {
  PSYSyncSession s;
  s.pairingIdentifier = "B0000000-0000-4000-8000-00000000000B";
  s.sessionIdentifier = "bench-" + std::to_string(iteration);
  for (int i = 0; i < n; ++i) {
    PSYSyncSessionActivity a;
    a.activityInfo.label = "com.example.sync.service" + std::to_string(i);
    a.activityInfo.machServiceName = a.activityInfo.label;
    s.activities.push_back(a);
  }
  return s;
}

void BM_SessionOfInstantServices(benchmark::State& state) {
  PSDSchedulerEnvironment env;
  env.makeActivity = [](const PSYActivityInfo& info, std::shared_ptr<platform::dispatch::Queue> queue) {
    return std::make_shared<InstantActivity>(info, std::move(queue));
  };
  env.readDropoutCounter = [](std::uint64_t* dropouts) {
    *dropouts = 0;
    return false;
  };
  env.activityTimeoutPreference = [] { return 0.0; };
  env.takeStackshots = [](const std::string&) {};
  env.showTimeoutPrompt = [](SyncSessionType) {};
  env.setShouldRelaunch = [](bool) {};
  env.postLocal = [](const std::string&) {};
  env.postSystem = [](const std::string&) {};
  auto scheduler = PSDScheduler::create(env);
  auto done = std::make_shared<Done>();
  scheduler->addSchedulerObserver(done);
  int iteration = 0;
  for (auto _ : state) {
    if (!scheduler->scheduleSyncSession(sessionOf(kServices, iteration++))) {
      state.SkipWithError("the session was refused");
      break;
    }
    done->cleared.wait();
  }
  state.SetItemsProcessed(state.iterations() * kServices);
  state.counters["seconds_per_activity"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kServices),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SessionOfInstantServices)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_IpcRoundTrip(benchmark::State& state) { bench::timeEchoRoundTrips(state); }
BENCHMARK(BM_IpcRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  return platform::ipc::testing::runOnPrivateBus([] {
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
  });
}
