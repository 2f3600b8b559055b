// varstind's start: from the driver's launch event to the work processor's registration,
// with isp-sim as the driver (the camera unpowered at the first poll, the firmware
// forgotten after each client), each round on a fresh private bus. Each round is followed by a round of the baseline on the
// same isp-sim socket: zlib inflating the same packaged image, then the same methods with
// the same bytes (the power poll, the firmware check, the patch, the image, the
// registration), each reply awaited. `ratio_to_baseline` is the median start over the
// median baseline; the goal is at most 1.3.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "daemons/camera-isp/device/J58ISPDevice.h"
#include "platform/base/Files.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/ispdriver/IspDriver.h"
#include "platform/notify/BusCenter.h"
#include "platform/notify/Notify.h"
#include "platform/testing/ChildProcess.h"

namespace {

namespace files = platform::files;
namespace isp = platform::ispdriver;
using Clock = std::chrono::steady_clock;

std::size_t registrations() {
  auto bytes = files::readFile(files::devicePath("/var/db/isp-sim/received.log"));
  if (!bytes.ok()) return 0;
  const std::string text(bytes->begin(), bytes->end());
  std::size_t n = 0;
  for (auto at = text.find("work processor registered"); at != std::string::npos; at = text.find("work processor registered", at + 1)) ++n;
  return n;
}

bool gone(pid_t pid) { return pid <= 0 || ::kill(pid, 0) != 0; }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// The baseline's round: the same unpacking and the same bytes to the driver.
double baselineRound() {
  const auto start = Clock::now();
  auto packed = files::readFile(files::devicePath(J58ISP::kPackagedImage));
  auto patch = files::readFile(files::devicePath(J58ISP::kPatchFile));
  if (!packed.ok() || !patch.ok()) return -1;
  platform::Data image;
  if (J58ISP::J58ISPInflateFirmwareBuffer(*packed, &image) != 0) return -1;
  auto services = isp::matchServices(J58ISP::kServiceClass);
  if (services.empty()) return -1;
  isp::UserClient client;
  if (client.open(services.front(), 42) != 0) return -1;
  const std::uint64_t zero[] = {0};
  client.call(J58ISP::kOpen, zero, {}, 0, 0);
  client.call(J58ISP::kGetVersion, {}, {}, 1, 0);
  client.call(J58ISP::kIsPowered, {}, {}, 1, 0);
  client.call(J58ISP::kIsFirmwareLoaded, {}, {}, 1, 0);
  const std::uint64_t patchArgs[] = {0, patch->size(), 0x80000003u, 5};
  client.call(J58ISP::kLoadDataFile, patchArgs, *patch, 0, 0);
  const std::uint64_t imageArgs[] = {0, image.size(), 0xA2};
  client.call(J58ISP::kLoadFirmware, imageArgs, image, 0, 0);
  client.call(J58ISP::kRegisterWorkProcessor, {}, platform::Data(24, 0), 0, 0);
  const bool ok = client.call(J58ISP::kClose, {}, {}, 0, 0).status == 0;
  client.close();
  return ok ? std::chrono::duration<double>(Clock::now() - start).count() : -1;
}

// Each round on a bus of its own: the notification service holds back a daemon's relaunch
// right after its last process ended, which no real start waits for.
void BM_LaunchEventToWorkProcessorRegistration(benchmark::State& state) {
  std::vector<double> starts, baselines;
  for (auto _ : state) {
    platform::ipc::testing::PrivateBus bus;
    if (!bus.start().ok()) return state.SkipWithError("no private bus");
    platform::notify::setCenter(platform::notify::BusCenter::create());
    platform::testing::ChildProcess sim;
    if (!sim.start({ISP_SIM_PATH, "--no-launch", "--power-polls", "0", "--forget-on-close"})) {
      return state.SkipWithError("isp-sim did not start");
    }
    // The notification service up before the round, as on a phone.
    platform::notify::post("com.orvek.camera-start.warm");
    const auto start = Clock::now();
    platform::notify::post("com.orvek.varstind.launch");
    while (registrations() == 0) {
      if (Clock::now() - start > std::chrono::seconds(30)) return state.SkipWithError("varstind did not register");
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    starts.push_back(seconds);
    state.SetIterationTime(seconds);
    const pid_t daemon = platform::testing::findProcessOnThisBus(VARSTIND_PATH);
    if (daemon > 0) ::kill(daemon, SIGTERM);
    while (!gone(daemon)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double bare = baselineRound();
    if (bare < 0) return state.SkipWithError("the baseline's round failed");
    baselines.push_back(bare);
    sim.stop();
    platform::notify::setCenter(nullptr);
    bus.stop();
  }
  state.counters["baseline_ms"] = median(baselines) * 1000;
  state.counters["start_ms"] = median(starts) * 1000;
  state.counters["ratio_to_baseline"] = median(starts) / median(baselines);
}
BENCHMARK(BM_LaunchEventToWorkProcessorRegistration)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
