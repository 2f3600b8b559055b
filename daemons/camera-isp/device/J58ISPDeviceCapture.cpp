// The capture side of the device: power-on with setfiles and lens shading, the streaming
// buffers' methods and the completion port.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <cstring>
#include <mutex>
#include <vector>
#include <string>
#include <thread>

#include "daemons/camera-isp/device/J58ISPCommands.h"
#include "daemons/camera-isp/device/J58ISPDevice.h"
#include "daemons/camera-isp/device/J58ISPTrace.h"
#include "daemons/camera-isp/device/J58ISPLensShading.h"
#include "daemons/camera-isp/device/J58ISPMotionManager.h"
#include "daemons/camera-isp/device/J58ISPSetfileSelector.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/location/CountryConfiguration.h"
#include "platform/dispatch/Queue.h"
#include "platform/notify/Notify.h"

namespace J58ISP {

namespace isp = platform::ispdriver;

namespace {

constexpr std::uint32_t kAborted = 0xE00002EB;
constexpr std::size_t kModuleParamsSize = 868;

std::uint32_t captureGet32(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0] | at[1] << 8 | at[2] << 16) | static_cast<std::uint32_t>(at[3]) << 24;
}
std::uint16_t captureGet16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] | at[1] << 8); }
void capturePut32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
void put16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

struct LensShadingRule {
  std::uint16_t sensor;
  std::uint8_t idealPct;
  std::int32_t flipSetfileOn;  // platform value that sets the flag; -1 never, 0 always
  std::int32_t flipModuleOn;
  std::int32_t rotateOn;
};

constexpr LensShadingRule kRules[] = {
    {0x0164, 85, -1, -1, -1}, {0x0190, 90, 37, 37, -1},    {0x0229, 90, -1, 0, -1},  {0x0237, 90, -1, -1, -1},
    {0x0247, 90, 132, 132, 132}, {0x0303, 90, -1, -1, -1}, {0x0313, 97, -1, -1, -1}, {0x0314, 90, -1, -1, -1},
    {0x0343, 90, -1, -1, -1}, {0x0353, 97, -1, -1, -1},    {0x0354, 90, -1, -1, -1}, {0x0D56, 70, -1, -1, -1},
    {0x5690, 90, -1, -1, -1}, {0x9760, 90, -1, -1, -1},    {0x9762, 90, -1, -1, -1}};

bool flagOn(std::int32_t rule, std::int32_t platform) { return rule == 0 || (rule > 0 && rule == platform); }

}  // namespace

// A command inside a setfile: its bytes and length, or null. Records whose length runs
// past the setfile end the search.
std::uint8_t* FindCommandInSetfile(platform::Data& setfile, std::uint16_t code, std::size_t* length) {
  if (setfile.size() < 20) return nullptr;
  const std::uint32_t count = captureGet32(setfile.data() + 16);
  std::size_t at = 20;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (at + 4 > setfile.size()) return nullptr;
    const std::uint32_t bytes = captureGet32(setfile.data() + at);
    if (bytes > setfile.size() - at - 4) return nullptr;
    if (bytes >= 6 && captureGet16(setfile.data() + at + 4 + 4) == code) {
      *length = bytes;
      return setfile.data() + at + 4;
    }
    at += 4 + bytes;
  }
  return nullptr;
}

// The sensor's packaged setfile: the lens-shading configure record over a 17 x 13 grid
// per channel at unity gain, its companion command and the noise filter's radial gains.
platform::Data J58ISPDefaultSetfile(std::uint16_t sensor, std::uint16_t width, std::uint16_t height) {
  std::vector<platform::Data> commands;
  {
    const std::uint16_t countX = 17, countY = 13;
    platform::Data c(kLscGainTableOffset + 4u * countX * countY * 2, 0);
    J58ISPCommandHeader(c.data(), 0xC003, 0);
    put16(c.data() + 14, width);
    put16(c.data() + 16, height);
    for (int ch = 0; ch < 4; ++ch) {
      std::uint8_t* d = c.data() + 18 + 18 * ch;
      put16(d, 8192);
      put16(d + 2, static_cast<std::uint16_t>((width / 2 + countX - 2) / (countX - 1)));
      put16(d + 4, static_cast<std::uint16_t>((height / 2 + countY - 2) / (countY - 1)));
      put16(d + 6, static_cast<std::uint16_t>(ch * countX * countY));
      put16(d + 14, countX);
      put16(d + 16, countY);
    }
    for (std::size_t i = 0; i < 4u * countX * countY; ++i) put16(c.data() + kLscGainTableOffset + 2 * i, 8192);
    commands.push_back(std::move(c));
  }
  {
    platform::Data c(16, 0);
    J58ISPCommandHeader(c.data(), 0x0A2A, 0);
    commands.push_back(std::move(c));
  }
  {
    platform::Data c(14 + 257 * 2, 0);
    J58ISPCommandHeader(c.data(), 0xC404, 0);
    commands.push_back(std::move(c));
  }
  platform::Data setfile(20, 0);
  put16(setfile.data(), sensor);
  capturePut32(setfile.data() + 16, static_cast<std::uint32_t>(commands.size()));
  for (const auto& c : commands) {
    std::uint8_t length[4];
    capturePut32(length, static_cast<std::uint32_t>(c.size()));
    setfile.insert(setfile.end(), length, length + 4);
    setfile.insert(setfile.end(), c.begin(), c.end());
  }
  return setfile;
}

IOReturn J58ISPDevice::sendSimpleCommand(std::uint16_t code, std::uint32_t channel, std::initializer_list<std::uint32_t> parameters,
                                         std::uint32_t length) {
  std::vector<std::uint8_t> command(std::max<std::size_t>(length, 12 + 4 * parameters.size()), 0);
  J58ISPCommandHeader(command.data(), code, channel);
  std::size_t at = 12;
  for (std::uint32_t value : parameters) {
    capturePut32(command.data() + at, value);
    at += 4;
  }
  return ISP_SendCommand(command.data(), static_cast<std::uint32_t>(command.size()), 0, 0xFFFFFFFFu);
}

IOReturn J58ISPDevice::ISP_CreateClientLoggingSession(std::uint32_t surfaceId) { return call(33, {surfaceId}).status; }
IOReturn J58ISPDevice::ISP_TerminateClientLoggingSession(std::uint32_t surfaceId) { return call(34, {surfaceId}).status; }

IOReturn J58ISPDevice::ISP_PowerOffCamera() {
  const J58ISPTraceScope traced(trace::kPowerOff);
  return call(12, {}).status;
}
IOReturn J58ISPDevice::ISP_EnableFirmwareChannels(std::uint32_t mask) { return call(62, {mask}).status; }
IOReturn J58ISPDevice::ISP_EnableFastISPClock(bool first, bool second) {
  return call(35, {first ? 1u : 0u, second ? 1u : 0u}).status;
}
IOReturn J58ISPDevice::ISP_LoadSetFile(const platform::Data& setfile, std::uint32_t channel) {
  return call(8, {0, setfile.size(), channel}, setfile).status;
}

IOReturn J58ISPDevice::ISP_SendBuffers(const J58ISPSendBufferArgsStruct* entries, std::uint32_t count, std::uint32_t port) {
  if (count == 0) return isp::kIOReturnSuccess;
  const J58ISPTraceScope traced(trace::kSendBuffers, count);
  platform::Data records(sizeof(J58ISPSendBufferArgsStruct) * count);
  std::memcpy(records.data(), entries, records.size());
  return call(6, {port, count}, records).status;
}

IOReturn J58ISPDevice::ISP_GetCameraTime(std::uint64_t* hostTime, std::uint64_t* ispCounter) {
  const auto result = call(13, {}, {}, 0, 24);
  if (result.status != 0) return result.status;
  if (result.structure.size() < 16) return isp::kIOReturnError;
  std::memcpy(hostTime, result.structure.data(), 8);
  std::memcpy(ispCounter, result.structure.data() + 8, 8);
  return 0;
}

IOReturn J58ISPDevice::GetISPCounterFrequency(std::uint32_t* frequency, double* hostTicksPerTick) {
  if (!cacheFilled_ || counterFrequency_ == 0) return isp::kIOReturnNotReady;
  *frequency = counterFrequency_;
  // Host ticks are nanoseconds (a timebase of 1/1).
  *hostTicksPerTick = 1e9 / counterFrequency_;
  return 0;
}

std::uint32_t J58ISPDevice::channelCount() {
  if (channelCount_ == 0) {
    std::uint32_t channels = 0;
    if (ISP_GetNumChannels(&channels) == 0) channelCount_ = channels;
  }
  return channelCount_;
}

IOReturn J58ISPDevice::StartCamera(std::uint32_t channel) {
  if (channel > 4) return isp::kIOReturnBadArgument;
  return call(58, {channel}).status;
}

IOReturn J58ISPDevice::StopCamera(std::uint32_t channel) {
  if (channel > 4) return isp::kIOReturnBadArgument;
  return call(59, {channel}).status;
}

IOReturn J58ISPDevice::ReturnAllUnusedBuffers(std::uint32_t channel) { return sendSimpleCommand(0x0104, channel, {}); }

IOReturn J58ISPDevice::ISP_GeneralProcess(const platform::Data& request, platform::Data* reply) {
  const auto result = call(41, {0}, request, 0, static_cast<std::uint32_t>(request.size()));
  if (result.status == 0 && reply) *reply = result.structure;
  return result.status;
}

IOReturn J58ISPDevice::ISP_GeneralProcessAsync(const platform::Data& request, std::uint32_t port) {
  return call(41, {port}, request).status;
}

IOReturn J58ISPDevice::ISP_GeneralProcessGeneric(const platform::Data& request, platform::Data* reply) {
  const auto result = call(42, {0}, request, 0, static_cast<std::uint32_t>(request.size()));
  if (result.status == 0 && reply) *reply = result.structure;
  return result.status;
}

IOReturn J58ISPDevice::ISP_GeneralProcessGenericAsync(const platform::Data& request, std::uint32_t port) {
  return call(42, {port}, request).status;
}

IOReturn J58ISPDevice::ISP_GetSetfileSize(std::uint32_t channel, std::uint32_t* size) {
  const auto result = call(20, {channel}, {}, 1, 0);
  if (result.status == 0 && !result.scalars.empty()) *size = static_cast<std::uint32_t>(result.scalars[0]);
  return result.status;
}

IOReturn J58ISPDevice::ISP_CopySetfile(std::uint32_t channel, std::uint32_t size, platform::Data* setfile) {
  const auto result = call(60, {0, size, channel}, {}, 0, size);
  if (result.status == 0) {
    *setfile = result.structure;
  } else {
    std::printf("J58ISPDEVICE:: ISP_CopySetfile returned 0x%08x\n", result.status);
  }
  return result.status;
}

std::unique_ptr<J58ISPCompletionPort> J58ISPDevice::ISP_CreateCompletionPort(std::uint32_t number) {
  auto port = std::make_unique<J58ISPCompletionPort>();
  if (port->client_.open(service_, kWorkPortType) != 0) return nullptr;
  port->number_ = number;
  return port;
}

std::uint32_t J58ISPCompletionPort::wait(std::uint32_t timeoutMilliseconds, J58ISPCompletion* completion) {
  const std::uint64_t scalars[] = {number_, timeoutMilliseconds};
  // Room for a completion of every buffer a frame can hold, and then some.
  auto reply = client_.call(70, scalars, {}, 2 + 64, 0);
  if (reply.status != 0) return reply.status;
  if (reply.scalars.size() < 2) return isp::kIOReturnError;
  completion->result = static_cast<std::uint32_t>(reply.scalars[0]);
  completion->channel = static_cast<std::uint32_t>(reply.scalars[1]);
  completion->surfaces.clear();
  for (std::size_t i = 2; i < reply.scalars.size(); ++i) completion->surfaces.push_back(static_cast<std::uint32_t>(reply.scalars[i]));
  return 0;
}

// Mains frequency of the country the phone is in: 60 Hz for the 48 countries whose grids
// run at 60 Hz, 50 elsewhere and when no country is known.
int FlickerFrequencyHintForCurrentLocation() {
  const auto country = platform::location::currentCountryCode();
  if (!country.known) return 50;
  int hint = 60;
  if (country.text) {
    static const char* const k60[] = {"AG", "AS", "AW", "BH", "BM", "BR", "BS", "BZ", "CA", "CO", "CR", "CU",
                                      "DO", "EC", "FM", "GT", "GU", "GY", "HN", "HT", "JP", "KN", "KP", "KR",
                                      "KY", "LR", "MF", "MP", "MS", "MX", "NI", "PA", "PE", "PF", "PH", "PM",
                                      "PR", "PW", "SA", "SR", "SV", "TC", "TT", "TW", "US", "VE", "VG", "VI"};
    hint = 50;
    const std::string first = country.text->substr(0, 2);
    for (const char* c : k60) {
      if (first.size() == 2 && first == c) hint = 60;
    }
  }
  std::printf("J58ISPLocationManager: countryCode=%s, flickerFreqHint=%dHz\n", country.text.value_or("").c_str(), hint);
  return hint;
}

namespace {

// The names a power-on registered, with their tokens, for the whole process: the
// registrations stay until the process ends.
struct NotificationRegistry {
  std::mutex lock;
  std::vector<std::pair<std::string, platform::notify::Token>> names;
  std::shared_ptr<platform::dispatch::Queue> queue = platform::dispatch::Queue::serial("com.orvek.isp.notifications");
};

NotificationRegistry& notificationRegistry() {
  static NotificationRegistry* registry = new NotificationRegistry;
  return *registry;
}

}  // namespace

void J58ISPPostNotificationState(const std::string& name, std::uint64_t state) {
  NotificationRegistry& registry = notificationRegistry();
  registry.queue->async([&registry, name, state] {
    platform::notify::Token token = platform::notify::kInvalidToken;
    {
      std::lock_guard lock(registry.lock);
      for (const auto& [registered, registeredToken] : registry.names) {
        if (registered == name) token = registeredToken;
      }
    }
    if (token == platform::notify::kInvalidToken) return;
    platform::notify::setState(token, state);
    platform::notify::post(name);
  });
}

void J58ISPWaitForNotificationPosts() { notificationRegistry().queue->sync([] {}); }

IOReturn J58ISPDevice::ISP_PowerOnCamera() {
  const J58ISPTraceScope traced(trace::kPowerOn);
  IOReturn result = isp::kIOReturnError;
  const bool open = isOpen();
  std::uint32_t channels = channelCount_;
  if (open) {
    if (!ISP_IsPowered() && cacheFilled_) InitDeviceConfigsCache();
    result = call(11, {}).status;
    if (result == 0 && !ISP_IsPowered()) {
      result = isp::kIOReturnTimeout;
      for (int poll = 0; poll < 30; ++poll) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (ISP_IsPowered()) {
          result = 0;
          break;
        }
      }
    }
  }
  if (open && result == 0) {
    const IOReturn enabled = ISP_EnableFirmwareChannels(0xF);
    if (enabled != 0) return enabled;
    if (channels == 0) {
      const IOReturn rc = ISP_GetNumChannels(&channels);
      if (rc != 0) std::printf("ISP_PowerOnCamera - ISP_GetNumChannels failed with 0x%08x\n", rc);
      channelCount_ = channels;
    }
    (void)ISP_EnableFastISPClock(true, true);
    const int hint = FlickerFrequencyHintForCurrentLocation();
    IOReturn running = 0;
    const J58ISPDeviceCFPrefs prefs = J58ISPCurrentDeviceCFPrefs();
    const std::uint32_t interpMode = prefs.lsInterpMode;
    const bool bypassVerify = prefs.lsBypassVerify != 0;
    const bool greenAverage = prefs.lsEnableGreenAvg;
    const bool radialGains = prefs.radialGainEnable;
    for (std::uint32_t j = 0; j < channels && j < 5; ++j) {
      platform::Data params;
      if (ISP_GetModuleParams(j, &params) != 0 || params.size() < kModuleParamsSize) params.assign(kModuleParamsSize, 0);
      const std::uint8_t* m = params.data();
      const bool present = m[4] != 0;
      if (present && m[12] == 0) {
        const std::uint16_t sensor = captureGet16(m + 6);
        platform::Data setfile;
        char name[96];
        std::snprintf(name, sizeof(name), "%scam%dsetfile.dat", kOverrideFolder, static_cast<int>(j));
        const J58ISPSetfileSelector selector(sensor, captureGet16(m + 10), captureGet16(m + 8), platformValue_,
                                            captureGet16(m + 856), captureGet32(m + 860));
        // The camera's own override, then the override of the selector's setfile, then the
        // packaged one.
        if (overridesAllowed()) {
          for (const std::string& path : {std::string(name), selector.overridePath()}) {
            if (path.empty() || !platform::files::fileExists(platform::files::devicePath(path))) continue;
            auto bytes = platform::files::readFile(platform::files::devicePath(path));
            if (bytes.ok() && bytes->size() >= 20) {
              std::printf("using sensor setfile from file for camera %d: %s\n", static_cast<int>(j), path.c_str());
              setfile = std::move(*bytes);
            } else {
              std::printf("could not read sensor SetFile\n");
            }
            break;
          }
        }
        if (setfile.empty()) setfile = selector.blob();
        // A sensor without a packaged setfile still gets its lens-shading records.
        if (setfile.empty()) setfile = J58ISPDefaultSetfile(sensor, 1344, 1008);
        std::size_t configureLength = 0, als2Length = 0;
        std::uint8_t* configure = FindCommandInSetfile(setfile, 0xC003, &configureLength);
        std::uint8_t* als2 = FindCommandInSetfile(setfile, 0x0A37, &als2Length);
        if (als2 == nullptr) std::printf("No ALS2 profile found in Setfile.\n");
        LensShadingRule rule{sensor, 90, -1, -1, -1};
        bool enabled = false;
        for (const auto& r : kRules) {
          if (r.sensor == sensor) {
            rule = r;
            enabled = true;
          }
        }
        if (prefs.lsAdjustEnable[j] != -1) enabled = prefs.lsAdjustEnable[j] != 0;
        std::uint32_t idealPct = rule.idealPct;
        const std::uint32_t pctPreference = prefs.lsIdealPct[j];
        if (pctPreference != 255 && pctPreference > 0 && pctPreference <= 100) idealPct = pctPreference;
        const bool invert = prefs.lsAdjustInvert[j];
        const bool flipSetfile = flagOn(rule.flipSetfileOn, platformValue_);
        const bool flipModule = flagOn(rule.flipModuleOn, platformValue_);
        const bool rotate = flagOn(rule.rotateOn, platformValue_);
        bool flip = flipSetfile != invert;
        bool useSetfile = true;
        const bool nvmValid = m[832] != 0;
        if (enabled || interpMode == 2) {
          if (interpMode == 2 || nvmValid || bypassVerify) {
            std::size_t companionLength = 0;
            std::uint8_t* companion = FindCommandInSetfile(setfile, 0x0A2A, &companionLength);
            if (configure == nullptr) {
              std::printf("J58ISPDEVICE:: lsc not run for %x.  pCmdOrvekChLSCConfigure = %p\n", sensor, static_cast<void*>(configure));
            } else {
              flip = flipModule != invert;
              // The NVM's geometry is checked before its grid is read: at most 15 x 11 nodes.
              const std::uint32_t nx = std::min<std::uint32_t>(m[64], kNvmMaxNodesX);
              const std::uint32_t ny = std::min<std::uint32_t>(m[65], kNvmMaxNodesY);
              std::uint8_t grid[4 * kNvmMaxNodesX * kNvmMaxNodesY] = {};
              const std::size_t gridBytes = std::size_t{4} * nx * ny;
              if (172 + gridBytes <= 832) {
                if (flip) {
                  LSCFlipPerModule(m + 172, nx, ny, grid);
                } else {
                  std::memcpy(grid, m + 172, gridBytes);
                }
              }
              float nodeX[kNvmMaxNodesX] = {}, nodeY[kNvmMaxNodesY] = {};
              std::memcpy(nodeX, m + 68, sizeof(nodeX));
              std::memcpy(nodeY, m + 128, sizeof(nodeY));
              if (LSCComputeFromNVMOrvek(configure, configureLength, grid, nx, ny, interpMode, idealPct, nodeX, nodeY)) {
                if (companion != nullptr && companionLength > 12) companion[12] = 1;
                useSetfile = false;
              } else {
                std::printf("J58ISPDEVICE:: lsc not run for %x: NVM grid %ux%u does not fit\n", sensor, nx, ny);
              }
            }
          } else {
            std::printf("J58ISPDevice: NVM not valid for camera %d sensorId = %x  %d\n", static_cast<int>(j), sensor, sensor);
          }
        } else {
          std::printf("J58ISPDEVICE:: lsc adjustment not enabled for %x. lsc enabled = %d\n", sensor, enabled ? 1 : 0);
        }
        if (useSetfile && configure != nullptr && flip) LSCFlipOrvek(configure, configureLength);
        if (als2 != nullptr && rotate && !ALS2RotateOrvek(als2, als2Length)) {
          std::printf("J58ISPDEVICE:: ALS2 profile of cam%d does not fit its command: not rotated\n", static_cast<int>(j));
        }
        if (configure != nullptr && greenAverage) LSCAverageGreenOrvek(configure, configureLength);
        std::printf("J58ISPDEVICE:: LSC Orientation cam%d, flip = %d, invert = %d, useSetfile = %d, flipSetfile = %d, "
                    "flipPerModule = %d rotateAls2Profile = %d enableGreenAvg = %d interpMode = %d  idealPct = %d\n",
                    static_cast<int>(j), flip, invert, useSetfile, flipSetfile, flipModule, rotate, greenAverage,
                    static_cast<int>(interpMode), static_cast<int>(idealPct));
        if (configure != nullptr && radialGains) {
          std::size_t snfLength = 0;
          std::uint8_t* snf = FindCommandInSetfile(setfile, 0xC404, &snfLength);
          if (snf != nullptr) {
            LSCComputeSNFRadialGains(snf, snfLength, configure, configureLength);
          } else {
            std::printf("J58ISPDEVICE:: snfRadialGains command not in setfile for ch %d\n", static_cast<int>(j));
          }
        } else {
          std::printf("J58ISPDEVICE:: snfRadialGains not enabled for ch %d\n", static_cast<int>(j));
        }
        running = ISP_LoadSetFile(setfile, j);
        if (running == kAborted) {
          std::printf("J58ISPDEVICE:: LoadSetFile returned 0x%08x - ignoring error\n", running);
          running = 0;
        } else if (running != 0) {
          // Reported per channel, so an error on one camera is seen even when a later one loads.
          std::printf("J58ISPDEVICE:: LoadSetFile returned 0x%08x\n", running);
          std::fprintf(stderr, "ISP_PowerOnCamera: camera %u did not load its setfile: 0x%08x\n", j, running);
        }
      }
      if (present && running == 0) {
        std::uint8_t command[16] = {};
        J58ISPCommandHeader(command, 0x8212, j);
        capturePut32(command + 12, static_cast<std::uint32_t>(hint) * 65536u);
        (void)ISP_SendCommand(command, sizeof(command), 0, 0xFFFFFFFFu);
      }
    }
    result = running;
    if (platformInfo_ && platformInfo_->wantsMotionManager && result == 0 && !motion_) {
      motion_ = std::unique_ptr<J58ISPMotionManager, void (*)(J58ISPMotionManager*)>(
          new J58ISPMotionManager(this), [](J58ISPMotionManager* manager) { delete manager; });
    }
    if (!cacheFilled_) (void)CacheDeviceConfigs();
  }
  // The cameras' notifications, registered once.
  auto registerOnce = [](const char* name) {
    NotificationRegistry& registry = notificationRegistry();
    std::lock_guard lock(registry.lock);
    for (const auto& done : registry.names) {
      if (done.first == name) return;
    }
    const auto registration = platform::notify::registerCheck(name);
    if (registration.ok()) registry.names.emplace_back(name, registration.token);
  };
  for (std::uint32_t j = 0; j < channels && j < 5; ++j) {
    const std::uint32_t position = platformInfo_ ? platformInfo_->slots[j].position : 0;
    if (position == fourCC("frnt")) {
      registerOnce("com.orvek.isp.frontcamerapower");
      registerOnce("com.orvek.isp.frontcamerasensorconfig");
    } else if (position == fourCC("retl")) {
      registerOnce("com.orvek.isp.backtelecamerapower");
      registerOnce("com.orvek.isp.backtelecamerasensorconfig");
    } else if (position == fourCC("rear")) {
      registerOnce("com.orvek.isp.backcamerapower");
      registerOnce("com.orvek.isp.backcamerasensorconfig");
    }
  }
  registerOnce("com.orvek.isp.cameratorch");
  registerOnce("com.orvek.isp.cameratorchcoolcurrent");
  registerOnce("com.orvek.isp.cameratorchwarmcurrent");
  if (open && result == 0 && cacheFilled_ && overridesAllowed() && ISP_IsPowered()) {
    for (std::uint32_t j = 0; j < channels && j < 5; ++j) applyClockOverrides(j);
  }
  return result;
}

// A camera's clock override file: its clock divider, firmware properties set at once, and
// sensor registers sent together. A failing override is said and changes nothing else.
void J58ISPDevice::applyClockOverrides(std::uint32_t channel) {
  char name[96];
  std::snprintf(name, sizeof(name), "%scam%uclocks.txt", kOverrideFolder, channel);
  FILE* file = std::fopen(platform::files::devicePath(name).c_str(), "r");
  if (file == nullptr) return;
  std::printf("Found camera clock override information file for camera channel %d\n", static_cast<int>(channel));
  constexpr std::size_t kMaxRegisters = kMaxSensorCustomRegisters;
  std::vector<std::pair<std::uint16_t, std::uint8_t>> registers;
  std::optional<std::uint32_t> divider;
  const auto number = [](const std::string& text, std::size_t from, std::size_t* end) -> std::optional<std::uint32_t> {
    const char* start = text.c_str() + from;
    char* stop = nullptr;
    const unsigned long value = std::strtoul(start, &stop, 0);
    if (stop == start) return std::nullopt;
    if (end) *end = from + static_cast<std::size_t>(stop - start);
    return static_cast<std::uint32_t>(value);
  };
  char buffer[40];
  while (std::fgets(buffer, sizeof(buffer), file) != nullptr) {
    std::string line(buffer);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    const std::size_t equals = line.find('=');
    if (equals == 0 || equals == std::string::npos) {
      std::printf("Error parsing camera clock override file\n");
      continue;
    }
    const std::string key = line.substr(0, std::min<std::size_t>(equals, 8));
    std::size_t end = 0;
    const std::optional<std::uint32_t> value = number(line, equals + 1, &end);
    if (!value) {
      std::printf("Error parsing camera clock override file\n");
      continue;
    }
    if (key == "clockdiv") {
      divider = *value;
      std::printf("Set clock divider reg to 0x%08X\n", *value);
    } else if (key == "property") {
      // The property's id, then after a blank or a colon its value.
      const std::optional<std::uint32_t> propertyValue =
          end < line.size() && (line[end] == ' ' || line[end] == ':') ? number(line, end + 1, nullptr) : std::nullopt;
      if (!propertyValue) {
        std::printf("Error parsing camera clock override file\n");
        continue;
      }
      std::printf("Setting FW property 0x%08x to 0x%08X\n", *value, *propertyValue);
      if (const IOReturn rc = sendSimpleCommand(0x0122, channel, {*value, *propertyValue}, 20); rc != 0) {
        std::printf("Error setting FW property: 0x%08x\n", rc);
      }
    } else {
      const std::optional<std::uint32_t> reg = number(line, 0, nullptr);
      if (!reg) {
        std::printf("Error parsing camera clock override file\n");
        continue;
      }
      if (registers.size() == kMaxRegisters) {
        std::printf("Error: too many camera sensor register over-rides in file\n");
        continue;
      }
      std::printf("Set sensor reg 0x%08x to val 0x%08X\n", *reg, *value);
      registers.emplace_back(static_cast<std::uint16_t>(*reg), static_cast<std::uint8_t>(*value));
    }
  }
  std::fclose(file);
  if (divider) {
    const IOReturn rc = ISP_OverrideSensorClockFrequency(channel, *divider);
    if (rc == 0) {
      std::printf("Successfully set camera %d clock divider over-ride: 0x%08X\n", static_cast<int>(channel), *divider);
    } else {
      std::printf("Error: ISP_OverrideSensorClockFrequency returned an error: 0x%08X\n", rc);
    }
  }
  if (!registers.empty()) {
    std::vector<std::uint16_t> numbers;
    std::vector<std::uint8_t> values;
    for (const auto& [reg, value] : registers) {
      numbers.push_back(reg);
      values.push_back(value);
    }
    const auto count = static_cast<std::uint32_t>(registers.size());
    const IOReturn rc = SetSensorCustomSettings(*this, channel, count, numbers, values);
    if (rc == 0) {
      std::printf("Successfully sent camera %d sensor register over-ride values for %d registers\n", static_cast<int>(channel),
                  static_cast<int>(count));
    } else {
      std::printf("Error: SetSensorCustomSettings returned an error: 0x%08X\n", rc);
    }
  }
}

}  // namespace J58ISP
