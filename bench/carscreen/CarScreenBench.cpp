// The car's green key on the highlighted row of Dralven's car-screen recents, to telephonyd's
// answer to the dial: the HID stand-in's key, the broadcaster's notice, the list's dial
// request, the "tel:" open over the bus and telephonyd's answer (which comes before the
// network's, once the call in progress is on disk). Beside it, in the same run, two
// baselines: the same request bytes in one bare round trip on the same bus to the echo
// service, which answers at once; and that round trip with the durable work telephonyd does
// before it answers a dial, done with the plain system calls: the same property-list bytes
// of one call in progress written to a temporary file in telephonyd's directory, flushed,
// renamed over the last one and the directory flushed, and the same line to the network on
// a loopback socket. The goal: the car's road costs at most 1.5 times a baseline's (compare
// the medians; run with --benchmark_repetitions=15 --benchmark_enable_random_interleaving=true
// for paired rounds).
// Two more rows show where the road's time goes: the same "tel:" URL opened by the
// application without the car, and the dial request sent to telephonyd straight from here.
// Each dial is timed alone: between rounds, untimed, the call ends and telephonyd records
// its end, so that a round never waits behind the last call's end on telephonyd's queue.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "../ipc/EchoService.h"
#include "../common/WorldBench.h"
#include "apps/Dralven/app/DralvenApplication.h"
#include "apps/Dralven/drivane/PHDrivaneManager.h"
#include "apps/Dralven/keypad/DialerController.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/telephony/CHCallHistory.h"
#include "platform/telephony/TUCallCenter.h"
#include "platform/telephony/TUCallService.h"
#include "platform/telephony/TUDialRequest.h"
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
  std::shared_ptr<platform::ipc::Connection> callsConnection;
  platform::ipc::Client<tel::TUCallServiceInterface> calls;
  // The plain baseline's file, beside telephonyd's in the same directory, its bytes those of
  // a call in progress as telephonyd records it, and its loopback pair for the network line.
  std::string busDeviceRoot, baselineDirectory, baselineFile, callBytes, networkLine;
  int lineOut = -1, lineIn = -1;

  ~World() {
    for (int fd : {lineOut, lineIn})
      if (fd >= 0) ::close(fd);
  }

  bool startBaseline() {
    // telephonyd's own directory, under the bus's device root (the application's driver
    // gives this process a root of its own).
    const auto directory = std::filesystem::path(busDeviceRoot + tel::kTUCallsInProgressPath).parent_path();
    baselineDirectory = directory.string();
    baselineFile = (directory / "carscreen-bench-baseline.plist").string();
    if (!platform::files::createDirectory(directory, platform::files::Intermediates::Create).ok()) return false;
    const std::string uniqueID = platform::Uuid::random().string();
    platform::Dictionary call{{"callID", platform::Value(std::int64_t{1})},
                              {"uniqueID", platform::Value(uniqueID)},
                              {"handle", platform::Value(std::string("2015550101"))},
                              {"provider", platform::Value(std::string(tel::kTUTelephonyProviderIdentifier))},
                              {"status", platform::Value(static_cast<std::int64_t>(tel::TUCallStatus::Sending))},
                              {"originated", platform::Value(true)},
                              {"date", platform::Value(1'800'000'000.25)},
                              {"connected", platform::Value(0.0)},
                              {"disconnectReason", platform::Value(std::int64_t{0})},
                              {"blocked", platform::Value(false)},
                              {"networkName", platform::Value(std::string())},
                              {"ttyType", platform::Value(std::int64_t{0})},
                              {"mediaType", platform::Value(std::int64_t{1})},
                              {"bytesOfDataUsed", platform::Value(std::int64_t{0})},
                              {"conference", platform::Value(std::int64_t{0})},
                              {"isoCountryCode", platform::Value(std::string())}};
    auto bytes = platform::plist::encode(
        platform::Value(platform::Dictionary{{"calls", platform::Value(platform::Array{platform::Value(call)})},
                                             {"nextCallID", platform::Value(std::int64_t{2})}}),
        platform::plist::Format::Binary);
    if (!bytes.ok()) return false;
    callBytes.assign(bytes->begin(), bytes->end());
    networkLine = "DIAL " + uniqueID + " 2015550101\n";

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool listening = listener >= 0 && ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                           ::listen(listener, 1) == 0 &&
                           ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (listening) {
      lineOut = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (lineOut >= 0 && ::connect(lineOut, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        lineIn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    }
    if (listener >= 0) ::close(listener);
    return lineIn >= 0;
  }

  bool start() {
    if (!carrier.start({CARRIER_SIM_PATH, "--configure"})) return false;
    const std::string ctl = std::string(CARRIER_SIM_PATH) + " ctl answer after 0 >/dev/null && " + CARRIER_SIM_PATH +
                            " ctl end-after 0.0005 >/dev/null";
    if (std::system(ctl.c_str()) != 0) return false;
    if (const char* root = std::getenv("DEVICE_ROOT")) busDeviceRoot = root;
    if (busDeviceRoot.empty()) return false;
    driver = std::make_unique<ui::testing::AppDriver>();
    {
      // In telephonyd's store, under the bus's root: the car's recents read the history
      // through telephonyd.
      auto store = tel::CHCallHistoryStore::open(busDeviceRoot + tel::kCHCallHistoryPath);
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
    callsConnection = platform::ipc::Connection::create(tel::kTUCallServiceName);
    calls = platform::ipc::Client<tel::TUCallServiceInterface>(callsConnection);
    callsConnection->resume();
    return startBaseline();
  }
};

World* gWorld = nullptr;

// Runs the application's main queue until `done()` holds, looking for work without the
// driver's millisecond naps between looks, so that an answer is taken when it comes and
// the harness's wait adds nothing to the road. False after 10 s.
bool runUntilPromptly(ui::testing::AppDriver& driver, const std::function<bool()>& done) {
  auto& clock = driver.clock();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (clock.runOne()) continue;
    if (clock.runUntilIdle() == 0) std::this_thread::yield();
  }
  return true;
}

// Untimed: waits until the call of the round has ended and telephonyd has recorded its end
// (its queue answers the list of calls after that work).
bool settle(benchmark::State& state) {
  state.PauseTiming();
  // The application's main queue runs meanwhile, so that what the call's end brings it
  // (the recents' new row) is done before the next round, not inside it.
  const bool settled = gWorld->driver->runUntil(
      [] {
        auto current = gWorld->calls.call(tel::TUCallServiceInterface::kCurrentCalls);
        return current.ok() && current->empty();
      },
      10);
  for (int i = 0; i < 3; ++i) {
    gWorld->driver->runUntilIdle();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The recents the application asked for after the call's end are read on telephonyd's
  // queue, the whole history each time: one more request there answers after them, so the
  // next dial does not wait behind a read that grows with every round.
  (void)gWorld->calls.call(tel::TUCallServiceInterface::kRecentCalls, std::int64_t{1});
  gWorld->driver->runUntilIdle();
  // The car's dial may show the in-call screen, which the bench's still clock never lets
  // go, and the recents' new row moves the knob's place: back to the recents, the knob on
  // the newest row, as the first round starts.
  auto& manager = PHDrivaneManager::sharedDrivaneManager();
  if (auto* nav = manager.drivaneNavigationController(); nav && nav->viewControllers().size() > 1) {
    nav->popToRootViewControllerAnimated(false);
    gWorld->driver->finishTransitions();
  }
  if (auto* window = manager.drivaneWindow()) {
    window->layoutIfNeeded();
    window->moveFocus(-100);
  }
  state.ResumeTiming();
  if (!settled) state.SkipWithError("the call did not end within 10 s");
  return settled;
}

// What telephonyd's atomic replace does, with the plain calls.
bool writeDurably(const std::string& directory, const std::string& path, const std::string& bytes) {
  std::string temporary = path + ".tmp-XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  // The file's protection class, which telephonyd's write records too.
  (void)::fsetxattr(fd, "user.protection-class", "none", 4, 0);
  ok = ok && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temporary.c_str());
    return false;
  }
  const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  ok = ::fsync(dir) == 0;
  ::close(dir);
  return ok;
}

void BM_CarGreenKeyToTelephonydAnswer(benchmark::State& state) {
  auto& d = *gWorld->driver;
  for (auto _ : state) {
    DialerController::setLastCallOutcome(std::nullopt);
    ui::HIDEventSystem::inject({11, 0x20, true});
    ui::HIDEventSystem::inject({11, 0x20, false});
    if (!runUntilPromptly(d, [] { return DialerController::lastCallOutcome().has_value(); }) ||
        !*DialerController::lastCallOutcome()) {
      state.SkipWithError("telephonyd did not take the car's dial within 10 s");
      return;
    }
    if (!settle(state)) return;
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

void BM_RoundTripWithTheSameDurableWorkDonePlainly(benchmark::State& state) {
  auto& w = *gWorld;
  char drained[256];
  for (auto _ : state) {
    auto echoed = w.echo.call(bench::EchoService::kEcho, platform::Value(std::string(kRequest)));
    if (!echoed.ok()) {
      state.SkipWithError(echoed.error().description().c_str());
      return;
    }
    if (!writeDurably(w.baselineDirectory, w.baselineFile, w.callBytes)) {
      const std::string why = "the plain durable write failed: " + std::string(std::strerror(errno));
      state.SkipWithError(why.c_str());
      return;
    }
    if (::send(w.lineOut, w.networkLine.data(), w.networkLine.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(w.networkLine.size())) {
      state.SkipWithError("the network line was not sent");
      return;
    }
    while (::recv(w.lineIn, drained, sizeof drained, 0) > 0) {
    }
  }
}
BENCHMARK(BM_RoundTripWithTheSameDurableWorkDonePlainly)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_TheSameDialOpenedWithoutTheCar(benchmark::State& state) {
  auto& d = *gWorld->driver;
  for (auto _ : state) {
    bool done = false;
    ui::UIApplication::sharedApplication().openURL(kRequest, {}, [&](bool) { done = true; });
    if (!runUntilPromptly(d, [&] { return done; })) {
      state.SkipWithError("no answer");
      return;
    }
    if (!settle(state)) return;
  }
}
BENCHMARK(BM_TheSameDialOpenedWithoutTheCar)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_TheDialRequestStraightToTelephonyd(benchmark::State& state) {
  const auto dial = tel::TUDialRequest::fromURL(kRequest);
  if (!dial.ok()) {
    state.SkipWithError(dial.error().description().c_str());
    return;
  }
  for (auto _ : state) {
    auto id = gWorld->calls.call(tel::TUCallServiceInterface::kDial, *dial);
    if (!id.ok()) {
      state.SkipWithError(id.error().description().c_str());
      return;
    }
    if (!settle(state)) return;
  }
}
BENCHMARK(BM_TheDialRequestStraightToTelephonyd)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return bench::runBenchmarksInWorld(argc, argv, gWorld, [](World& world) {
    ui::CarScreen::disconnect();
    (void)platform::files::removeItem(world.baselineFile);
    world.driver.reset();
    world.carrier.stop();
  });
}
