// The car's green key on the highlighted row of Dralven's car-screen recents, to telephonyd's
// answer to the dial: the HID stand-in's key, the broadcaster's notice, the list's dial
// request, the "tel:" open over the bus and telephonyd's answer (which comes before the
// network's). Beside it, in the same run, the baseline: the same request bytes in one bare
// round trip on the same bus to the echo service, which answers at once. The goal: the car's
// road costs at most 1.5 times the baseline's (compare the medians; run with
// --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true for paired rounds).
// A third row opens the same "tel:" URL from the application directly, without the car: what
// of the road is telephonyd's own work before it answers.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "../ipc/EchoService.h"
#include "../common/WorldBench.h"
#include "apps/Dralven/app/DralvenApplication.h"
#include "apps/Dralven/drivane/PHDrivaneManager.h"
#include "apps/Dralven/keypad/DialerController.h"
#include "platform/base/Files.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/telephony/CHCallHistory.h"
#include "platform/telephony/TUCallCenter.h"
#include "platform/testing/ChildProcess.h"
#include "platform/ui/CarScreen.h"
#include "platform/ui/testing/Driver.h"

namespace {

namespace tel = platform::telephony;
namespace ui = platform::ui;
using namespace dralven;

constexpr const char* kRequest = "tel:2015550101?origin=1";

struct World {
  platform::testing::ChildProcess carrier;
  std::unique_ptr<ui::testing::AppDriver> driver;
  std::shared_ptr<platform::ipc::Connection> echoConnection;
  platform::ipc::Client<bench::EchoService> echo;

  bool start() {
    if (!carrier.start({CARRIER_SIM_PATH, "--configure"})) return false;
    const std::string ctl = std::string(CARRIER_SIM_PATH) + " ctl answer after 0 >/dev/null && " + CARRIER_SIM_PATH +
                            " ctl end-after 0.0005 >/dev/null";
    if (std::system(ctl.c_str()) != 0) return false;
    driver = std::make_unique<ui::testing::AppDriver>();
    {
      auto store = tel::CHCallHistoryStore::open(platform::files::devicePath(tel::kCHCallHistoryPath));
      if (!store.ok()) return false;
      tel::CHRecentCall call;
      call.uniqueID = "bench-row";
      call.callerID = "2015550101";
      call.provider = tel::kTUTelephonyProviderIdentifier;
      call.date = 1'800'000'000 - 60;
      if (!(*store)->addCall(call).ok()) return false;
    }
    ui::CarScreen::connect({800, 480});
    DralvenApplication::registerClass();
    driver->launch(kDralvenApplicationClass, kDralvenApplicationClass);
    driver->finishTransitions();
    auto& manager = PHDrivaneManager::sharedDrivaneManager();
    auto& menu = *manager.rootContainerViewController()->mainMenuContainerViewController;
    std::shared_ptr<PHDrivaneRecentsViewController> recents;
    for (auto& c : menu.itemControllers)
      if (auto r = std::dynamic_pointer_cast<PHDrivaneRecentsViewController>(c)) recents = r;
    if (!recents) return false;
    menu.selectedViewController->setSelectedViewController(recents.get());
    driver->finishTransitions();
    if (!driver->runUntil([&] { return !recents->recentCalls().empty(); }, 30)) return false;
    recents->mainTableView().reloadData();
    manager.drivaneWindow()->layoutIfNeeded();
    manager.drivaneWindow()->moveFocus(-100);
    if (recents->highlightedRows().empty()) return false;
    echoConnection = platform::ipc::Connection::create(bench::kEchoServiceName);
    echo = platform::ipc::Client<bench::EchoService>(echoConnection);
    echoConnection->resume();
    return true;
  }
};

World* gWorld = nullptr;

void BM_CarGreenKeyToTelephonydAnswer(benchmark::State& state) {
  auto& d = *gWorld->driver;
  for (auto _ : state) {
    DialerController::setLastCallOutcome(std::nullopt);
    ui::HIDEventSystem::inject({11, 0x20, true});
    ui::HIDEventSystem::inject({11, 0x20, false});
    if (!d.runUntil([] { return DialerController::lastCallOutcome().has_value(); }, 10) || !*DialerController::lastCallOutcome()) {
      state.SkipWithError("telephonyd did not take the car's dial within 10 s");
      return;
    }
  }
}
BENCHMARK(BM_CarGreenKeyToTelephonydAnswer)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_BareRoundTripOfTheSameRequest(benchmark::State& state) {
  for (auto _ : state) {
    auto echoed = gWorld->echo.call(bench::EchoService::kEcho, platform::Value(std::string(kRequest)));
    if (!echoed.ok()) {
      state.SkipWithError(echoed.error().description().c_str());
      return;
    }
  }
}
BENCHMARK(BM_BareRoundTripOfTheSameRequest)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_TheSameDialOpenedWithoutTheCar(benchmark::State& state) {
  auto& d = *gWorld->driver;
  for (auto _ : state) {
    bool done = false;
    ui::UIApplication::sharedApplication().openURL(kRequest, {}, [&](bool) { done = true; });
    if (!d.runUntil([&] { return done; }, 10)) {
      state.SkipWithError("no answer");
      return;
    }
  }
}
BENCHMARK(BM_TheSameDialOpenedWithoutTheCar)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return bench::runBenchmarksInWorld(argc, argv, gWorld, [](World& world) {
    ui::CarScreen::disconnect();
    world.driver.reset();
    world.carrier.stop();
  });
}
