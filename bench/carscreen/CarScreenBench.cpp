// The car's green key on the highlighted row of Dralven's car-screen recents, to telephonyd's
// answer to the dial: the HID stand-in's key, the broadcaster's notice, the list's dial
// request, the "tel:" open over the bus and telephonyd's answer (which comes before the
// network's, once the call in progress is on disk). Beside it, in the same run, two
// baselines: the same request bytes in one bare round trip on the same bus to the echo
// service, which answers at once; and that round trip with the durable work telephonyd does
// before it answers a dial, done with the plain system calls: the bytes telephonyd wrote for
// one call dialled (read from its file as the run starts) written to a temporary file in
// telephonyd's directory with the same protection attribute, flushed, renamed over the last
// one and the directory flushed, and the same line to the network on a loopback socket.
// The goal: the car's road costs at most 1.5 times the plain durable work. BM_PairedRounds
// times both in each round, the order turning, and prints the plain work's median
// (plain_us), the car's (car_us) and the median of the rounds' ratios (ratio_to_plain); run
// with --benchmark_repetitions=15 --benchmark_enable_random_interleaving=true.
// Two more rows show where the road's time goes: the same "tel:" URL opened by the
// application without the car, and the dial request sent to telephonyd straight from here.
// Each dial is timed alone: the network leaves it unanswered, and between rounds, untimed,
// the bench ends the call and waits for telephonyd to record its end, so that neither the
// call's later life nor the last call's end shares a round with the dial.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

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

struct World;
bool endTheCall(World& w);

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

  // The baseline's bytes are telephonyd's own: one dial's calls-in-progress file, read while
  // that call is up.
  bool startBaseline() {
    // telephonyd's own directory, under the bus's device root (the application's driver
    // gives this process a root of its own).
    const auto file = std::filesystem::path(busDeviceRoot + tel::kTUCallsInProgressPath);
    baselineDirectory = file.parent_path().string();
    baselineFile = (file.parent_path() / "carscreen-bench-baseline.plist").string();
    const auto dial = tel::TUDialRequest::fromURL(kRequest);
    if (!dial.ok() || !calls.call(tel::TUCallServiceInterface::kDial, *dial).ok()) return false;
    auto bytes = platform::files::readFile(file);
    if (!bytes.ok()) return false;
    auto decoded = platform::plist::decode(*bytes);
    const platform::Dictionary* saved = decoded.ok() ? decoded->asDictionary() : nullptr;
    const platform::Array* list = saved ? (*saved)["calls"].asArray() : nullptr;
    const platform::Dictionary* call = list && list->size() == 1 ? (*list)[0].asDictionary() : nullptr;
    if (!call) return false;
    callBytes.assign(bytes->begin(), bytes->end());
    benchmark::AddCustomContext("plain_call_bytes", std::to_string(callBytes.size()));
    networkLine = "DIAL " + (*call)["uniqueID"].stringValue() + " " + (*call)["handle"].stringValue() + "\n";
    if (!endTheCall(*this)) return false;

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
    const std::string ctl = std::string(CARRIER_SIM_PATH) + " ctl never >/dev/null";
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

// Runs the application's main queue until `done()` holds, sleeping in the scheduler's poll
// between blocks, which wakes on the answer's descriptor or on work another thread queues:
// an answer is taken when it comes, and the wait leaves the cores to telephonyd, as the
// application's own run loop does. False after 10 s.
bool runUntilPromptly(ui::testing::AppDriver& driver, const std::function<bool()>& done) {
  return driver.clock().runUntil(done, 10);
}

// Ends the call of the round and waits until telephonyd has recorded its end (its queue
// answers the list of calls after that work). The network never answers a dial here: the
// call's connection, end, history row and notices all come after the dial's answer, instead
// of racing it on the same cores and the same disk while the answer is on its way.
bool endTheCall(World& w) {
  // The application's main queue runs meanwhile, so that what the call's end brings it
  // (the recents' new row) is done before the next round, not inside it.
  const bool settled = w.driver->runUntil(
      [&w] {
        auto current = w.calls.call(tel::TUCallServiceInterface::kCurrentCalls);
        if (!current.ok()) return false;
        for (const auto& call : *current) (void)w.calls.call(tel::TUCallServiceInterface::kEndCall, call.callID);
        return current->empty();
      },
      10);
  for (int i = 0; i < 3; ++i) {
    w.driver->runUntilIdle();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The recents the application asked for after the call's end are read on telephonyd's
  // queue, the whole history each time: one more request there answers after them, so the
  // next dial does not wait behind a read that grows with every round.
  (void)w.calls.call(tel::TUCallServiceInterface::kRecentCalls, std::int64_t{1});
  w.driver->runUntilIdle();
  // The car's dial may show the in-call screen, which the bench's still clock never lets
  // go, and the recents' new row moves the knob's place: back to the recents, the knob on
  // the newest row, as the first round starts.
  auto& manager = PHDrivaneManager::sharedDrivaneManager();
  if (auto* nav = manager.drivaneNavigationController(); nav && nav->viewControllers().size() > 1) {
    nav->popToRootViewControllerAnimated(false);
    w.driver->finishTransitions();
  }
  if (auto* window = manager.drivaneWindow()) {
    window->layoutIfNeeded();
    window->moveFocus(-100);
  }
  return settled;
}

// Untimed, between the rounds of a row.
bool settle(benchmark::State& state) {
  state.PauseTiming();
  const bool settled = endTheCall(*gWorld);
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

// The car's green key to telephonyd's answer in the application; false when it did not
// come within 10 s or telephonyd refused the dial.
bool carRound() {
  DialerController::setLastCallOutcome(std::nullopt);
  ui::HIDEventSystem::inject({11, 0x20, true});
  ui::HIDEventSystem::inject({11, 0x20, false});
  return runUntilPromptly(*gWorld->driver, [] { return DialerController::lastCallOutcome().has_value(); }) &&
         *DialerController::lastCallOutcome();
}

// The same request bytes' round trip with the durable work and the network's line done
// plainly; the reason when a step failed.
std::optional<std::string> plainRound() {
  auto& w = *gWorld;
  auto echoed = w.echo.call(bench::EchoService::kEcho, platform::Value(std::string(kRequest)));
  if (!echoed.ok()) return echoed.error().description();
  if (!writeDurably(w.baselineDirectory, w.baselineFile, w.callBytes))
    return "the plain durable write failed: " + std::string(std::strerror(errno));
  if (::send(w.lineOut, w.networkLine.data(), w.networkLine.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(w.networkLine.size()))
    return std::string("the network line was not sent");
  char drained[256];
  while (::recv(w.lineIn, drained, sizeof drained, 0) > 0) {
  }
  return std::nullopt;
}

void BM_CarGreenKeyToTelephonydAnswer(benchmark::State& state) {
  for (auto _ : state) {
    if (!carRound()) {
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
  for (auto _ : state) {
    if (auto failed = plainRound()) {
      state.SkipWithError(failed->c_str());
      return;
    }
  }
}
BENCHMARK(BM_RoundTripWithTheSameDurableWorkDonePlainly)->UseRealTime()->Unit(benchmark::kMicrosecond);

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// The goal's row: each round times the car's road and the plain durable work one after the
// other, the order turning each round, so that both see the same machine; its time is the
// car's, and it prints the plain work's median (plain_us), the car's (car_us) and the
// median of the rounds' ratios (ratio_to_plain), the goal being at most 1.5.
void BM_PairedRounds(benchmark::State& state) {
  std::vector<double> car, plain, ratios, carFirstRatios, plainFirstRatios;
  int round = 0;
  using Clock = std::chrono::steady_clock;
  auto timeCar = [&]() -> double {
    const auto start = Clock::now();
    if (!carRound()) return -1;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return endTheCall(*gWorld) ? seconds : -1;
  };
  auto timePlain = [&]() -> double {
    const auto start = Clock::now();
    if (plainRound()) return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  for (auto _ : state) {
    const bool carFirst = (++round % 2) == 1;
    const double a = carFirst ? timeCar() : timePlain();
    const double b = carFirst ? timePlain() : timeCar();
    const double c = carFirst ? a : b, p = carFirst ? b : a;
    if (c < 0 || p < 0) {
      state.SkipWithError("a round did not finish");
      return;
    }
    state.SetIterationTime(c);
    car.push_back(c);
    plain.push_back(p);
    ratios.push_back(c / p);
    (carFirst ? carFirstRatios : plainFirstRatios).push_back(c / p);
  }
  state.counters["car_us"] = 1e6 * median(car);
  state.counters["plain_us"] = 1e6 * median(plain);
  state.counters["ratio_to_plain"] = median(ratios);
  // The same by the order within the round, which should not decide the figure.
  state.counters["ratio_car_first"] = median(carFirstRatios);
  state.counters["ratio_plain_first"] = median(plainFirstRatios);
}
BENCHMARK(BM_PairedRounds)->UseManualTime()->Unit(benchmark::kMicrosecond);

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
