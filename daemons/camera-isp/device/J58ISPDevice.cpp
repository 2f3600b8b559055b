#include "daemons/camera-isp/device/J58ISPDevice.h"
#include "daemons/camera-isp/device/J58ISPTrace.h"
#include "daemons/camera-isp/device/J58ISPFrameMetadata.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"

namespace J58ISP {

namespace isp = platform::ispdriver;

namespace {

constexpr std::uint32_t kEarlyBoot = 0x80000000u;
constexpr std::uint32_t kMaxImage = 0x2000000u;

void put32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

// Each module's optics: the f-number at 1, the focal length in millimetres at 2, the pixel
// size in micrometres at 5, the sensor's width and height at 6 and 7.
const J58ISPCameraOpticalModuleStruct j58ispCameraModuleSarvenne{{0, 2.2, 4.15, 0, 0, 1.22, 4224, 3024}};
const J58ISPCameraOpticalModuleStruct j58ispCameraModuleOlmstra{{0, 2.8, 6.6, 0, 0, 1.0, 4032, 3024}};
const J58ISPCameraOpticalModuleStruct j58ispCameraModuleLintmoor{{0, 2.2, 2.87, 0, 0, 1.0, 3840, 2324}};
const J58ISPCameraOpticalModuleStruct j58ispCameraModuleCaldora{{0, 1.8, 3.99, 0, 0, 1.22, 4224, 3024}};
const J58ISPCameraOpticalModuleStruct j58ispCameraModulePendara{{0, 2.4, 6.0, 0, 0, 1.0, 4032, 3024}};
const J58ISPCameraOpticalModuleStruct j58ispCameraModuleEdrova{{0, 2.2, 2.71, 0, 0, 1.0, 3840, 2324}};
const J58ISPCameraOpticalModuleStruct j58ispCameraModuleAmbrel{{0, 2.4, 2.6, 0, 0, 2.0, 1280, 960}};

const J58ISPPlatformInfo (&j58ispPlatformInfo())[3] {
  static const J58ISPPlatformInfo table[3] = {
      {0xA0,
       {{1, fourCC("rear"), "j58ispCameraModuleSarvenne", &j58ispCameraModuleSarvenne},
        {},
        {1, fourCC("frnt"), "j58ispCameraModuleLintmoor", &j58ispCameraModuleLintmoor},
        {},
        {}},
       true,
       false},
      {0xA1,
       {{1, fourCC("rear"), "j58ispCameraModuleSarvenne", &j58ispCameraModuleSarvenne},
        {1, fourCC("retl"), "j58ispCameraModuleOlmstra", &j58ispCameraModuleOlmstra},
        {1, fourCC("frnt"), "j58ispCameraModuleLintmoor", &j58ispCameraModuleLintmoor},
        {},
        {}},
       true,
       false},
      {0xA2,
       {{1, fourCC("rear"), "j58ispCameraModuleCaldora", &j58ispCameraModuleCaldora},
        {1, fourCC("retl"), "j58ispCameraModulePendara", &j58ispCameraModulePendara},
        {1, fourCC("frnt"), "j58ispCameraModuleEdrova", &j58ispCameraModuleEdrova},
        {1, fourCC("firc"), "j58ispCameraModuleAmbrel", &j58ispCameraModuleAmbrel},
        {}},
       true,
       true},
  };
  return table;
}

void J58ISPCommandHeader(std::uint8_t* command, std::uint16_t code, std::uint32_t channel) {
  put32(command, 0);
  command[4] = static_cast<std::uint8_t>(code);
  command[5] = static_cast<std::uint8_t>(code >> 8);
  command[6] = 0;
  command[7] = 0;
  put32(command + 8, channel);
}

int J58ISPInflateFirmwareBuffer(const platform::Data& compressed, platform::Data* image) {
  image->clear();
  z_stream stream{};
  int rc = inflateInit2(&stream, 47);
  if (rc != Z_OK) {
    std::printf("Cannot initialize decompression.  Invalid input. \n");
    return rc;
  }
  if (compressed.size() < 4) {
    inflateEnd(&stream);
    return -1;
  }
  const std::size_t tail = compressed.size() - 4;
  const std::uint32_t expected = static_cast<std::uint32_t>(compressed[tail]) |
                                 static_cast<std::uint32_t>(compressed[tail + 1]) << 8 |
                                 static_cast<std::uint32_t>(compressed[tail + 2]) << 16 |
                                 static_cast<std::uint32_t>(compressed[tail + 3]) << 24;
  if (expected >= kMaxImage) {
    std::printf("Expected size for decompressed firmware 0x%08x is larger than 0x%08x.  Failing. \n", expected,
                kMaxImage);
    inflateEnd(&stream);
    return -3;
  }
  platform::Data out(expected);
  stream.next_in = const_cast<Bytef*>(compressed.data());
  stream.avail_in = static_cast<uInt>(compressed.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  rc = inflate(&stream, Z_FINISH);
  const bool whole = rc == Z_STREAM_END && stream.avail_out == 0;
  inflateEnd(&stream);
  if (!whole) return rc == Z_STREAM_END ? Z_DATA_ERROR : rc;
  *image = std::move(out);
  return 0;
}

J58ISPDevice::J58ISPDevice(isp::Service service) : service_(std::move(service)) {
  J58ISPLoadDeviceCFPrefs();
  if (auto type = service_.property("sensor-type", true); type && !type->empty()) platformValue_ = (*type)[0];
  platformInfo_ = &j58ispPlatformInfo()[0];
  bool found = false;
  for (const auto& entry : j58ispPlatformInfo()) {
    if (entry.platform == platformValue_) {
      platformInfo_ = &entry;
      found = true;
    }
  }
  if (!found) std::printf("J58ISPDevice - Did not find platform-info for platform:%d. Defaulting to 0.\n", platformValue_);
  InitSupportedMetadataPropertiesDict(supportedMetadataProperties_);
}

J58ISPDevice::~J58ISPDevice() {
  if (isOpen()) J58ISPDeviceClose();
}

bool J58ISPDevice::isOpen() const {
  std::lock_guard lock(openLock_);
  return client_.isOpen();
}

isp::CallResult J58ISPDevice::call(std::uint32_t selector, std::initializer_list<std::uint64_t> scalars,
                                   const platform::Data& input, std::uint32_t scalarOut, std::uint32_t structOut) {
  // One request at a time on the connection: a capture client's frame thread, its
  // compensator and its own thread share it, and interleaved requests would be garbage.
  std::lock_guard lock(callLock_);
  return client_.call(selector, std::span<const std::uint64_t>(scalars.begin(), scalars.size()), input, scalarOut,
                      structOut);
}

IOReturn J58ISPDevice::J58ISPDeviceOpen(J58ISPDeviceMessageProc proc, void* userData) {
  std::lock_guard lock(openLock_);
  if (client_.isOpen()) return isp::kIOReturnExclusiveAccess;
  if (IOReturn rc = client_.open(service_, kUserClientType); rc != 0) return rc;
  const auto opened = call(kOpen, {0});
  if (opened.status != 0) {
    // A device that would not open keeps no connection to the driver.
    client_.close();
    return opened.status;
  }
  proc_ = proc;
  userData_ = userData;
  ISP_GetVersion(&version_);
  return 0;
}

IOReturn J58ISPDevice::J58ISPDeviceClose() {
  std::lock_guard lock(openLock_);
  const IOReturn rc = call(kClose, {}).status;
  if (!client_.isOpen()) return isp::kIOReturnNotOpen;
  client_.close();
  proc_ = nullptr;
  userData_ = nullptr;
  return rc;
}

bool J58ISPDevice::ISP_IsPowered() {
  const auto result = call(kIsPowered, {}, {}, 1, 0);
  return result.status == 0 && result.scalars.size() == 1 && result.scalars[0] == 1;
}

bool J58ISPDevice::ISP_IsFirmwareLoaded() {
  const auto result = call(kIsFirmwareLoaded, {}, {}, 1, 0);
  return result.status == 0 && result.scalars.size() == 1 && result.scalars[0] == 1;
}

IOReturn J58ISPDevice::ISP_ForgetFirmware() {
  const IOReturn rc = call(kForgetFirmware, {}).status;
  if (rc == 0) InitDeviceConfigsCache();
  return rc;
}

IOReturn J58ISPDevice::ISP_SendCommand(std::uint8_t* command, std::uint32_t length, std::uint32_t third,
                                       std::uint32_t fourth) {
  const J58ISPTraceScope traced(trace::kSendCommand, length);
  const platform::Data input(command, command + length);
  const auto result = call(kSendCommand, {0, length, third, fourth}, input, 0, length);
  // A reply without bytes (a driver that answers nothing back) leaves the command as it was.
  if (result.status == 0 && !result.structure.empty()) {
    std::memcpy(command, result.structure.data(), std::min<std::size_t>(result.structure.size(), length));
  }
  return result.status;
}

IOReturn J58ISPDevice::ISP_LoadDataFile(const platform::Data& data, std::uint32_t channel, std::uint32_t type) {
  const IOReturn rc = call(kLoadDataFile, {0, data.size(), channel, type}, data).status;
  std::printf("Load data file: channel: %d, type: %d, isEarlyBootDataFile: %s, status: %08x\n",
              static_cast<int>(channel & ~kEarlyBoot), static_cast<int>(type), (channel & kEarlyBoot) ? "true" : "false",
              rc);
  return rc;
}

IOReturn J58ISPDevice::ISP_GetNumChannels(std::uint32_t* count) {
  const auto result = call(kGetNumChannels, {}, {}, 1, 0);
  if (result.status == 0 && result.scalars.size() == 1) *count = static_cast<std::uint32_t>(result.scalars[0]);
  return result.status == 0 && result.scalars.size() != 1 ? isp::kIOReturnError : result.status;
}

IOReturn J58ISPDevice::ISP_GetVersion(std::uint32_t* version) {
  const auto result = call(kGetVersion, {}, {}, 1, 0);
  if (result.status == 0 && result.scalars.size() == 1) *version = static_cast<std::uint32_t>(result.scalars[0]);
  return result.status == 0 && result.scalars.size() != 1 ? isp::kIOReturnError : result.status;
}

IOReturn J58ISPDevice::ISP_GetModuleParams(std::uint32_t channel, platform::Data* params) {
  const auto result = call(kGetModuleParams, {channel}, {}, 0, 868);
  if (result.status == 0) *params = result.structure;
  return result.status;
}

IOReturn J58ISPDevice::ISP_GetCameraStatus(std::uint8_t (&status)[12]) {
  const auto result = call(kGetCameraStatus, {}, {}, 0, sizeof(status));
  if (result.status != 0) return result.status;
  if (result.structure.size() != sizeof(status)) return isp::kIOReturnError;
  std::memcpy(status, result.structure.data(), sizeof(status));
  return 0;
}

std::optional<platform::Data> J58ISPDevice::registryProperty(const std::string& entry, const std::string& property) const {
  return service_.entryProperty(entry, property);
}

IOReturn J58ISPDevice::ISP_GetNacrelStatistics(J58ISPNacrelStatistics* statistics) {
  const auto result = call(kGetNacrelStatistics, {}, {}, 0, sizeof(statistics->bytes));
  if (result.status != 0) return result.status;
  // A short answer would leave counters of the last call in place: refuse it.
  if (result.structure.size() != sizeof(statistics->bytes)) return isp::kIOReturnError;
  std::memcpy(statistics->bytes, result.structure.data(), sizeof(statistics->bytes));
  return 0;
}

IOReturn J58ISPDevice::ISP_RegisterFirmwareWorkProcessor(const std::uint8_t (&registration)[24]) {
  return call(kRegisterWorkProcessor, {}, platform::Data(registration, registration + 24)).status;
}

IOReturn J58ISPDevice::ISP_UnregisterFirmwareWorkProcessor(std::uint32_t wakePort) {
  return call(kUnregisterWorkProcessor, {wakePort}).status;
}

namespace {

std::uint32_t get32(const std::uint8_t* at) {
  std::uint32_t value;
  std::memcpy(&value, at, 4);
  return value;
}

std::uint64_t get64(const std::uint8_t* at) {
  std::uint64_t value;
  std::memcpy(&value, at, 8);
  return value;
}

// Visits each buffer descriptor the record lays out: (descriptor, size); counts above 8
// are taken as 8, so nothing past the record is read.
template <typename Visit>
void forEachDescriptor(const std::uint8_t* record, Visit&& visit) {
  const std::uint32_t commands = std::min(get32(record + kWorkItemCountOffset), kWorkItemMaxCount);
  for (std::uint32_t i = 0; i < commands; ++i) {
    const std::uint8_t* slot = record + kWorkItemSlotsOffset + kWorkItemSlotSize * i;
    const std::uint32_t buffers = std::min(get32(slot + kWorkItemBufferCountOffset), kWorkItemMaxCount);
    for (std::uint32_t j = 0; j < buffers; ++j)
      visit(kWorkItemBlocksOffset + kWorkItemBlockSize * i + kWorkItemDescriptorSize * j);
  }
}

}  // namespace

std::uint32_t J58ISPWorkPort::wait(std::uint32_t timeoutMilliseconds) {
  const std::uint64_t scalars[] = {number_, timeoutMilliseconds};
  return client_.call(kWaitWorkItem, scalars, {}, 0, 0).status;
}

std::unique_ptr<J58ISPWorkPort> J58ISPDevice::ISP_CreateWorkPort(std::uint32_t number) {
  auto port = std::make_unique<J58ISPWorkPort>();
  if (port->client_.open(service_, kWorkPortType) != 0) return nullptr;
  port->number_ = number;
  return port;
}

namespace {

bool surfaceNameIsPlain(const std::string& name) {
  if (name.size() < 2 || name.size() > 256 || name[0] != '/') return false;
  return std::all_of(name.begin() + 1, name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  }) && name != "/." && name != "/..";
}

}  // namespace

void J58ISPWorkPort::unmap() {
  if (mapped_) ::munmap(mapped_, mappedSize_);
  mapped_ = nullptr;
  mappedSize_ = 0;
}

IOReturn J58ISPDevice::ISP_GetFirmwareWorkProcessorItem(J58ISPWorkPort& port, std::uint8_t* record) {
  const std::uint64_t scalars[] = {port.number_};
  auto reply = port.client_.call(kGetWorkItem, scalars, {}, 0, kWorkItemRecordSize + 256);
  if (reply.status != 0) return reply.status;
  if (reply.structure.size() <= kWorkItemRecordSize) return isp::kIOReturnError;
  const std::uint8_t* bytes = reply.structure.data();
  std::uint64_t total = 0;
  bool overflow = false;
  forEachDescriptor(bytes, [&](std::size_t at) {
    const std::uint64_t size = get64(bytes + at + 8);
    if (size > isp::kMaxFrame || total + size < total) overflow = true;
    total += size;
  });
  const std::string name(reply.structure.begin() + kWorkItemRecordSize, reply.structure.end());
  if (overflow || !surfaceNameIsPlain(name)) {
    std::printf("J58ISPDEVICE:: work item surface refused (%s)\n", overflow ? "sizes overflow" : "bad name");
    return isp::kIOReturnError;
  }
  port.unmap();
  void* base = nullptr;
  if (total != 0) {
    const int fd = ::shm_open(name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0);
    if (fd < 0) {
      std::printf("J58ISPDEVICE:: work item surface %s cannot be opened: %s\n", name.c_str(), std::strerror(errno));
      return isp::kIOReturnError;
    }
    struct stat info {};
    const bool fits = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0 &&
                      static_cast<std::uint64_t>(info.st_size) >= total;
    if (fits) base = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (!fits || base == MAP_FAILED) {
      std::printf("J58ISPDEVICE:: work item buffers do not fit their surface (%llu bytes claimed, %lld mapped)\n",
                  static_cast<unsigned long long>(total), static_cast<long long>(info.st_size));
      return isp::kIOReturnError;
    }
    port.mapped_ = base;
    port.mappedSize_ = total;
  }
  std::memcpy(record, bytes, kWorkItemRecordSize);
  std::uint64_t offset = 0;
  // Empty buffers point at the surface's start (or at the record when there is none): never read.
  forEachDescriptor(bytes, [&](std::size_t at) {
    const std::uint64_t size = get64(bytes + at + 8);
    const auto address = reinterpret_cast<std::uint64_t>(base ? static_cast<std::uint8_t*>(base) + offset : record);
    std::memcpy(record + at, &address, 8);
    offset += size;
  });
  return 0;
}

IOReturn J58ISPDevice::ISP_CompleteFirmwareWorkProcessorItem(J58ISPWorkPort& port, const std::uint8_t* record) {
  // The results are in the surface already: only the record goes back.
  port.unmap();
  const platform::Data out(record, record + kWorkItemRecordSize);
  const std::uint64_t scalars[] = {port.number_};
  return port.client_.call(kCompleteWorkItem, scalars, out, 0, 0).status;
}

IOReturn J58ISPDevice::ISP_ReleaseFirmwareWorkProcessorBuffers(J58ISPWorkPort& port) {
  port.unmap();
  const std::uint64_t scalars[] = {port.number_};
  return port.client_.call(kReleaseWorkBuffers, scalars, {}, 0, 0).status;
}

IOReturn J58ISPDevice::SetFlickerFrequency(const photometer_flicker_result& result) {
  std::uint8_t command[32] = {};
  J58ISPCommandHeader(command, 0x0014, 0x80000000u);
  command[12] = static_cast<std::uint8_t>(result.word0);
  command[13] = static_cast<std::uint8_t>(result.word1);
  command[14] = static_cast<std::uint8_t>(result.word2);
  command[15] = static_cast<std::uint8_t>(result.word2 >> 8);
  auto fixed = [](double value, double scale) -> std::int64_t {
    return std::isfinite(value) ? static_cast<std::int64_t>(value * scale) : 0;
  };
  put32(command + 16, static_cast<std::uint32_t>(fixed(result.values[0], 65536.0)));
  put32(command + 20, static_cast<std::uint32_t>(fixed(result.values[1], 65536.0)));
  auto put16 = [&](int at, std::int64_t value) {
    command[at] = static_cast<std::uint8_t>(value);
    command[at + 1] = static_cast<std::uint8_t>(value >> 8);
  };
  put16(24, fixed(result.values[2], 1.0));
  put16(26, fixed(result.values[3], 1.0));
  put16(28, fixed(result.values[4], 256.0));
  put16(30, fixed(result.values[5], 256.0));
  return ISP_SendCommand(command, sizeof(command), 0, 0xFFFFFFFFu);
}

bool J58ISPDevice::isKolbrinSensorSupported(std::uint32_t* index) const {
  for (std::uint32_t i = 0; i < 5; ++i) {
    if (platformInfo_->slots[i].present == 1 && platformInfo_->slots[i].position == fourCC("firc")) {
      *index = i;
      return true;
    }
  }
  return false;
}

bool J58ISPDevice::overridesAllowed() const {
  return platform::UserDefaults::shared().getAppBooleanValue(kOverridesKey, kPreferenceDomain);
}

void J58ISPDevice::loadKolbrinPatchFile() {
  std::uint32_t slot = 0;
  if (!isKolbrinSensorSupported(&slot)) {
    std::printf("Found no IR sensor\n");
    return;
  }
  const auto override = platform::files::devicePath(std::string(kOverrideFolder) + "KolbrinPatchOverride.DAT");
  platform::Result<platform::Data> patch = platform::Data{};
  if (overridesAllowed() && platform::files::fileExists(override)) {
    std::printf("Using override Kolbrin patch file \n");
    patch = platform::files::readFile(override);
  } else {
    patch = platform::files::readFile(platform::files::devicePath(kPatchFile));
  }
  if (!patch.ok()) {
    std::printf("Error opening Kolbrin patch file. \n");
    return;
  }
  const IOReturn rc = ISP_LoadDataFile(*patch, slot | kEarlyBoot, 5);
  std::printf("Load Kolbrin Patch File: Status = %08x\n", rc);
  if (rc != 0) std::printf("Error sending Kolbrin patch file to the firmware. \n");
}

void J58ISPDevice::loadUnitOverrides() {
  if (!overridesAllowed()) return;
  const auto path = platform::files::devicePath(std::string(kOverrideFolder) + "ISPUnitInfo.plist");
  auto bytes = platform::files::readFile(path);
  if (!bytes.ok()) return;
  std::printf("Parsing ISPUnitInfo.plist \n");
  auto root = platform::plist::decode(*bytes);
  if (!root.ok()) {
    std::printf("Failure loading override ISPUnitInfo property list : CFPropertyListCreateWithStream failed %s\n",
                root.error().description().c_str());
    return;
  }
  const auto* dictionary = root->asDictionary();
  if (!dictionary) return;
  auto send = [&](const platform::Data& nvm, std::uint32_t channel) {
    std::printf("sending camera channel %d over-ride NVM bytes to kernel (%d bytes)\n", static_cast<int>(channel),
                static_cast<int>(nvm.size()));
    const IOReturn rc = call(26, {0, nvm.size(), channel}, nvm).status;
    if (rc != 0) std::printf("error sending camera channel %d over-ride NVM bytes to kernel: 0x%08X\n", static_cast<int>(channel), rc);
  };
  if (const auto* channels = dictionary->find("ChannelArray"); channels && channels->asArray()) {
    std::uint32_t i = 0;
    for (const auto& element : *channels->asArray()) {
      if (const auto* entry = element.asDictionary()) {
        if (const auto* nvm = entry->find("NVM"); nvm && nvm->asData()) send(*nvm->asData(), i);
      }
      ++i;
    }
  }
  if (const auto* nvm = dictionary->find("BackCameraNVM"); nvm && nvm->asData()) send(*nvm->asData(), 0);
  if (const auto* nvm = dictionary->find("FrontCameraNVM"); nvm && nvm->asData()) send(*nvm->asData(), 1);
}

IOReturn J58ISPDevice::ISP_LoadFirmware() {
  loadKolbrinPatchFile();
  if (dataFiles_) dataFiles_(*this);
  loadUnitOverrides();
  platform::Data image;
  const auto override = platform::files::devicePath(std::string(kOverrideFolder) + "j58_isp_fw.bin");
  if (overridesAllowed() && platform::files::fileExists(override)) {
    std::printf("Using ISPCPU firmware override file\n");
    if (auto read = platform::files::readFile(override); read.ok()) {
      image = std::move(*read);
    } else {
      std::printf("could not read ISPCPU Firmware file\n");
    }
  } else if (auto packed = platform::files::readFile(platform::files::devicePath(kPackagedImage)); packed.ok()) {
    if (J58ISPInflateFirmwareBuffer(*packed, &image) != 0) std::printf("error: corrupt firmware image \n");
  } else {
    std::fprintf(stderr, "error loading ISPCPU firmware %s\n", packed.error().description().c_str());
  }
  const auto result =
      call(kLoadFirmware, {0, image.size(), static_cast<std::uint64_t>(static_cast<std::uint32_t>(platformValue_))}, image);
  if (result.status != 0) {
    std::printf("error: LoadFirmware returned 0x%08x \n", result.status);
  } else {
    std::printf("loaded firmware\n");
  }
  std::fflush(stdout);
  return result.status;
}

}  // namespace J58ISP
