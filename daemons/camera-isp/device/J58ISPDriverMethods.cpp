// The driver methods the device passes through to the driver unchanged, and the secure
// infrared sensor's personalization.
#include <cstdio>
#include <cstring>

#include "daemons/camera-isp/device/J58ISPDevice.h"
#include "platform/base/Files.h"

namespace J58ISP {

namespace isp = platform::ispdriver;

namespace {

// The first scalar of a getter's reply, written only on success.
IOReturn firstScalar(const isp::CallResult& result, std::uint32_t* out) {
  if (result.status == 0 && !result.scalars.empty() && out) *out = static_cast<std::uint32_t>(result.scalars[0]);
  return result.status;
}

template <std::size_t N>
platform::Data record(const std::uint8_t (&bytes)[N]) {
  return platform::Data(bytes, bytes + N);
}

}  // namespace

IOReturn J58ISPDevice::ISP_KolbrinPrePersonalize(std::uint32_t channel) { return call(0, {channel}).status; }
IOReturn J58ISPDevice::ISP_KolbrinPreFusing(std::uint32_t channel) { return call(1, {channel}).status; }

IOReturn J58ISPDevice::ISP_KolbrinFusing(std::uint32_t channel, const std::uint8_t* data, std::uint32_t size) {
  platform::Data bytes;
  const auto override = platform::files::devicePath(std::string(kOverrideFolder) + "KolbrinFusingPatchPlusVT.DAT");
  if (overridesAllowed() && platform::files::fileExists(override)) {
    std::printf("Trying to use override Kolbrin firmware file \n");
    auto read = platform::files::readFile(override);
    if (read.ok() && !read->empty()) {
      std::printf("Using override Kolbrin firmware file \n");
      bytes = std::move(*read);
    } else {
      std::printf("could not read Kolbrin firmware file entirely \n");
    }
  }
  if (bytes.empty() && data != nullptr && size != 0) bytes.assign(data, data + size);
  if (bytes.empty()) {
    std::printf("No valid Kolbrin firmware file to send\n");
    return isp::kIOReturnError;
  }
  return call(2, {0, bytes.size(), channel}, bytes).status;
}

IOReturn J58ISPDevice::ISP_SetDriverLoggingFlags(std::uint32_t flags) { return call(16, {flags}).status; }
IOReturn J58ISPDevice::ISP_GetDriverLoggingFlags(std::uint32_t* flags) { return firstScalar(call(36, {}, {}, 1, 0), flags); }
IOReturn J58ISPDevice::ISP_ShowSharedMemoryAllocations() { return call(17, {}).status; }
IOReturn J58ISPDevice::ISP_ProcessRawImagePrepare(const std::uint8_t (&arguments)[52]) {
  return call(18, {}, record(arguments)).status;
}
IOReturn J58ISPDevice::ISP_ProcessRawImageGo(std::uint32_t value) { return call(19, {value}).status; }
IOReturn J58ISPDevice::ISP_SetFullStatsMode(std::uint32_t mode) { return call(22, {mode}).status; }
IOReturn J58ISPDevice::ISP_DetectFaces(const std::uint8_t (&arguments)[16]) { return call(23, {}, record(arguments)).status; }
IOReturn J58ISPDevice::ISP_OfflineDRC(const std::uint8_t (&arguments)[76]) { return call(24, {}, record(arguments)).status; }

IOReturn J58ISPDevice::ISP_SelectBestMIPIFrequencyIndex(std::uint32_t channel, std::uint32_t* index) {
  return firstScalar(call(25, {channel}, {}, 1, 0), index);
}
IOReturn J58ISPDevice::ISP_SetBestMIPIFrequencyIndex(std::uint32_t channel, std::uint32_t index) {
  return call(32, {channel, index}).status;
}
IOReturn J58ISPDevice::ISP_SelectBestChargePumpFrequencyIndex(std::uint32_t channel, std::uint32_t* index) {
  return firstScalar(call(48, {channel}, {}, 1, 0), index);
}
IOReturn J58ISPDevice::ISP_SetBestChargePumpFrequencyIndex(std::uint32_t channel, std::uint32_t index) {
  return call(49, {channel, index}).status;
}
IOReturn J58ISPDevice::ISP_SelectBestPixClockFrequencyIndex(std::uint32_t channel, std::uint32_t* index) {
  return firstScalar(call(63, {channel}, {}, 1, 0), index);
}
IOReturn J58ISPDevice::ISP_SetBestPixClockFrequencyIndex(std::uint32_t channel, std::uint32_t index) {
  return call(64, {channel, index}).status;
}

IOReturn J58ISPDevice::ISP_DriverInitiatedManualFocus(std::uint32_t channel, std::uint32_t value) {
  return call(27, {channel, value}).status;
}
IOReturn J58ISPDevice::ISP_SetDARTCacheTTL(std::uint32_t value) { return call(28, {value}).status; }
IOReturn J58ISPDevice::ISP_FlushInactiveDARTMappings() { return call(37, {}).status; }
IOReturn J58ISPDevice::ISP_EnableMIPIClockAdjustments(bool enable) { return call(29, {enable ? 1u : 0u}).status; }
IOReturn J58ISPDevice::ISP_OverrideSensorClockFrequency(std::uint32_t channel, std::uint32_t divider) {
  return call(30, {channel, divider}).status;
}

IOReturn J58ISPDevice::ISP_GetSensorConfigInfo(std::uint32_t channel, std::uint32_t config, std::uint8_t (&out)[124]) {
  const auto result = call(31, {channel, config}, {}, 0, sizeof(out));
  if (result.status != 0) return result.status;
  // A short record would leave the caller's tail stale: the driver's answer is all or nothing.
  if (result.structure.size() != sizeof(out)) return isp::kIOReturnError;
  std::memcpy(out, result.structure.data(), sizeof(out));
  return 0;
}

IOReturn J58ISPDevice::ISP_EnableFastMemory(bool enable) { return call(47, {enable ? 1u : 0u}).status; }
IOReturn J58ISPDevice::ISP_InstallFakeSensor(std::uint32_t first, std::uint32_t second) {
  return call(51, {first, second}).status;
}
IOReturn J58ISPDevice::ISP_ReserveChannel(std::uint32_t channel) { return call(52, {channel}).status; }
IOReturn J58ISPDevice::ISP_ReleaseChannel(std::uint32_t channel) { return call(53, {channel}).status; }
IOReturn J58ISPDevice::ISP_EnableFirmwareRecovery(bool enable) { return call(54, {enable ? 1u : 0u}).status; }

IOReturn J58ISPDevice::ISP_PPMAdmissionCheck(std::uint32_t first, std::uint32_t second, std::uint32_t* answer) {
  const auto result = call(56, {first, second}, {}, 1, 0);
  // The driver's answer tells a refused admission apart: the caller gets it either way.
  if (answer && !result.scalars.empty()) *answer = static_cast<std::uint32_t>(result.scalars[0]);
  return result.status;
}
IOReturn J58ISPDevice::ISP_PPMActivityStopped(std::uint32_t first, std::uint32_t second) {
  return call(57, {first, second}).status;
}

}  // namespace J58ISP
