// isp-sim: plays the camera signal processor's driver and firmware for varstind. It
// listens as the driver service "OrvekJ58CamIn", answers the user client's methods,
// decodes every firmware command, records what it received and posts the driver's launch
// event, which starts varstind.
//
//   isp-sim [--power-polls N] [--platform 0xA2] [--no-launch] [--forget-on-close]
//           [--no-recalibration] [--tolerate-factory-errors] [--sensor CHANNEL:ID]
//                                                            the driver (prints "ready")
//   isp-sim ctl received                                     what the driver received
//   isp-sim ctl fault none|garbage|overlong|silent|fail-selector N|fail-code CODE
//                                                            how it misbehaves from now on
//   isp-sim ctl post-file|post-gmc|post-pdaf|post-raw …       leaves a firmware work item
//   isp-sim ctl status                                       each work item's statuses
//   isp-sim ctl scene fps|fast|cct|faces|fault VALUE          what the cameras see and do
//   isp-sim ctl lsc-heatmap CAMERA FILE.png                   the lens-shading gains received
//   isp-sim ctl firmware-log LINE... | firmware-log-corrupt   lines into the client's log ring
//   isp-sim ctl strobe-max-load N|none|text|gone              the die-temperature controller's limit
//
// It installs the packaged firmware image, the infrared sensor's patch and the depth
// camera's factory calibration store under the device root when they are missing. Every received item is one line of the record
// "/var/db/isp-sim/received.log" and of standard output.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/Files.h"
#include "platform/camera/SurfaceBuffer.h"
#include "platform/ispdriver/IspDriver.h"
#include "platform/notify/Notify.h"
#include "tools/isp-sim/DepthData.h"
#include "tools/isp-sim/Frames.h"
#include "tools/isp-sim/WorkItems.h"

namespace {

namespace isp = platform::ispdriver;
namespace files = platform::files;

constexpr const char* kRecord = "/var/db/isp-sim/received.log";
constexpr const char* kFaults = "/var/db/isp-sim/faults";
// The surface of the client's log ring while a logging session is open.
constexpr const char* kLoggingSurface = "/var/db/isp-sim/logging-surface";
constexpr std::size_t kLogRing = 65536, kLogRecord = 128;
constexpr const char* kImage = "/usr/share/firmware/isp/adc-fovel.bin.gz";
constexpr const char* kPatch = "/usr/standalone/firmware/Kolbrin/KolbrinPatch.DAT";
constexpr std::uint32_t kImageSize = 262144;
constexpr std::uint32_t kPatchSize = 4096;

std::mutex gLock;
int gPowerPolls = 5;
int gPolls = 0;
bool gLoaded = false;
std::uint8_t gPlatform = 0xA2;
// Each user client finds the processor as at boot: no firmware, the power polls anew.
bool gForgetOnClose = false;
// A capture client powered the cameras on (method 11): the power then stays up.
bool gCamerasOn = false;
// The registry carries a recalibration of camera B and the extrinsics.
bool gRecalibration = true;
// Byte 11 of the camera status: factory-store read errors are to be tolerated.
std::uint8_t gTolerateFactoryErrors = 0;

void record(const std::string& line) {
  std::lock_guard lock(gLock);
  const auto path = files::devicePath(kRecord);
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::app) << line << '\n';
  std::printf("isp-sim: %s\n", line.c_str());
  std::fflush(stdout);
}

std::string format(const char* pattern, auto... values) {
  char text[256];
  std::snprintf(text, sizeof(text), pattern, values...);
  return text;
}

std::string fault() {
  auto bytes = files::readFile(files::devicePath(kFaults));
  if (!bytes.ok()) return "none";
  std::string text(bytes->begin(), bytes->end());
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text.empty() ? "none" : text;
}

std::uint32_t read32(const platform::Data& data, std::size_t at) {
  std::uint32_t value = 0;
  if (data.size() >= at + 4) std::memcpy(&value, data.data() + at, 4);
  return value;
}

void put32(platform::Data& data, std::size_t at, std::uint32_t value) {
  if (data.size() >= at + 4) std::memcpy(data.data() + at, &value, 4);
}

// What the torch and the noise reduction were last told, for the replies of their getters.
struct PipelineState {
  std::uint32_t torchLevel = 0;
  // Per noise-reduction use case: mode, the chroma flag, five luma and chroma strengths.
  struct Mbnr {
    std::uint32_t mode = 0;
    std::uint8_t flag = 0;
    std::uint8_t strengths[10] = {};
  } mbnr[3];
  // Each camera's configurations: two, and one more for each sensor config created.
  std::uint32_t configs[4] = {2, 2, 2, 2};
};
PipelineState gPipeline;

std::uint16_t code16(const platform::Data& command) {
  return static_cast<std::uint16_t>(command.size() >= 6 ? command[4] | command[5] << 8 : 0);
}

// Keeps what the torch and noise-reduction commands set; the lines it records for them.
void takePipelineCommand(const platform::Data& c) {
  std::lock_guard lock(gLock);
  const auto byte = [&](std::size_t at) -> std::uint32_t { return at < c.size() ? c[at] : 0; };
  switch (code16(c)) {
    case 0x0602: gPipeline.torchLevel = 0; break;
    case 0x0603: gPipeline.torchLevel = read32(c, 12) & 0xFFFFu; break;
    case 0x0605: gPipeline.torchLevel = byte(12) | byte(13) << 8; break;
    case 0x0612: gPipeline.torchLevel = std::min(255u, byte(12) + byte(13) + byte(14) + byte(15)); break;
    case 0x0A3A:
      if (read32(c, 12) < 3) {
        gPipeline.mbnr[read32(c, 12)].mode = read32(c, 16);
        gPipeline.mbnr[read32(c, 12)].flag = static_cast<std::uint8_t>(byte(20));
      }
      break;
    case 0x0A3B:
      if (read32(c, 12) < 3) {
        for (std::size_t i = 0; i < 10; ++i) gPipeline.mbnr[read32(c, 12)].strengths[i] = static_cast<std::uint8_t>(byte(16 + i));
      }
      break;
    case 0x0510:
      if (read32(c, 8) < 4 && gPipeline.configs[read32(c, 8)] < 8) ++gPipeline.configs[read32(c, 8)];
      break;
    default: break;
  }
}

// The lines a decoded tone curve or torch state adds to the record.
std::string describePipelineCommand(const platform::Data& c) {
  const auto point = [&](std::size_t i) { return static_cast<unsigned>(c[20 + 2 * i] | c[21 + 2 * i] << 8); };
  if (code16(c) == 0x0A03 && c.size() >= 534) {
    return format("tone curve: 257 points, 0: %u, 16: %u, 64: %u, 128: %u, 192: %u, 256: %u", point(0), point(16),
                  point(64), point(128), point(192), point(256));
  }
  const std::uint16_t code = code16(c);
  if (code == 0x0505 && c.size() >= 208) {  // the sensor's register overrides
    const unsigned n = std::min(64u, static_cast<unsigned>(c[12] | c[13] << 8));
    if (n == 0) return "sensor registers of camera: none";
    const auto reg = [&](unsigned i) { return static_cast<unsigned>(c[14 + 2 * i] | c[15 + 2 * i] << 8); };
    return format("sensor registers of camera %u: %u, the first 0x%04X = 0x%02X, the last 0x%04X = 0x%02X", read32(c, 8), n,
                  reg(0), c[142], reg(n - 1), c[142 + n - 1]);
  }
  if (code == 0x0602 || code == 0x0603 || code == 0x0605 || code == 0x0612) {
    std::lock_guard lock(gLock);
    return format("torch: level %u", gPipeline.torchLevel);
  }
  return "";
}

// A firmware command's reply from the table of its code; the request's own bytes otherwise.
// Overlong, the sizes and counts it reports run past what the reply holds.
platform::Data commandReply(const platform::Data& command, bool overlong) {
  platform::Data reply = command;
  const std::uint16_t code = code16(command);
  const auto fill = [&reply](std::size_t from) {
    for (std::size_t i = from; i < reply.size(); ++i) {
      if (reply[i] == 0) reply[i] = 0xA5;
    }
  };
  switch (code) {
    case 0x0507:  // lens-shading sizes: 3 and 2 floats, a 40-byte table
      if (reply.size() >= 16) {
        reply[12] = overlong ? 255 : 3;
        reply[13] = overlong ? 255 : 2;
        reply[14] = 40;
        reply[15] = 0;
      }
      break;
    case 0x0149:  // device NVM: the bytes asked for, and their length
    case 0x051C:  // the sensor's key, its length at 16
      fill(code == 0x0149 ? 24 : 20);
      if (overlong) put32(reply, code == 0x0149 ? 20 : 16, 4096);
      break;
    case 0x0607: {  // torch currents in mA: cool 4 and warm 2 per level step
      std::lock_guard lock(gLock);
      if (reply.size() >= 16) {
        const auto cool = static_cast<std::uint16_t>(4 * gPipeline.torchLevel);
        const auto warm = static_cast<std::uint16_t>(2 * gPipeline.torchLevel);
        std::memcpy(reply.data() + 12, &cool, 2);
        std::memcpy(reply.data() + 14, &warm, 2);
      }
      break;
    }
    case 0x0A3C: {  // one 16-byte record per noise-reduction use case from byte 12
      std::lock_guard lock(gLock);
      for (std::size_t u = 0; u < 3 && reply.size() >= 12 + 16 * (u + 1); ++u) {
        const auto& record = gPipeline.mbnr[u];
        put32(reply, 12 + 16 * u, record.mode);
        reply[16 + 16 * u] = record.flag;
        std::memcpy(reply.data() + 17 + 16 * u, record.strengths, sizeof(record.strengths));
      }
      break;
    }
    case 0x0105:  // the current configuration: the sensor's raw output first (width, height, pool)
      fill(12);
      put32(reply, 16, 1344);
      put32(reply, 20, 1008);
      put32(reply, 24, 1);
      break;
    case 0x0003:  // device information: time-stamp frequency, channels
      put32(reply, 8, 24000000);
      put32(reply, 12, 4);
      break;
    case 0x010D: {  // channel information: sensor id, NVM size, pixel clocks, configurations
      std::lock_guard lock(gLock);
      put32(reply, 32, 0x9151);
      put32(reply, 40, 2048);
      put32(reply, 80, 3);
      put32(reply, 96, overlong ? 4096 : read32(command, 8) < 4 ? gPipeline.configs[read32(command, 8)] : 2);
      break;
    }
    default:
      // What the firmware fills in: every parameter byte the request left zero.
      for (std::size_t i = 12; i < reply.size(); ++i) {
        if (reply[i] == 0) reply[i] = 0xA5;
      }
      break;
  }
  return reply;
}

// The driver methods the daemon only passes through: each recorded with its scalars and
// the size of its record; the getters answer what a driver would have chosen.
std::uint32_t gDriverLoggingFlags = 0;

isp::CallResult passThroughMethod(const isp::wire::Request& request) {
  isp::CallResult reply{0, {}, {}};
  const auto scalar = [&](std::size_t i) { return i < request.scalars.size() ? request.scalars[i] : 0; };
  std::string line = format("driver method %u", request.selector);
  for (std::size_t i = 0; i < request.scalars.size(); ++i) {
    line += format("%s%llu", i == 0 ? ": " : ", ", static_cast<unsigned long long>(request.scalars[i]));
  }
  if (!request.input.empty()) line += format(", a record of %zu bytes", request.input.size());
  switch (request.selector) {
    case 16: {
      std::lock_guard lock(gLock);
      gDriverLoggingFlags = static_cast<std::uint32_t>(scalar(0));
      break;
    }
    case 36: {
      std::lock_guard lock(gLock);
      reply.scalars = {gDriverLoggingFlags};
      break;
    }
    case 25: reply.scalars = {2}; break;   // the best MIPI frequency index
    case 48: reply.scalars = {1}; break;   // the best charge-pump frequency index
    case 63: reply.scalars = {3}; break;   // the best pixel-clock frequency index
    case 31:  // the sensor's configuration: channel and index first, the rest the driver's
      reply.structure.assign(124, 0xC3);
      put32(reply.structure, 0, static_cast<std::uint32_t>(scalar(0)));
      put32(reply.structure, 4, static_cast<std::uint32_t>(scalar(1)));
      break;
    case 56:  // admitted below 1000 mW; a refusal still says how much would be allowed
      if (scalar(1) >= 1000) {
        reply.status = isp::kIOReturnNoResources;
        reply.scalars = {999};
      } else {
        reply.scalars = {static_cast<std::uint32_t>(scalar(1))};
      }
      break;
    default: break;
  }
  record(line);
  return reply;
}

isp::CallResult answer(const isp::wire::Request& request) {
  isp::CallResult reply{0, {}, {}};
  const std::string misbehaviour = fault();
  switch (request.kind) {
    case isp::wire::Kind::Open:
      if (request.type == 57) {
        record("work port opened");
        return reply;
      }
      if (request.type != 42) reply.status = isp::kIOReturnBadArgument;
      record(format("user client opened, type %u%s", request.type, request.type == 42 ? "" : " (refused)"));
      return reply;
    case isp::wire::Kind::Property:
      if (request.name == "sensor-type") {
        reply.structure = {gPlatform, 0, 0, 0};
      } else if (auto found = ispsim::registryProperty(request.name, gRecalibration)) {
        reply.structure = std::move(*found);
      } else {
        reply.status = 0xE00002F0;
      }
      return reply;
    case isp::wire::Kind::Call:
      break;
  }
  if (misbehaviour == "fail-selector " + std::to_string(request.selector)) {
    record(format("selector %u failed on command", request.selector));
    return isp::CallResult{isp::kIOReturnError, {}, {}};
  }
  const auto scalar = [&](std::size_t i) { return i < request.scalars.size() ? request.scalars[i] : 0; };
  switch (request.selector) {
    case 3:
      break;
    case 4:
      record("user client closed");
      break;
    case 5: {
      std::lock_guard lock(gLock);
      ++gPolls;
      reply.scalars = {gPolls <= gPowerPolls || gCamerasOn ? 1u : 0u};
      if (gPolls == gPowerPolls + 1) {
        gLock.unlock();
        record(format("camera reported powered for %d polls, then off", gPowerPolls));
        gLock.lock();
      }
      break;
    }
    case 7:
      record(format("firmware image %zu bytes, platform 0x%02llX", request.input.size(),
                    static_cast<unsigned long long>(scalar(2))));
      gLoaded = true;
      break;
    case 9:
      gLoaded = false;
      break;
    case 11: {
      {
        std::lock_guard lock(gLock);
        gCamerasOn = true;
      }
      record("cameras powered on");
      break;
    }
    case 12: {
      {
        std::lock_guard lock(gLock);
        gCamerasOn = false;
      }
      record("cameras powered off");
      break;
    }
    case 10: {
      const auto& c = request.input;
      std::string parameters;
      for (std::size_t i = 12; i < c.size() && i < 76; ++i) parameters += format("%02x", c[i]);
      record(format("command 0x%04X channel 0x%08X fourth 0x%08X, %zu bytes", c.size() >= 6 ? c[4] | c[5] << 8 : 0,
                    read32(c, 8), static_cast<std::uint32_t>(scalar(3)), c.size()) +
             (parameters.empty() ? "" : ": " + parameters));
      if (c.size() >= 32 && (c[4] | c[5] << 8) == 0x0014) {
        std::uint32_t frequency = 0;
        std::memcpy(&frequency, c.data() + 16, 4);
        record(format("flicker: status %u, class %u, %.2f Hz", c[12], c[13], frequency / 65536.0));
      }
      if (misbehaviour.starts_with("fail-code ") &&
          std::strtoul(misbehaviour.c_str() + 10, nullptr, 0) == static_cast<unsigned long>(code16(c))) {
        record(format("command 0x%04X failed", code16(c)));
        return isp::CallResult{isp::kIOReturnError, {}, {}};
      }
      takePipelineCommand(c);
      if (const std::string described = describePipelineCommand(c); !described.empty()) record(described);
      reply.structure = commandReply(c, misbehaviour == "overlong");
      break;
    }
    case 14:
      reply.structure.assign(868, 0);
      break;
    case 15:
      reply.structure.assign(12, 0);
      reply.structure[11] = gTolerateFactoryErrors;
      break;
    case 21:
      record(format("sensor power of camera %llu %s", static_cast<unsigned long long>(scalar(0)), scalar(1) ? "on" : "off"));
      break;
    case 26:
      record(format("NVM override for channel %llu, %zu bytes", static_cast<unsigned long long>(scalar(2)),
                    request.input.size()));
      break;
    case 38:
      reply.scalars = {0x0600};
      break;
    case 39:
      reply.scalars = {4};
      break;
    case 40: {
      const auto channel = static_cast<std::uint32_t>(scalar(2));
      const auto type = static_cast<std::uint32_t>(scalar(3));
      record(format("data file type %u, channel %u%s, %zu bytes", type, channel & 0x7FFFFFFFu,
                    (channel & 0x80000000u) ? " (early boot)" : "", request.input.size()) +
             ispsim::describeDataFile(type, request.input));
      break;
    }
    case 33: {  // a client logging session: the ring's offsets start at the first record
      const auto id = static_cast<std::uint32_t>(scalar(0));
      auto ring = platform::camera::Surface::lookup(id, kLogRing);
      if (!ring) {
        reply.status = isp::kIOReturnBadArgument;
        break;
      }
      const std::uint32_t first = kLogRecord;
      std::memcpy(ring->data(), &first, 4);
      std::memcpy(ring->data() + 4, &first, 4);
      const std::string text = std::to_string(id);
      (void)files::writeAtomically(files::devicePath(kLoggingSurface), platform::Data(text.begin(), text.end()),
                                   files::DataProtection::None);
      record(format("client logging session opened on surface 0x%08X", id));
      break;
    }
    case 34:
      std::filesystem::remove(files::devicePath(kLoggingSurface));
      record(format("client logging session closed on surface 0x%08X", static_cast<std::uint32_t>(scalar(0))));
      break;
    case 43:
      record(format("work processor registered, wake port %u", read32(request.input, 16)));
      break;
    case 44:
      record("work processor unregistered");
      break;
    case 0: case 1: case 2: case 16: case 17: case 18: case 19: case 22: case 23: case 24: case 25: case 27: case 28:
    case 29: case 30: case 31: case 32: case 36: case 37: case 47: case 48: case 49: case 51: case 52: case 53: case 54:
    case 56: case 57: case 63: case 64:
      reply = passThroughMethod(request);
      break;
    case 61:
      reply.scalars = {gLoaded ? 1u : 0u};
      break;
    case 65:
      reply.structure.resize(48);
      for (std::uint32_t i = 0; i < 12; ++i) put32(reply.structure, i * 4, (i + 1) * 10);
      break;
    default:
      reply.status = isp::kIOReturnUnsupported;
      break;
  }
  if (misbehaviour == "garbage") {
    // Counts and lengths beyond what the caller's buffers hold.
    reply.scalars.assign(request.scalarOutMax + 3, 0xFFFFFFFFu);
    reply.structure.assign(request.structOutMax + 64, 0xEE);
  }
  return reply;
}

void serve(int fd) {
  bool opened = false;
  bool workPort = false;
  while (auto request = isp::wire::readRequest(fd)) {
    if (fault() == "silent" && request->kind == isp::wire::Kind::Call) break;
    if (request->kind == isp::wire::Kind::Open && request->type == 57) workPort = true;
    const bool forPort = workPort && request->kind == isp::wire::Kind::Call;
    std::optional<isp::CallResult> frames =
        forPort ? ispsim::answerCompletionPort(*request) : ispsim::answerFrames(fd, *request);
    if (frames && !forPort && fault() == "fail-selector " + std::to_string(request->selector)) {
      frames = isp::CallResult{isp::kIOReturnError, {}, {}};
    }
    if (!isp::wire::writeReply(fd, frames ? *frames : forPort ? ispsim::answerWorkPort(fd, *request) : answer(*request))) break;
    if (request->kind == isp::wire::Kind::Open && !workPort) opened = true;
  }
  if (workPort) ispsim::portClosed(fd);
  if (!workPort) ispsim::clientClosed(fd);
  ::close(fd);
  if (opened && gForgetOnClose) {
    std::lock_guard lock(gLock);
    gLoaded = false;
    gPolls = 0;
  }
}

// The die-temperature controller, a driver service of its own: it answers its registry
// property "CameraStrobeMaxLoad" from what `ctl strobe-max-load` left (40000 mW until then).
constexpr const char* kStrobeMaxLoad = "/var/db/isp-sim/strobe-max-load";
constexpr const char* kDieTemperatureController = "OrvekDieTempController";

void serveDieTemperature(int fd) {
  while (auto request = isp::wire::readRequest(fd)) {
    isp::CallResult reply{0, {}, {}};
    if (request->kind == isp::wire::Kind::Property) {
      auto bytes = files::readFile(files::devicePath(kStrobeMaxLoad));
      std::string setting = bytes.ok() ? std::string(bytes->begin(), bytes->end()) : "40000";
      if (request->name != "CameraStrobeMaxLoad" || setting == "none") {
        reply.status = 0xE00002F0;
      } else if (setting == "text") {
        reply.structure = {'h', 'i', 'g', 'h', ' ', 'l', 'o', 'a', 'd'};
      } else {
        reply.structure.assign(4, 0);
        put32(reply.structure, 0, static_cast<std::uint32_t>(std::strtoul(setting.c_str(), nullptr, 0)));
      }
    } else if (request->kind == isp::wire::Kind::Call) {
      reply.status = isp::kIOReturnUnsupported;
    }
    if (!isp::wire::writeReply(fd, reply)) break;
  }
  ::close(fd);
}

void listenAsDieTemperatureController() {
  const int listener = isp::wire::listenOn(isp::servicePath(kDieTemperatureController));
  if (listener < 0) return;
  std::thread([listener] {
    for (;;) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR) continue;
        return;
      }
      std::thread(serveDieTemperature, fd).detach();
    }
  }).detach();
}

platform::Data gzip(const platform::Data& input) {
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  platform::Data out(deflateBound(&stream, input.size()) + 32);
  stream.next_in = const_cast<Bytef*>(input.data());
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// The platform's packaged files, invented bytes of the sizes the driver expects.
void installFiles() {
  const auto image = files::devicePath(kImage);
  if (!files::fileExists(image)) {
    platform::Data bytes(kImageSize);
    for (std::uint32_t i = 0; i < kImageSize; ++i) bytes[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 24);
    std::filesystem::create_directories(image.parent_path());
    (void)files::writeAtomically(image, gzip(bytes), files::DataProtection::None);
  }
  const auto patch = files::devicePath(kPatch);
  if (!files::fileExists(patch)) {
    std::filesystem::create_directories(patch.parent_path());
    (void)files::writeAtomically(patch, platform::Data(kPatchSize, 0x5A), files::DataProtection::None);
  }
}

int control(int argc, char** argv) {
  const std::string what = argc > 2 ? argv[2] : "";
  if (what == "received") {
    auto bytes = files::readFile(files::devicePath(kRecord));
    if (bytes.ok()) std::fwrite(bytes->data(), 1, bytes->size(), stdout);
    return 0;
  }
  if (what == "fault" && argc > 3) {
    std::string text = argv[3];
    for (int i = 4; i < argc; ++i) text += std::string(" ") + argv[i];
    const auto path = files::devicePath(kFaults);
    std::filesystem::create_directories(path.parent_path());
    return files::writeAtomically(path, platform::Data(text.begin(), text.end()), files::DataProtection::None).ok() ? 0 : 1;
  }
  if (what == "scene" || what == "lsc-heatmap") return ispsim::frameControl(argc, argv);
  if ((what == "firmware-log" && argc > 3) || what == "firmware-log-corrupt") {
    // The firmware's lines go into the client's ring, one record each, as the firmware
    // writes them; a corrupt ring gets a write offset inside its header.
    auto id = files::readFile(files::devicePath(kLoggingSurface));
    auto ring = id.ok() ? platform::camera::Surface::lookup(static_cast<std::uint32_t>(
                                                                std::strtoul(std::string(id->begin(), id->end()).c_str(), nullptr, 10)),
                                                            kLogRing)
                        : nullptr;
    if (!ring) {
      std::fprintf(stderr, "isp-sim: no client logging session\n");
      return 1;
    }
    auto offset = [&](std::size_t at) { return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(ring->data() + at)); };
    if (what == "firmware-log-corrupt") {
      offset(0).store(64);
      return 0;
    }
    std::uint32_t write = offset(0).load();
    for (int i = 3; i < argc; ++i) {
      if (write < kLogRecord || write + kLogRecord > kLogRing) write = kLogRecord;
      std::memset(ring->data() + write, 0, kLogRecord);
      std::memcpy(ring->data() + write, argv[i], std::min(std::strlen(argv[i]), kLogRecord - 1));
      write += kLogRecord;
      if (write >= kLogRing) write = kLogRecord;
      offset(0).store(write);
    }
    return 0;
  }
  if (what == "strobe-max-load" && argc > 3) {
    // A number, "none" (no such property), "text" (not a number) or "gone" (no controller).
    const std::string setting = argv[3];
    if (setting == "gone") {
      std::filesystem::remove(isp::servicePath(kDieTemperatureController));
      return 0;
    }
    const auto path = files::devicePath(kStrobeMaxLoad);
    std::filesystem::create_directories(path.parent_path());
    return files::writeAtomically(path, platform::Data(setting.begin(), setting.end()), files::DataProtection::None).ok() ? 0 : 1;
  }
  if (what == "status") {
    ispsim::printWorkStatus();
    return 0;
  }
  if (what.starts_with("post-") && ispsim::postFromArguments(argc, argv) == 0) return 0;
  std::fprintf(stderr,
               "usage: isp-sim ctl received | status | fault none|garbage|overlong|silent|fail-selector N|fail-code CODE\n"
               "       isp-sim ctl post-file info|read|write NAME [--offset N] [--count N] [--room N] [--data TEXT] [--append]\n"
               "       isp-sim ctl post-gmc [--spots N] [--form 3|6] [--short] [--nan] [--image WxH] [--no-writeback]\n"
               "       isp-sim ctl post-pdaf --layout 0|1|2 [--fpc-short] [--scratch-beyond]\n"
               "       isp-sim ctl post-pdaf [--scratch N] [--claim N]\n"
               "       isp-sim ctl post-raw [--commands N] [--buffers N] [--code N]\n"
               "       (each post also takes --surface-short N: a surface N bytes shorter than its buffers)\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "ctl") return control(argc, argv);
  bool launch = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--power-polls" && i + 1 < argc) {
      gPowerPolls = std::atoi(argv[++i]);
    } else if (arg == "--platform" && i + 1 < argc) {
      gPlatform = static_cast<std::uint8_t>(std::strtoul(argv[++i], nullptr, 0));
    } else if (arg == "--sensor" && i + 1 < argc) {
      char* end = nullptr;
      const unsigned long channel = std::strtoul(argv[++i], &end, 0);
      if (end == nullptr || *end != ':') {
        std::fprintf(stderr, "isp-sim: --sensor takes CHANNEL:ID\n");
        return 2;
      }
      ispsim::setModuleSensor(static_cast<std::uint32_t>(channel), static_cast<std::uint16_t>(std::strtoul(end + 1, nullptr, 0)));
    } else if (arg == "--no-recalibration") {
      gRecalibration = false;
    } else if (arg == "--tolerate-factory-errors") {
      gTolerateFactoryErrors = 1;
    } else if (arg == "--forget-on-close") {
      gForgetOnClose = true;
    } else if (arg == "--no-launch") {
      launch = false;
    } else {
      std::fprintf(stderr, "isp-sim: unknown argument %s\n", arg.c_str());
      return 2;
    }
  }
  installFiles();
  ispsim::installFactoryStore();
  ispsim::removeStaleSurfaces();
  const auto socket = isp::servicePath("OrvekJ58CamIn");
  const int listener = isp::wire::listenOn(socket);
  if (listener < 0) {
    std::fprintf(stderr, "isp-sim: cannot listen on %s\n", socket.c_str());
    return 1;
  }
  ::signal(SIGPIPE, SIG_IGN);
  std::filesystem::remove(files::devicePath(kStrobeMaxLoad));
  listenAsDieTemperatureController();
  std::printf("ready socket=%s\n", socket.c_str());
  std::fflush(stdout);
  // The driver announces the camera: the matching event that starts varstind.
  if (launch) platform::notify::post("com.orvek.varstind.launch");
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    std::thread(serve, fd).detach();
  }
}
