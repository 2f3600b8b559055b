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
  // A run of bytes too wide for one argument (a weight table, a calibration matrix): the
  // caller's block goes into the request there, or the reply's bytes come out of it.
  struct Block {
    std::uint16_t offset = 0;
    std::uint16_t bytes = 0;
    bool reply = false;
  } block{};
};

const std::vector<CommandRow>& commandCatalogue();
const CommandRow* findCommand(std::string_view name);

// Fills the buffer of a row (buffer.size() == row.bytes).
// A request block shorter than the row's is zero-padded, a longer one cut at the row's.
void fillCommand(const CommandRow& row, std::uint32_t channel, std::span<const std::uint64_t> arguments,
                 std::span<std::uint8_t> buffer, std::span<const std::uint8_t> block = {});
std::uint32_t fourthWord(const CommandRow& row, std::span<const std::uint64_t> arguments);

// Sends the row's command; `outputs` is indexed by argument number - 1 and receives the
// reply fields only when the status is 0.
// `block` is the row's block: read for a request block, written (at most its size, and
// only on status 0) for a reply block.
IOReturn sendCommand(J58ISPDevice& device, const CommandRow& row, std::uint32_t channel,
                     std::span<const std::uint64_t> arguments, std::span<std::uint64_t> outputs,
                     std::span<std::uint8_t> block = {});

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

// A rectangle as the firmware takes it: four 32-bit words.
struct sCIspRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The records the firmware hands back whole; outputs are written only on success.
IOReturn GetCameraCurrentConfig(J58ISPDevice& device, std::uint32_t channel, std::uint32_t* mode,
                                std::span<std::uint8_t, 124> config);
IOReturn GetISOParamsForSensorMode(J58ISPDevice& device, std::uint32_t channel, std::uint32_t sensorMode,
                                   std::span<std::uint8_t, 8> params);
IOReturn SetScalerCrop(J58ISPDevice& device, std::uint32_t channel, const sCIspRect& crop);
IOReturn SetFESCropRect(J58ISPDevice& device, std::uint32_t channel, const sCIspRect& crop);
IOReturn SetFaceDetectionWindowParam(J58ISPDevice& device, std::uint32_t channel, std::span<const std::uint8_t, 8> window);
IOReturn GetFaceDetectionWindowParam(J58ISPDevice& device, std::uint32_t channel, std::span<std::uint8_t, 8> window);
// At most 64 registers, each with its value byte; kIOReturnBadArgument beyond that, for a
// channel at or above the count, or when a span holds fewer than `count`.
inline constexpr std::uint32_t kMaxSensorCustomRegisters = 64;
IOReturn SetSensorCustomSettings(J58ISPDevice& device, std::uint32_t channel, std::uint32_t count,
                                 std::span<const std::uint16_t> registers, std::span<const std::uint8_t> values);
// 0x0802 when set, 0x0803 when clear.
IOReturn EnableBPC(J58ISPDevice& device, std::uint32_t channel, bool enable);
// Only the channel reaches the firmware; the projector manager sends its own sequences.
IOReturn SetProjectorSequence(J58ISPDevice& device, std::uint32_t channel, std::uint16_t first, std::uint16_t second);
// Kinds: type 0 to 0, 1 to 1, 2 and 3 to 2; a type above 3 is refused before anything is sent.
IOReturn ISP_GeneralProcessStart(J58ISPDevice& device, std::uint32_t type, std::uint16_t* processId);

// The lens-shading tables: their sizes (0x0507), then the tables (0x0511). A failed size
// query sets both counts to 0 and answers kIOReturnError, as does a table longer than 660
// bytes. The counts are kept to what the reply holds (15 and 11 floats) and to the
// caller's spans; the table is copied as far as `table` holds.
inline constexpr std::uint32_t kLSCMaxTableLength = 660;
IOReturn GetLSC(J58ISPDevice& device, std::uint32_t channel, std::span<std::uint8_t> table, std::uint8_t* second,
                std::uint8_t* countA, std::uint8_t* countB, std::span<float> a, std::span<float> b);

// The sensor's NVM: the cache filled (kIOReturnNotReady), a channel below the count
// (kIOReturnBadArgument) that has configs (kIOReturnNoDevice). The count is cut to the
// NVM's size, to what is left after the offset and to the buffer; an offset at or past
// the size, or a count of 0, is a bad argument. The sensor is powered on and stays so.
IOReturn GetSensorNVMBytes(J58ISPDevice& device, std::uint32_t channel, std::span<std::uint8_t> buffer,
                           std::uint32_t offset, std::uint32_t* count);
// The same checks; on success the configuration cache is filled again.
IOReturn ReloadNVMBytes(J58ISPDevice& device, std::uint32_t channel);
// 0x0510, then the configuration cache emptied and filled again: the refill's status.
IOReturn CreateSensorConfig(J58ISPDevice& device, std::uint32_t channel, std::uint8_t mode, std::uint16_t a,
                            std::uint16_t b, std::uint16_t c, std::uint16_t d);
// Another device's NVM: `length` in is what to read (0 is a bad argument, at most the
// buffer); out it is what the reply reports, never more than was read.
IOReturn GetDeviceNVMBytes(J58ISPDevice& device, std::uint32_t channel, std::uint32_t deviceType,
                           std::span<std::uint8_t> buffer, std::uint32_t offset, std::uint32_t* length);

// The secure sensor's keys: a length of exactly 128 (else kIOReturnBadArgument). The
// getter copies the reported bytes, at most 128, and stores their number.
inline constexpr std::uint32_t kKolbrinKeyLength = 128;
IOReturn ISP_GetKolbrinPubKey(J58ISPDevice& device, std::uint32_t channel, std::span<std::uint8_t> key,
                              std::uint32_t* length);
IOReturn ISP_SetHostPubKey(J58ISPDevice& device, std::uint32_t channel, std::span<const std::uint8_t> key,
                           std::uint32_t length, std::uint64_t value);

// The back-end outputs: the crop (0x0801 / 0x080C), then the output (0x0B01 / 0x0B09)
// with its rows' bytes for the frame format (format 1 one plane of two bytes a pixel).
// The secondary powers the sensor on first and off again when its output fails.
std::uint32_t J58ISPBESRowBytes(std::uint32_t width, std::uint32_t format, bool secondPlane);
IOReturn SetPrimaryBESConfig(J58ISPDevice& device, std::uint32_t channel, const sCIspRect& crop, std::uint16_t width,
                             std::uint16_t height, std::uint32_t option, std::uint32_t format, std::uint32_t range);
IOReturn SetSecondaryBESConfig(J58ISPDevice& device, std::uint32_t channel, const sCIspRect& crop, std::uint16_t width,
                               std::uint16_t height, std::uint32_t option, std::uint32_t format, std::uint32_t range);

// Face detection: query (0x0D02), configure with the query's value and the three low
// option bits (0x0D03), the setting (0x0D05), start (0x0D00); stop (0x0D01) and release
// (0x0D04). The first failure ends a sequence.
IOReturn StartFaceDetect(J58ISPDevice& device, std::uint32_t channel, std::uint32_t options, std::uint8_t setting);
IOReturn ReconfigureFaceDetect(J58ISPDevice& device, std::uint32_t channel, std::uint32_t options, std::uint32_t value);
IOReturn StopFaceDetect(J58ISPDevice& device, std::uint32_t channel);

// A camera config to stream: the cache filled, the channel and config within its counts.
// The sensor powered, the config selected (the channel's sensor-config notification takes
// its index), the front-end output and crop when `frontEnd` is set, the stream enabled
// and started; a failed start powers the sensor off again.
IOReturn SetCameraConfig(J58ISPDevice& device, std::uint32_t channel, std::uint32_t config, bool frontEnd,
                         std::uint32_t width, std::uint32_t height, const sCIspRect& crop);
// 0x0126, then the channel's information read again.
IOReturn EnableMetadataSection(J58ISPDevice& device, std::uint32_t channel, std::uint16_t section, bool enable);
// From the cached channel information; nothing is sent.
IOReturn GetPixClockFrequencyCount(J58ISPDevice& device, std::uint32_t channel, std::uint32_t* count);

}  // namespace J58ISP
