#include "daemons/camera-isp/device/J58ISPCommands.h"

#include <vector>

namespace J58ISP {

namespace {

void putField(std::span<std::uint8_t> buffer, const CommandField& field, std::uint64_t value) {
  const std::size_t width = field.bits / 8;
  for (std::size_t i = 0; i < width && field.offset + i < buffer.size(); ++i) {
    buffer[field.offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

std::uint64_t getField(std::span<const std::uint8_t> buffer, const CommandField& field) {
  std::uint64_t value = 0;
  const std::size_t width = field.bits / 8;
  for (std::size_t i = 0; i < width && field.offset + i < buffer.size(); ++i) {
    value |= static_cast<std::uint64_t>(buffer[field.offset + i]) << (8 * i);
  }
  return value;
}

std::uint64_t argumentOf(std::span<const std::uint64_t> arguments, std::uint8_t number) {
  return number >= 1 && number <= arguments.size() ? arguments[number - 1] : 0;
}

}  // namespace

const std::vector<CommandRow>& commandCatalogue() {
  using C = ChannelWord;
  static const std::vector<CommandRow> rows = {
      // System-wide commands: no channel, the first parameter at 8.
      {"SetPembleToISPClockSync", 0x000C, 24, C::None, {{8, 64, 1}, {16, 64, 2}}, {}},
      {"SetTargetToHostFrameDeliveryCadenceInMicroSeconds", 0x000D, 12, C::None, {{8, 32, 1}}, {}},
      {"SetFirmwareRunMode", 0x000E, 12, C::None, {{8, 16, 1}}, {}},
      {"SetRPCEnableFlag", 0x0013, 12, C::None, {{8, 32, 1}}, {}},
      {"ISP_SetMaxOutputRate", 0x0015, 16, C::None, {{8, 16, 2}, {12, 32, 1}}, {}},
      {"SetStatsMaster", 0x001E, 12, C::None, {{8, 32, 1}}, {}},
      {"EnableMultiBit", 0x013F, 16, C::Plain, {{12, 8, 1}}, {}},
      // Channel streaming, configuration and timing.
      {"ReturnAllUnusedBuffers", 0x0104, 12, C::Plain, {}, {}},
      {"CameraConfigSelect", 0x0107, 16, C::Plain, {{12, 32, 1}}, {}},
      {"ProcessRawStart", 0x0109, 12, C::Plain, {}, {}},
      {"ProcessRawStop", 0x010A, 12, C::Plain, {}, {}},
      {"StreamEnable", 0x010E, 16, C::Plain, {{12, 32, 0, 1}}, {}},
      {"StreamStart", 0x010F, 12, C::Plain, {}, {}},
      {"SetSensorInterfacePixelFormat", 0x0115, 16, C::Plain, {{12, 8, 1}, {13, 8, 2}, {14, 8, 3}}, {}},
      {"SetBufferPoolConfiguration", 0x0117, 24, C::Plain, {{12, 16, 1}, {14, 16, 2}, {16, 32, 3}, {20, 32, 4}}, {}},
      {"GetCurrentMIPIFrequencyIndex", 0x0119, 16, C::Plain, {}, {{12, 32, 1}}},
      {"GetMIPIFrequency", 0x011A, 20, C::Plain, {{12, 32, 1}}, {{16, 32, 2}}},
      {"SetMIPIFrequencyIndex", 0x011B, 16, C::Plain, {{12, 32, 1}}, {}},
      {"GetCurrentPixClockFrequencyIndex", 0x011E, 16, C::Plain, {}, {{12, 32, 1}}},
      {"GetPixClockFrequencyForIndex", 0x011F, 20, C::Plain, {{12, 32, 1}}, {{16, 32, 2}}},
      {"SetPixClockFrequencyIndex", 0x0120, 16, C::Low16, {{12, 32, 1}}, {}},
      {"GetErrorCount", 0x0121, 20, C::Plain, {{12, 16, 1}}, {{16, 32, 2}}},
      {"WritePropertyValue", 0x0122, 20, C::Plain, {{12, 32, 1}, {16, 32, 2}}, {}, 3},
      {"ReadPropertyValue", 0x0123, 20, C::Plain, {{12, 32, 1}}, {{16, 32, 2}}, 3},
      {"EnableLocalRawBufferMode", 0x0125, 16, C::Plain, {{12, 16, 1}}, {}},
      {"MetadataSectionEnable", 0x0126, 20, C::Plain, {{12, 16, 1}, {14, 16, 2}}, {}},
      {"SetTimeMachineDepth", 0x0128, 16, C::Plain, {{12, 16, 1}, {14, 16, 2}}, {}},
      {"AttachOldRawToPreview", 0x012B, 16, C::Plain, {{12, 16, 1}}, {}},
      {"SetMultiCameraEnable", 0x012C, 16, C::Plain, {{12, 8, 1}}, {}},
      {"SetDscStreamingMode", 0x012E, 16, C::Plain, {{12, 16, 1}}, {}},
      // Time-machine capture keeps bit 31 of the channel word.
      {"TimeMachineCapture", 0x012A, 28, C::Masked, {{12, 16, 2}, {14, 16, 1}, {20, 64, 3}}, {}},
  };
  return rows;
}

const CommandRow* findCommand(std::string_view name) {
  for (const auto& row : commandCatalogue()) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

void fillCommand(const CommandRow& row, std::uint32_t channel, std::span<const std::uint64_t> arguments,
                 std::span<std::uint8_t> buffer) {
  std::fill(buffer.begin(), buffer.end(), 0);
  std::uint32_t word = 0;
  switch (row.channel) {
    case ChannelWord::None: word = 0; break;
    case ChannelWord::Plain: word = channel; break;
    case ChannelWord::Low16: word = channel & 0xFFFFu; break;
    case ChannelWord::Masked: word = channel & ~0x7FFF0000u; break;
  }
  J58ISPCommandHeader(buffer.data(), row.code, word);
  for (const auto& field : row.request) {
    putField(buffer, field, field.argument == 0 ? field.constant : argumentOf(arguments, field.argument));
  }
  // The capture's mode word: 1 with a time, else 2.
  if (row.code == 0x012A) putField(buffer, {16, 16, 0}, argumentOf(arguments, 3) != 0 ? 1 : 2);
}

std::uint32_t fourthWord(const CommandRow& row, std::span<const std::uint64_t> arguments) {
  return row.fourthWordArgument == 0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(argumentOf(arguments, row.fourthWordArgument));
}

IOReturn sendCommand(J58ISPDevice& device, const CommandRow& row, std::uint32_t channel,
                     std::span<const std::uint64_t> arguments, std::span<std::uint64_t> outputs) {
  std::vector<std::uint8_t> buffer(row.bytes);
  fillCommand(row, channel, arguments, buffer);
  const IOReturn rc = device.ISP_SendCommand(buffer.data(), row.bytes, 0, fourthWord(row, arguments));
  if (rc != 0) return rc;
  for (const auto& field : row.reply) {
    if (field.argument >= 1 && field.argument <= outputs.size()) outputs[field.argument - 1] = getField(buffer, field);
  }
  return 0;
}

}  // namespace J58ISP
