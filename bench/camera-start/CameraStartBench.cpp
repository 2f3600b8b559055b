// varstind's start: from the driver's launch event to the work processor's registration,
// with isp-sim as the driver (the camera unpowered at the first poll, the firmware
// forgotten after each client), each round on a fresh private bus and device root, so the
// daemon assembles the depth calibration from the factory store each time. Each round is
// followed by a round of the baseline on the same isp-sim socket: zlib inflating the same
// packaged image and liblzma unpacking the same reference frames from the factory store,
// then the same methods with the same bytes (the power poll, the firmware check, the patch,
// the depth data files, the image, the registration), each reply awaited.
// `ratio_to_baseline` is the median start over the median baseline; the goal is at most 1.3.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <lzma.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "daemons/camera-isp/device/J58ISPDevice.h"
#include "platform/base/Files.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/ispdriver/FactoryStore.h"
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

template <typename T>
T at(const platform::Data& bytes, std::size_t offset) {
  T value{};
  if (offset + sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

// The reference frames of the factory's prf1 blob (version 3), each with its 20-byte
// trailer, unpacked with liblzma where compressed; empty when the blob does not parse.
std::vector<platform::Data> referenceFiles(const platform::Data& blob) {
  std::vector<platform::Data> files;
  if (at<std::uint32_t>(blob, 0) != 3 || blob.size() < 23) return {};
  const std::uint8_t entries = blob[22];
  std::size_t offset = 23;
  for (std::uint8_t e = 0; e < entries; ++e) {
    const auto type = at<std::uint32_t>(blob, offset);
    const auto format = at<std::uint32_t>(blob, offset + 4);
    const bool compressed = at<std::uint32_t>(blob, offset + 8) == 1;
    const auto frames = at<std::uint16_t>(blob, offset + 12);
    const auto payloadSize = at<std::uint32_t>(blob, offset + 14);
    const std::size_t frameSize =
        static_cast<std::size_t>((format % 2 ? 1.0 : 0.5) * at<std::uint16_t>(blob, offset + 18) * at<std::uint16_t>(blob, offset + 20));
    const std::size_t temperatures = offset + 22;
    const std::size_t payload = temperatures + frames * 8u;
    offset = payload + payloadSize;
    if (offset > blob.size()) return {};
    if (type > 3) continue;
    platform::Data frameBytes(frameSize * frames);
    if (compressed) {
      std::uint64_t limit = UINT64_MAX;
      std::size_t in = 0, out = 0;
      if (lzma_stream_buffer_decode(&limit, 0, nullptr, blob.data() + payload, &in, payloadSize, frameBytes.data(), &out,
                                    frameBytes.size()) != LZMA_OK) {
        return {};
      }
    } else {
      std::memcpy(frameBytes.data(), blob.data() + payload, std::min<std::size_t>(payloadSize, frameBytes.size()));
    }
    const std::uint32_t mode = type == 2 ? 2 : type == 0 ? 1 : 3;
    for (std::uint32_t k = 0; k < frames; ++k) {
      platform::Data file(frameBytes.begin() + static_cast<std::ptrdiff_t>(frameSize * k),
                          frameBytes.begin() + static_cast<std::ptrdiff_t>(frameSize * (k + 1)));
      std::uint8_t trailer[20] = {};
      std::memcpy(trailer, &k, 4);
      std::memcpy(trailer + 4, &mode, 4);
      std::memcpy(trailer + 8, blob.data() + temperatures + k * 8, 8);
      const std::uint32_t formatDR = format;
      std::memcpy(trailer + 16, &formatDR, 4);
      file.insert(file.end(), trailer, trailer + 20);
      files.push_back(std::move(file));
    }
  }
  return files;
}

// The baseline's round: the same unpacking and the same bytes to the driver.
double baselineRound() {
  const auto start = Clock::now();
  auto references = isp::readFactoryClass("prf1");
  auto nvm = isp::readFactoryClass("pwcl");
  if (!references.data || !nvm.data || nvm.data->size() < 129) return -1;
  const auto frames = referenceFiles(*references.data);
  if (frames.empty()) return -1;
  const std::uint32_t nvmLength = static_cast<std::uint32_t>(nvm.data->size() - 129);
  platform::Data nvmFile(64 + nvmLength, 0);
  std::memcpy(nvmFile.data() + 60, &nvmLength, 4);
  std::memcpy(nvmFile.data() + 64, nvm.data->data() + 129, nvmLength);
  auto calibration = files::readFile(files::devicePath("/var/mobile/Library/ISP/Nacrel/PCECalib.bin"));
  if (!calibration.ok()) return -1;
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
  const auto sendFile = [&](const platform::Data& file, std::uint32_t type) {
    const std::uint64_t arguments[] = {0, file.size(), 3, type};
    client.call(J58ISP::kLoadDataFile, arguments, file, 0, 0);
  };
  const std::uint64_t noArguments[] = {0};
  client.call(15, noArguments, {}, 0, 12);
  sendFile(nvmFile, 7);
  const auto serial = services.front().entryProperty("product", "tiverna-serial-num");
  (void)services.front().entryProperty("isp", "nacrel-calibration-data");
  platform::Data projector(20, 0);
  if (serial) std::memcpy(projector.data() + 2, serial->data(), std::min<std::size_t>(serial->size(), 18));
  sendFile(projector, 6);
  std::uint32_t type = 256;
  for (const auto& frame : frames) sendFile(frame, type++);
  sendFile(*calibration, 255);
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
