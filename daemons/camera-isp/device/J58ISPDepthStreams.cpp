// The frame receiver's depth-sensing streams: each requested stream's firmware pool
// found, the engine's output configured for it and a matching pool added, so the stream's
// buffers arrive with the frames as pool types 12 to 17.
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <vector>

#include "daemons/camera-isp/device/J58ISPFrameReceiver.h"

namespace J58ISP {

namespace isp = platform::ispdriver;

namespace {

struct Preset {
  int width, height;
  bool registered;
};
constexpr Preset kFront[4] = {{552, 656, false}, {216, 256, false}, {360, 640, true}, {480, 640, true}};
constexpr Preset kRear[4] = {{320, 240, false}, {160, 120, false}, {320, 180, false}, {160, 90, false}};

}  // namespace

std::uint32_t J58ISPFrameReceiver::setPCEPreset(std::uint32_t preset) {
  depthPreset_ = preset;
  return 0;
}

std::uint32_t J58ISPFrameReceiver::ConfigurePDEBufferPool(const std::uint8_t* reply, std::size_t replyLength,
                                                          std::uint16_t firmwareKind, std::uint16_t engineOutput,
                                                          std::uint32_t poolType, int clientBuffers, int inFlight,
                                                          std::uint32_t format, std::uint32_t registration, int width,
                                                          int height, std::uint32_t rotation, float offset, const char* name,
                                                          std::int32_t invalid) {
  // The reply's entries, as many as it says and as its buffer holds.
  std::uint32_t count = 0;
  std::memcpy(&count, reply + 12, 4);
  count = std::min<std::uint32_t>(count, static_cast<std::uint32_t>((replyLength - 16) / 16));
  std::int32_t poolId = -1;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint16_t kind = 0, id = 0;
    std::memcpy(&kind, reply + 16 + 16 * i, 2);
    std::memcpy(&id, reply + 18 + 16 * i, 2);
    if (kind == firmwareKind) {
      poolId = id == 0xFFFF ? -1 : id;
      break;
    }
  }
  if (poolId < 0) {
    std::printf("Couldn't find matching pool for type %d\n", firmwareKind);
    return isp::kIOReturnUnsupported;
  }
  const int bytesPerPixel = format == 6 || format == 7 || format == 10 ? 1 : 2;
  const std::uint32_t stride = static_cast<std::uint32_t>((bytesPerPixel * width + 63) / 64 * 64);
  std::uint8_t command[24] = {};
  J58ISPCommandHeader(command, 0x6002, channel_);
  const std::uint16_t fields[4] = {engineOutput, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
                                   static_cast<std::uint16_t>(stride)};
  std::memcpy(command + 12, fields, 8);
  std::memcpy(command + 20, &registration, 4);
  const std::uint32_t rc = device_->ISP_SendCommand(command, sizeof(command), 0, 0xFFFFFFFFu);
  if (rc != 0) {
    std::printf("EnablePDEStreaming - CISP_CMD_CH_PDE_OUTPUT_CONFIG error: 0x%08X\n", rc);
    return rc;
  }
  (void)addBufferPoolToFrameReceiver(poolType, poolId, width, height, 0, 0, format, true, 64, 64, clientBuffers + inFlight + 1, 0,
                                     inFlight, 0, rotation, offset, name, invalid);
  return 0;
}

std::uint32_t J58ISPFrameReceiver::EnablePDEStreaming(std::uint32_t types, int clientBuffers, int inFlight) {
  const bool front = frontInfrared_;
  const int kind = front ? 1 : device_->platformValue() == 0xA2 ? 2 : 3;
  const std::uint32_t preset = depthPreset_ < 4 ? depthPreset_ : 0;
  std::uint8_t pools[352] = {};
  J58ISPCommandHeader(pools, 0x0116, channel_);
  const std::uint32_t capacity = 21;
  std::memcpy(pools + 12, &capacity, 4);
  std::uint32_t rc = device_->ISP_SendCommand(pools, sizeof(pools), 0, 0xFFFFFFFFu);
  if (rc != 0) {
    std::printf("EnablePDEStreaming - CISP_CMD_CH_BUFFER_POOL_CONFIG_GET error: 0x%08X\n", rc);
    return rc;
  }
  float base = 56;
  if (kind == 1) {
    std::vector<std::uint8_t> engine(13148, 0);
    J58ISPCommandHeader(engine.data(), 0x6001, channel_);
    if (device_->ISP_SendCommand(engine.data(), static_cast<std::uint32_t>(engine.size()), 0, 0xFFFFFFFFu) != 0) return 0;
    std::int16_t value = 0;
    std::memcpy(&value, engine.data() + 14, 2);
    base = value;
  }
  const int dispW = kind == 1 ? 608 : kind == 2 ? 320 : 240, dispH = kind == 1 ? 656 : kind == 2 ? 240 : 320;
  const std::uint32_t dispRotation = kind == 3 ? 270 : 0;
  const Preset p = kind == 1 ? kFront[preset] : kRear[preset];
  const int normW = kind == 3 ? p.height : p.width, normH = kind == 3 ? p.width : p.height;
  const std::uint32_t registration = kind == 1 && p.registered ? 1 : 0;
  struct Stream {
    std::uint32_t bit;
    std::uint16_t firmwareKind, engineOutput;
    std::uint32_t poolType, format;
    const char* name;
    std::int32_t invalid;
    float offset;
    int width, height;
    std::uint32_t rotation, registration;
    const char* failure;
  };
  const Stream streams[] = {
      {0x01, 14, 0, 12, 4, "PDE_DX", 0x3FFF, base + 0.5f, dispW, dispH, dispRotation, 0, "PDE_DX"},
      {0x02, 15, 1, 13, 5, "PDE_DY", -1, 0, dispW, dispH, dispRotation, 0, "PDE_DY"},
      {0x04, 16, 2, 14, 7, "PDE_GMS", -1, 0, 5056, 16, 0, 0, "PDE_GMS"},
      {0x08, 17, 3, 15, 4, "PDE_NORM_DX", 0x1FFF, base + 0.5f, normW, normH, kind == 3 ? 270u : 0u, registration, "PDE_NORM_DX"},
      {0x20, 18, 4, 17, 3, "DEPTH", 0, 0, normW, normH, 0, registration, "PDE_DEPTH"},
  };
  for (const Stream& s : streams) {
    if (!(types & s.bit)) continue;
    if (s.bit == 0x20 && kind != 1) continue;  // depth maps come from the front infrared camera only
    rc = ConfigurePDEBufferPool(pools, sizeof(pools), s.firmwareKind, s.engineOutput, s.poolType, clientBuffers, inFlight, s.format,
                                s.registration, s.width, s.height, s.rotation, s.offset, s.name, s.invalid);
    if (rc != 0) {
      std::printf("EnablePDEStreaming - Firmware %s pool not supported for this channel\n", s.failure);
      return isp::kIOReturnUnsupported;
    }
  }
  return 0;
}

}  // namespace J58ISP
