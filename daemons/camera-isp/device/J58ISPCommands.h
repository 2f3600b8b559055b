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

// The torch. Each operation sends its own command, then refreshes the currents through
// GetTorchCurrents whatever that command answered, and returns its own command's status.
// On success the torch state (the level, 0 when off, the LED levels' sum capped at 255)
// and the currents are posted as "com.orvek.isp.cameratorch",
// "com.orvek.isp.cameratorchcoolcurrent" and "com.orvek.isp.cameratorchwarmcurrent"
// (see J58ISPPostNotificationState).
inline constexpr const char* kTorchNotification = "com.orvek.isp.cameratorch";
inline constexpr const char* kTorchCoolCurrentNotification = "com.orvek.isp.cameratorchcoolcurrent";
inline constexpr const char* kTorchWarmCurrentNotification = "com.orvek.isp.cameratorchwarmcurrent";
IOReturn EnableTorch(J58ISPDevice& device, std::uint32_t channel, std::uint16_t level);
IOReturn DisableTorch(J58ISPDevice& device, std::uint32_t channel);
IOReturn SetTorchManualLevel(J58ISPDevice& device, std::uint32_t channel, std::uint16_t level);
IOReturn SetTorchColorMode(J58ISPDevice& device, std::uint32_t channel, std::uint16_t first, std::uint16_t second);
// One level byte per LED, the first LED's in the low byte.
IOReturn SetIndividualTorchLEDLevels(J58ISPDevice& device, std::uint32_t channel, std::uint32_t levels);
// The outputs are written only on success.
IOReturn GetTorchCurrents(J58ISPDevice& device, std::uint32_t channel, std::uint16_t* cool, std::uint16_t* warm);

// The tone curve: the 256-entry curve resampled at 257 rising positions between 0 and
// 255, scaled to 12 bits (0 to 4095).
void ToneCurvePoints(std::span<const std::uint8_t, 256> curve, std::span<std::uint16_t, 257> points);
// 0x0A03 with the points; kIOReturnNotReady before a power-on filled the configuration
// cache, kIOReturnBadArgument for a channel at or above the count; nothing sent then.
IOReturn SetToneCurve(J58ISPDevice& device, std::uint32_t channel, std::span<const std::uint8_t, 256> curve);

// Multi-band noise reduction's strength pairs of one use case. At most five pairs
// (kIOReturnBadArgument above, or when a span holds fewer than `count`). The firmware's
// reply holds one 16-byte record for each of the three use cases, so a use case above 2
// is refused rather than read past the reply.
inline constexpr std::uint32_t kMBNRMaxStrengths = 5;
inline constexpr std::uint32_t kMBNRUseCases = 3;
IOReturn SetMBNRConfiguration(J58ISPDevice& device, std::uint32_t channel, std::uint32_t useCase, std::uint32_t count,
                              std::span<const std::uint8_t> flags, std::span<const std::uint8_t> a,
                              std::span<const std::uint8_t> b);
// The outputs are written only on success.
IOReturn GetMBNRConfiguration(J58ISPDevice& device, std::uint32_t channel, std::uint32_t useCase, std::uint32_t count,
                              std::uint32_t* mode, bool* flag, std::span<std::uint8_t> a, std::span<std::uint8_t> b);

// The manual knobs: each sends EnableKnobManualMode for its knob (0 saturation, 1
// sharpness, 2 chroma suppression), then its own row; a failed knob ends it.
IOReturn SetColorSaturation(J58ISPDevice& device, std::uint32_t channel, std::uint8_t saturation);
IOReturn SetSharpness(J58ISPDevice& device, std::uint32_t channel, std::uint32_t useCase, std::uint8_t sharpness);
IOReturn GetSharpness(J58ISPDevice& device, std::uint32_t channel, std::uint32_t useCase, std::uint8_t* sharpness);
IOReturn SetChromaSupression(J58ISPDevice& device, std::uint32_t channel, std::uint8_t first, std::uint8_t second,
                             std::uint8_t third);

// The pipeline's records, the firmware's own layouts; outputs are written only on success.
IOReturn SetLuxAdaptiveSettings(J58ISPDevice& device, std::uint32_t channel, std::span<const std::uint8_t, 32> table);
IOReturn GetLuxAdaptiveSettings(J58ISPDevice& device, std::uint32_t channel, std::uint16_t table,
                                std::span<std::uint8_t, 30> setting);
IOReturn GetDistortionInfo(J58ISPDevice& device, std::uint32_t channel, std::span<std::uint8_t, 204> info);
// The caller's record is the command: zeroed, the code and channel put in, the firmware's
// reply left in it.
IOReturn GetDistortionData(J58ISPDevice& device, std::uint32_t channel, std::span<std::uint8_t, 4344> record);
IOReturn SetSceneConfidenceScores(J58ISPDevice& device, std::uint32_t channel, std::span<const float, 17> scores);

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
