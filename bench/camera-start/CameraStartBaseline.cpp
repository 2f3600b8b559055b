// camera-start's baseline as a daemon of its own: started by the notification service on
// its launch event, on the daemon runner, as varstind is, it does the work of varstind's
// start and nothing else: the same durable writes (each file flushed with its folder),
// zlib inflating the same packaged image, liblzma unpacking the same reference frames from
// the factory store, and the same methods with the same bytes to isp-sim on its socket (the
// power poll, the firmware check, the patch, the depth data files, the image, the work
// processor's registration), each reply awaited. It serves on until SIGTERM, as varstind.
//
// The files it writes are those varstind wrote at its start, which the benchmark leaves in
// kInputFolder: each is written to the same relative place under kOutputFolder. Whether
// the round worked goes to kResultFile once it is done: "ok", then the microseconds the
// durable writes took and those of the rest (the unpacking and the driver's round trips up
// to the registration's answer), or what failed.
#include <lzma.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/camera-start/CameraStartBaseline.h"
#include "daemons/camera-isp/device/J58ISPDevice.h"
#include "platform/base/Files.h"
#include "platform/dispatch/Queue.h"
#include "platform/ispdriver/FactoryStore.h"
#include "platform/ispdriver/IspDriver.h"
#include "platform/launch/Daemon.h"
#include "platform/launch/EventStream.h"

namespace {

namespace files = platform::files;
namespace isp = platform::ispdriver;
namespace fs = std::filesystem;
using namespace camerastart;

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

// What the daemon wrote, written again durably: read first, as the daemon has its bytes
// in hand when it writes them.
std::string writeFiles() {
  const fs::path in = files::devicePath(kInputFolder);
  const fs::path out = files::devicePath(kOutputFolder);
  std::vector<std::pair<fs::path, platform::Data>> contents;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(in, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    auto bytes = files::readFile(it->path());
    if (!bytes.ok()) return "cannot read " + it->path().string();
    contents.emplace_back(fs::relative(it->path(), in), std::move(*bytes));
  }
  if (ec || contents.empty()) return "no files of the daemon's start";
  for (const auto& [relative, bytes] : contents) {
    const fs::path path = out / relative;
    if (!files::createDirectory(path.parent_path(), files::Intermediates::Create).ok() ||
        !files::writeAtomically(path, bytes, files::DataProtection::None).ok()) {
      return "cannot write " + path.string();
    }
  }
  return {};
}

using Clock = std::chrono::steady_clock;

std::string round(Clock::duration* writes, Clock::duration* bare) {
  const auto start = Clock::now();
  if (auto failed = writeFiles(); !failed.empty()) return failed;
  const auto written = Clock::now();
  *writes = written - start;
  auto references = isp::readFactoryClass("prf1");
  auto nvm = isp::readFactoryClass("pwcl");
  if (!references.data || !nvm.data || nvm.data->size() < 129) return "no factory blobs";
  const auto frames = referenceFiles(*references.data);
  if (frames.empty()) return "the reference frames do not unpack";
  const std::uint32_t nvmLength = static_cast<std::uint32_t>(nvm.data->size() - 129);
  platform::Data nvmFile(64 + nvmLength, 0);
  std::memcpy(nvmFile.data() + 60, &nvmLength, 4);
  std::memcpy(nvmFile.data() + 64, nvm.data->data() + 129, nvmLength);
  auto calibration = files::readFile(files::devicePath(std::string(kInputFolder) + "/Nacrel/PCECalib.bin"));
  if (!calibration.ok()) return "no calibration among the daemon's files";
  auto packed = files::readFile(files::devicePath(J58ISP::kPackagedImage));
  auto patch = files::readFile(files::devicePath(J58ISP::kPatchFile));
  if (!packed.ok() || !patch.ok()) return "no firmware";
  platform::Data image;
  if (J58ISP::J58ISPInflateFirmwareBuffer(*packed, &image) != 0) return "the image does not inflate";
  auto services = isp::matchServices(J58ISP::kServiceClass);
  if (services.empty()) return "no driver service";
  isp::UserClient client;
  if (client.open(services.front(), 42) != 0) return "the driver does not open";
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
  *bare = Clock::now() - written;
  const bool closed = client.call(J58ISP::kClose, {}, {}, 0, 0).status == 0;
  client.close();
  return closed ? std::string() : "the driver did not close";
}

}  // namespace

int main() {
  platform::launch::DaemonSpec spec;
  spec.name = "camera-start-baseline";
  spec.busNames = {kBusName};
  spec.termination = platform::launch::TerminationPolicy::ExitAtOnce;
  std::unique_ptr<platform::launch::EventSubscription> events;
  auto queue = platform::dispatch::Queue::serial("com.orvek.camera-start.baseline");
  spec.start = [&](platform::launch::DaemonContext&) -> int {
    auto subscribed = platform::launch::subscribeToNotificationEvents(
        queue,
        [](const platform::launch::Event& event) {
          if (event.name != kLaunchEvent) return;
          Clock::duration writes{}, bare{};
          const std::string failed = round(&writes, &bare);
          const auto us = [](Clock::duration d) {
            return std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
          };
          const std::string text = failed.empty() ? "ok " + us(writes) + " " + us(bare) : failed;
          (void)files::writeAtomically(files::devicePath(kResultFile), platform::Data(text.begin(), text.end()),
                                       files::DataProtection::None);
        },
        {kLaunchEvent});
    if (!subscribed.ok()) return 1;
    events = std::move(subscribed.value());
    return 0;
  };
  return platform::launch::runDaemon(std::move(spec));
}
