// The device's configuration cache: what the firmware reports of itself and of each
// channel's camera configurations, read once per power-on so the command operations can
// check channels, configs and NVM sizes without asking the firmware each time.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "daemons/camera-isp/device/J58ISPDevice.h"

namespace J58ISP {

namespace isp = platform::ispdriver;

namespace {

std::uint32_t word32(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0] | at[1] << 8 | at[2] << 16) | static_cast<std::uint32_t>(at[3]) << 24;
}

void putWord(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

constexpr std::size_t kChannelInfoConfigCount = 96;
constexpr std::size_t kChannelInfoSensorId = 32;

}  // namespace

IOReturn J58ISPDevice::readChannelConfigs(std::uint32_t channel, ChannelConfigCacheEntry& entry) {
  std::array<std::uint8_t, kChannelInfoSize> info{};
  J58ISPCommandHeader(info.data(), 0x010D, channel);
  if (const IOReturn rc = ISP_SendCommand(info.data(), kChannelInfoSize, 0, 0xFFFFFFFFu); rc != 0) return rc;
  const std::uint32_t count = word32(info.data() + kChannelInfoConfigCount);
  if (count > kMaxCameraConfigs) {
    std::printf("J58ISPDevice: channel %u reports %u camera configs (at most %u taken)\n", channel, count, kMaxCameraConfigs);
    return isp::kIOReturnError;
  }
  ChannelConfigCacheEntry read;
  read.info = info;
  read.configCount = count;
  read.configs.resize(count);
  read.coefficients.resize(count);
  for (std::uint32_t index = 0; index < count; ++index) {
    std::uint8_t config[140] = {};
    J58ISPCommandHeader(config, 0x0106, channel);
    putWord(config + 12, index);
    if (const IOReturn rc = ISP_SendCommand(config, sizeof(config), 0, 0xFFFFFFFFu); rc != 0) return rc;
    // The firmware reports this size with its low byte's top bit as "round up".
    std::uint16_t rounded = static_cast<std::uint16_t>(config[28] | config[29] << 8);
    if (rounded & 0x80u) rounded = static_cast<std::uint16_t>((rounded & 0xFF00u) + 0x100u);
    config[28] = static_cast<std::uint8_t>(rounded);
    config[29] = static_cast<std::uint8_t>(rounded >> 8);
    std::memcpy(read.configs[index].data(), config + 16, kCameraConfigSize);
    auto& coefficients = read.coefficients[index];
    coefficients.fill(0);
    J58ISPCommandHeader(coefficients.data(), 0x0142, channel);
    putWord(coefficients.data() + 12, index);
    if (const IOReturn rc = ISP_SendCommand(coefficients.data(), kLSCCoefficientsSize, 0, 0xFFFFFFFFu); rc != 0) return rc;
  }
  entry = std::move(read);
  return 0;
}

IOReturn J58ISPDevice::CacheDeviceConfigs() {
  const std::uint32_t channels = channelCount();
  if (channels == 0) return isp::kIOReturnNotReady;
  // The firmware drives a handful of cameras; a count beyond that is the driver's garbage.
  if (channels > kMaxCachedChannels) {
    std::printf("J58ISPDevice: the driver reports %u channels (at most %u taken)\n", channels, kMaxCachedChannels);
    return isp::kIOReturnError;
  }
  InitDeviceConfigsCache();
  std::array<std::uint8_t, 28> info{};
  J58ISPCommandHeader(info.data(), 0x0003, 0);
  if (const IOReturn rc = ISP_SendCommand(info.data(), info.size(), 0, 0xFFFFFFFFu); rc != 0) return rc;
  std::printf("J58ISP: maxChannels=%d, timeStampFrequency=%d\n", static_cast<int>(word32(info.data() + 12)),
              static_cast<int>(word32(info.data() + 8)));
  std::vector<ChannelConfigCacheEntry> entries(channels);
  for (std::uint32_t channel = 0; channel < channels; ++channel) {
    if (const IOReturn rc = readChannelConfigs(channel, entries[channel]); rc != 0) return rc;
  }
  deviceInfo_ = info;
  channelConfigs_ = std::move(entries);
  counterFrequency_ = word32(info.data() + 8);
  cacheFilled_ = true;
  return 0;
}

void J58ISPDevice::InitDeviceConfigsCache() {
  cacheFilled_ = false;
  channelConfigs_.clear();
  deviceInfo_.fill(0);
  counterFrequency_ = 0;
}

IOReturn J58ISPDevice::UpdateChannelConfigCache(std::uint32_t channel) {
  if (!cacheFilled_) return isp::kIOReturnNotReady;
  if (channel >= channelConfigs_.size()) return isp::kIOReturnBadArgument;
  ChannelConfigCacheEntry& entry = channelConfigs_[channel];
  std::array<std::uint8_t, kChannelInfoSize> info{};
  J58ISPCommandHeader(info.data(), 0x010D, channel);
  if (const IOReturn rc = ISP_SendCommand(info.data(), kChannelInfoSize, 0, 0xFFFFFFFFu); rc != 0) return rc;
  // A changed count is a new set of configs: they are read again for it rather than
  // indexed past what was kept.
  if (word32(info.data() + kChannelInfoConfigCount) != entry.configCount) return readChannelConfigs(channel, entry);
  entry.info = info;
  return 0;
}

std::uint32_t J58ISPDevice::GetNumCameraConfigs(std::uint32_t channel) const {
  return cacheFilled_ && channel < channelConfigs_.size() ? channelConfigs_[channel].configCount : 0;
}

std::uint32_t J58ISPDevice::GetChannelSensorID(std::uint32_t channel) const {
  return cacheFilled_ && channel < channelConfigs_.size() ? word32(channelConfigs_[channel].info.data() + kChannelInfoSensorId)
                                                          : 0;
}

IOReturn J58ISPDevice::GetCameraConfig(std::uint32_t channel, std::uint32_t config, std::uint8_t* configOut,
                                       std::uint8_t* channelInfoOut) const {
  if (!cacheFilled_) return isp::kIOReturnNotReady;
  if (channel >= channelConfigs_.size() || config >= channelConfigs_[channel].configCount) return isp::kIOReturnBadArgument;
  const ChannelConfigCacheEntry& entry = channelConfigs_[channel];
  if (configOut) std::memcpy(configOut, entry.configs[config].data(), kCameraConfigSize);
  if (channelInfoOut) std::memcpy(channelInfoOut, entry.info.data(), kChannelInfoSize);
  return 0;
}

IOReturn J58ISPDevice::GetLSCCoefficients(std::uint32_t channel, std::uint32_t config, std::uint8_t* out) const {
  if (!cacheFilled_) return isp::kIOReturnNotReady;
  if (channel >= channelConfigs_.size() || config >= channelConfigs_[channel].configCount) return isp::kIOReturnBadArgument;
  std::memcpy(out, channelConfigs_[channel].coefficients[config].data(), kLSCCoefficientsSize);
  return 0;
}

IOReturn J58ISPDevice::ISP_EnableSensorPower(std::uint32_t channel, bool on, bool second) {
  const IOReturn rc = call(21, {channel, on ? 1u : 0u, second ? 1u : 0u}).status;
  if (rc != 0 || channel >= 5 || !platformInfo_) return rc;
  const std::uint32_t position = platformInfo_->slots[channel].position;
  const char* name = position == fourCC("frnt")   ? "com.orvek.isp.frontcamerapower"
                     : position == fourCC("retl") ? "com.orvek.isp.backtelecamerapower"
                     : position == fourCC("rear") ? "com.orvek.isp.backcamerapower"
                                                  : nullptr;
  if (name) J58ISPPostNotificationState(name, on ? 1 : 0);
  return rc;
}

}  // namespace J58ISP
