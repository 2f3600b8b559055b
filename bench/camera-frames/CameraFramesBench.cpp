// 300 frames at 1080p30 from isp-sim through varstind's frame receiver, as camera-capture
// takes them: each completion taken from the port, its buffers replaced and handed back,
// the metadata parsed and the capture dictionary built and attached. isp-sim runs in its
// fast mode (frames as fast as buffers come back, stamped 1/30 s apart). Each round is
// followed by the baseline's round on the same isp-sim socket: the same completion
// messages and buffer hand-backs with bare driver calls, and a plain struct of the same
// values read at the same offsets with plain loads. Timed from the first frame to the
// 300th; `ratio_to_baseline` is the median cost per frame over the baseline's, goal at
// most 1.5; `lost` counts frames either side did not get. Both sides wait on the same
// isp-sim filling each frame, so `own_us` and `baseline_own_us` are the medians of this
// process's own CPU time per frame over the same window (varstind's receiver and the
// capture dictionaries, against the bare calls and loads; isp-sim's work is in its own
// process), and `own_ratio` the one over the other, goal at most 1.5.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "daemons/camera-isp/device/J58ISPDevice.h"
#include "daemons/camera-isp/device/J58ISPFrameReceiver.h"
#include "platform/base/Files.h"
#include "platform/camera/SurfaceBuffer.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/ispdriver/IspDriver.h"
#include "platform/notify/BusCenter.h"
#include "platform/notify/Notify.h"
#include "platform/testing/ChildProcess.h"

namespace {

namespace isp = platform::ispdriver;
namespace camera = platform::camera;
using Clock = std::chrono::steady_clock;
constexpr int kFrames = 300;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// This process's CPU time, all its threads.
double cpuNow() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Counter {
  std::mutex lock;
  std::condition_variable done;
  int frames = 0;
  std::uint32_t lastNumber = 0;
  int gaps = 0;
  Clock::time_point first, last;
  double firstCpu = 0, lastCpu = 0;
};

void onFrame(void* user, std::uint64_t, std::uint32_t, std::uint32_t count, J58ISP::J58ISPFrameReceiverImageBufferStruct* entries) {
  auto* counter = static_cast<Counter*>(user);
  std::uint32_t number = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (entries[i].type != 0) continue;
    const auto* value = entries[i].buffer->valueAttachment(J58ISP::kMetadataDictionaryKey);
    if (value && value->asDictionary()) number = static_cast<std::uint32_t>(value->asDictionary()->get("FrameNumber").int64Value());
  }
  std::lock_guard lock(counter->lock);
  if (counter->frames == 0) {
    counter->first = Clock::now();
    counter->firstCpu = cpuNow();
  }
  if (counter->frames > 0 && number != counter->lastNumber + 1) ++counter->gaps;
  counter->lastNumber = number;
  if (++counter->frames == kFrames) {
    counter->last = Clock::now();
    counter->lastCpu = cpuNow();
    counter->done.notify_all();
  }
}

// One round through the device layer; seconds per frame, or -1. `cpu` is this process's
// CPU seconds per frame over the same frames.
double receiverRound(int* lost, double* cpu) {
  auto services = isp::matchServices(J58ISP::kServiceClass);
  if (services.empty()) return -1;
  J58ISP::J58ISPDevice device(services.front());
  if (device.J58ISPDeviceOpen(nullptr, nullptr) != 0) return -1;
  Counter counter;
  J58ISP::J58ISPFrameReceiver* receiver = nullptr;
  J58ISP::J58ISPFrameReceiverCreationParamsStruct params;
  params.receiver = &receiver;
  params.device = &device;
  params.metadataSize = 8192;
  params.faceDataSize = 4096;
  params.frameCallback = onFrame;
  params.frameUser = &counter;
  if (J58ISP::CreateJ58ISPFrameReceiver(params) != 0) return -1;
  receiver->addBufferPoolToFrameReceiver(0, 1, 1920, 1080, 8, 0, 0, false, 64, 64, 8, 0, 6, 0, 0, 0, "video", -1);
  receiver->addBufferPoolToFrameReceiver(2, 2, 8192, 1, 0, 0, 7, true, 16, 16, 8, 0, 6, 0, 0, 0, "meta", -1);
  receiver->addBufferPoolToFrameReceiver(3, 3, 4096, 1, 0, 0, 7, true, 16, 16, 4, 0, 2, 0, 0, 0, "faces", -1);
  if (receiver->startReceive() != 0) return -1;
  {
    std::unique_lock lock(counter.lock);
    counter.done.wait_for(lock, std::chrono::seconds(60), [&] { return counter.frames >= kFrames; });
  }
  receiver->stopReceive();
  J58ISP::DestroyJ58ISPFrameReceiver(receiver);
  std::lock_guard lock(counter.lock);
  *lost += counter.gaps + (kFrames - std::min(counter.frames, kFrames));
  if (counter.frames < kFrames) return -1;
  *cpu = (counter.lastCpu - counter.firstCpu) / (kFrames - 1);
  return std::chrono::duration<double>(counter.last - counter.first).count() / (kFrames - 1);
}

// The values the dictionary holds, read with plain loads.
struct PlainMetadata {
  std::uint32_t frame, rate, shutter, cct;
  std::uint64_t time;
  std::int16_t temperature;
  std::uint16_t agc, ispGain, sensorGain, focus, moving;
  std::uint32_t faces;
};

template <typename T>
T at(const std::uint8_t* base, std::size_t offset) {
  T value;
  std::memcpy(&value, base + offset, sizeof(T));
  return value;
}

double baselineRound(int* lost, double* cpu) {
  auto services = isp::matchServices(J58ISP::kServiceClass);
  if (services.empty()) return -1;
  isp::UserClient client, port;
  if (client.open(services.front(), 42) != 0 || port.open(services.front(), 57) != 0) return -1;
  const std::uint32_t portNumber = 0xBA5E0000u | (static_cast<std::uint32_t>(::getpid()) & 0xFFFF);
  camera::SurfaceBufferPool video({1920, 1080, 8, 0, camera::kPixelFormat420v, 64, 64}, 8);
  camera::SurfaceBufferPool meta({8192, 1, 0, 0, camera::kPixelFormatL008, 16, 16}, 8);
  camera::SurfaceBufferPool faces({4096, 1, 0, 0, camera::kPixelFormatL008, 16, 16}, 4);
  std::vector<std::shared_ptr<camera::SurfaceBuffer>> held;
  std::vector<J58ISP::J58ISPSendBufferArgsStruct> records;
  auto add = [&](camera::SurfaceBufferPool& pool, int n, std::uint32_t type, std::uint32_t w, std::uint32_t h) {
    for (int i = 0; i < n; ++i) {
      auto buffer = pool.createBuffer(8);
      J58ISP::J58ISPSendBufferArgsStruct r;
      r.surfaceId = buffer->surfaceId();
      r.width = w;
      r.height = h;
      r.poolId = static_cast<std::int32_t>(type + 1);
      r.poolType = type;
      records.push_back(r);
      held.push_back(std::move(buffer));
    }
  };
  add(video, 6, 0, 1920, 1080);
  add(meta, 6, 2, 8192, 1);
  add(faces, 2, 3, 4096, 1);
  auto send = [&](const std::vector<J58ISP::J58ISPSendBufferArgsStruct>& entries) {
    platform::Data bytes(entries.size() * sizeof(J58ISP::J58ISPSendBufferArgsStruct));
    std::memcpy(bytes.data(), entries.data(), bytes.size());
    const std::uint64_t scalars[] = {portNumber, entries.size()};
    return client.call(6, scalars, bytes, 0, 0).status;
  };
  if (send(records) != 0) return -1;
  const std::uint64_t channel[] = {0};
  client.call(58, channel, {}, 0, 0);
  std::map<std::uint32_t, std::size_t> byId;
  for (std::size_t i = 0; i < held.size(); ++i) byId[held[i]->surfaceId()] = i;
  int frames = 0, gaps = 0;
  std::uint32_t lastNumber = 0;
  volatile std::uint64_t sink = 0;
  Clock::time_point first, last;
  double firstCpu = 0, lastCpu = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (frames < kFrames && Clock::now() < deadline) {
    const std::uint64_t wait[] = {portNumber, 50};
    auto completion = port.call(70, wait, {}, 2 + 64, 0);
    if (completion.status != 0) continue;
    std::vector<J58ISP::J58ISPSendBufferArgsStruct> back;
    bool image = false;
    for (std::size_t i = 2; i < completion.scalars.size(); ++i) {
      const auto found = byId.find(static_cast<std::uint32_t>(completion.scalars[i]));
      if (found == byId.end()) continue;
      const auto& r = records[found->second];
      auto& buffer = held[found->second];
      if (r.poolType == 2) {
        buffer->lockBaseAddress(camera::kLockReadOnly);
        const std::uint8_t* m = buffer->baseAddress();
        PlainMetadata plain{};
        plain.frame = at<std::uint32_t>(m, 12);
        plain.time = at<std::uint64_t>(m, 4);
        plain.rate = at<std::uint32_t>(m, at<std::uint32_t>(m, 20) + 0x30);
        plain.temperature = at<std::int16_t>(m, at<std::uint32_t>(m, 20) + 0x150);
        const std::uint32_t exposure = at<std::uint32_t>(m, 28);
        plain.shutter = at<std::uint32_t>(m, exposure);
        plain.agc = at<std::uint16_t>(m, exposure + 4);
        plain.ispGain = at<std::uint16_t>(m, exposure + 6);
        plain.sensorGain = at<std::uint16_t>(m, exposure + 8);
        const std::uint32_t focus = at<std::uint32_t>(m, 32);
        plain.focus = at<std::uint16_t>(m, focus + 0x1a);
        plain.moving = at<std::uint16_t>(m, focus + 0x16);
        plain.cct = at<std::uint32_t>(m, at<std::uint32_t>(m, 36) + 8);
        buffer->unlockBaseAddress(camera::kLockReadOnly);
        sink = sink + plain.frame + plain.time + plain.rate + plain.shutter + plain.agc + plain.focus + plain.cct;
        if (frames > 0 && plain.frame != lastNumber + 1) ++gaps;
        lastNumber = plain.frame;
      }
      if (r.poolType == 3) {
        buffer->lockBaseAddress(camera::kLockReadOnly);
        sink = sink + at<std::uint32_t>(buffer->baseAddress(), 0);
        buffer->unlockBaseAddress(camera::kLockReadOnly);
      }
      if (r.poolType == 0) image = true;
      back.push_back(r);
    }
    if (!back.empty()) send(back);
    if (image) {
      if (frames == 0) {
        first = Clock::now();
        firstCpu = cpuNow();
      }
      if (++frames == kFrames) {
        last = Clock::now();
        lastCpu = cpuNow();
      }
    }
  }
  client.call(59, channel, {}, 0, 0);
  std::uint8_t returnAll[12] = {};
  J58ISP::J58ISPCommandHeader(returnAll, 0x0104, 0);
  const std::uint64_t commandArgs[] = {0, sizeof(returnAll), 0, 0xFFFFFFFFu};
  client.call(10, commandArgs, platform::Data(returnAll, returnAll + sizeof(returnAll)), 0, sizeof(returnAll));
  // Drain the returned buffers before they are freed.
  for (int i = 0; i < 40; ++i) {
    const std::uint64_t wait[] = {portNumber, 10};
    if (port.call(70, wait, {}, 2 + 64, 0).status != 0) break;
  }
  *lost += gaps + (kFrames - frames);
  if (frames < kFrames) return -1;
  *cpu = (lastCpu - firstCpu) / (kFrames - 1);
  return std::chrono::duration<double>(last - first).count() / (kFrames - 1);
}

void BM_Frames1080p30WithDictionaries(benchmark::State& state) {
  platform::ipc::testing::PrivateBus bus;
  if (!bus.start().ok()) return state.SkipWithError("no private bus");
  platform::notify::setCenter(platform::notify::BusCenter::create());
  platform::testing::ChildProcess sim;
  if (!sim.start({ISP_SIM_PATH, "--no-launch", "--power-polls", "0"})) return state.SkipWithError("isp-sim did not start");
  const std::string control = std::string(ISP_SIM_PATH) + " ctl scene fast 1";
  if (std::system(control.c_str()) != 0) return state.SkipWithError("isp-sim took no scene");
  platform::notify::post("com.orvek.camera-frames.warm");
  std::vector<double> frames, baselines, own, bareOwn;
  int lost = 0;
  for (auto _ : state) {
    double cpu = 0, bareCpu = 0;
    const double perFrame = receiverRound(&lost, &cpu);
    const double bare = baselineRound(&lost, &bareCpu);
    if (perFrame < 0 || bare < 0) return state.SkipWithError("a round did not get its frames");
    frames.push_back(perFrame);
    baselines.push_back(bare);
    own.push_back(cpu);
    bareOwn.push_back(bareCpu);
    state.SetIterationTime(perFrame * kFrames);
  }
  state.counters["frame_us"] = median(frames) * 1e6;
  state.counters["baseline_us"] = median(baselines) * 1e6;
  state.counters["ratio_to_baseline"] = median(frames) / median(baselines);
  state.counters["own_us"] = median(own) * 1e6;
  state.counters["baseline_own_us"] = median(bareOwn) * 1e6;
  state.counters["own_ratio"] = median(bareOwn) > 0 ? median(own) / median(bareOwn) : 0;
  state.counters["lost"] = lost;
  sim.stop();
  platform::notify::setCenter(nullptr);
  bus.stop();
}
BENCHMARK(BM_Frames1080p30WithDictionaries)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
