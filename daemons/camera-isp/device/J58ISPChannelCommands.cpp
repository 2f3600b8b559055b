// The command operations that carry whole records, check the configuration cache or send
// more than one command: configs, crops, NVM, lens-shading tables, keys, the back-end
// outputs, face detection and the stream's start.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "daemons/camera-isp/device/J58ISPCommands.h"

namespace J58ISP {

namespace isp = platform::ispdriver;

namespace {

void put16(std::vector<std::uint8_t>& buffer, std::size_t at, std::uint16_t value) {
  buffer[at] = static_cast<std::uint8_t>(value);
  buffer[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void channelPut32(std::vector<std::uint8_t>& buffer, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) buffer[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void put64(std::vector<std::uint8_t>& buffer, std::size_t at, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) buffer[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint16_t channelGet16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] | at[1] << 8); }

std::uint32_t channelGet32(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0] | at[1] << 8 | at[2] << 16) | static_cast<std::uint32_t>(at[3]) << 24;
}

// A command of `length` bytes: the header, then what `fill` writes; the reply stays in it.
template <typename Fill>
IOReturn send(J58ISPDevice& device, std::uint16_t code, std::uint32_t length, std::uint32_t channelWord,
              std::vector<std::uint8_t>& buffer, Fill fill) {
  buffer.assign(length, 0);
  J58ISPCommandHeader(buffer.data(), code, channelWord);
  fill(buffer);
  return device.ISP_SendCommand(buffer.data(), length, 0, 0xFFFFFFFFu);
}

IOReturn sendBare(J58ISPDevice& device, std::uint16_t code, std::uint32_t length, std::uint32_t channelWord) {
  std::vector<std::uint8_t> buffer;
  return send(device, code, length, channelWord, buffer, [](std::vector<std::uint8_t>&) {});
}

IOReturn sendRect(J58ISPDevice& device, std::uint16_t code, std::uint32_t channel, const sCIspRect& rect) {
  std::vector<std::uint8_t> buffer;
  return send(device, code, 28, channel, buffer, [&](std::vector<std::uint8_t>& b) {
    channelPut32(b, 12, rect.x);
    channelPut32(b, 16, rect.y);
    channelPut32(b, 20, rect.width);
    channelPut32(b, 24, rect.height);
  });
}

// The cache's checks of the sensor operations: filled, the channel known, with configs.
IOReturn checkSensorChannel(J58ISPDevice& device, std::uint32_t channel) {
  if (!device.configurationCacheFilled()) return isp::kIOReturnNotReady;
  if (channel >= device.channelCount()) return isp::kIOReturnBadArgument;
  if (device.GetNumCameraConfigs(channel) == 0) return isp::kIOReturnNoDevice;
  return 0;
}

std::uint32_t cachedNVMSize(J58ISPDevice& device, std::uint32_t channel) {
  std::uint8_t info[J58ISPDevice::kChannelInfoSize] = {};
  if (device.GetCameraConfig(channel, 0, nullptr, info) != 0) return 0;
  return channelGet32(info + 40);
}

const char* sensorConfigNotification(J58ISPDevice& device, std::uint32_t channel) {
  if (channel >= 5) return nullptr;
  const std::uint32_t position = device.platformInfo().slots[channel].position;
  if (position == fourCC("frnt")) return "com.orvek.isp.frontcamerasensorconfig";
  if (position == fourCC("retl")) return "com.orvek.isp.backtelecamerasensorconfig";
  if (position == fourCC("rear")) return "com.orvek.isp.backcamerasensorconfig";
  return nullptr;
}

}  // namespace

IOReturn GetCameraCurrentConfig(J58ISPDevice& device, std::uint32_t channel, std::uint32_t* mode,
                                std::span<std::uint8_t, 124> config) {
  std::vector<std::uint8_t> buffer;
  const IOReturn rc = send(device, 0x0105, 140, channel, buffer, [](std::vector<std::uint8_t>&) {});
  if (rc != 0) return rc;
  *mode = channelGet32(buffer.data() + 12);
  std::copy_n(buffer.begin() + 16, config.size(), config.begin());
  return 0;
}

IOReturn GetISOParamsForSensorMode(J58ISPDevice& device, std::uint32_t channel, std::uint32_t sensorMode,
                                   std::span<std::uint8_t, 8> params) {
  std::vector<std::uint8_t> buffer;
  const IOReturn rc = send(device, 0x011D, 24, channel, buffer, [&](std::vector<std::uint8_t>& b) { channelPut32(b, 12, sensorMode); });
  if (rc == 0) std::copy_n(buffer.begin() + 16, params.size(), params.begin());
  return rc;
}

IOReturn SetScalerCrop(J58ISPDevice& device, std::uint32_t channel, const sCIspRect& crop) {
  return sendRect(device, 0x080A, channel, crop);
}

IOReturn SetFESCropRect(J58ISPDevice& device, std::uint32_t channel, const sCIspRect& crop) {
  return sendRect(device, 0x0900, channel, crop);
}

IOReturn SetFaceDetectionWindowParam(J58ISPDevice& device, std::uint32_t channel, std::span<const std::uint8_t, 8> window) {
  std::vector<std::uint8_t> buffer;
  return send(device, 0x0D0C, 20, channel, buffer,
              [&](std::vector<std::uint8_t>& b) { std::copy(window.begin(), window.end(), b.begin() + 12); });
}

IOReturn GetFaceDetectionWindowParam(J58ISPDevice& device, std::uint32_t channel, std::span<std::uint8_t, 8> window) {
  std::vector<std::uint8_t> buffer;
  const IOReturn rc = send(device, 0x0D0D, 20, channel, buffer, [](std::vector<std::uint8_t>&) {});
  if (rc == 0) std::copy_n(buffer.begin() + 12, window.size(), window.begin());
  return rc;
}

IOReturn SetSensorCustomSettings(J58ISPDevice& device, std::uint32_t channel, std::uint32_t count,
                                 std::span<const std::uint16_t> registers, std::span<const std::uint8_t> values) {
  if (channel >= device.channelCount() || count > kMaxSensorCustomRegisters || registers.size() < count ||
      values.size() < count) {
    return isp::kIOReturnBadArgument;
  }
  std::vector<std::uint8_t> buffer;
  return send(device, 0x0505, 208, channel, buffer, [&](std::vector<std::uint8_t>& b) {
    put16(b, 12, static_cast<std::uint16_t>(count));
    for (std::uint32_t i = 0; i < count; ++i) {
      put16(b, 14 + 2 * i, registers[i]);
      b[142 + i] = values[i];
    }
  });
}

IOReturn EnableBPC(J58ISPDevice& device, std::uint32_t channel, bool enable) {
  return sendBare(device, enable ? 0x0802 : 0x0803, 12, channel);
}

IOReturn SetProjectorSequence(J58ISPDevice& device, std::uint32_t channel, std::uint16_t, std::uint16_t) {
  return sendBare(device, 0x0624, 300, channel);
}

IOReturn ISP_GeneralProcessStart(J58ISPDevice& device, std::uint32_t type, std::uint16_t* processId) {
  if (type > 3) return isp::kIOReturnBadArgument;
  const std::uint16_t kind = static_cast<std::uint16_t>(type == 3 ? 2 : type);
  std::vector<std::uint8_t> buffer;
  const IOReturn rc = send(device, 0x012F, 16, 0, buffer, [&](std::vector<std::uint8_t>& b) { put16(b, 12, kind); });
  if (rc == 0) *processId = channelGet16(buffer.data() + 14);
  return rc;
}

IOReturn GetLSC(J58ISPDevice& device, std::uint32_t channel, std::span<std::uint8_t> table, std::uint8_t* second,
                std::uint8_t* countA, std::uint8_t* countB, std::span<float> a, std::span<float> b) {
  std::vector<std::uint8_t> sizes;
  if (send(device, 0x0507, 16, channel, sizes, [](std::vector<std::uint8_t>&) {}) != 0) {
    *countA = 0;
    *countB = 0;
    return isp::kIOReturnError;
  }
  const std::uint16_t tableLength = channelGet16(sizes.data() + 14);
  if (tableLength > kLSCMaxTableLength) return isp::kIOReturnError;
  // The reply has room for 15 floats from 16 and 11 from 76, whatever counts it claims.
  const std::size_t nA = std::min<std::size_t>({sizes[12], 15, a.size()});
  const std::size_t nB = std::min<std::size_t>({sizes[13], 11, b.size()});
  *countA = static_cast<std::uint8_t>(nA);
  *countB = static_cast<std::uint8_t>(nB);
  std::vector<std::uint8_t> tables;
  const IOReturn rc = send(device, 0x0511, 120u + tableLength, channel, tables, [](std::vector<std::uint8_t>&) {});
  if (rc != 0) {
    std::printf("J58ISPDevice::get lsc failed\n");
    *second = 0;
    return rc;
  }
  *second = tables[12];
  if (nA > 0) std::memcpy(a.data(), tables.data() + 16, nA * sizeof(float));
  if (nB > 0) std::memcpy(b.data(), tables.data() + 76, nB * sizeof(float));
  std::copy_n(tables.begin() + 120, std::min<std::size_t>(tableLength, table.size()), table.begin());
  return 0;
}

IOReturn GetSensorNVMBytes(J58ISPDevice& device, std::uint32_t channel, std::span<std::uint8_t> buffer,
                           std::uint32_t offset, std::uint32_t* count) {
  if (const IOReturn rc = checkSensorChannel(device, channel); rc != 0) return rc;
  const std::uint32_t size = cachedNVMSize(device, channel);
  if (offset >= size) return isp::kIOReturnBadArgument;
  const std::uint32_t n = std::min({*count, size - offset, static_cast<std::uint32_t>(std::min<std::size_t>(buffer.size(), isp::kMaxFrame / 2))});
  if (n == 0) return isp::kIOReturnBadArgument;
  if (const IOReturn rc = device.ISP_EnableSensorPower(channel, true, false); rc != 0) return rc;
  std::vector<std::uint8_t> command;
  const IOReturn rc = send(device, 0x0501, 20 + n, channel, command, [&](std::vector<std::uint8_t>& b) {
    channelPut32(b, 12, offset);
    channelPut32(b, 16, n);
  });
  if (rc != 0) return rc;
  std::copy_n(command.begin() + 20, n, buffer.begin());
  *count = n;
  return 0;
}

IOReturn ReloadNVMBytes(J58ISPDevice& device, std::uint32_t channel) {
  if (const IOReturn rc = checkSensorChannel(device, channel); rc != 0) return rc;
  const std::uint32_t size = cachedNVMSize(device, channel);
  std::vector<std::uint8_t> buffer;
  const IOReturn rc = send(device, 0x0502, 20, channel, buffer, [&](std::vector<std::uint8_t>& b) { channelPut32(b, 16, size); });
  if (rc != 0) return rc;
  // The configs follow the NVM just read.
  (void)device.CacheDeviceConfigs();
  return 0;
}

IOReturn CreateSensorConfig(J58ISPDevice& device, std::uint32_t channel, std::uint8_t mode, std::uint16_t a,
                            std::uint16_t b, std::uint16_t c, std::uint16_t d) {
  const std::uint64_t arguments[] = {mode, a, b, c, d};
  if (const IOReturn rc = sendCommand(device, *findCommand("CreateSensorConfig"), channel, arguments, {}); rc != 0) return rc;
  device.InitDeviceConfigsCache();
  return device.CacheDeviceConfigs();
}

IOReturn GetDeviceNVMBytes(J58ISPDevice& device, std::uint32_t channel, std::uint32_t deviceType,
                           std::span<std::uint8_t> buffer, std::uint32_t offset, std::uint32_t* length) {
  const std::uint32_t n = *length;
  if (n == 0 || n > buffer.size() || n > isp::kMaxFrame / 2) return isp::kIOReturnBadArgument;
  std::vector<std::uint8_t> command;
  const IOReturn rc = send(device, 0x0149, 24 + n, channel, command, [&](std::vector<std::uint8_t>& b) {
    channelPut32(b, 12, deviceType);
    channelPut32(b, 16, offset);
    channelPut32(b, 20, n);
  });
  if (rc != 0) return rc;
  std::copy_n(command.begin() + 24, n, buffer.begin());
  // The caller reads as many bytes as the length says: never more than came back.
  *length = std::min(channelGet32(command.data() + 20), n);
  return 0;
}

IOReturn ISP_GetKolbrinPubKey(J58ISPDevice& device, std::uint32_t channel, std::span<std::uint8_t> key,
                              std::uint32_t* length) {
  if (*length != kKolbrinKeyLength || key.size() < kKolbrinKeyLength) return isp::kIOReturnBadArgument;
  std::vector<std::uint8_t> buffer;
  const IOReturn rc = send(device, 0x051C, 196, channel, buffer, [](std::vector<std::uint8_t>& b) { channelPut32(b, 16, kKolbrinKeyLength); });
  if (rc != 0) return rc;
  const std::uint32_t reported = std::min(channelGet32(buffer.data() + 16), kKolbrinKeyLength);
  std::copy_n(buffer.begin() + 20, reported, key.begin());
  *length = reported;
  return 0;
}

IOReturn ISP_SetHostPubKey(J58ISPDevice& device, std::uint32_t channel, std::span<const std::uint8_t> key,
                           std::uint32_t length, std::uint64_t value) {
  if (length != kKolbrinKeyLength || key.size() < kKolbrinKeyLength) return isp::kIOReturnBadArgument;
  std::vector<std::uint8_t> buffer;
  return send(device, 0x051C, 196, channel, buffer, [&](std::vector<std::uint8_t>& b) {
    channelPut32(b, 12, 3);
    channelPut32(b, 16, kKolbrinKeyLength);
    std::copy_n(key.begin(), kKolbrinKeyLength, b.begin() + 20);
    put64(b, 148, value);
  });
}

std::uint32_t J58ISPBESRowBytes(std::uint32_t width, std::uint32_t format, bool secondPlane) {
  if (format == 1) return secondPlane ? 0 : ((2 * width + 63) & ~63u) & 0x3FFFFu;
  return ((width + 63) & ~63u) & 0x1FFFFu;
}

namespace {

IOReturn besOutput(J58ISPDevice& device, std::uint16_t code, std::uint32_t channel, std::uint16_t width, std::uint16_t height,
                   std::uint32_t option, std::uint32_t format, std::uint32_t range) {
  std::vector<std::uint8_t> buffer;
  return send(device, code, 44, channel, buffer, [&](std::vector<std::uint8_t>& b) {
    channelPut32(b, 12, width);
    channelPut32(b, 16, height);
    channelPut32(b, 20, range);
    channelPut32(b, 24, format);
    channelPut32(b, 28, J58ISPBESRowBytes(width, format, false));
    channelPut32(b, 32, J58ISPBESRowBytes(width, format, true));
    channelPut32(b, 40, option);
  });
}

}  // namespace

IOReturn SetPrimaryBESConfig(J58ISPDevice& device, std::uint32_t channel, const sCIspRect& crop, std::uint16_t width,
                             std::uint16_t height, std::uint32_t option, std::uint32_t format, std::uint32_t range) {
  if (channel >= device.channelCount()) return isp::kIOReturnBadArgument;
  if (const IOReturn rc = sendRect(device, 0x0801, channel, crop); rc != 0) return rc;
  return besOutput(device, 0x0B01, channel, width, height, option, format, range);
}

IOReturn SetSecondaryBESConfig(J58ISPDevice& device, std::uint32_t channel, const sCIspRect& crop, std::uint16_t width,
                               std::uint16_t height, std::uint32_t option, std::uint32_t format, std::uint32_t range) {
  if (channel >= device.channelCount()) return isp::kIOReturnBadArgument;
  if (const IOReturn rc = device.ISP_EnableSensorPower(channel, true, false); rc != 0) return rc;
  if (const IOReturn rc = sendRect(device, 0x080C, channel, crop); rc != 0) return rc;
  const IOReturn rc = besOutput(device, 0x0B09, channel, width, height, option, format, range);
  if (rc != 0) (void)device.ISP_EnableSensorPower(channel, false, false);
  return rc;
}

namespace {

IOReturn configureFaceDetect(J58ISPDevice& device, std::uint32_t channel, std::uint32_t options, std::uint32_t value) {
  std::vector<std::uint8_t> buffer;
  return send(device, 0x0D03, 20, channel, buffer, [&](std::vector<std::uint8_t>& b) {
    channelPut32(b, 12, value);
    b[16] = options & 1u;
    b[17] = (options >> 1) & 1u;
    b[18] = (options >> 2) & 1u;
  });
}

}  // namespace

IOReturn StartFaceDetect(J58ISPDevice& device, std::uint32_t channel, std::uint32_t options, std::uint8_t setting) {
  std::vector<std::uint8_t> query;
  if (const IOReturn rc = send(device, 0x0D02, 28, channel, query, [](std::vector<std::uint8_t>&) {}); rc != 0) return rc;
  if (const IOReturn rc = configureFaceDetect(device, channel, options, channelGet32(query.data() + 16)); rc != 0) return rc;
  std::vector<std::uint8_t> buffer;
  if (const IOReturn rc = send(device, 0x0D05, 16, channel, buffer, [&](std::vector<std::uint8_t>& b) { b[12] = setting; });
      rc != 0) {
    return rc;
  }
  return sendBare(device, 0x0D00, 12, channel);
}

IOReturn ReconfigureFaceDetect(J58ISPDevice& device, std::uint32_t channel, std::uint32_t options, std::uint32_t value) {
  return configureFaceDetect(device, channel, options, value);
}

IOReturn StopFaceDetect(J58ISPDevice& device, std::uint32_t channel) {
  if (const IOReturn rc = sendBare(device, 0x0D01, 12, channel); rc != 0) return rc;
  return sendBare(device, 0x0D04, 12, channel);
}

IOReturn SetCameraConfig(J58ISPDevice& device, std::uint32_t channel, std::uint32_t config, bool frontEnd,
                         std::uint32_t width, std::uint32_t height, const sCIspRect& crop) {
  if (!device.configurationCacheFilled()) return isp::kIOReturnNotReady;
  if (channel >= device.channelCount() || config >= device.GetNumCameraConfigs(channel)) return isp::kIOReturnBadArgument;
  if (const IOReturn rc = device.ISP_EnableSensorPower(channel, true, false); rc != 0) return rc;
  std::vector<std::uint8_t> buffer;
  if (const IOReturn rc = send(device, 0x0107, 16, channel, buffer, [&](std::vector<std::uint8_t>& b) { channelPut32(b, 12, config); });
      rc != 0) {
    return rc;
  }
  if (const char* name = sensorConfigNotification(device, channel)) J58ISPPostNotificationState(name, config);
  if (frontEnd) {
    if (const IOReturn rc = send(device, 0x0901, 20, channel, buffer,
                                 [&](std::vector<std::uint8_t>& b) {
                                   channelPut32(b, 12, width);
                                   channelPut32(b, 16, height);
                                 });
        rc != 0) {
      return rc;
    }
    if (const IOReturn rc = SetFESCropRect(device, channel, crop); rc != 0) return rc;
  }
  if (const IOReturn rc = send(device, 0x010E, 16, channel, buffer, [](std::vector<std::uint8_t>& b) { channelPut32(b, 12, 1); });
      rc != 0) {
    return rc;
  }
  const IOReturn started = sendBare(device, 0x010F, 12, channel);
  if (started != 0) (void)device.ISP_EnableSensorPower(channel, false, false);
  return started;
}

IOReturn EnableMetadataSection(J58ISPDevice& device, std::uint32_t channel, std::uint16_t section, bool enable) {
  if (!device.configurationCacheFilled()) return isp::kIOReturnNotReady;
  if (channel >= device.channelCount()) return isp::kIOReturnBadArgument;
  std::vector<std::uint8_t> buffer;
  const IOReturn rc = send(device, 0x0126, 20, channel, buffer, [&](std::vector<std::uint8_t>& b) {
    put16(b, 12, section);
    put16(b, 14, enable ? 1 : 0);
  });
  if (rc != 0) return rc;
  return device.UpdateChannelConfigCache(channel);
}

IOReturn GetPixClockFrequencyCount(J58ISPDevice& device, std::uint32_t channel, std::uint32_t* count) {
  std::uint8_t info[J58ISPDevice::kChannelInfoSize] = {};
  const IOReturn rc = device.GetCameraConfig(channel, 0, nullptr, info);
  if (rc == 0) *count = channelGet16(info + 80);
  return rc;
}

}  // namespace J58ISP
