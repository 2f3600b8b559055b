// varstind's start: from the driver's launch event to the work processor's registration,
// with isp-sim as the driver (the camera powered at the first poll, the firmware forgotten
// after each client), each round on a fresh private bus and device root, so the daemon
// assembles the depth calibration from the factory store each time. Each round pairs it
// with the baseline (camera-start-baseline, the order alternating from round to round):
// a process the notification service starts on a launch event of its own, on the daemon
// runner, that makes the same durable writes as the daemon's start (the files varstind
// wrote in the round before the first, each flushed with its folder), inflates the same
// packaged image with zlib, unpacks the same reference frames from the factory store with
// liblzma and sends the same methods with the same bytes on the same isp-sim socket (the
// power poll, the firmware check, the patch, the depth data files, the image, the
// registration), each reply awaited. Both are timed the same way: from the post to isp-sim
// recording the registration.
// `ratio_to_baseline` is the median start over the median baseline, `paired_ratio` the
// median of the rounds' own ratios; the goal is at most 1.3. `baseline_writes_ms` and
// `baseline_unpack_send_ms` are the baseline's durable writes and the rest of its work as it
// timed them itself; what is left of `baseline_ms` is its process's start.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/camera-start/CameraStartBaseline.h"
#include "platform/base/Files.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/notify/BusCenter.h"
#include "platform/notify/Notify.h"
#include "platform/testing/ChildProcess.h"

namespace {

namespace files = platform::files;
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

// The files varstind wrote at its start, by their place under the device root.
using Written = std::vector<std::pair<std::filesystem::path, platform::Data>>;

Written writtenByTheDaemon() {
  Written out;
  const auto folder = files::devicePath("/var/mobile/Library/ISP");
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    auto bytes = files::readFile(it->path());
    if (bytes.ok()) out.emplace_back(std::filesystem::relative(it->path(), folder), std::move(*bytes));
  }
  return out;
}

// From the post of a launch event to isp-sim recording one more registration; -1 when
// none comes.
double launchToRegistration(const char* event) {
  const std::size_t before = registrations();
  const auto start = Clock::now();
  platform::notify::post(event);
  while (registrations() == before) {
    if (Clock::now() - start > std::chrono::seconds(30)) return -1;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double daemonRound() {
  const double seconds = launchToRegistration("com.orvek.varstind.launch");
  const pid_t daemon = platform::testing::findProcessOnThisBus(VARSTIND_PATH);
  if (daemon > 0) ::kill(daemon, SIGTERM);
  while (!gone(daemon)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return seconds;
}

// The baseline's files in place before its round, untimed.
bool placeBaselineInput(const Written& written) {
  for (const auto& [relative, bytes] : written) {
    const auto path = files::devicePath(camerastart::kInputFolder) / relative;
    if (!files::createDirectory(path.parent_path(), files::Intermediates::Create).ok() ||
        !files::writeAtomically(path, bytes, files::DataProtection::None, files::Durability::Deferred).ok()) {
      return false;
    }
  }
  return true;
}

// A baseline round's whole time and, from its own word, its two parts.
struct BaselineRound {
  double seconds = -1, writes = 0, bare = 0;
};

BaselineRound baselineRound() {
  const double seconds = launchToRegistration(camerastart::kLaunchEvent);
  // It says how the round went once isp-sim closed it, then is ended as varstind is.
  const auto start = Clock::now();
  std::string result;
  while (Clock::now() - start < std::chrono::seconds(10)) {
    if (auto bytes = files::readFile(files::devicePath(camerastart::kResultFile)); bytes.ok()) {
      result.assign(bytes->begin(), bytes->end());
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const pid_t baseline = platform::testing::findProcessOnThisBus(BASELINE_PATH);
  if (baseline > 0) ::kill(baseline, SIGTERM);
  while (!gone(baseline)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  long long writesUs = 0, bareUs = 0;
  if (std::sscanf(result.c_str(), "ok %lld %lld", &writesUs, &bareUs) != 2) {
    std::fprintf(stderr, "the baseline's round: %s\n", result.empty() ? "no word" : result.c_str());
    return {};
  }
  return {seconds, static_cast<double>(writesUs) / 1e6, static_cast<double>(bareUs) / 1e6};
}

struct Bus {
  platform::ipc::testing::PrivateBus bus;
  platform::testing::ChildProcess sim;
  bool start() {
    if (!bus.start().ok()) return false;
    platform::notify::setCenter(platform::notify::BusCenter::create());
    if (!sim.start({ISP_SIM_PATH, "--no-launch", "--power-polls", "0", "--forget-on-close"})) return false;
    // The notification service up before the round, as on a phone.
    platform::notify::post("com.orvek.camera-start.warm");
    return true;
  }
  ~Bus() {
    sim.stop();
    platform::notify::setCenter(nullptr);
    bus.stop();
  }
};

// Each round on a bus of its own: the notification service holds back a daemon's relaunch
// right after its last process ended, which no real start waits for.
void BM_LaunchEventToWorkProcessorRegistration(benchmark::State& state) {
  // What varstind writes at its start, from a round of its own before the measured ones.
  Written written;
  {
    Bus first;
    if (!first.start()) return state.SkipWithError("no private bus or isp-sim");
    if (daemonRound() < 0) return state.SkipWithError("varstind did not register");
    written = writtenByTheDaemon();
  }
  if (written.empty()) return state.SkipWithError("varstind wrote nothing");
  std::vector<double> starts, baselines, baselineWrites, baselineBare, ratios;
  for (auto _ : state) {
    Bus round;
    if (!round.start()) return state.SkipWithError("no private bus or isp-sim");
    if (!placeBaselineInput(written)) return state.SkipWithError("the baseline's files were not placed");
    double start = -1;
    BaselineRound bare;
    if (starts.size() % 2 == 0) {
      start = daemonRound();
      bare = baselineRound();
    } else {
      bare = baselineRound();
      start = daemonRound();
    }
    if (start < 0) return state.SkipWithError("varstind did not register");
    if (bare.seconds < 0) return state.SkipWithError("the baseline's round failed");
    starts.push_back(start);
    baselines.push_back(bare.seconds);
    baselineWrites.push_back(bare.writes);
    baselineBare.push_back(bare.bare);
    ratios.push_back(start / bare.seconds);
    state.SetIterationTime(start);
  }
  std::size_t bytes = 0;
  for (const auto& [path, data] : written) bytes += data.size();
  state.counters["durable_files"] = static_cast<double>(written.size());
  state.counters["durable_kib"] = static_cast<double>(bytes) / 1024;
  state.counters["baseline_ms"] = median(baselines) * 1000;
  // What of the baseline is its durable writes and what its unpacking and round trips; the
  // rest of it is the process's start.
  state.counters["baseline_writes_ms"] = median(baselineWrites) * 1000;
  state.counters["baseline_unpack_send_ms"] = median(baselineBare) * 1000;
  state.counters["start_ms"] = median(starts) * 1000;
  state.counters["ratio_to_baseline"] = median(starts) / median(baselines);
  state.counters["paired_ratio"] = median(ratios);
}
BENCHMARK(BM_LaunchEventToWorkProcessorRegistration)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
