// The firmware command catalogue: one row per command operation, from which the command
// buffer is filled and the reply fields are read.
//
// Contract:
// - The buffer is zeroed; the code goes at 4 and the channel word at 8 (the plain channel,
//   its low 16 bits, or the channel with bits 16 to 30 cleared; a system-wide command has
//   no channel and its first parameter may sit at 8); then the request fields.
// - An argument narrower than its field is zero-extended, a wider one truncated.
// - The fourth word is 0xFFFFFFFF unless the row takes it from an argument.
// - Reply fields are copied to the outputs only when the status is 0.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "daemons/camera-isp/device/J58ISPDevice.h"

namespace J58ISP {

enum class ChannelWord : std::uint8_t { None, Plain, Low16, Masked };

struct CommandField {
  std::uint16_t offset;
  std::uint8_t bits;
  // The argument's number (from 1), or 0 for the constant.
  std::uint8_t argument;
  std::uint64_t constant = 0;
};

struct CommandRow {
  const char* name;
  std::uint16_t code;
  std::uint16_t bytes;
  ChannelWord channel;
  std::vector<CommandField> request;
  std::vector<CommandField> reply;
  // The argument whose value is the fourth word, or 0 for 0xFFFFFFFF.
  std::uint8_t fourthWordArgument = 0;
};

const std::vector<CommandRow>& commandCatalogue();
const CommandRow* findCommand(std::string_view name);

// Fills the buffer of a row (buffer.size() == row.bytes).
void fillCommand(const CommandRow& row, std::uint32_t channel, std::span<const std::uint64_t> arguments,
                 std::span<std::uint8_t> buffer);
std::uint32_t fourthWord(const CommandRow& row, std::span<const std::uint64_t> arguments);

// Sends the row's command; `outputs` is indexed by argument number - 1 and receives the
// reply fields only when the status is 0.
IOReturn sendCommand(J58ISPDevice& device, const CommandRow& row, std::uint32_t channel,
                     std::span<const std::uint64_t> arguments, std::span<std::uint64_t> outputs);

// Operations whose command is not one plain row.
// Two codes by the flag: 0x0200 (12 bytes) / 0x0201 (16); a channel at or above the count
// is refused with kIOReturnBadArgument before anything is sent.
IOReturn EnableAE(J58ISPDevice& device, std::uint32_t channel, bool enable);
IOReturn EnableAWB(J58ISPDevice& device, std::uint32_t channel, bool enable);
IOReturn EnableCNR(J58ISPDevice& device, std::uint32_t channel, bool enable);
// The hint in unsigned 16.16 fixed point.
IOReturn SetFlickerFrequencyHint(J58ISPDevice& device, std::uint32_t channel, double hertz);
// Five words and a sixth in unsigned 16.16 fixed point.
IOReturn GetAEParams(J58ISPDevice& device, std::uint32_t channel, std::uint32_t (&words)[5], double* last);
// 0xC100, 0xC102 (second stage), 0xC113 to enable; 0xC114, 0xC103, 0xC101 to disable;
// the first failure ends the sequence.
IOReturn EnableTNR(J58ISPDevice& device, std::uint32_t channel, bool enable, bool bothStages);
IOReturn SetAFSearchPositions(J58ISPDevice& device, std::uint32_t channel, std::span<const std::uint8_t> positions);
IOReturn LSCModulationSuspend(J58ISPDevice& device, std::uint32_t channel);
IOReturn LSCModulationResume(J58ISPDevice& device, std::uint32_t channel);
// Answered here, without the firmware.
IOReturn GetKeypointDetectionEnabled(std::uint32_t channel, bool* enabled);
IOReturn GetKeypointConfiguration(std::uint32_t channel, std::uint16_t (&values)[4]);

// The lens calibration records: a Set copies the record in from byte 12; a Run sends the
// same layout without it and, on success, copies the firmware's result back.
struct CalibrationCommand {
  const char* name;
  std::uint16_t code;
  std::uint16_t bytes;
  std::uint16_t recordSize;
  bool run;
  std::uint32_t fourthWord;
};
const std::vector<CalibrationCommand>& calibrationCommands();
// kIOReturnBadArgument for an unknown name or a record of another size.
IOReturn SendCalibrationCommand(J58ISPDevice& device, std::string_view name, std::uint32_t channel,
                                std::span<std::uint8_t> record);

}  // namespace J58ISP
