/*
 * Builds ISP commands as little-endian byte buffers, sends them through
 * J58ISPDevice::ISP_SendCommand, and decodes the answer from the same buffer. Commands with a
 * regular layout are rows of a table that fillCommand and sendCommand interpret; the rest are
 * assembled by hand further down through sendPlain, sendRecord or a local buffer. Either way the
 * channel word is first put in the form the command needs, and a nonzero status is returned with
 * no reply decoded. Some operations are sequences whose order matters: the knob commands switch a
 * knob to manual before touching its value, the torch commands re-read the currents afterwards,
 * and noise reduction brackets its stages with suspend and resume.
 */
#include "daemons/camera-isp/device/J58ISPCommands.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

namespace J58ISP {

namespace {

// Writes the value least significant byte first: 0x1234 as a 16-bit field at offset 12 puts 0x34
// in byte 12 and 0x12 in byte 13. The width is counted in whole bytes, so higher bits of a value
// that doesn't fit the field are dropped. A field reaching past the end of the buffer is cut short
// without any error, so a row's byte count must cover its fields.
void putField(std::span<std::uint8_t> buffer, const CommandField& field, std::uint64_t value) {
  const std::size_t width = field.bits / 8;
  for (std::size_t i = 0; i < width && field.offset + i < buffer.size(); ++i) {
    buffer[field.offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

// The inverse of putField, with the same byte order and the same clipping. Bytes beyond the end of
// the buffer count as zero, and the result is zero-extended, so a signed field has to be
// sign-extended by whoever interprets it.
std::uint64_t getField(std::span<const std::uint8_t> buffer, const CommandField& field) {
  std::uint64_t value = 0;
  const std::size_t width = field.bits / 8;
  for (std::size_t i = 0; i < width && field.offset + i < buffer.size(); ++i) {
    // The cast to 64 bits comes before the shift because the byte would otherwise be promoted to
    // int, too narrow for the shifts of 32 and more that a 64-bit field needs.
    value |= static_cast<std::uint64_t>(buffer[field.offset + i]) << (8 * i);
  }
  return value;
}

// Argument numbers in the table start at 1, so number 1 reads arguments[0]. Number 0 and numbers
// past the end give 0, which means that a caller passing too few arguments sends zeros rather than
// getting an error.
std::uint64_t argumentOf(std::span<const std::uint64_t> arguments, std::uint8_t number) {
  return number >= 1 && number <= arguments.size() ? arguments[number - 1] : 0;
}

}  // namespace

// Each row gives the name, the command code, the total length in bytes, the channel word's form,
// the request fields and the reply fields, then optionally the argument that supplies the fourth
// word and a raw byte block. A field is offset, width in bits and argument number, with a constant
// used when that number is 0. Request and reply share one numbering: GetMIPIFrequency sends
// argument 1 at byte 12 and returns value 2 from byte 16.
const std::vector<CommandRow>& commandCatalogue() {
  using C = ChannelWord;
  // Built once, on the first call, and constant afterwards, so pointers to rows stay valid for the
  // life of the program. Field order need not follow argument order: ISP_SetMaxOutputRate puts its
  // second argument at byte 8 and its first at byte 12. When adding a row, make the length cover
  // the last field, since putField and getField clip silently.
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
      // Channel, sensor, geometry, zoom and colour-calibration commands.
      {"ISP_GeneralProcessStop", 0x0130, 16, C::None, {{12, 16, 1}}, {}},
      {"EnableFullResCapture", 0x0131, 16, C::Plain, {{12, 16, 1}}, {}},
      {"CaptureNow", 0x0132, 16, C::Plain, {{12, 32, 1}}, {}},
      {"GetNumberOfMipiFrequencies", 0x0133, 16, C::Plain, {}, {{12, 32, 1}}},
      {"EnableAvEvMinus", 0x0134, 16, C::Plain, {{12, 16, 1}}, {}},
      {"PrepareCommand", 0x0135, 16, C::Plain, {{12, 32, 1}}, {}},
      {"SetMasterSlaveSync", 0x0138, 16, C::Plain, {{12, 32, 1}}, {}},
      {"SetMaster", 0x013A, 16, C::Plain, {{12, 32, 1}}, {}},
      {"EnableSBS", 0x013B, 16, C::Plain, {{12, 8, 1}}, {}},
      {"SetFrameSkippingRatio", 0x013C, 16, C::Plain, {{12, 32, 1}}, {}},
      {"SetSlaveProcessingConfig", 0x013E, 16, C::Low16, {{12, 32, 1}}, {}},
      {"EnableCameraControl", 0x0141, 20, C::Low16, {{12, 32, 1}, {16, 32, 2}}, {}},
      {"GetChargePumpFrequencyCount", 0x0143, 16, C::Plain, {}, {{12, 32, 1}}},
      {"GetCurrentChargePumpFrequencyIndex", 0x0144, 16, C::Plain, {}, {{12, 32, 1}}},
      {"GetChargePumpFrequencyForIndex", 0x0145, 20, C::Plain, {{12, 32, 1}}, {{16, 32, 2}}},
      {"SetChargePumpFrequencyIndex", 0x0146, 16, C::Low16, {{12, 32, 1}}, {}},
      {"SetISPProcessingConfig", 0x014B, 16, C::Plain, {{12, 32, 1}}, {}},
      {"SetMetadataRequired", 0x014F, 20, C::Low16, {{12, 32, 2}, {16, 16, 1}, {18, 16, 3}}, {}},
      {"SuspendTimeMachine", 0x0150, 16, C::Low16, {{12, 16, 1}}, {}},
      {"GetTimeMachinePTSRange", 0x0151, 28, C::Low16, {}, {{12, 64, 1}, {20, 64, 2}}},
      {"SetMinimumFrameSkippingRatio", 0x0154, 16, C::Masked, {{12, 32, 1}}, {}},
      {"GetRawBufferCount", 0x0156, 16, C::Low16, {}, {{12, 8, 1}}},
      {"ResetMetadataSections", 0x0157, 16, C::Plain, {}, {}},
      {"TestPatternConfig", 0x0503, 16, C::Plain, {{12, 16, 1}, {14, 16, 2}}, {}},
      {"GetSensorTemperature", 0x0506, 16, C::Plain, {}, {{12, 32, 1}}},
      {"BLCSuspend", 0x0509, 12, C::Masked, {}, {}},
      {"BLCResume", 0x050A, 12, C::Masked, {}, {}},
      {"SetBinningMode", 0x050D, 16, C::Plain, {{12, 16, 1}}, {}},
      {"EnableSensorSideband", 0x050E, 16, C::Plain, {{12, 8, 1}}, {}},
      {"CreateSensorConfig", 0x0510, 24, C::Plain, {{12, 8, 1}, {14, 16, 2}, {16, 16, 3}, {18, 16, 4}, {20, 16, 5}}, {}},
      {"EnableSensorBLCRead", 0x0514, 16, C::Plain, {{12, 8, 1}}, {}},
      {"GetDPCCount", 0x0517, 20, C::Plain, {{12, 32, 1}}, {{16, 32, 2}}},
      {"SetHighSpeedOutputLevel", 0x051A, 16, C::Low16, {{12, 16, 1}}, {}},
      {"SetColorCalibrationData", 0x0804, 16, C::Plain, {{12, 16, 1}, {14, 16, 2}}, {}},
      {"GetColorCalData", 0x0805, 20, C::Plain, {}, {{12, 16, 1}, {14, 16, 2}, {16, 16, 3}, {18, 16, 4}}},
      {"SetIdealColorCal", 0x0806, 20, C::Plain, {{12, 16, 1}, {14, 16, 2}, {16, 16, 3}, {18, 16, 4}}, {}},
      {"GetIdealColorCal", 0x0807, 24, C::Plain, {}, {{12, 16, 1}, {14, 16, 2}, {16, 16, 3}, {18, 16, 4}, {20, 8, 5}}},
      {"GetAbsoluteColorCal", 0x0808, 24, C::Plain, {}, {{12, 16, 1}, {14, 16, 2}, {16, 16, 3}, {18, 16, 4}, {20, 8, 5}}},
      {"OverrideAbsoluteColorCal", 0x0809, 24, C::Plain, {{12, 16, 1}, {14, 16, 2}, {16, 16, 3}, {18, 16, 4}, {20, 8, 5}}, {}},
      {"GetZoomFactorLimits", 0x080F, 16, C::Plain, {}, {{12, 16, 1}, {14, 16, 2}}},
      {"SetZoomFactor", 0x0810, 16, C::Masked, {{12, 16, 1}}, {}},
      {"GetCurrentZoomFactor", 0x0811, 16, C::Plain, {}, {{12, 16, 1}, {14, 16, 2}}},
      {"EnableCFOV", 0x0812, 16, C::Plain, {{12, 16, 1}}, {}},
      {"GetSyncZoomFactorLimits", 0x0813, 16, C::Plain, {}, {{12, 16, 1}, {14, 16, 2}}},
      {"GetRelativeZoomFactor", 0x0814, 16, C::Low16, {}, {{12, 16, 1}}},
      {"SetFESOutputSize", 0x0901, 20, C::Plain, {{12, 32, 1}, {16, 32, 2}}, {}},
      {"SetScalerChromaSampleOffset", 0x0B0A, 20, C::Plain, {{12, 8, 1}, {13, 8, 2}, {16, 32, 3}}, {}},
      {"ISP_PreviewStreamSet", 0x0B0D, 16, C::Plain, {{12, 32, 1}}, {}},
      {"ConfigureStillImageIntermediateTapDMA", 0x0B0E, 20, C::Plain, {{12, 32, 1}, {16, 32, 2}}, {}},
      {"SetDeviceOrientation", 0x0D07, 16, C::Masked, {{12, 32, 1}}, {}},
      // Exposure, white balance, focus, stabilisation and lens positioning.
      {"SetAEAGC", 0x0202, 16, C::Plain, {{12, 16, 1}}, {}},
      {"GetExposureBias", 0x0203, 16, C::Plain, {}, {{12, 16, 1}}},
      {"SetExposureBias", 0x0204, 20, C::Masked, {{12, 16, 1}, {16, 32, 2}}, {}},
      {"SetAEOutlierClipCount", 0x0206, 16, C::Plain, {{12, 32, 1}}, {}},
      {"SetMaximumFrameRate", 0x0208, 16, C::Plain, {{12, 32, 1}}, {}},
      {"SetMinimumFrameRate", 0x020A, 16, C::Plain, {{12, 32, 1}}, {}},
      {"GetGainCap", 0x020B, 16, C::Plain, {}, {{12, 32, 1}}},
      {"SetGainCap", 0x020C, 16, C::Plain, {{12, 32, 1}}, {}},
      {"GetMaxIntegrationTime", 0x020D, 16, C::Plain, {}, {{12, 32, 1}}},
      {"SetMaxIntegrationTime", 0x020E, 16, C::Plain, {{12, 32, 1}}, {}},
      {"SetAEIntegrationTime", 0x020F, 16, C::Plain, {{12, 32, 1}}, {}},
      {"SetAEConvergenceSpeed", 0x0218, 16, C::Plain, {{12, 8, 1}}, {}},
      {"SetAEStability", 0x021A, 16, C::Masked, {{12, 32, 1}}, {}},
      {"SetSensorDGain", 0x021F, 16, C::Plain, {{12, 16, 1}}, {}},
      {"SetISPDGain", 0x0220, 16, C::Plain, {{12, 16, 1}}, {}},
      {"GetAETarget", 0x0223, 16, C::Plain, {}, {{12, 32, 1}}},
      {"SetAETarget", 0x0224, 16, C::Plain, {{12, 32, 1}}, {}},
      {"SetPreflashParams", 0x0225, 16, C::Plain, {{12, 8, 1}, {13, 8, 2}, {14, 8, 3}, {15, 8, 4}}, {}},
      {"AEUpdateSuspend", 0x0226, 12, C::Masked, {}, {}},
      {"AEUpdateResume", 0x0227, 12, C::Masked, {}, {}},
      {"SetAEStability_UnstableToStable", 0x0229, 16, C::Masked, {{12, 32, 1}}, {}},
      {"GetMinIntegrationTime", 0x022A, 16, C::Plain, {}, {{12, 32, 1}}},
      {"SetAEManualMode", 0x022B, 16, C::Plain, {{12, 8, 1}}, {}},
      {"GetMinimumGainCap", 0x022D, 16, C::Plain, {}, {{12, 32, 1}}},
      {"SetMinimumGainCap", 0x022E, 16, C::Plain, {{12, 32, 1}}, {}},
      {"GetAEMaxGainCapWithExposureUpdate", 0x022F, 16, C::Plain, {}, {{12, 32, 1}}},
      {"SetAEMaxGainCapWithExposureUpdate", 0x0230, 16, C::Plain, {{12, 32, 1}}, {}},
      {"GetAEGainCapOffExposureUpdate", 0x0231, 16, C::Plain, {}, {{12, 32, 1}}},
      {"SetAEGainCapOffExposureUpdate", 0x0232, 16, C::Plain, {{12, 32, 1}}, {}},
      {"SetAEBracketingMode", 0x0234, 24, C::Plain, {{12, 16, 1}, {16, 32, 2}}, {}},
      {"SetAEMode", 0x0235, 16, C::Plain, {{12, 16, 1}}, {}},
      {"SetPanoAELimits", 0x0237, 16, C::Plain, {{12, 16, 1}, {14, 16, 2}}, {}},
      {"SetAEPanoMaxExpAdjustment", 0x0238, 16, C::Plain, {{12, 32, 1}}, {}},
      {"GetAEPanoMaxExpAdjustment", 0x0239, 16, C::Plain, {}, {{12, 32, 1}}},
      {"SuspendAEHdrRatioUpdate", 0x023A, 12, C::Plain, {}, {}},
      {"ResumeAEHdrRatioUpdate", 0x023B, 12, C::Plain, {}, {}},
      {"SetAEIntegrationTimeAndGains", 0x023C, 32, C::Plain, {{12, 32, 1}, {16, 16, 2}, {18, 16, 3}, {20, 16, 4}, {24, 32, 5}, {28, 32, 6}}, {}},
      {"SetAEBracketingWaitForFocusParams", 0x0242, 20, C::Plain, {{12, 32, 1}, {16, 32, 2}}, {}},
      {"SetAEConvergenceSpeed2Way", 0x0243, 16, C::Masked, {{12, 8, 1}, {13, 8, 2}}, {}},
      {"EnableDPMAssistedAE", 0x0249, 16, C::Plain, {{12, 32, 1}}, {}},
      {"GetAEStable", 0x0253, 16, C::Low16, {}, {{12, 8, 1}}},
      {"EnableSlowSyncFlash", 0x0255, 16, C::Low16, {{12, 8, 1}}, {}},
      {"EnableAEStageDetect", 0x0256, 16, C::Low16, {{12, 8, 1}}, {}},
      {"GetAEStageDetect", 0x0257, 16, C::Low16, {}, {{12, 8, 1}}},
      {"SetAEWindow", 0x8200, 24, C::Masked, {{16, 16, 1}, {18, 16, 2}, {20, 16, 3}, {22, 16, 4}}, {}},
      {"SetSceneDynamicMeteringParams", 0x8201, 52, C::Masked, {{12, 32, 2}, {16, 32, 3}, {20, 32, 4}, {24, 32, 5}, {28, 32, 6}, {32, 32, 7}, {36, 32, 8}, {40, 32, 9}, {44, 32, 10}, {48, 32, 11}}, {}},
      {"SetAEMeteringMode", 0x8206, 16, C::Masked, {{12, 8, 1}}, {}},
      {"SetAEMaxFrameRateGainLimit", 0x8209, 16, C::Plain, {{12, 32, 1}}, {}},
      {"GetAEMaxFrameRateGainLimit", 0x820A, 16, C::Plain, {}, {{12, 32, 1}}},
      {"EnableAEMatrixMetadata", 0x820B, 16, C::Plain, {{12, 32, 1}}, {}},
      {"SetBinningGainLuxThresholds", 0x820C, 20, C::Plain, {{12, 32, 1}, {16, 32, 2}}, {}},
      {"EnableAEGainConvergenceNormalization", 0x820F, 16, C::Plain, {{12, 8, 1}}, {}},
      {"SetAEFDSceneMeteringConfig", 0x820E, 36, C::Masked, {{12, 16, 1}, {14, 16, 2}, {16, 16, 3}, {18, 16, 4}, {20, 16, 5}, {22, 16, 6}, {24, 16, 7}, {26, 16, 8}, {28, 16, 9}, {30, 16, 10}, {32, 16, 11}, {34, 16, 12}}, {}},
      {"GetCurrentCCT", 0x0304, 16, C::Plain, {}, {{12, 32, 1}}},
      {"SetManualCCT", 0x0305, 20, C::Plain, {{12, 32, 2}, {16, 32, 3}}, {}},
      {"SetAWBFlashGain", 0x030E, 20, C::Plain, {{12, 16, 1}, {14, 16, 2}, {16, 16, 3}}, {}},
      {"AWBUpdateSuspend", 0x030F, 12, C::Masked, {}, {}},
      {"AWBUpdateResume", 0x0310, 12, C::Masked, {}, {}},
      {"SetAWB1stGainManual", 0x0311, 24, C::Plain, {{12, 16, 1}, {14, 16, 2}, {16, 16, 3}, {18, 16, 4}, {20, 16, 5}}, {}},
      {"SetAWBManualGain", 0x0312, 28, C::Plain, {{12, 32, 1}, {16, 32, 2}, {20, 32, 3}, {24, 32, 4}}, {}},
      {"GetManualCCTRange", 0x0313, 20, C::Plain, {}, {{12, 32, 1}, {16, 32, 2}}},
      {"SetAWBWindow", 0x8303, 24, C::Plain, {{12, 32, 0, 1}, {16, 16, 1}, {18, 16, 2}, {20, 16, 3}, {22, 16, 4}}, {}},
      {"SetAWBScheme", 0x8305, 16, C::Plain, {{12, 8, 1}}, {}},
      {"GetAWBScheme", 0x8306, 16, C::Plain, {}, {{12, 8, 1}}},
      {"EnableTemporalCoherenceFilter", 0x830E, 16, C::Plain, {{12, 32, 1}}, {}},
      {"EnableAWBSuspendUponAEStable", 0x830F, 16, C::Plain, {{12, 8, 1}}, {}},
      {"GetAWBCalibrationMatrix", 0x831B, 92, C::Plain, {}, {}, 0, {12, 80, true}},
      {"SetAWBRGBColorspace", 0x831D, 16, C::Plain, {{12, 8, 1}}, {}},
      {"GetAWBStable", 0x8323, 16, C::Low16, {}, {{12, 8, 1}}},
      {"SetAFEarlyOutParams", 0x0403, 16, C::Masked, {{12, 8, 1}, {13, 8, 2}, {14, 8, 3}, {15, 8, 4}}, {}},
      {"SetAFSoftLanding", 0x040C, 24, C::Plain, {{12, 16, 1}, {14, 16, 2}, {16, 32, 3}, {20, 32, 4}}, {}},
      {"EnableHighFrameRateAF", 0x040E, 16, C::Plain, {{12, 8, 1}}, {}},
      {"EnableFirmwareFocusHint", 0x040F, 16, C::Low16, {{12, 8, 1}}, {}},
      {"EnableNewCBAFStats", 0x0411, 16, C::Low16, {{12, 8, 1}}, {}},
      {"SetAFWindow", 0x8401, 24, C::Masked, {{12, 32, 1}, {16, 16, 2}, {18, 16, 3}, {20, 16, 4}, {22, 16, 5}}, {}},
      {"SetAFWindowWeights", 0x8403, 28, C::Masked, {}, {}, 0, {12, 16, false}},
      {"SetAFWindowFDConfig", 0x8404, 16, C::Masked, {{12, 16, 1}, {14, 16, 2}}, {}},
      {"EnableAFPeakPrediction", 0x8405, 16, C::Masked, {{12, 8, 1}}, {}},
      {"SetAFFocusPosOverride", 0x8406, 16, C::Masked, {{12, 16, 1}}, {}},
      {"SetFocusMode", 0x8409, 16, C::Masked, {{12, 16, 1}}, {}},
      {"GetFocusMode", 0x840A, 16, C::Plain, {}, {{12, 16, 1}}},
      {"SetAFMatrixModeConfig", 0x840B, 24, C::Masked, {{12, 16, 1}, {14, 16, 2}, {16, 16, 3}, {18, 16, 4}, {20, 16, 5}}, {}},
      {"GetAFMatrixModeConfig", 0x840C, 24, C::Plain, {}, {{12, 16, 1}, {14, 16, 2}, {16, 16, 3}, {18, 16, 4}, {20, 16, 5}}},
      {"EnableContinuousFocus", 0x840F, 16, C::Masked, {{12, 8, 1}, {13, 8, 2}}, {}},
      {"EnableFocusPixels", 0x8410, 16, C::Masked, {{12, 8, 1}}, {}},
      {"SetAFWindowFloatConfig", 0x8412, 16, C::Masked, {{12, 16, 1}}, {}},
      {"SetMasterSlaveAPSFocus", 0x8416, 16, C::Masked, {{12, 8, 1}}, {}},
      {"SetMasterSlaveContrastFocus", 0x8417, 16, C::Masked, {{12, 8, 1}}, {}},
      {"GetFocusSlavePos", 0x8418, 16, C::Plain, {}, {{12, 32, 1}}},
      {"GetFocusSlaveDistance", 0x8419, 16, C::Plain, {}, {{12, 32, 1}}},
      {"SetFocusMultiCamBehavior", 0x841A, 16, C::Low16, {{12, 32, 1}}, {}},
      {"SetAFHorzFiltEnableFlags", 0xC014, 16, C::Plain, {{12, 8, 1}, {13, 8, 2}, {14, 8, 3}, {15, 8, 4}}, {}},
      {"SetAFHorzFiltCoeff", 0xC013, 44, C::Plain, {}, {}, 0, {12, 16, false}},
      {"SetAFHorzFiltSumMode", 0xC015, 20, C::Plain, {{12, 16, 1}, {14, 8, 2}, {15, 8, 3}, {16, 8, 4}, {17, 8, 5}}, {}},
      {"SetAFHorzFiltThreshold", 0xC016, 20, C::Plain, {{12, 16, 1}, {14, 16, 2}, {16, 16, 3}, {18, 16, 4}}, {}},
      {"EnableRawAverageMetadata", 0xC017, 16, C::Plain, {{12, 8, 1}}, {}},
      {"SetRowColSumWindow", 0xC018, 20, C::Plain, {{12, 64, 1}}, {}},
      {"EnableRowColSumStats", 0xC019, 16, C::Plain, {{12, 8, 1}}, {}},
      {"EnableLocalHistogram", 0xC01A, 16, C::Plain, {{12, 8, 1}}, {}},
      {"SetAFLimits", 0x0700, 16, C::Plain, {{12, 16, 1}, {14, 16, 2}}, {}},
      {"GetAFLimits", 0x0701, 16, C::Plain, {}, {{12, 16, 1}, {14, 16, 2}}},
      {"SetManualFocusPosition", 0x0702, 20, C::Masked, {{12, 8, 1}, {16, 32, 2}}, {}},
      {"GetCurrentFocusPosition", 0x0703, 16, C::Plain, {}, {{12, 8, 1}}},
      {"EnableFocusDACLimiting", 0x0708, 16, C::Plain, {{12, 8, 1}}, {}},
      {"GetCurrentFocusDacPosition", 0x0709, 16, C::Plain, {}, {{12, 16, 1}}},
      {"EnableFocus", 0x070A, 20, C::Plain, {{12, 16, 1}, {14, 16, 2}}, {}},
      {"OverrideFocusGravityZ", 0x070B, 16, C::Plain, {{12, 8, 1}, {14, 16, 2}}, {}},
      {"EnableAFRingingControl", 0x070E, 16, C::Low16, {{12, 8, 1}}, {}},
      {"GetAFRingingControl", 0x070F, 16, C::Low16, {}, {{12, 8, 1}}},
      {"SetOISPosition", 0x0740, 20, C::Plain, {{12, 32, 1}, {16, 32, 2}}, {}},
      {"GetOISPosition", 0x0741, 24, C::Plain, {}, {{12, 32, 1}, {16, 32, 2}, {20, 16, 3}, {22, 16, 4}}},
      {"SetOISParams", 0x0742, 16, C::Plain, {{12, 16, 1}, {14, 16, 2}}, {}},
      {"SetOISMode", 0x0743, 16, C::Plain, {{12, 32, 1}}, {}},
      {"GetOISTemperature", 0x0744, 16, C::Plain, {}, {{12, 16, 1}}},
      {"GetOISStatus", 0x0745, 28, C::Plain, {}, {{12, 32, 1}, {16, 16, 2}, {18, 16, 3}, {20, 16, 4}, {22, 16, 5}, {24, 16, 6}}},
      {"GetOISMode", 0x0746, 16, C::Plain, {}, {{12, 32, 1}}},
      {"SetOISActuator", 0x074A, 16, C::Plain, {{12, 16, 1}, {14, 16, 2}}, {}},
      {"SetOisBoostMode", 0x074B, 16, C::Plain, {{12, 32, 1}}, {}},
      {"GetOisBoostMode", 0x074C, 16, C::Plain, {}, {{12, 32, 1}}},
      {"SetAPSPosition", 0x0780, 16, C::Plain, {{12, 32, 1}}, {}},
      {"GetAPSPosition", 0x0781, 48, C::Plain, {}, {{12, 32, 1}, {16, 32, 2}, {20, 16, 3}, {22, 16, 4}, {24, 32, 5}, {28, 32, 6}, {32, 32, 7}, {36, 32, 8}, {40, 32, 9}, {44, 32, 10}}},
      {"SetAPSDistance", 0x0782, 16, C::Plain, {{12, 32, 1}}, {}},
      {"GetAPSDistance", 0x0783, 20, C::Plain, {}, {{12, 32, 1}, {16, 32, 2}}},
      {"SetAPSMode", 0x0784, 16, C::Plain, {{12, 32, 1}}, {}},
      {"GetAPSMode", 0x0785, 16, C::Plain, {}, {{12, 32, 1}}},
      {"SetAPSBeta", 0x0786, 16, C::Plain, {{12, 16, 1}, {14, 16, 2}}, {}},
      {"SetAPSFocusOffset", 0x0787, 20, C::Plain, {{12, 32, 1}, {16, 8, 2}}, {}},
      {"GetAPSEFL", 0x0788, 16, C::Plain, {}, {{12, 32, 1}}},
      {"SetAPSActuator", 0x0789, 16, C::Plain, {{12, 16, 1}}, {}},
      {"SetAPSRawOffset", 0x078A, 32, C::Plain, {{12, 16, 1}, {14, 16, 2}, {16, 16, 3}, {18, 16, 4}, {20, 16, 5}, {24, 32, 6}, {28, 32, 7}}, {}},
      {"SetAPSSearchRange", 0x078C, 20, C::Plain, {{12, 32, 1}, {16, 32, 2}}, {}},
      {"EnableAPSDelta", 0x078D, 16, C::Low16, {{12, 8, 1}}, {}},
      {"GetAPSDeltaEnabled", 0x078E, 16, C::Low16, {}, {{12, 8, 1}}},
      {"SetAPSClampingMode", 0x0791, 16, C::Plain, {{12, 32, 1}}, {}},
      {"GetAPSClampingMode", 0x0792, 16, C::Plain, {}, {{12, 32, 1}}},
      {"EnableAPSModeSwitch", 0x079F, 16, C::Low16, {{12, 8, 1}}, {}},
      {"EnableAPSOffsetCalculation", 0x07A0, 16, C::Low16, {{12, 8, 1}}, {}},
      {"EnableAPSOffsetCorrection", 0x07A1, 16, C::Low16, {{12, 8, 1}}, {}},
      {"EnableDACClamp", 0x07A2, 16, C::Low16, {{12, 8, 1}}, {}},
      {"SetAPSManualOffset", 0x07A3, 16, C::Low16, {{12, 32, 1}}, {}},
      // Flash, torch and projector, image pipeline and auxiliary blocks.
      {"DisableTorch", 0x0602, 12, C::Plain, {}, {}},
      {"EnableTorch", 0x0603, 16, C::Plain, {{12, 32, 1}}, {}},
      {"SetTorchManualLevel", 0x0605, 16, C::Plain, {{12, 16, 1}}, {}},
      {"SetTorchColorMode", 0x0606, 16, C::Plain, {{12, 16, 1}, {14, 16, 2}}, {}},
      {"GetTorchCurrents", 0x0607, 16, C::Plain, {}, {{12, 16, 1}, {14, 16, 2}}},
      {"SetIndividualTorchLEDLevels", 0x0612, 16, C::Plain, {{12, 32, 1}}, {}},
      {"GetNTCStatus", 0x0608, 16, C::Plain, {}, {{12, 8, 1}}},
      {"SetLedParms", 0x0609, 16, C::Plain, {{12, 16, 1}, {14, 16, 2}}, {}},
      {"EnableNTCStatus", 0x060A, 16, C::Plain, {{12, 8, 1}}, {}},
      {"SetProjectorOn", 0x060B, 16, C::Plain, {}, {}},
      {"SetProjectorOff", 0x060C, 12, C::Plain, {}, {}},
      {"SetProjectorParams", 0x060D, 28, C::Plain, {{12, 8, 1}, {14, 16, 2}, {16, 16, 3}, {18, 16, 4}, {20, 32, 5}, {24, 32, 6}}, {}},
      {"GetProjectorTemp", 0x0613, 40, C::Plain, {}, {{12, 32, 1}, {16, 32, 2}, {20, 32, 3}, {24, 32, 4}, {28, 32, 5}, {32, 32, 6}, {36, 32, 7}}},
      {"SetMaxCurrentPreFlash", 0x0616, 16, C::Plain, {{12, 16, 1}, {14, 16, 2}}, {}},
      {"SetMaxCurrentMainFlash", 0x0617, 16, C::Plain, {{12, 16, 1}, {14, 16, 2}}, {}},
      {"SetMaxCurrentTorch", 0x0618, 16, C::Plain, {{12, 16, 1}, {14, 16, 2}}, {}},
      {"OverrideTotalStrobeMaxCurrent", 0x0619, 20, C::Plain, {{12, 32, 1}, {16, 32, 2}}, {}},
      {"SetMaxCurrentFlashLight", 0x061A, 16, C::Plain, {{12, 16, 1}, {14, 16, 2}}, {}},
      // The second steps of the manual knobs' operations (see SetColorSaturation below).
      {"SetColorSaturation", 0x0A01, 16, C::Plain, {{12, 8, 1}}, {}},
      {"SetSharpness", 0x0A09, 20, C::Plain, {{12, 32, 1}, {16, 8, 2}}, {}},
      {"GetSharpness", 0x0A0A, 20, C::Plain, {{12, 32, 1}}, {{16, 8, 2}}},
      {"SetChromaSupression", 0x0A0D, 16, C::Plain, {{12, 8, 1}, {13, 8, 2}, {14, 8, 3}}, {}},
      {"SetScalerSharpening", 0x0A07, 16, C::Plain, {{12, 8, 1}}, {}},
      {"SetNoiseReductionLevel", 0x0A0B, 16, C::Plain, {{12, 8, 1}}, {}},
      {"GetNoiseReductionLevel", 0x0A0C, 16, C::Plain, {}, {{12, 8, 1}}},
      {"EnableHistogram", 0x0A0F, 16, C::Masked, {{12, 8, 1}}, {}},
      {"EnableFullResLSC", 0x0A11, 12, C::Plain, {}, {}},
      {"DisableFullResLSC", 0x0A12, 12, C::Plain, {}, {}},
      {"EnableKnobManualMode", 0x0A13, 16, C::Plain, {{12, 32, 1}}, {}},
      {"DisableKnobManualMode", 0x0A14, 16, C::Plain, {{12, 32, 1}}, {}},
      {"SetLuxTableMode", 0x0A17, 16, C::Plain, {{12, 16, 1}, {14, 16, 2}}, {}},
      {"SetHistogramWindow", 0x0A1B, 20, C::Plain, {{12, 16, 1}, {14, 16, 2}, {16, 16, 3}, {18, 16, 4}}, {}},
      {"EnableALS", 0x0A1C, 16, C::Plain, {{12, 32, 1}}, {}},
      {"DisableALS", 0x0A1D, 12, C::Plain, {}, {}},
      {"LuxAdaptiveSettingSuspend", 0x0A24, 16, C::Plain, {{12, 16, 1}}, {}},
      {"LuxAdaptiveSettingResume", 0x0A25, 16, C::Plain, {{12, 16, 1}}, {}},
      {"ALSSuspend", 0x0A2B, 12, C::Masked, {}, {}},
      {"ALSResume", 0x0A2C, 12, C::Masked, {}, {}},
      {"SetCNRLevel", 0x0A2D, 16, C::Plain, {{12, 8, 1}}, {}},
      {"GetCNRLevel", 0x0A2E, 16, C::Plain, {}, {{12, 8, 1}}},
      {"EnableCNRForStillCapture", 0x0A36, 16, C::Masked, {{12, 8, 1}}, {}},
      {"EnableYCCHistogram", 0x0A38, 16, C::Low16, {{12, 8, 1}}, {}},
      {"EnableSqrtToneCurve", 0x0A39, 16, C::Low16, {{12, 8, 1}}, {}},
      {"EnableMBNR", 0x0A3A, 24, C::Low16, {{12, 32, 1}, {16, 32, 2}, {20, 8, 3}}, {}},
      {"SetRNFStrength", 0x0A3D, 20, C::Low16, {{12, 32, 1}, {16, 8, 2}}, {}},
      {"GetRNFStrength", 0x0A3E, 20, C::Low16, {{12, 32, 1}}, {{16, 8, 2}}},
      {"DRCStart", 0x0C00, 12, C::Plain, {}, {}},
      {"StartHighlightRecovery", 0x1000, 12, C::Plain, {}, {}},
      {"StopHighlightRecovery", 0x1001, 12, C::Plain, {}, {}},
      {"StartLocalToneMapping", 0x2000, 12, C::Plain, {}, {}},
      {"StopLocalToneMapping", 0x2001, 12, C::Plain, {}, {}},
      {"LTMUpdateSuspend", 0x2002, 12, C::Masked, {}, {}},
      {"LTMUpdateResume", 0x2003, 12, C::Masked, {}, {}},
      {"EnableStaticLUTForLTM", 0x2006, 16, C::Plain, {{12, 8, 1}}, {}},
      {"FIDStart", 0x3000, 28, C::Plain, {{12, 8, 1}, {16, 32, 2}}, {}},
      {"FIDStop", 0x3001, 16, C::Plain, {}, {}},
      {"EnableMotionCaptureControl", 0x4600, 12, C::None, {{8, 32, 1}}, {}},
      {"SendAccelerometerSampleToFirmware", 0x4601, 28, C::None, {{8, 64, 1}, {16, 32, 2}, {20, 32, 3}, {24, 32, 4}}, {}},
      {"EnableVIS", 0x4700, 20, C::Plain, {{12, 32, 1}, {16, 32, 2}}, {}},
      {"SetVISParams", 0x4701, 28, C::Plain, {{12, 32, 1}, {16, 32, 2}, {20, 32, 3}, {24, 32, 4}}, {}},
      {"EnablePDEOutput", 0x5003, 16, C::Low16, {{12, 8, 1}, {13, 8, 2}}, {}},
      {"EnableDPM", 0x5006, 16, C::Plain, {{12, 32, 1}}, {}},
      {"SetKeypointConfiguration", 0x500A, 20, C::Low16, {{12, 16, 1}, {14, 16, 2}, {16, 16, 3}, {18, 16, 4}}, {}},
      {"EnableKeypointDetection", 0x500B, 16, C::Low16, {{12, 8, 1}}, {}},
      {"IRModeSelect", 0x6004, 16, C::Plain, {{12, 16, 1}}, {}},
      {"EnableFOD", 0x6900, 16, C::Low16, {{12, 8, 1}}, {}},
      {"GetFODEnabled", 0x6901, 16, C::Low16, {}, {{12, 8, 1}}},
      {"EnableHardwareBlock", 0x8100, 16, C::Plain, {{12, 32, 1}}, {}},
      {"DisableHardwareBlock", 0x8101, 16, C::Plain, {{12, 32, 1}}, {}},
      {"EnableContextSwitching", 0x8102, 16, C::Plain, {{12, 16, 1}}, {}},
      {"DisableContextSwitching", 0x8103, 12, C::Plain, {}, {}},
      {"GetSensorNoiseModelForSensorMode", 0x8105, 32, C::Plain, {{12, 32, 1}}, {{16, 32, 2}, {20, 32, 3}, {24, 32, 4}, {28, 32, 5}}},
      {"SetContextSwitchMode", 0x8106, 16, C::Plain, {{12, 16, 1}}, {}},
      {"TNRResume", 0xC113, 12, C::Plain, {}, {}},
      {"TNRSuspend", 0xC114, 12, C::Plain, {}, {}},
      {"SetTNRAlgorithm", 0xC119, 16, C::Plain, {{12, 32, 1}}, {}},
      {"BinningCompensationStart", 0xC200, 12, C::Plain, {}, {}},
      {"BinningCompensationStop", 0xC201, 12, C::Plain, {}, {}},
      {"StartToneCurveAdaptation", 0xC300, 12, C::Plain, {}, {}},
      {"StopToneCurveAdaptation", 0xC301, 12, C::Plain, {}, {}},
      {"SetToneCurveAdaptationParams", 0xC302, 24, C::Plain, {{12, 16, 1}, {14, 16, 2}, {16, 16, 3}, {18, 16, 4}, {20, 16, 5}}, {}},
      {"ToneCurveAdaptationSuspend", 0xC304, 12, C::Masked, {}, {}},
      {"ToneCurveAdaptationResume", 0xC305, 12, C::Masked, {}, {}},
      {"SetHDRRatioClipScoreIIRStrength", 0xC306, 16, C::Plain, {{12, 32, 1}}, {}},
      {"SetHDRRatioHightLightClipDetectSensitivity", 0xC307, 16, C::Plain, {{12, 32, 1}}, {}},
      {"SetHDRRatioManual", 0xC308, 16, C::Plain, {{12, 32, 1}}, {}},
      {"SNFStart", 0xC400, 12, C::Plain, {}, {}},
      {"SNFStop", 0xC401, 12, C::Plain, {}, {}},
      {"SetSNFParams", 0xC402, 16, C::Plain, {{12, 8, 1}}, {}},
      {"GetSNFParams", 0xC403, 16, C::Plain, {}, {{12, 8, 1}}},
      {"DPCEnable", 0xC500, 16, C::Plain, {{12, 8, 1}}, {}},
      {"DPCStart", 0xC50D, 12, C::Plain, {}, {}},
      {"DPCStop", 0xC50E, 12, C::Plain, {}, {}},
  };
  return rows;
}

// A linear search for an exact, case-sensitive name, including odd spellings such as
// SetChromaSupression. The pointer refers to the static table, so the caller must not free it, and
// an unknown name gives nullptr.
const CommandRow* findCommand(std::string_view name) {
  for (const auto& row : commandCatalogue()) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

// Turns a row and its arguments into the bytes to send. The buffer must have room for the header,
// which is written through a bare pointer with no length; sendCommand meets this by sizing the
// buffer from the row. The channel isn't compared with the device's channel count here.
void fillCommand(const CommandRow& row, std::uint32_t channel, std::span<const std::uint64_t> arguments,
                 std::span<std::uint8_t> buffer, std::span<const std::uint8_t> block) {
  // Clearing first means that gaps between fields, and the places where the reply will land, go
  // out as zero whatever the caller's buffer held before.
  std::fill(buffer.begin(), buffer.end(), 0);
  std::uint32_t word = 0;
  switch (row.channel) {
    case ChannelWord::None: word = 0; break;
    case ChannelWord::Plain: word = channel; break;
    // Drops the whole upper half of the word: channel 0x80010002 becomes 0x00000002.
    case ChannelWord::Low16: word = channel & 0xFFFFu; break;
    // Clears bits 16 to 30 but keeps bit 31, so 0x80010002 becomes 0x80000002. Swapping this for
    // Low16 would lose that top bit.
    case ChannelWord::Masked: word = channel & ~0x7FFF0000u; break;
  }
  // The header goes in before the fields, so that the header call can't overwrite a field already
  // stored.
  J58ISPCommandHeader(buffer.data(), row.code, word);
  for (const auto& field : row.request) {
    // Argument number 0 selects the row's constant instead of a caller's value. StreamEnable uses
    // this: its field {12, 32, 0, 1} sends 1 at byte 12 and ignores the arguments.
    putField(buffer, field, field.argument == 0 ? field.constant : argumentOf(arguments, field.argument));
  }
  // The capture's mode word: 1 with a time, else 2.
  if (row.code == 0x012A) putField(buffer, {16, 16, 0}, argumentOf(arguments, 3) != 0 ? 1 : 2);
  // A request block is copied only if its full declared size fits the buffer; otherwise it is left
  // out and the bytes stay zero. For SetAFWindowWeights, 12 + 16 = 28 is exactly the command's
  // length.
  if (row.block.bytes != 0 && !row.block.reply && row.block.offset + row.block.bytes <= buffer.size()) {
    // A shorter caller block leaves the rest of the area zero, and a longer one is cut at the
    // declared size. An empty block is therefore sent as all zeros, not rejected.
    std::copy_n(block.begin(), std::min<std::size_t>(block.size(), row.block.bytes), buffer.begin() + row.block.offset);
  }
}

// Chooses the last parameter of ISP_SendCommand: all ones unless the row names an argument for it.
// WritePropertyValue and ReadPropertyValue name argument 3, so a caller that leaves it out sends 0
// there, not 0xFFFFFFFF.
std::uint32_t fourthWord(const CommandRow& row, std::span<const std::uint64_t> arguments) {
  return row.fourthWordArgument == 0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(argumentOf(arguments, row.fourthWordArgument));
}

// Runs one table row from start to finish. On a nonzero status neither the outputs nor the block
// is touched, so callers that read them regardless must initialise them first.
IOReturn sendCommand(J58ISPDevice& device, const CommandRow& row, std::uint32_t channel,
                     std::span<const std::uint64_t> arguments, std::span<std::uint64_t> outputs,
                     std::span<std::uint8_t> block) {
  // One buffer serves both directions: the device call is handed the request in it, and the reply
  // fields are read back from it at their own offsets.
  std::vector<std::uint8_t> buffer(row.bytes);
  fillCommand(row, channel, arguments, buffer, block);
  const IOReturn rc = device.ISP_SendCommand(buffer.data(), row.bytes, 0, fourthWord(row, arguments));
  if (rc != 0) return rc;
  for (const auto& field : row.reply) {
    // Reply values go to the slot given by their argument number, not by their place in the list.
    // GetMIPIFrequency has a single reply field numbered 2, so its value lands in outputs[1] and
    // the caller needs two slots; with only one, the value is dropped without an error.
    if (field.argument >= 1 && field.argument <= outputs.size()) outputs[field.argument - 1] = getField(buffer, field);
  }
  // For rows such as GetAWBCalibrationMatrix, whose 80-byte block runs from byte 12 to the end of
  // 92. A smaller caller span gets just the first bytes, and an empty one gets none.
  if (row.block.reply && row.block.offset + row.block.bytes <= buffer.size()) {
    std::copy_n(buffer.begin() + row.block.offset, std::min<std::size_t>(block.size(), row.block.bytes), block.begin());
  }
  return 0;
}

namespace {

// Sends a command that has no table row. The channel word must already be in its final form,
// because no masking happens here, and the length must at least hold the header.
IOReturn sendPlain(J58ISPDevice& device, std::uint16_t code, std::uint32_t length, std::uint32_t channelWord,
                   std::initializer_list<std::pair<std::uint16_t, std::uint8_t>> bytes = {},
                   std::uint32_t fourth = 0xFFFFFFFFu, std::vector<std::uint8_t>* reply = nullptr) {
  std::vector<std::uint8_t> buffer(length, 0);
  J58ISPCommandHeader(buffer.data(), code, channelWord);
  // The offsets are used as given, with no bounds test, so each must be below the length.
  for (const auto& [offset, value] : bytes) buffer[offset] = value;
  const IOReturn rc = device.ISP_SendCommand(buffer.data(), length, 0, fourth);
  // The reply takes over the whole buffer, header included, so its offsets are the same as those
  // of the command. After a failure it keeps what it held before.
  if (rc == 0 && reply) *reply = std::move(buffer);
  return rc;
}

// The same reduction as ChannelWord::Masked, for commands built outside the table; the two must
// stay in step.
std::uint32_t masked(std::uint32_t channel) { return channel & ~0x7FFF0000u; }

// Relies on the off code being the on code plus one, as with 0x0200 and 0x0201. Only the off
// command's length varies, which is why it is a parameter while on is fixed at 12 bytes.
IOReturn enablePair(J58ISPDevice& device, std::uint32_t channel, bool enable, std::uint16_t on,
                    std::uint32_t offLength) {
  // Channels run from 0 to channelCount() - 1, so a channel equal to the count is refused here and
  // nothing is sent.
  if (channel >= device.channelCount()) return platform::ispdriver::kIOReturnBadArgument;
  return enable ? sendPlain(device, on, 12, channel) : sendPlain(device, on + 1, offLength, channel);
}

}  // namespace

// Sends 0x0200 in 12 bytes to enable and 0x0201 in 16 bytes to disable; the four extra bytes are
// zero.
IOReturn EnableAE(J58ISPDevice& device, std::uint32_t channel, bool enable) {
  return enablePair(device, channel, enable, 0x0200, 16);
}

// Sends 0x0300 or 0x0301, both 12 bytes long, unlike the exposure pair.
IOReturn EnableAWB(J58ISPDevice& device, std::uint32_t channel, bool enable) {
  return enablePair(device, channel, enable, 0x0300, 12);
}

// The codes are 0x0A2F for on and 0x0A30 for off, each a bare 12-byte command, and the status is
// the device's own.
IOReturn EnableCNR(J58ISPDevice& device, std::uint32_t channel, bool enable) {
  return enable ? sendPlain(device, 0x0A2F, 12, channel) : sendPlain(device, 0x0A30, 12, channel);
}

// Sends the frequency as 16.16 fixed point in bytes 12 to 15. For 50 Hz, 50 * 65536 = 3276800 =
// 0x00320000, which goes out as 00 00 32 00.
IOReturn SetFlickerFrequencyHint(J58ISPDevice& device, std::uint32_t channel, double hertz) {
  // The cast cuts off any fraction below 1/65536 Hz. The argument must be non-negative and below
  // 65536, because converting a double outside the range of the integer type is undefined.
  const auto fixed = static_cast<std::uint32_t>(hertz * 65536.0);
  return sendPlain(device, 0x8212, 16, channel,
                   {{12, static_cast<std::uint8_t>(fixed)}, {13, static_cast<std::uint8_t>(fixed >> 8)},
                    {14, static_cast<std::uint8_t>(fixed >> 16)}, {15, static_cast<std::uint8_t>(fixed >> 24)}});
}

IOReturn GetAEParams(J58ISPDevice& device, std::uint32_t channel, std::uint32_t (&words)[5], double* last) {
  std::vector<std::uint8_t> reply;
  // The length of 36 is what the reads below need: the final word starts at byte 32 and ends at
  // byte 35.
  const IOReturn rc = sendPlain(device, 0x0212, 36, channel, {}, 0xFFFFFFFFu, &reply);
  if (rc != 0) return rc;
  const auto word = [&](std::size_t at) {
    return static_cast<std::uint32_t>(reply[at]) | static_cast<std::uint32_t>(reply[at + 1]) << 8 |
           static_cast<std::uint32_t>(reply[at + 2]) << 16 | static_cast<std::uint32_t>(reply[at + 3]) << 24;
  };
  // Reads the words at bytes 12, 16, 20, 24 and 28, leaving byte 32 for the fixed-point one.
  for (std::size_t i = 0; i < 5; ++i) words[i] = word(12 + 4 * i);
  *last = word(32) / 65536.0;
  return 0;
}

// Sends two or three commands in a fixed order and stops at the first failure. Commands already
// accepted are not undone, so an error can leave the sequence half applied.
IOReturn EnableTNR(J58ISPDevice& device, std::uint32_t channel, bool enable, bool bothStages) {
  if (channel >= device.channelCount()) return platform::ispdriver::kIOReturnBadArgument;
  // Enabling sends 0xC100, optionally 0xC102, then 0xC113; disabling sends 0xC114, optionally
  // 0xC103, then 0xC101. In the table 0xC113 is TNRResume and 0xC114 is TNRSuspend, so resume
  // comes last on the way up and suspend comes first on the way down.
  const std::uint16_t first = enable ? 0xC100 : 0xC114;
  const std::uint16_t second = enable ? 0xC102 : 0xC103;
  const std::uint16_t last = enable ? 0xC113 : 0xC101;
  if (const IOReturn rc = sendPlain(device, first, 12, channel); rc != 0) return rc;
  // The middle command is the only optional one; without it the first and last are still sent, in
  // the same order.
  if (bothStages) {
    if (const IOReturn rc = sendPlain(device, second, 12, channel); rc != 0) return rc;
  }
  return sendPlain(device, last, 12, channel);
}

// A command of variable length: the count is a 32-bit word at byte 12 and the positions follow
// from byte 16, one byte each. Five positions make 21 bytes, with no padding; an empty span sends
// 16 bytes with a count of zero.
IOReturn SetAFSearchPositions(J58ISPDevice& device, std::uint32_t channel, std::span<const std::uint8_t> positions) {
  std::vector<std::uint8_t> buffer(16 + positions.size(), 0);
  J58ISPCommandHeader(buffer.data(), 0x0406, masked(channel));
  const auto count = static_cast<std::uint32_t>(positions.size());
  for (int i = 0; i < 4; ++i) buffer[12 + i] = static_cast<std::uint8_t>(count >> (8 * i));
  std::copy(positions.begin(), positions.end(), buffer.begin() + 16);
  return device.ISP_SendCommand(buffer.data(), static_cast<std::uint32_t>(buffer.size()), 0, 0xFFFFFFFFu);
}

// Suspend and resume share code 0x0A32 and differ only in byte 12, which is 1 here.
IOReturn LSCModulationSuspend(J58ISPDevice& device, std::uint32_t channel) {
  return sendPlain(device, 0x0A32, 16, masked(channel), {{12, 1}});
}

// Byte 12 is not listed because sendPlain zeroes the buffer, and zero is what tells this command
// from the suspend.
IOReturn LSCModulationResume(J58ISPDevice& device, std::uint32_t channel) {
  return sendPlain(device, 0x0A32, 16, masked(channel));
}

// A fixed answer: the channel is ignored, no command is sent and the call can't fail. The result
// therefore doesn't follow the EnableKeypointDetection command in the table.
IOReturn GetKeypointDetectionEnabled(std::uint32_t, bool* enabled) {
  *enabled = true;
  return 0;
}

// Also answered without the device: the four values are the constants 0, 0, 64 and 64 for any
// channel, whatever SetKeypointConfiguration last sent.
IOReturn GetKeypointConfiguration(std::uint32_t, std::uint16_t (&values)[4]) {
  values[0] = 0;
  values[1] = 0;
  values[2] = 64;
  values[3] = 64;
  return 0;
}

namespace {

// Looks up a table row by name and sends it. The lookup result is dereferenced at once, so the
// name must match a row exactly; renaming a row means changing the callers that pass its name as
// well.
IOReturn sendNamed(J58ISPDevice& device, const char* name, std::uint32_t channel,
                   std::initializer_list<std::uint64_t> arguments, std::span<std::uint64_t> outputs = {}) {
  // The named vector keeps the arguments alive for the whole call, since sendCommand only sees a
  // view of them.
  const std::vector<std::uint64_t> values(arguments);
  return sendCommand(device, *findCommand(name), channel, values, outputs);
}

// A torch command, then the currents refreshed whatever it answered; its own status.
IOReturn torchCommand(J58ISPDevice& device, const char* name, std::uint32_t channel,
                      std::initializer_list<std::uint64_t> arguments, std::optional<std::uint64_t> stateOnSuccess) {
  // The arguments follow the row's numbering, so the first entry in the braces is argument 1.
  const IOReturn rc = sendNamed(device, name, channel, arguments);
  // The test asks whether a state was supplied, not whether it is nonzero, so DisableTorch's 0 is
  // posted too. A refused command posts no state, and listeners keep the previous one.
  if (rc == 0 && stateOnSuccess) J58ISPPostNotificationState(kTorchNotification, *stateOnSuccess);
  // The two values are discarded. The call is made for the notifications GetTorchCurrents posts,
  // and the locals exist because it writes through both pointers.
  std::uint16_t cool = 0, warm = 0;
  (void)GetTorchCurrents(device, channel, &cool, &warm);
  return rc;
}

}  // namespace

// The level is used twice: as the command's argument and, once the device accepts it, as the state
// posted to listeners.
IOReturn EnableTorch(J58ISPDevice& device, std::uint32_t channel, std::uint16_t level) {
  return torchCommand(device, "EnableTorch", channel, {level}, level);
}

// Posts 0 as the torch state on success. This must stay a real 0, not std::nullopt, or listeners
// would go on seeing the last level.
IOReturn DisableTorch(J58ISPDevice& device, std::uint32_t channel) {
  return torchCommand(device, "DisableTorch", channel, {}, 0);
}

// Passes no state, so the torch notification keeps its earlier value and only the two current
// notifications can change.
IOReturn SetTorchManualLevel(J58ISPDevice& device, std::uint32_t channel, std::uint16_t level) {
  return torchCommand(device, "SetTorchManualLevel", channel, {level}, std::nullopt);
}

IOReturn SetTorchColorMode(J58ISPDevice& device, std::uint32_t channel, std::uint16_t first, std::uint16_t second) {
  return torchCommand(device, "SetTorchColorMode", channel, {first, second}, std::nullopt);
}

// The word packs four one-byte levels, one per LED. It is sent unchanged, while the state posted
// is their sum.
IOReturn SetIndividualTorchLEDLevels(J58ISPDevice& device, std::uint32_t channel, std::uint32_t levels) {
  std::uint32_t sum = 0;
  for (int led = 0; led < 4; ++led) sum += (levels >> (8 * led)) & 0xFFu;
  // The sum is capped at 255 for the notification only. 0x10203040 gives 16 + 32 + 48 + 64 = 160,
  // while 0x40404040 gives 256 and is posted as 255.
  return torchCommand(device, "SetIndividualTorchLEDLevels", channel, {levels}, std::min<std::uint32_t>(sum, 255));
}

// Publishes both currents as well as returning them, so a mere read has a visible side effect. On
// failure nothing is posted and the two outputs keep their old values; neither pointer may be
// null.
IOReturn GetTorchCurrents(J58ISPDevice& device, std::uint32_t channel, std::uint16_t* cool, std::uint16_t* warm) {
  // Two slots, matching the row's reply numbers 1 and 2, which come from bytes 12 and 14.
  std::uint64_t currents[2] = {};
  const IOReturn rc = sendNamed(device, "GetTorchCurrents", channel, {}, currents);
  if (rc != 0) return rc;
  J58ISPPostNotificationState(kTorchCoolCurrentNotification, currents[0]);
  J58ISPPostNotificationState(kTorchWarmCurrentNotification, currents[1]);
  *cool = static_cast<std::uint16_t>(currents[0]);
  *warm = static_cast<std::uint16_t>(currents[1]);
  return 0;
}

namespace {

// Where the 257 tone-curve points sample the caller's curve: steps of about 2.49 at the
// dark end, shrinking to about 0.5 at the bright end. A monotone cubic through these
// anchors keeps the table smooth and rising between them.
const std::array<double, 257>& toneCurvePositions() {
  // The lambda runs once, on first use, and later calls return the same table. The positions don't
  // depend on the caller's curve, so they can be shared by all channels.
  static const std::array<double, 257> positions = [] {
    // xs is the index of an output point, 0 to 256, and ys the place in the caller's 256-entry
    // curve that it samples, 0 to 255. Both lists must have the same length and rise strictly:
    // equal xs would divide by zero in the slopes, and equal ys would do so in the tangents.
    constexpr double xs[] = {0, 1, 2, 3, 16, 64, 128, 192, 255, 256};
    constexpr double ys[] = {0.0, 2.49, 4.98, 7.47, 45.33, 124.79, 179.84, 220.94, 254.44, 255.0};
    constexpr std::size_t n = std::size(xs);
    double slopes[n - 1], tangents[n];
    // The straight-line slope of each interval. From 3 to 16, for example, it is (45.33 - 7.47) /
    // 13, about 2.91.
    for (std::size_t i = 0; i + 1 < n; ++i) slopes[i] = (ys[i + 1] - ys[i]) / (xs[i + 1] - xs[i]);
    // An end anchor has a neighbour on one side only, so it takes that interval's slope: 2.49 at
    // the start and 0.56 at the end.
    tangents[0] = slopes[0];
    tangents[n - 1] = slopes[n - 2];
    for (std::size_t i = 1; i + 1 < n; ++i) {
      // The weighted harmonic mean of the neighbouring slopes (all positive here).
      const double h0 = xs[i] - xs[i - 1], h1 = xs[i + 1] - xs[i];
      // With equal spacing this is the plain harmonic mean: at anchor 128, slopes of about 0.860
      // and 0.642 give about 0.735. The result can't exceed three times the smaller slope, which
      // is enough to keep each cubic piece rising. An arithmetic mean carries no such guarantee.
      tangents[i] = (2 * h1 + h0 + h1 + 2 * h0) / ((2 * h1 + h0) / slopes[i - 1] + (h1 + 2 * h0) / slopes[i]);
    }
    std::array<double, 257> table{};
    // The interval index only moves forward, because the output index does too. It stops at the
    // last interval, and an anchor itself belongs to the interval it ends: index 64 is still in 16
    // to 64, with t = 1.
    std::size_t k = 0;
    for (std::size_t i = 0; i < table.size(); ++i) {
      const double x = static_cast<double>(i);
      while (k + 2 < n && x > xs[k + 1]) ++k;
      // t runs from 0 to 1 across the interval. Index 40 lies between anchors 16 and 64, so h = 48
      // and t = 24 / 48 = 0.5.
      const double h = xs[k + 1] - xs[k], t = (x - xs[k]) / h;
      const double t2 = t * t, t3 = t2 * t;
      // The cubic Hermite form. At t = 0 it reduces to ys[k] and at t = 1 to ys[k + 1], so the
      // table passes through the anchors. The tangents are multiplied by h because they are slopes
      // per index while t is a fraction of the interval.
      table[i] = (2 * t3 - 3 * t2 + 1) * ys[k] + (t3 - 2 * t2 + t) * h * tangents[k] + (-2 * t3 + 3 * t2) * ys[k + 1] +
                 (t3 - t2) * h * tangents[k + 1];
    }
    return table;
  }();
  return positions;
}

}  // namespace

// Resamples an 8-bit curve of 256 entries into 257 points of 12 bits, interpolating linearly
// between neighbouring entries. The curve's shape isn't checked: one that falls somewhere yields
// points that fall there too.
void ToneCurvePoints(std::span<const std::uint8_t, 256> curve, std::span<std::uint16_t, 257> points) {
  const auto& positions = toneCurvePositions();
  for (std::size_t i = 0; i < points.size(); ++i) {
    const double p = positions[i];
    // Cutting off the fraction gives the entry at or below the position. The cap holds the index
    // inside the curve for the last point, whose position is 255.
    const std::size_t at = std::min<std::size_t>(static_cast<std::size_t>(p), 255);
    const double f = p - static_cast<double>(at);
    double value = curve[at];
    // The neighbour is read only if there is one and the position lies between entries; equal
    // neighbours need no blending. With curve[i] = i, point 1 sits at 2.49 and becomes 2 * 0.51 +
    // 3 * 0.49 = 2.49.
    if (f > 0 && at + 1 < curve.size() && curve[at + 1] != curve[at]) value = value * (1 - f) + curve[at + 1] * f;
    // Stretches 0..255 to 0..4095, a factor of about 16.06, so 2.49 becomes 39.99 and rounds to
    // 40, and 255 becomes 4095. The limit is written 4095L because std::lround returns long and
    // std::min needs both arguments of one type.
    points[i] = static_cast<std::uint16_t>(std::min(std::lround(value * (4095.0 / 255.0)), 4095L));
  }
}

// Validates, resamples the curve with ToneCurvePoints and sends the points as one command.
IOReturn SetToneCurve(J58ISPDevice& device, std::uint32_t channel, std::span<const std::uint8_t, 256> curve) {
  // The device's configuration cache has to be filled before this call. The test comes first, so
  // until then even a bad channel is reported as not ready.
  if (!device.configurationCacheFilled()) return platform::ispdriver::kIOReturnNotReady;
  if (channel >= device.channelCount()) return platform::ispdriver::kIOReturnBadArgument;
  std::array<std::uint16_t, 257> points{};
  ToneCurvePoints(curve, points);
  // 20 bytes before the points plus 257 * 2 = 514 bytes of points make 534. Changing the number of
  // points means changing this length too.
  std::vector<std::uint8_t> buffer(534, 0);
  J58ISPCommandHeader(buffer.data(), 0x0A03, channel);
  // Bytes 12, 16 and 17 are fixed at 1 for any curve; the other bytes between the header and byte
  // 20 stay zero.
  buffer[12] = 1;
  buffer[16] = 1;
  buffer[17] = 1;
  // Each point is stored low byte first, so 4095 goes out as FF 0F. The last one occupies bytes
  // 532 and 533, the end of the buffer.
  for (std::size_t i = 0; i < points.size(); ++i) {
    buffer[20 + 2 * i] = static_cast<std::uint8_t>(points[i]);
    buffer[21 + 2 * i] = static_cast<std::uint8_t>(points[i] >> 8);
  }
  return device.ISP_SendCommand(buffer.data(), static_cast<std::uint32_t>(buffer.size()), 0, 0xFFFFFFFFu);
}

// Sends up to kMBNRMaxStrengths entries for one use case. The three spans are parallel: entry i is
// made of a[i], b[i] and flags[i].
IOReturn SetMBNRConfiguration(J58ISPDevice& device, std::uint32_t channel, std::uint32_t useCase, std::uint32_t count,
                              std::span<const std::uint8_t> flags, std::span<const std::uint8_t> a,
                              std::span<const std::uint8_t> b) {
  // The spans may be longer than count but not shorter; the surplus is ignored. The limit on count
  // also protects the fixed 32-byte layout below.
  if (count > kMBNRMaxStrengths || flags.size() < count || a.size() < count || b.size() < count) {
    return platform::ispdriver::kIOReturnBadArgument;
  }
  std::vector<std::uint8_t> buffer(32, 0);
  J58ISPCommandHeader(buffer.data(), 0x0A3B, channel & 0xFFFFu);
  for (int i = 0; i < 4; ++i) buffer[12 + i] = static_cast<std::uint8_t>(useCase >> (8 * i));
  // The a and b values alternate from byte 16 while the flags have their own run from byte 26.
  // Five entries fill bytes 16 to 25 and 26 to 30; a sixth pair would land on the flags, so
  // kMBNRMaxStrengths can't go above five without a new layout. Unused entries stay zero, and a
  // count of 0 sends just the use case.
  for (std::uint32_t i = 0; i < count; ++i) {
    buffer[16 + 2 * i] = a[i];
    buffer[17 + 2 * i] = b[i];
    buffer[26 + i] = flags[i];
  }
  return device.ISP_SendCommand(buffer.data(), static_cast<std::uint32_t>(buffer.size()), 0, 0xFFFFFFFFu);
}

// Fetches the records of all use cases in one reply and picks out the one asked for. Nothing is
// written to the outputs unless the command succeeds; the mode and flag pointers must not be null.
IOReturn GetMBNRConfiguration(J58ISPDevice& device, std::uint32_t channel, std::uint32_t useCase, std::uint32_t count,
                              std::uint32_t* mode, bool* flag, std::span<std::uint8_t> a, std::span<std::uint8_t> b) {
  // The use case is checked because it becomes an offset into the reply. The 60 bytes hold a
  // 12-byte header and three records of 16, so kMBNRUseCases must not exceed three.
  if (count > kMBNRMaxStrengths || useCase >= kMBNRUseCases || a.size() < count || b.size() < count) {
    return platform::ispdriver::kIOReturnBadArgument;
  }
  std::vector<std::uint8_t> reply;
  const IOReturn rc = sendPlain(device, 0x0A3C, 60, channel & 0xFFFFu, {}, 0xFFFFFFFFu, &reply);
  if (rc != 0) return rc;
  // The distance from the first record, which starts at byte 12. For use case 1 it is 16, putting
  // the mode at bytes 28 to 31, the flag at byte 32 and the first a and b at bytes 33 and 34.
  const std::size_t record = 16 * useCase;
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(reply[record + 12 + i]) << (8 * i);
  *mode = value;
  *flag = reply[record + 16] != 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    // The pairs begin right after the one-byte flag and therefore at an odd offset, unlike in the
    // set command, where they start at byte 16.
    a[i] = reply[record + 17 + 2 * i];
    b[i] = reply[record + 18 + 2 * i];
  }
  return 0;
}

namespace {

// The operation's knob to manual mode, then its own row; the first failure ends it.
IOReturn knobThenRow(J58ISPDevice& device, std::uint32_t knob, const char* name, std::uint32_t channel,
                     std::initializer_list<std::uint64_t> arguments, std::span<std::uint64_t> outputs = {}) {
  // The knob number is the single argument of the manual-mode row. If the second command fails,
  // the knob is not switched back and stays in manual mode.
  if (const IOReturn rc = sendNamed(device, "EnableKnobManualMode", channel, {knob}); rc != 0) return rc;
  return sendNamed(device, name, channel, arguments, outputs);
}

// A command carrying a record: `in` copied in at `inAt`; on success `out` filled from `outAt`.
IOReturn sendRecord(J58ISPDevice& device, std::uint16_t code, std::uint32_t length, std::uint32_t channelWord,
                    std::span<const std::uint8_t> in, std::size_t inAt, std::span<std::uint8_t> out = {},
                    std::size_t outAt = 0) {
  // The length must cover both the input and the output area, since neither copy below is
  // bounds-checked; the callers here use fixed-size spans that fit exactly. The output is read
  // from the same buffer the command was sent in.
  std::vector<std::uint8_t> buffer(length, 0);
  J58ISPCommandHeader(buffer.data(), code, channelWord);
  std::copy(in.begin(), in.end(), buffer.begin() + static_cast<std::ptrdiff_t>(inAt));
  const IOReturn rc = device.ISP_SendCommand(buffer.data(), length, 0, 0xFFFFFFFFu);
  // With the default empty output this copies nothing, so commands that only send need no separate
  // path. On failure the output is left as it was.
  if (rc == 0) std::copy_n(buffer.begin() + static_cast<std::ptrdiff_t>(outAt), out.size(), out.begin());
  return rc;
}

}  // namespace

// Uses knob 0; the saturation is sent as the single byte 12 of the second command.
IOReturn SetColorSaturation(J58ISPDevice& device, std::uint32_t channel, std::uint8_t saturation) {
  return knobThenRow(device, 0, "SetColorSaturation", channel, {saturation});
}

// Uses knob 1, the same one as GetSharpness. The use case takes four bytes from byte 12 and the
// sharpness one byte at 16.
IOReturn SetSharpness(J58ISPDevice& device, std::uint32_t channel, std::uint32_t useCase, std::uint8_t sharpness) {
  return knobThenRow(device, 1, "SetSharpness", channel, {useCase, sharpness});
}

// Reading also switches knob 1 to manual mode, so this call changes the device's state. The result
// pointer is written only on success.
IOReturn GetSharpness(J58ISPDevice& device, std::uint32_t channel, std::uint32_t useCase, std::uint8_t* sharpness) {
  // The row numbers its reply 2, so the value arrives in outputs[1]; a one-element array would
  // lose it and leave the caller with 0.
  std::uint64_t outputs[2] = {};
  const IOReturn rc = knobThenRow(device, 1, "GetSharpness", channel, {useCase}, outputs);
  if (rc == 0) *sharpness = static_cast<std::uint8_t>(outputs[1]);
  return rc;
}

// Uses knob 2; the three values go out as bytes 12, 13 and 14.
IOReturn SetChromaSupression(J58ISPDevice& device, std::uint32_t channel, std::uint8_t first, std::uint8_t second,
                             std::uint8_t third) {
  return knobThenRow(device, 2, "SetChromaSupression", channel, {first, second, third});
}

// The 32-byte table follows the 12-byte header and fills the command: 12 + 32 = 44.
IOReturn SetLuxAdaptiveSettings(J58ISPDevice& device, std::uint32_t channel, std::span<const std::uint8_t, 32> table) {
  return sendRecord(device, 0x0A15, 44, channel, table, 12);
}

// The table number is sent in bytes 12 and 13, and the setting comes back right behind it: 14 + 30
// = 44. The number itself isn't part of the returned bytes.
IOReturn GetLuxAdaptiveSettings(J58ISPDevice& device, std::uint32_t channel, std::uint16_t table,
                                std::span<std::uint8_t, 30> setting) {
  // The low byte goes first, so table 0x0102 is sent as 02 01.
  const std::uint8_t which[2] = {static_cast<std::uint8_t>(table), static_cast<std::uint8_t>(table >> 8)};
  return sendRecord(device, 0x0A16, 44, channel, which, 12, setting, 14);
}

// Nothing is sent besides the header. The 204 bytes returned start at byte 12 and end the 216-byte
// command.
IOReturn GetDistortionInfo(J58ISPDevice& device, std::uint32_t channel, std::span<std::uint8_t, 204> info) {
  return sendRecord(device, 0x7001, 216, channel, {}, 12, info, 12);
}

// The caller's record is itself the command buffer, so no copy is made. Its first bytes are the
// header area rather than payload, and the record is cleared even if the command then fails.
IOReturn GetDistortionData(J58ISPDevice& device, std::uint32_t channel, std::span<std::uint8_t, 4344> record) {
  std::fill(record.begin(), record.end(), 0);
  J58ISPCommandHeader(record.data(), 0x7002, channel & 0xFFFFu);
  return device.ISP_SendCommand(record.data(), static_cast<std::uint32_t>(record.size()), 0, 0xFFFFFFFFu);
}

// Sends 17 floats, 17 * 4 = 68 bytes, after the header: 12 + 68 = 80.
IOReturn SetSceneConfidenceScores(J58ISPDevice& device, std::uint32_t channel, std::span<const float, 17> scores) {
  std::uint8_t bytes[68];
  // Copies the floats' memory as it stands, in the machine's own byte order and without range
  // checks, so a NaN would be sent like any other value.
  std::memcpy(bytes, scores.data(), sizeof(bytes));
  return sendRecord(device, 0x8002, 80, channel & 0xFFFFu, bytes, 12);
}

// Each entry holds the name, code, command length, record size, whether it runs a calibration or
// sets one, and the fourth word for ISP_SendCommand. The command length must be the record size
// plus 12, as in 128 = 116 + 12, because the sender copies records at byte 12 without a further
// check.
const std::vector<CalibrationCommand>& calibrationCommands() {
  // The entries come in Run and Set pairs with equal record sizes, so a record filled by a Run
  // call has the length its Set counterpart accepts. The fourth word differs from all ones only in
  // four of the Run entries.
  static const std::vector<CalibrationCommand> commands = {
      {"RunAPSFieldCalibration", 0x078F, 128, 116, true, 0xFFFFFFFFu},
      {"SetAPSFieldCalibration", 0x0790, 128, 116, false, 0xFFFFFFFFu},
      {"RunOISIdentificationCalibration", 0x0795, 80, 68, true, 3},
      {"SetOISIdentificationCalibration", 0x0796, 80, 68, false, 0xFFFFFFFFu},
      {"RunAFIdentificationCalibration", 0x0797, 60, 48, true, 3},
      {"SetAFIdentificationCalibration", 0x0798, 60, 48, false, 0xFFFFFFFFu},
      {"RunAPSOISInteractionCalibration", 0x0799, 96, 84, true, 3},
      {"SetAPSOISInteractionCalibration", 0x079A, 96, 84, false, 0xFFFFFFFFu},
      {"RunOISEndStopCalibration", 0x079B, 72, 60, true, 3},
      {"SetOISEndStopCalibration", 0x079C, 72, 60, false, 0xFFFFFFFFu},
  };
  return commands;
}

// One entry point for both directions: a Run command fills the record from the reply, while a Set
// command sends the record and leaves it unchanged.
IOReturn SendCalibrationCommand(J58ISPDevice& device, std::string_view name, std::uint32_t channel,
                                std::span<std::uint8_t> record) {
  const CalibrationCommand* command = nullptr;
  // The loop doesn't stop at a match, so the last entry with a given name would win; names
  // therefore have to stay unique.
  for (const auto& candidate : calibrationCommands()) {
    if (name == candidate.name) command = &candidate;
  }
  // An unknown name and a wrong record size give the same error. The size must match exactly, even
  // for Run, where the record is pure output, since the copies below use the record's own length.
  if (!command || record.size() != command->recordSize) return platform::ispdriver::kIOReturnBadArgument;
  std::vector<std::uint8_t> buffer(command->bytes, 0);
  J58ISPCommandHeader(buffer.data(), command->code, channel & 0xFFFFu);
  // For Run the area behind the header goes out as zeros, so whatever the caller left in the
  // record never reaches the device.
  if (!command->run) std::copy(record.begin(), record.end(), buffer.begin() + 12);
  const IOReturn rc = device.ISP_SendCommand(buffer.data(), command->bytes, 0, command->fourthWord);
  // The record is overwritten only after success, so a failed Run leaves the caller's earlier
  // contents in place.
  if (rc == 0 && command->run) std::copy(buffer.begin() + 12, buffer.begin() + 12 + record.size(), record.begin());
  return rc;
}

}  // namespace J58ISP
