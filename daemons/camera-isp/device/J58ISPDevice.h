// The daemon's handle on one camera signal-processor driver service: the user client, the
// firmware command channel, the firmware load and the driver methods the daemon and its
// capture clients use. Created by the device controller, one per matched service.
//
// Contract:
// - Every method answers a driver status (0 success). While the user client is closed
//   every driver method answers kIOReturnError without reaching the driver, and
//   ISP_IsPowered() and ISP_IsFirmwareLoaded() answer false.
// - Getters copy their output only when the call succeeds; a driver reply longer than
//   the output is refused by the access layer, so nothing is written past it.
// - ISP_SendCommand() writes the firmware's reply back into the caller's buffer, over the
//   same length, only when the status is 0.
// - Open and close are serialised by the device's recursive mutex; driver calls by a lock
//   of their own, so threads of one client may share the device.
// - The firmware override folder is read only while the developer setting
//   kOverridesKey of kPreferenceDomain is on; otherwise only the packaged files load.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>
#include <mutex>
#include <string>

#include "daemons/camera-isp/device/J58ISPPreferences.h"
#include "platform/base/Value.h"
#include "platform/ispdriver/IspDriver.h"

namespace J58ISP {

using IOReturn = std::uint32_t;

inline constexpr std::uint32_t kUserClientType = 42;
inline constexpr const char* kServiceClass = "OrvekJ58CamIn";
inline constexpr const char* kPreferenceDomain = "com.orvek.vistalune";
inline constexpr const char* kOverridesKey = "DeveloperFirmwareOverrides";
inline constexpr const char* kOverrideFolder = "/usr/local/share/firmware/isp/";
inline constexpr const char* kPackagedImage = "/usr/share/firmware/isp/adc-fovel.bin.gz";
inline constexpr const char* kPatchFile = "/usr/standalone/firmware/Kolbrin/KolbrinPatch.DAT";

// Driver method selectors the daemon calls.
enum Selector : std::uint32_t {
  kOpen = 3,
  kClose = 4,
  kIsPowered = 5,
  kLoadFirmware = 7,
  kForgetFirmware = 9,
  kSendCommand = 10,
  kGetModuleParams = 14,
  kGetCameraStatus = 15,
  kGetVersion = 38,
  kGetNumChannels = 39,
  kLoadDataFile = 40,
  kRegisterWorkProcessor = 43,
  kUnregisterWorkProcessor = 44,
  kGetWorkItem = 45,
  kCompleteWorkItem = 46,
  kReleaseWorkBuffers = 50,
  // The wait for a pending item, standing for the wake port's message: a number the
  // driver's method table leaves free (47 and 48 are fast memory and the charge pump).
  kWaitWorkItem = 71,
  kIsFirmwareLoaded = 61,
  kGetNacrelStatistics = 65,
};

inline constexpr std::uint32_t fourCC(const char (&code)[5]) {
  return static_cast<std::uint32_t>(code[0]) << 24 | static_cast<std::uint32_t>(code[1]) << 16 |
         static_cast<std::uint32_t>(code[2]) << 8 | static_cast<std::uint32_t>(code[3]);
}

struct J58ISPCameraOpticalModuleStruct;

struct J58ISPCameraSlot {
  std::uint32_t present = 0;
  std::uint32_t position = 0;  // four-character code: 'rear', 'retl', 'frnt', 'firc'
  const char* moduleName = "";
  // The module's optics, which each frame's focal length and aperture keys are made of.
  const J58ISPCameraOpticalModuleStruct* module = nullptr;
};

struct J58ISPPlatformInfo {
  std::int32_t platform = 0;
  J58ISPCameraSlot slots[5];
  bool wantsMotionManager = true;
  // Whether the platform keeps depth-projector statistics (the infrared camera's).
  bool keepsProjectorStatistics = false;
};

const J58ISPPlatformInfo (&j58ispPlatformInfo())[3];

// The firmware's depth-projector counters (method 65).
struct J58ISPNacrelStatistics {
  std::uint8_t bytes[48] = {};
};

// The flicker detector's verdict, as the firmware takes it.
struct photometer_flicker_result {
  std::uint32_t word0 = 0;
  std::uint32_t word1 = 0;
  double values[6] = {};
  std::uint32_t word2 = 0;
};

// The firmware work item record exchanged with the driver (layout in
// J58ISPFirmwareWorkProcessor.h): its size, and where its counts and descriptors sit.
inline constexpr std::size_t kWorkItemRecordSize = 2008;
inline constexpr std::size_t kWorkItemCountOffset = 20;
inline constexpr std::size_t kWorkItemSlotsOffset = 24;
inline constexpr std::size_t kWorkItemSlotSize = 56;
inline constexpr std::size_t kWorkItemBufferCountOffset = 52;
inline constexpr std::size_t kWorkItemBlocksOffset = 472;
inline constexpr std::size_t kWorkItemBlockSize = 192;
inline constexpr std::size_t kWorkItemDescriptorSize = 24;
inline constexpr std::uint32_t kWorkItemMaxCount = 8;
// The driver's message kind for a pending work item, and the connection type of the port.
inline constexpr std::uint32_t kWorkPortType = 57;

// The receive port of the driver's work-item messages: a connection of its own, so the
// processor's thread waits on it without holding the device's command channel. The
// buffers of the item in hand are mapped into the daemon until the item is completed or
// the port released: the driver lays them out one after another, in descriptor order, in
// a shared-memory surface it names after the record (a POSIX shared-memory name), and
// the firmware reads what the daemon wrote there in place.
//
// Contract (the surface is the other side's):
// - The name is one component of at most 255 bytes of letters, digits, '.', '_' and '-'
//   after its '/'; the surface must be a regular object at least as large as the sizes
//   the record declares (each at most kMaxFrame, their sum without overflow). Anything
//   else fails the fetch: nothing is mapped, processed or handed back.
// - Only the declared bytes are mapped, and each descriptor's address points into them.
class J58ISPWorkPort {
 public:
  J58ISPWorkPort() = default;
  ~J58ISPWorkPort() { unmap(); }
  J58ISPWorkPort(const J58ISPWorkPort&) = delete;
  J58ISPWorkPort& operator=(const J58ISPWorkPort&) = delete;

  std::uint32_t number() const { return number_; }
  // 0 when the driver signals a pending item within the timeout; kIOReturnTimeout
  // when none came; another code when the port is dead.
  std::uint32_t wait(std::uint32_t timeoutMilliseconds);

 private:
  friend class J58ISPDevice;
  void unmap();

  platform::ispdriver::UserClient client_;
  std::uint32_t number_ = 0;
  void* mapped_ = nullptr;
  std::size_t mappedSize_ = 0;
};

// One buffer handed to the firmware (method 6): 56 bytes, little-endian.
struct J58ISPSendBufferArgsStruct {
  std::uint64_t completion = 0;  // the completion function's address (the port carries it here)
  std::uint64_t reference = 0;
  std::uint32_t surfaceId = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t format = 0;
  std::int32_t poolId = -1;
  std::uint32_t channel = 0;
  std::uint32_t poolType = 0;  // the pool's role, so the driver knows what to fill
  std::uint32_t reserved[3] = {};
};
static_assert(sizeof(J58ISPSendBufferArgsStruct) == 56);

// A completion the driver posts on a port: its result and the returned surfaces.
struct J58ISPCompletion {
  std::uint32_t result = 0;
  std::uint32_t channel = 0;
  std::vector<std::uint32_t> surfaces;
};

// The receive port of asynchronous completions (buffers coming back), a driver
// connection of its own so a receiver's thread waits on it alone.
class J58ISPCompletionPort {
 public:
  std::uint32_t number() const { return number_; }
  // 0 with a completion; kIOReturnTimeout when none came; another code when the port died.
  std::uint32_t wait(std::uint32_t timeoutMilliseconds, J58ISPCompletion* completion);

 private:
  friend class J58ISPDevice;
  platform::ispdriver::UserClient client_;
  std::uint32_t number_ = 0;
};

class J58ISPDevice;
class J58ISPMotionManager;
using J58ISPDeviceMessageProc = int (*)(J58ISPDevice* device, std::uint32_t type, void* argument, void* userData);

class J58ISPDevice {
 public:
  J58ISPDevice(platform::ispdriver::Service service);
  ~J58ISPDevice();
  J58ISPDevice(const J58ISPDevice&) = delete;
  J58ISPDevice& operator=(const J58ISPDevice&) = delete;

  IOReturn J58ISPDeviceOpen(J58ISPDeviceMessageProc proc, void* userData);
  IOReturn J58ISPDeviceClose();
  bool isOpen() const;

  bool ISP_IsPowered();
  bool ISP_IsFirmwareLoaded();
  IOReturn ISP_LoadFirmware();
  IOReturn ISP_ForgetFirmware();
  IOReturn ISP_SendCommand(std::uint8_t* command, std::uint32_t length, std::uint32_t third, std::uint32_t fourth);
  // `channel` carries bit 31 for an early-boot file.
  IOReturn ISP_LoadDataFile(const platform::Data& data, std::uint32_t channel, std::uint32_t type);
  IOReturn ISP_GetNumChannels(std::uint32_t* count);
  IOReturn ISP_GetVersion(std::uint32_t* version);
  IOReturn ISP_GetModuleParams(std::uint32_t channel, platform::Data* params);
  // The 12-byte camera status; byte 11 flags that factory-store read errors are tolerated.
  IOReturn ISP_GetCameraStatus(std::uint8_t (&status)[12]);
  // A data property of the driver registry entry of that name ("isp", "product"), searched
  // through the entry's parents; nothing when there is none.
  std::optional<platform::Data> registryProperty(const std::string& entry, const std::string& property) const;
  IOReturn ISP_GetNacrelStatistics(J58ISPNacrelStatistics* statistics);
  // The firmware's log ring (a shared-memory surface) opened and closed with the driver.
  IOReturn ISP_CreateClientLoggingSession(std::uint32_t surfaceId);
  IOReturn ISP_TerminateClientLoggingSession(std::uint32_t surfaceId);
  // The 24-byte registration; its wake port is the 32-bit word at byte 16.
  IOReturn ISP_RegisterFirmwareWorkProcessor(const std::uint8_t (&registration)[24]);
  IOReturn ISP_UnregisterFirmwareWorkProcessor(std::uint32_t wakePort);
  // A new receive port numbered `number` on its own driver connection; null when the
  // driver cannot be reached.
  std::unique_ptr<J58ISPWorkPort> ISP_CreateWorkPort(std::uint32_t number);
  // Copies the next pending item into the 2,008-byte record and maps its buffers (their
  // addresses go into the descriptors). Nonzero when there is none, when the port is
  // dead, or when the driver's bytes do not match the sizes its record claims (then
  // nothing is mapped). Counts above 8 are read as 8 for the layout.
  IOReturn ISP_GetFirmwareWorkProcessorItem(J58ISPWorkPort& port, std::uint8_t* record);
  // Hands the processed record and its mapped buffers back to the driver, then unmaps them.
  IOReturn ISP_CompleteFirmwareWorkProcessorItem(J58ISPWorkPort& port, const std::uint8_t* record);
  IOReturn ISP_ReleaseFirmwareWorkProcessorBuffers(J58ISPWorkPort& port);

  // The secure infrared sensor's personalization (methods 0, 1, 2). Fusing sends the
  // override fusing file when the developer overrides allow one and it reads whole, else
  // the caller's bytes; with neither it answers kIOReturnError without the driver.
  IOReturn ISP_KolbrinPrePersonalize(std::uint32_t channel);
  IOReturn ISP_KolbrinPreFusing(std::uint32_t channel);
  IOReturn ISP_KolbrinFusing(std::uint32_t channel, const std::uint8_t* data, std::uint32_t size);

  // Driver methods the device only passes through: their records and values are the
  // driver's. Getters write their output only on success, except the admission check,
  // whose answer is the caller's whatever the status.
  IOReturn ISP_SetDriverLoggingFlags(std::uint32_t flags);
  IOReturn ISP_GetDriverLoggingFlags(std::uint32_t* flags);
  IOReturn ISP_ShowSharedMemoryAllocations();
  IOReturn ISP_ProcessRawImagePrepare(const std::uint8_t (&arguments)[52]);
  IOReturn ISP_ProcessRawImageGo(std::uint32_t value);
  IOReturn ISP_SetFullStatsMode(std::uint32_t mode);
  IOReturn ISP_DetectFaces(const std::uint8_t (&arguments)[16]);
  IOReturn ISP_OfflineDRC(const std::uint8_t (&arguments)[76]);
  IOReturn ISP_SelectBestMIPIFrequencyIndex(std::uint32_t channel, std::uint32_t* index);
  IOReturn ISP_SetBestMIPIFrequencyIndex(std::uint32_t channel, std::uint32_t index);
  IOReturn ISP_SelectBestChargePumpFrequencyIndex(std::uint32_t channel, std::uint32_t* index);
  IOReturn ISP_SetBestChargePumpFrequencyIndex(std::uint32_t channel, std::uint32_t index);
  IOReturn ISP_SelectBestPixClockFrequencyIndex(std::uint32_t channel, std::uint32_t* index);
  IOReturn ISP_SetBestPixClockFrequencyIndex(std::uint32_t channel, std::uint32_t index);
  IOReturn ISP_DriverInitiatedManualFocus(std::uint32_t channel, std::uint32_t value);
  IOReturn ISP_SetDARTCacheTTL(std::uint32_t value);
  IOReturn ISP_FlushInactiveDARTMappings();
  IOReturn ISP_EnableMIPIClockAdjustments(bool enable);
  IOReturn ISP_OverrideSensorClockFrequency(std::uint32_t channel, std::uint32_t divider);
  IOReturn ISP_GetSensorConfigInfo(std::uint32_t channel, std::uint32_t config, std::uint8_t (&out)[124]);
  IOReturn ISP_EnableFastMemory(bool enable);
  IOReturn ISP_InstallFakeSensor(std::uint32_t first, std::uint32_t second);
  IOReturn ISP_ReserveChannel(std::uint32_t channel);
  IOReturn ISP_ReleaseChannel(std::uint32_t channel);
  IOReturn ISP_EnableFirmwareRecovery(bool enable);
  IOReturn ISP_PPMAdmissionCheck(std::uint32_t first, std::uint32_t second, std::uint32_t* answer);
  IOReturn ISP_PPMActivityStopped(std::uint32_t first, std::uint32_t second);

  // A client's own pointer, kept for it and handed back unread.
  void SetClientPrivateData(void* data) { clientPrivateData_ = data; }
  void* GetClientPrivateData() const { return clientPrivateData_; }

  // Commands of the catalogue the daemon sends itself.
  IOReturn SetFlickerFrequency(const photometer_flicker_result& result);

  // The capture side: camera power-on with setfiles and lens shading, streaming buffers.
  IOReturn ISP_PowerOnCamera();
  IOReturn ISP_PowerOffCamera();
  IOReturn ISP_EnableFirmwareChannels(std::uint32_t mask);
  IOReturn ISP_EnableFastISPClock(bool first, bool second);
  IOReturn ISP_LoadSetFile(const platform::Data& setfile, std::uint32_t channel);
  IOReturn ISP_SendBuffers(const J58ISPSendBufferArgsStruct* entries, std::uint32_t count, std::uint32_t port);
  IOReturn ISP_GetCameraTime(std::uint64_t* hostTime, std::uint64_t* ispCounter);
  // Firmware time-stamp frequency and host ticks (nanoseconds) per firmware tick.
  IOReturn GetISPCounterFrequency(std::uint32_t* frequency, double* hostTicksPerTick);
  IOReturn StartCamera(std::uint32_t channel);
  IOReturn StopCamera(std::uint32_t channel);
  IOReturn ReturnAllUnusedBuffers(std::uint32_t channel);
  IOReturn ISP_GeneralProcess(const platform::Data& request, platform::Data* reply);
  // The asynchronous form: the completion comes on the port (request identifier first).
  IOReturn ISP_GeneralProcessAsync(const platform::Data& request, std::uint32_t port);
  IOReturn ISP_GeneralProcessGeneric(const platform::Data& request, platform::Data* reply);
  IOReturn ISP_GeneralProcessGenericAsync(const platform::Data& request, std::uint32_t port);
  IOReturn ISP_GetSetfileSize(std::uint32_t channel, std::uint32_t* size);
  // The setfile the channel loaded, at most `size` bytes.
  IOReturn ISP_CopySetfile(std::uint32_t channel, std::uint32_t size, platform::Data* setfile);
  std::unique_ptr<J58ISPCompletionPort> ISP_CreateCompletionPort(std::uint32_t number);
  // The motion feed, made by the first power-on that succeeds when the platform wants one.
  J58ISPMotionManager* motionManager() const { return motion_.get(); }
  // Each capture key with its index, filled once when the device is made and handed to
  // every dictionary build of its frames.
  const platform::Dictionary* supportedMetadataProperties() const {
    return supportedMetadataProperties_ ? &*supportedMetadataProperties_ : nullptr;
  }
  // Sends a firmware command built in place: code at 4, channel at 8, `parameters` from 12.
  IOReturn sendSimpleCommand(std::uint16_t code, std::uint32_t channel, std::initializer_list<std::uint32_t> parameters,
                             std::uint32_t length = 0);

  // The firmware's channel count: from the device information once read, else asked.
  std::uint32_t channelCount();
  std::int32_t platformValue() const { return platformValue_; }
  const J58ISPPlatformInfo& platformInfo() const { return *platformInfo_; }
  std::uint32_t firmwareVersion() const { return version_; }
  // The configuration cache, filled by a power-on and emptied when the power went away
  // or the firmware was forgotten: the device information, and per channel its
  // information record, its camera configurations and their lens-shading coefficients.
  // A config count above kMaxCameraConfigs, or more than kMaxCachedChannels channels, is
  // the driver's garbage and fails the fill.
  bool configurationCacheFilled() const { return cacheFilled_; }
  static constexpr std::uint32_t kMaxCameraConfigs = 64;
  static constexpr std::uint32_t kMaxCachedChannels = 16;
  static constexpr std::size_t kCameraConfigSize = 124;
  static constexpr std::size_t kLSCCoefficientsSize = 72;
  static constexpr std::size_t kChannelInfoSize = 220;
  // Any failure leaves the cache empty and answers the failure.
  IOReturn CacheDeviceConfigs();
  void InitDeviceConfigsCache();
  // Reads the channel's information record again; when its config count moved, the
  // channel's configs and coefficients are read again for the new count.
  IOReturn UpdateChannelConfigCache(std::uint32_t channel);
  // 0 when nothing is cached or the channel is out of range.
  std::uint32_t GetNumCameraConfigs(std::uint32_t channel) const;
  std::uint32_t GetChannelSensorID(std::uint32_t channel) const;
  // kIOReturnNotReady before the cache is filled, kIOReturnBadArgument for a channel or
  // config out of range; either output may be null.
  IOReturn GetCameraConfig(std::uint32_t channel, std::uint32_t config, std::uint8_t* configOut,
                           std::uint8_t* channelInfoOut) const;
  IOReturn GetLSCCoefficients(std::uint32_t channel, std::uint32_t config, std::uint8_t* out) const;
  // Method 21; on success the channel's power notification takes the on value.
  IOReturn ISP_EnableSensorPower(std::uint32_t channel, bool on, bool second);
  bool isKolbrinSensorSupported(std::uint32_t* index) const;

  // Sends the depth camera's data files during the firmware load (right after the
  // secure sensor patch); its failures never stop the load.
  using DataFileLoader = std::function<void(J58ISPDevice& device)>;
  void setDataFileLoader(DataFileLoader loader) { dataFiles_ = std::move(loader); }

 private:
  platform::ispdriver::CallResult call(std::uint32_t selector, std::initializer_list<std::uint64_t> scalars,
                                       const platform::Data& input = {}, std::uint32_t scalarOut = 0,
                                       std::uint32_t structOut = 0);
  void loadKolbrinPatchFile();
  void loadUnitOverrides();
  void applyClockOverrides(std::uint32_t channel);
  bool overridesAllowed() const;

  platform::ispdriver::Service service_;
  platform::ispdriver::UserClient client_;
  mutable std::recursive_mutex openLock_;
  std::mutex callLock_;
  J58ISPDeviceMessageProc proc_ = nullptr;
  void* userData_ = nullptr;
  void* clientPrivateData_ = nullptr;
  std::int32_t platformValue_ = -1;
  const J58ISPPlatformInfo* platformInfo_ = nullptr;
  std::uint32_t version_ = 0;
  DataFileLoader dataFiles_;
  bool cacheFilled_ = false;
  struct ChannelConfigCacheEntry {
    std::uint32_t configCount = 0;
    std::vector<std::array<std::uint8_t, kCameraConfigSize>> configs;
    std::vector<std::array<std::uint8_t, kLSCCoefficientsSize>> coefficients;
    std::array<std::uint8_t, kChannelInfoSize> info{};
  };
  IOReturn readChannelConfigs(std::uint32_t channel, ChannelConfigCacheEntry& entry);
  std::array<std::uint8_t, 28> deviceInfo_{};
  std::vector<ChannelConfigCacheEntry> channelConfigs_;
  std::unique_ptr<J58ISPMotionManager, void (*)(J58ISPMotionManager*)> motion_{nullptr, nullptr};
  std::optional<platform::Dictionary> supportedMetadataProperties_;
  std::uint32_t counterFrequency_ = 0;
  std::uint32_t channelCount_ = 0;
};

// Inflates a gzip or zlib image whose last four bytes announce its size: 0 and the image,
// or -1 for an input under four bytes, -3 for an announced size of 0x2000000 or more, or
// zlib's code.
int J58ISPInflateFirmwareBuffer(const platform::Data& compressed, platform::Data* image);

// The sensor's packaged setfile (lens-shading configure record, its companion, radial gains).
platform::Data J58ISPDefaultSetfile(std::uint16_t sensor, std::uint16_t width, std::uint16_t height);
// The first command of that code in a setfile (a 20-byte header with its record count at 16,
// then records of a 32-bit length and a command): its bytes and length, or null. A record
// whose length runs past the setfile ends the search.
std::uint8_t* FindCommandInSetfile(platform::Data& setfile, std::uint16_t code, std::size_t* length);
// 50 or 60: the mains frequency of the phone's country (50 when none is known).
int FlickerFrequencyHintForCurrentLocation();

// The state-holding notifications registered at power-on (power, sensor configuration,
// torch). A post sets the name's state and posts it, asynchronously on the device layer's
// notification queue, and only when a power-on registered the name; nothing otherwise.
void J58ISPPostNotificationState(const std::string& name, std::uint64_t state);
// Returns once every post queued before the call has run.
void J58ISPWaitForNotificationPosts();

// Fills a command buffer's header: code at 4, channel word at 8.
void J58ISPCommandHeader(std::uint8_t* command, std::uint16_t code, std::uint32_t channel);

}  // namespace J58ISP
