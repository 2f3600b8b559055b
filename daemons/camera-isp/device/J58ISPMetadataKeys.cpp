#include "daemons/camera-isp/device/J58ISPMetadataKeys.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "daemons/camera-isp/device/J58ISPMetadataFields.h"

namespace J58ISP {

namespace {

using platform::Value;

struct KeyContext {
  const J58ISPFrameMetadata& record;
  const J58ISPMetaDataOptionsStruct& options;
  const CaptureKeyInputs& inputs;
};

enum class Conv { Int32, Int16, Int64, Float, Double, Bool, PlusOne, NonZeroOne, Rect, U16At, U32At, Data, Custom };
using Compute = std::optional<Value> (*)(const KeyContext&);

struct KeyRow {
  std::uint16_t index;
  const char* key;
  std::uint8_t descriptor;
  Conv conv;
  double divisor = 1;
  std::array<const char*, 4> fields{};
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  std::array<const char*, 2> gates{};
  int option = -1;
  bool internalOnly = false;
  Compute compute = nullptr;
};

// A field's value, widened as its type says.
struct Number {
  std::int64_t integer = 0;
  double real = 0;
};

std::optional<Number> readField(const J58ISPFrameMetadata& record, std::uint32_t descriptor, const metadata::FieldRow* row) {
  using metadata::Type;
  if (row == nullptr) return std::nullopt;
  auto as = [&](auto value) -> std::optional<Number> {
    if (!value) return std::nullopt;
    return Number{static_cast<std::int64_t>(*value), static_cast<double>(*value)};
  };
  switch (row->type) {
    case Type::U8: return as(record.read<std::uint8_t>(descriptor, row->offset));
    case Type::U16: return as(record.read<std::uint16_t>(descriptor, row->offset));
    case Type::I16: return as(record.read<std::int16_t>(descriptor, row->offset));
    case Type::U32: return as(record.read<std::uint32_t>(descriptor, row->offset));
    case Type::I32: return as(record.read<std::int32_t>(descriptor, row->offset));
    case Type::U64: return as(record.read<std::uint64_t>(descriptor, row->offset));
    case Type::F32: return as(record.read<float>(descriptor, row->offset));
    case Type::F64: return as(record.read<double>(descriptor, row->offset));
  }
  return std::nullopt;
}

std::optional<Number> named(const KeyContext& c, std::uint32_t descriptor, const char* name) {
  return readField(c.record, descriptor, metadata::findField(descriptor, name));
}

// Rows whose value is more than one field's conversion.
std::optional<Value> exposureBias(const KeyContext& c) {
  const auto bracketing = named(c, 2, "bracketingCapture");
  const auto stats = named(c, 2, "AEStatsUpdated");
  const auto bias = named(c, 2, "expBias");
  if (!bracketing || !bias) return std::nullopt;
  // A bias of 0 has no logarithm: the key is left out rather than carry -inf.
  if (bias->integer <= 0) return std::nullopt;
  const double base = std::log2(bias->real / 256.0);
  if (bracketing->integer != 0) {
    const auto stop = named(c, 2, "bracketingCaptureEVStop");
    if (!stop) return std::nullopt;
    return Value(stop->real / 256.0 + base);
  }
  if (!stats || stats->integer == 0) return std::nullopt;
  return Value(base);
}

std::optional<Value> focusStatus(const KeyContext& c) {
  const auto stats = named(c, 3, "AFStatsUpdated");
  const auto state = named(c, 3, "focusingState");
  if (!stats || stats->integer == 0 || !state) return std::nullopt;
  return Value(state->integer == 1 ? 3 : state->integer == 2 ? 2 : 4);
}

std::optional<Value> meteringMode(const KeyContext& c) {
  const auto stats = named(c, 2, "AEStatsUpdated");
  const auto mode = named(c, 2, "meteringMode");
  if (!stats || stats->integer == 0 || !mode) return std::nullopt;
  static const int kModes[4] = {1, 5, 3, 5};
  return Value(mode->integer >= 0 && mode->integer < 4 ? kModes[mode->integer] : 0);
}

std::optional<Value> focusRegionType(const KeyContext& c) {
  const auto type = named(c, 3, "roiType");
  if (!type || type->integer == -1) return std::nullopt;
  return Value(type->integer >= 0 && type->integer <= 3 ? static_cast<int>(type->integer) : 0);
}

std::optional<Value> contextMode(const KeyContext& c) {
  const auto mode = named(c, 0, "contextMode");
  if (!mode || mode->integer < 0 || mode->integer > 2) return std::nullopt;
  return Value(static_cast<int>(mode->integer));
}

std::optional<Value> infraredLightSource(const KeyContext& c) {
  const auto mode = named(c, 28, "subMode");
  if (!mode) return std::nullopt;
  return Value(mode->integer == 0 ? 0 : mode->integer == 4096 ? 1 : 2);
}

std::optional<Value> hallMean(const KeyContext& c, const char* name) {
  const auto mode = named(c, 0, "sphereMode");
  const auto mean = named(c, 0, name);
  if (!mode || mode->integer == 4 || !mean) return std::nullopt;
  return Value(static_cast<std::int32_t>(mean->integer));
}
std::optional<Value> hallMeanX(const KeyContext& c) { return hallMean(c, "sphereMeanX"); }
std::optional<Value> hallMeanY(const KeyContext& c) { return hallMean(c, "sphereMeanY"); }

std::optional<Value> focalLength(const KeyContext& c) {
  if (!c.inputs.optics) return std::nullopt;
  return Value(c.inputs.optics->values[2]);
}

std::optional<Value> focalLength35mm(const KeyContext& c) {
  const auto* optics = c.inputs.optics;
  const auto w = named(c, 0, "totalCropWidth");
  const auto h = named(c, 0, "totalCropHeight");
  const auto mode = named(c, 0, "configMode");
  if (!optics || !w || !h || !mode) return std::nullopt;
  double binning = 1;
  switch (mode->integer) {
    case 0: case 10: case 11: binning = 1; break;
    case 1: case 4: case 7: binning = 2; break;
    default: std::fprintf(stderr, "Unexpected binning mode 0x%08x \n", static_cast<unsigned>(mode->integer)); break;
  }
  const std::uint32_t square = static_cast<std::uint32_t>(w->integer * w->integer + h->integer * h->integer);
  const double diagonal = std::sqrt(static_cast<double>(square)) * binning * (optics->values[5] / 1000);
  if (diagonal == 0) return std::nullopt;  // an empty crop has no 35 mm equivalent
  return Value(optics->values[2] * 43.266615305567875 / diagonal);
}

bool exposurePathPresent(const KeyContext& c) {
  return c.record.section(0) && c.record.section(1) && c.record.section(2);
}

std::optional<Value> fNumber(const KeyContext& c) {
  if (!c.inputs.optics || !exposurePathPresent(c)) return std::nullopt;
  return Value(c.inputs.optics->values[1]);
}

// The aperture value is the APEX one, 2 log2 of the f-number (focal length over f-number
// would be the pupil's diameter).
std::optional<Value> apertureValue(const KeyContext& c) {
  if (!c.inputs.optics || !exposurePathPresent(c) || !(c.inputs.optics->values[1] > 0)) return std::nullopt;
  return Value(2 * std::log2(c.inputs.optics->values[1]));
}

// readOutTime x (crop height / output height) x (crop height / raw height), the ratios in
// single precision; an infinite product saturates and an undefined one gives 0.
std::optional<Value> rollingShutterSkew(const KeyContext& c, const char* cropHeight) {
  const auto readOut = named(c, 0, "readOutTime");
  const auto crop = named(c, 0, cropHeight);
  const auto outHeight = named(c, 0, "fesOutHeight");
  const auto fesCrop = named(c, 0, "fesCropHeight");
  const auto raw = named(c, 0, "rawHeight");
  if (!readOut || !crop || !outHeight || !fesCrop || !raw) return std::nullopt;
  const float r1 = static_cast<float>(crop->real) / static_cast<float>(outHeight->real);
  const float r2 = static_cast<float>(fesCrop->real) / static_cast<float>(raw->real);
  const double product = readOut->real * static_cast<double>(r1) * static_cast<double>(r2);
  std::uint32_t skew = 0;
  if (std::isnan(product) || product <= 0) skew = 0;
  else if (product >= 4294967295.0) skew = 4294967295u;
  else skew = static_cast<std::uint32_t>(product);
  return Value(static_cast<unsigned>(skew));
}
std::optional<Value> frameSkew(const KeyContext& c) { return rollingShutterSkew(c, "cropHeightScaler"); }
std::optional<Value> secondaryFrameSkew(const KeyContext& c) { return rollingShutterSkew(c, "cropHeightScaler1"); }

std::optional<Value> focusFaceRectangle(const KeyContext& c) {
  const auto window = c.record.read<std::uint32_t>(3, 0x9c);
  if (!window || *window == 65535) return std::nullopt;
  double v[4];
  for (int i = 0; i < 4; ++i) {
    const auto n = c.record.read<std::uint16_t>(3, 0xa0 + 2 * static_cast<std::size_t>(i));
    if (!n) return std::nullopt;
    v[i] = *n;
  }
  return Value(platform::Dictionary{{"X", v[0]}, {"Y", v[1]}, {"Width", v[2]}, {"Height", v[3]}});
}

// The synchronized-streams keys exist only for a frame whose sync tag has its top bit set.
bool synchronized(const KeyContext& c) {
  const auto tag = named(c, 0, "syncTag");
  return tag && static_cast<std::int32_t>(static_cast<std::uint32_t>(tag->integer)) < 0;
}
std::optional<Value> syncCaptureId(const KeyContext& c) {
  if (!synchronized(c)) return std::nullopt;
  return Value(static_cast<int>(named(c, 0, "syncTag")->integer & 0xFFFFFF));
}
std::optional<Value> syncIsMaster(const KeyContext& c) {
  const auto master = named(c, 0, "masterCam");
  if (!synchronized(c) || !master) return std::nullopt;
  return Value(master->integer != 0);
}
std::optional<Value> syncZoom(const KeyContext& c, const char* name) {
  const auto zoom = named(c, 0, name);
  if (!synchronized(c) || !zoom) return std::nullopt;
  return Value(static_cast<float>(zoom->real) / 1024.0f);
}
std::optional<Value> syncZoom0(const KeyContext& c) { return syncZoom(c, "wideCamZoomFactorScaler0"); }
std::optional<Value> syncZoom1(const KeyContext& c) { return syncZoom(c, "wideCamZoomFactorScaler1"); }

// The mean of the motion samples' bias, taken signed: unsigned, two samples of -1 would
// come out near +32768.
std::optional<Value> motionBias(const KeyContext& c) {
  if (c.options.motionData == 0) return std::nullopt;
  constexpr std::size_t kSampleSize = 100;
  std::uint32_t descriptor = 13;
  std::optional<std::uint16_t> count;
  std::size_t samples = 0x47c0;
  if (c.record.section(13)) {
    count = c.record.read<std::uint16_t>(13, 4);
  } else if (c.record.section(21)) {
    descriptor = 21;
    count = c.record.read<std::uint16_t>(21, 2);
    samples = 0x8;
  }
  if (!count || *count == 0) return std::nullopt;
  const std::uint32_t n = std::min<std::uint32_t>(*count, 110);
  std::int64_t sum = 0;
  for (std::uint32_t k = 0; k < n; ++k) {
    const auto bias = c.record.read<std::int32_t>(descriptor, samples + kSampleSize * k + 80);
    if (!bias) return std::nullopt;
    sum += *bias;
  }
  return Value(static_cast<float>(static_cast<double>(sum) / n / 65536.0));
}

std::optional<Value> lumaHistogram(const KeyContext& c) {
  const auto enabled = c.record.read<std::uint16_t>(37, 0);
  const auto bins = c.record.read<std::uint16_t>(37, 2);
  if (!enabled || *enabled == 0 || !bins || *bins > 256) return std::nullopt;
  const std::size_t bytes = 4u * *bins;
  if (c.record.sectionRoom(37) < 0xc + bytes) return std::nullopt;
  platform::Data block(4 + bytes);
  const std::uint32_t n = *bins;
  std::memcpy(block.data(), &n, 4);
  std::memcpy(block.data() + 4, c.record.section(37) + 0xc, bytes);
  return Value(std::move(block));
}

std::optional<Value> alwaysFalse(const KeyContext&) { return Value(false); }
std::optional<Value> driverName(const KeyContext&) { return Value("OrvekJ58CameraInterface"); }

constexpr std::uint8_t kAny = 0xff;

const KeyRow kKeyRows[] = {
    {.index = 2, .key = "OverflowOccurred", .descriptor = kAny, .conv = Conv::Custom, .compute = alwaysFalse},
    {.index = 3, .key = "CameraDriverName", .descriptor = 0, .conv = Conv::Custom, .compute = driverName},
    {.index = 5, .key = "FocalLength", .descriptor = 0, .conv = Conv::Custom, .compute = focalLength},
    {.index = 6, .key = "FocalLengthIn35mmFilm", .descriptor = 0, .conv = Conv::Custom, .compute = focalLength35mm},
    {.index = 8, .key = "FrameRollingShutterSkew", .descriptor = 0, .conv = Conv::Custom, .compute = frameSkew},
    {.index = 54, .key = "FocusFaceRectangle", .descriptor = 3, .conv = Conv::Custom, .compute = focusFaceRectangle},
    {.index = 148, .key = "SynchronizedStreamsCaptureIdentifier", .descriptor = 0, .conv = Conv::Custom, .compute = syncCaptureId},
    {.index = 149, .key = "SynchronizedStreamsIsMasterFlag", .descriptor = 0, .conv = Conv::Custom, .compute = syncIsMaster},
    {.index = 150, .key = "SynchronizedStreamsSourceZoomFactor", .descriptor = 0, .conv = Conv::Custom, .compute = syncZoom0},
    {.index = 151, .key = "SynchronizedStreamsSourceSecondaryScalerZoomFactor", .descriptor = 0, .conv = Conv::Custom, .compute = syncZoom1},
    {.index = 200, .key = "MotionDataBiasErrorEstimate", .descriptor = kAny, .conv = Conv::Custom, .compute = motionBias},
    {.index = 230, .key = "LumaHistogram", .descriptor = 37, .conv = Conv::Custom, .compute = lumaHistogram},
    {.index = 238, .key = "SecondaryScalerFrameRollingShutterSkew", .descriptor = 0, .conv = Conv::Custom, .compute = secondaryFrameSkew},
    {.index = 32, .key = "LowLightBinnedModeActive", .descriptor = 0, .conv = Conv::Custom, .compute = alwaysFalse},
    {.index = 33, .key = "SensorContextMode", .descriptor = 0, .conv = Conv::Custom, .compute = contextMode},
    {.index = 47, .key = "ExposureBias", .descriptor = 2, .conv = Conv::Custom, .compute = exposureBias},
    {.index = 49, .key = "FocusStatus", .descriptor = 3, .conv = Conv::Custom, .compute = focusStatus},
    {.index = 104, .key = "MeteringMode", .descriptor = 2, .conv = Conv::Custom, .compute = meteringMode},
    {.index = 111, .key = "AdaptiveLuxValue", .descriptor = 1, .conv = Conv::U32At, .offset = 0x100c},
    {.index = 125, .key = "FNumber", .descriptor = kAny, .conv = Conv::Custom, .compute = fNumber},
    {.index = 126, .key = "ApertureValue", .descriptor = kAny, .conv = Conv::Custom, .compute = apertureValue},
    {.index = 171, .key = "InfraredLightSource", .descriptor = 28, .conv = Conv::Custom, .compute = infraredLightSource},
    {.index = 194, .key = "FocusRegionType", .descriptor = 3, .conv = Conv::Custom, .compute = focusRegionType},
    {.index = 232, .key = "StabiliserHallDataAverageDisplacementX", .descriptor = 0, .conv = Conv::Custom, .compute = hallMeanX},
    {.index = 233, .key = "StabiliserHallDataAverageDisplacementY", .descriptor = 0, .conv = Conv::Custom, .compute = hallMeanY},
    {.index = 4, .key = "SensorIdentifier", .descriptor = 0, .conv = Conv::Int32, .divisor = 1, .fields = {"sensorID"}, .gates = {}},
    {.index = 7, .key = "RollingShutterSkew", .descriptor = 0, .conv = Conv::Int32, .divisor = 1, .fields = {"readOutTime"}, .gates = {}},
    {.index = 10, .key = "GlobalShutterFlag", .descriptor = 0, .conv = Conv::Int32, .divisor = 1, .fields = {"flashCapture"}, .gates = {}},
    {.index = 11, .key = "TotalStrobeCurrent", .descriptor = 0, .conv = Conv::Int32, .divisor = 1, .fields = {"strobeCurrentMax"}, .gates = {"flashCapture"}},
    {.index = 12, .key = "MainStrobeCurrent", .descriptor = 0, .conv = Conv::Int32, .divisor = 1, .fields = {"strobeCurrentMain"}, .gates = {"flashCapture"}},
    {.index = 13, .key = "StrobeColourTemperatureEstimate", .descriptor = 0, .conv = Conv::Int32, .divisor = 1, .fields = {"strobeCCTEstimate"}, .gates = {"flashCapture"}},
    {.index = 14, .key = "FlashCaptureSequence", .descriptor = 0, .conv = Conv::Int32, .divisor = 1, .fields = {"flashCaptureSequence"}, .gates = {}},
    {.index = 15, .key = "BinningGainFactor", .descriptor = 0, .conv = Conv::Int32, .divisor = 1, .fields = {"binningGainFactor"}, .gates = {}},
    {.index = 16, .key = "BinningMode", .descriptor = 0, .conv = Conv::Int32, .divisor = 1, .fields = {"binningMode"}, .gates = {}},
    {.index = 17, .key = "RawSensorWidth", .descriptor = 0, .conv = Conv::Int32, .divisor = 1, .fields = {"rawWidth"}, .gates = {}},
    {.index = 18, .key = "RawSensorHeight", .descriptor = 0, .conv = Conv::Int32, .divisor = 1, .fields = {"rawHeight"}, .gates = {}},
    {.index = 19, .key = "RawCropRectangle", .descriptor = 0, .conv = Conv::Rect, .fields = {"cropXScaler", "cropYScaler", "cropWidthScaler", "cropHeightScaler"}, .gates = {}},
    {.index = 20, .key = "TotalSensorCropRectangle", .descriptor = 0, .conv = Conv::Rect, .fields = {"totalCropX", "totalCropY", "totalCropWidth", "totalCropHeight"}, .gates = {}},
    {.index = 21, .key = "ZoomFactor", .descriptor = 0, .conv = Conv::Float, .divisor = 1024, .fields = {"zoomFactorScaler0"}, .gates = {}},
    {.index = 22, .key = "SecondaryScalerZoomFactor", .descriptor = 0, .conv = Conv::Float, .divisor = 1024, .fields = {"zoomFactorScaler1"}, .gates = {}},
    {.index = 24, .key = "ConfigurationMode", .descriptor = 0, .conv = Conv::Int32, .divisor = 1, .fields = {"configMode"}, .gates = {}},
    {.index = 25, .key = "WellCapacity", .descriptor = 0, .conv = Conv::Int32, .divisor = 1, .fields = {"wellCapacity"}, .gates = {}},
    {.index = 26, .key = "ConversionGain", .descriptor = 0, .conv = Conv::Int32, .divisor = 1, .fields = {"conversionGain"}, .gates = {}},
    {.index = 27, .key = "ReadNoiseAtUnityGain", .descriptor = 0, .conv = Conv::Int32, .divisor = 1, .fields = {"readNoise_1x"}, .gates = {}},
    {.index = 28, .key = "ReadNoiseAtGain8", .descriptor = 0, .conv = Conv::Int32, .divisor = 1, .fields = {"readNoise_8x"}, .gates = {}},
    {.index = 29, .key = "BaseISO", .descriptor = 0, .conv = Conv::Int32, .divisor = 1, .fields = {"ISOBase"}, .gates = {}},
    {.index = 30, .key = "DigitalNumbersPerLuxSecond", .descriptor = 0, .conv = Conv::Int32, .divisor = 1, .fields = {"DnPerLuxSec"}, .gates = {}},
    {.index = 31, .key = "SignalProcessorDigitalGainRangeExpansionFactor", .descriptor = 0, .conv = Conv::Float, .divisor = 256, .fields = {"rangeExpansionGain"}, .gates = {}},
    {.index = 34, .key = "HDRExposureRatio", .descriptor = 0, .conv = Conv::Int32, .divisor = 1, .fields = {"hdrRatio"}, .gates = {}},
    {.index = 35, .key = "SignalProcessorMotionDataStatus", .descriptor = 0, .conv = Conv::Int32, .divisor = 1, .fields = {"motionDataStatus"}, .gates = {}},
    {.index = 37, .key = "StabiliserStatus", .descriptor = 0, .conv = Conv::Int32, .divisor = 1, .fields = {"sphereStatus"}, .gates = {}, .option = 5},
    {.index = 39, .key = "SensorBlackLevel", .descriptor = 0, .conv = Conv::Int32, .divisor = 1, .fields = {"sensorBlackLevel"}, .gates = {}},
    {.index = 45, .key = "PreBracketingFrame", .descriptor = 2, .conv = Conv::Int32, .divisor = 1, .fields = {"preBracketing"}, .gates = {}},
    {.index = 46, .key = "BracketedCaptureSequenceNumber", .descriptor = 2, .conv = Conv::PlusOne, .divisor = 1, .fields = {"bracketingCaptureCount"}, .gates = {"bracketingCapture"}},
    {.index = 48, .key = "FocusStable", .descriptor = 3, .conv = Conv::NonZeroOne, .divisor = 1, .fields = {"scanSettled"}, .gates = {}},
    {.index = 52, .key = "AverageFocusScore", .descriptor = 3, .conv = Conv::Int64, .divisor = 1, .fields = {"currAFScore"}, .gates = {"AFStatsUpdated"}, .option = 1},
    {.index = 53, .key = "FocusingMethod", .descriptor = 3, .conv = Conv::Int32, .divisor = 1, .fields = {"focusingMethod"}, .gates = {}},
    {.index = 55, .key = "FocusWindowEdgeSumArray", .descriptor = 3, .conv = Conv::Data, .offset = 0xa8, .length = 256, .gates = {}},
    {.index = 57, .key = "FocusActuatorMoving", .descriptor = 3, .conv = Conv::Int32, .divisor = 1, .fields = {"afFocusMoving"}, .gates = {}},
    {.index = 58, .key = "ManualFocusCommandIdentifier", .descriptor = 3, .conv = Conv::Int32, .divisor = 1, .fields = {"manualFocusCommandTag"}, .gates = {}},
    {.index = 59, .key = "WhiteBalanceRedGain", .descriptor = 7, .conv = Conv::U16At, .offset = 0x58, .gates = {}},
    {.index = 60, .key = "WhiteBalanceGreenGain", .descriptor = 7, .conv = Conv::U16At, .offset = 0x5a, .gates = {}},
    {.index = 61, .key = "WhiteBalanceBlueGain", .descriptor = 7, .conv = Conv::U16At, .offset = 0x5c, .gates = {}},
    {.index = 62, .key = "MotionSumOfTheGreenRedChannel", .descriptor = 7, .conv = Conv::Int32, .divisor = 1, .fields = {"motionSumGr"}, .gates = {}},
    {.index = 63, .key = "MotionSumOfTheRedChannel", .descriptor = 7, .conv = Conv::Int32, .divisor = 1, .fields = {"motionSumR"}, .gates = {}},
    {.index = 64, .key = "MotionSumOfTheBlueChannel", .descriptor = 7, .conv = Conv::Int32, .divisor = 1, .fields = {"motionSumB"}, .gates = {}},
    {.index = 65, .key = "MotionSumOfTheGreenBlueChannel", .descriptor = 7, .conv = Conv::Int32, .divisor = 1, .fields = {"motionSumGb"}, .gates = {}},
    {.index = 66, .key = "GlobalMotion", .descriptor = 7, .conv = Conv::Int32, .divisor = 1, .fields = {"motionAvg"}, .gates = {}},
    {.index = 67, .key = "MotionHistoryOfTheGreenRedChannel", .descriptor = 7, .conv = Conv::Int32, .divisor = 1, .fields = {"historySumGr"}, .gates = {}},
    {.index = 68, .key = "MotionHistoryOfTheRedChannel", .descriptor = 7, .conv = Conv::Int32, .divisor = 1, .fields = {"historySumR"}, .gates = {}},
    {.index = 69, .key = "MotionHistoryOfTheBlueChannel", .descriptor = 7, .conv = Conv::Int32, .divisor = 1, .fields = {"historySumB"}, .gates = {}},
    {.index = 70, .key = "MotionHistoryOfTheGreenBlueChannel", .descriptor = 7, .conv = Conv::Int32, .divisor = 1, .fields = {"historySumGb"}, .gates = {}},
    {.index = 71, .key = "GlobalMotionHistory", .descriptor = 7, .conv = Conv::Int32, .divisor = 1, .fields = {"historySumAvg"}, .gates = {}},
    {.index = 72, .key = "AdaptedFilterStrength", .descriptor = 7, .conv = Conv::Int32, .divisor = 1, .fields = {"filterStrength"}, .gates = {}},
    {.index = 73, .key = "PreviousGlobalMotionAdjusted", .descriptor = 7, .conv = Conv::Int32, .divisor = 1, .fields = {"tnrPreviousGlobalMotionAdjusted"}, .gates = {}},
    {.index = 74, .key = "MotionTableUpdated", .descriptor = 7, .conv = Conv::Int32, .divisor = 1, .fields = {"motionLUTUpdated"}, .gates = {}},
    {.index = 75, .key = "LumaTableUpdated", .descriptor = 7, .conv = Conv::Int32, .divisor = 1, .fields = {"lumaLUTUpdated"}, .gates = {}},
    {.index = 76, .key = "TemporalNoiseReductionActive", .descriptor = 7, .conv = Conv::Bool, .divisor = 1, .fields = {"tfEnabled"}, .gates = {}},
    {.index = 77, .key = "HighlightRecoveryEnabled", .descriptor = 7, .conv = Conv::Int32, .divisor = 1, .fields = {"hrEnable"}, .gates = {}},
    {.index = 78, .key = "LocalToneMappingEnabled", .descriptor = 8, .conv = Conv::Int32, .divisor = 1, .fields = {"ltmEnable"}, .gates = {}},
    {.index = 79, .key = "LocalToneMappingLocked", .descriptor = 8, .conv = Conv::Bool, .divisor = 1, .fields = {"ltmLocked"}, .gates = {}},
    {.index = 80, .key = "WhiteBalanceStable", .descriptor = 4, .conv = Conv::Int32, .divisor = 1, .fields = {"stable"}, .gates = {}},
    {.index = 82, .key = "RelativeEntropy", .descriptor = 4, .conv = Conv::Int32, .divisor = 1, .fields = {"relativeEntropy"}, .gates = {}},
    {.index = 83, .key = "WhiteBalanceLocked", .descriptor = 4, .conv = Conv::Bool, .divisor = 1, .fields = {"AWBLocked"}, .gates = {}},
    {.index = 84, .key = "ComputedWhiteBalanceRedGain", .descriptor = 4, .conv = Conv::U16At, .offset = 0xc, .gates = {}},
    {.index = 85, .key = "ComputedWhiteBalanceGreenGain", .descriptor = 4, .conv = Conv::U16At, .offset = 0xe, .gates = {}},
    {.index = 86, .key = "ComputedWhiteBalanceBlueGain", .descriptor = 4, .conv = Conv::U16At, .offset = 0x10, .gates = {}},
    {.index = 87, .key = "GrayWorldRedGain", .descriptor = 4, .conv = Conv::Int32, .divisor = 1, .fields = {"grayworldWBGain[0]"}, .gates = {}},
    {.index = 88, .key = "GrayWorldGreenGain", .descriptor = 4, .conv = Conv::Int32, .divisor = 1, .fields = {"grayworldWBGain[1]"}, .gates = {}},
    {.index = 89, .key = "GrayWorldBlueGain", .descriptor = 4, .conv = Conv::Int32, .divisor = 1, .fields = {"grayworldWBGain[2]"}, .gates = {}},
    {.index = 90, .key = "ManualWhiteBalanceCommandIdentifier", .descriptor = 4, .conv = Conv::Int32, .divisor = 1, .fields = {"manualAWBGainCommandTag"}, .gates = {}},
    {.index = 91, .key = "GamutVolumeIndex", .descriptor = 4, .conv = Conv::Int32, .divisor = 1, .fields = {"gamutSizeIndex"}, .gates = {}},
    {.index = 92, .key = "ExposureStable", .descriptor = 2, .conv = Conv::Int32, .divisor = 1, .fields = {"AE stable"}, .gates = {"AEStatsUpdated"}},
    {.index = 93, .key = "ExposureAverage", .descriptor = 2, .conv = Conv::Int32, .divisor = 1, .fields = {"curSceneBrightnessEstimate"}, .gates = {"AEStatsUpdated"}},
    {.index = 94, .key = "ExposureTarget", .descriptor = 2, .conv = Conv::Int32, .divisor = 1, .fields = {"targetSceneBrightness"}, .gates = {"AEStatsUpdated"}},
    {.index = 95, .key = "ExposurePatternScene", .descriptor = 2, .conv = Conv::Int32, .divisor = 1, .fields = {"patternScene"}, .gates = {"AEStatsUpdated"}},
    {.index = 96, .key = "ExposureCentreMean", .descriptor = 2, .conv = Conv::Int32, .divisor = 1, .fields = {"centerMean"}, .gates = {"AEStatsUpdated"}},
    {.index = 97, .key = "ExposurePatternMean", .descriptor = 2, .conv = Conv::Int32, .divisor = 1, .fields = {"patternMean"}, .gates = {"AEStatsUpdated"}},
    {.index = 98, .key = "ExposureAdjustedMinimumWeight", .descriptor = 2, .conv = Conv::Int32, .divisor = 1, .fields = {"adjustedMinWeight"}, .gates = {"AEStatsUpdated"}},
    {.index = 99, .key = "ExposureOverallAverageLuma", .descriptor = 2, .conv = Conv::Int32, .divisor = 1, .fields = {"overallAverageLuma"}, .gates = {"AEStatsUpdated"}},
    {.index = 100, .key = "FullyExposed", .descriptor = 2, .conv = Conv::Int32, .divisor = 1, .fields = {"fullyExposed"}, .gates = {"AEStatsUpdated"}},
    {.index = 101, .key = "ExposureLimitsReached", .descriptor = 2, .conv = Conv::Int32, .divisor = 1, .fields = {"aeLimitsReached"}, .gates = {"AEStatsUpdated"}},
    {.index = 102, .key = "OneFrameExposureMode", .descriptor = 2, .conv = Conv::Int32, .divisor = 1, .fields = {"oneFrameAEMode"}, .gates = {"AEStatsUpdated"}},
    {.index = 103, .key = "LuxLevel", .descriptor = 2, .conv = Conv::Int32, .divisor = 1, .fields = {"luxLevel"}, .gates = {"AEStatsUpdated"}},
    {.index = 106, .key = "FaceExposureDebugData", .descriptor = 2, .conv = Conv::Data, .offset = 0x654, .length = 48, .gates = {"AEStatsUpdated"}},
    {.index = 107, .key = "ExposureLocked", .descriptor = 2, .conv = Conv::Bool, .divisor = 1, .fields = {"AELocked"}, .gates = {"AEStatsUpdated"}},
    {.index = 109, .key = "ExposureBiasCommandIdentifier", .descriptor = 2, .conv = Conv::Int32, .divisor = 1, .fields = {"expBiasCommandTag"}, .gates = {"AEStatsUpdated"}},
    {.index = 110, .key = "ManualExposureCommandIdentifier", .descriptor = 2, .conv = Conv::Int32, .divisor = 1, .fields = {"manualExposureGainCommandTag"}, .gates = {"AEStatsUpdated"}},
    {.index = 113, .key = "DynamicToneCurveUpdated", .descriptor = 5, .conv = Conv::Bool, .divisor = 1, .fields = {"curveUpdate"}, .gates = {}},
    {.index = 114, .key = "DynamicToneCurveLevel", .descriptor = 5, .conv = Conv::Int16, .divisor = 1, .fields = {"level"}, .gates = {}},
    {.index = 115, .key = "DynamicToneCurveBlack", .descriptor = 5, .conv = Conv::Int16, .divisor = 1, .fields = {"black"}, .gates = {}},
    {.index = 116, .key = "DynamicToneCurveScale", .descriptor = 5, .conv = Conv::Int16, .divisor = 1, .fields = {"scale"}, .gates = {}},
    {.index = 117, .key = "DynamicToneCurveS0", .descriptor = 5, .conv = Conv::Int16, .divisor = 1, .fields = {"s0"}, .gates = {}},
    {.index = 118, .key = "DynamicToneCurveS1", .descriptor = 5, .conv = Conv::Int16, .divisor = 1, .fields = {"s1"}, .gates = {}},
    {.index = 119, .key = "WhiteWeight", .descriptor = 5, .conv = Conv::Int16, .divisor = 1, .fields = {"whiteWeight"}, .gates = {}},
    {.index = 120, .key = "Linearity", .descriptor = 5, .conv = Conv::Int16, .divisor = 1, .fields = {"linearityWhite"}, .gates = {}},
    {.index = 121, .key = "MaximumAdjustment", .descriptor = 5, .conv = Conv::Int16, .divisor = 1, .fields = {"maxAdjustment"}, .gates = {}},
    {.index = 122, .key = "DynamicToneCurveLocked", .descriptor = 5, .conv = Conv::Bool, .divisor = 1, .fields = {"ToneCurveLocked"}, .gates = {}},
    {.index = 124, .key = "FocusMapUpdate", .descriptor = 22, .conv = Conv::Data, .offset = 0, .length = 280, .gates = {}},
    {.index = 135, .key = "VideoStabilisationOutputVectors", .descriptor = 20, .conv = Conv::Data, .offset = 0, .length = 1736, .gates = {}},
    {.index = 136, .key = "LocalHistograms", .descriptor = 15, .conv = Conv::Data, .offset = 0xc, .length = 6144, .gates = {"localHistEnable"}},
    {.index = 137, .key = "RedChannelHistogram", .descriptor = 1, .conv = Conv::Data, .offset = 0xc, .length = 1024, .gates = {"bHistEnabled"}},
    {.index = 140, .key = "BlueChannelHistogram", .descriptor = 1, .conv = Conv::Data, .offset = 0x80c, .length = 1024, .gates = {"bHistEnabled"}},
    {.index = 143, .key = "HistogramImageDataType", .descriptor = 1, .conv = Conv::Int32, .divisor = 1, .fields = {"bHistSelSrcRGBY"}, .gates = {"bHistEnabled"}},
    {.index = 144, .key = "HistogramBinMode", .descriptor = 1, .conv = Conv::Int32, .divisor = 1, .fields = {"sizeHistSelBin"}, .gates = {"bHistEnabled"}},
    {.index = 145, .key = "FocusNowCommandIdentifier", .descriptor = 3, .conv = Conv::Int32, .divisor = 1, .fields = {"focusNowCommandTag"}, .gates = {}},
    {.index = 152, .key = "FocusLensPosition", .descriptor = 0, .conv = Conv::Float, .divisor = 256, .fields = {"apsPosition"}, .gates = {"apsMode"}},
    {.index = 153, .key = "EffectiveFocalLength", .descriptor = 0, .conv = Conv::Float, .divisor = 65536.0 / 1000, .fields = {"apsEFL"}, .gates = {"apsMode"}},
    {.index = 154, .key = "FocusDistance", .descriptor = 0, .conv = Conv::Float, .divisor = 256, .fields = {"apsObjectDistance"}, .gates = {"apsMode"}},
    {.index = 155, .key = "MetaDataProjectorIndex", .descriptor = 28, .conv = Conv::Int32, .divisor = 1, .fields = {"index"}, .gates = {}},
    {.index = 156, .key = "MetaDataProjectorMode", .descriptor = 28, .conv = Conv::Int32, .divisor = 1, .fields = {"mode"}, .gates = {}},
    {.index = 157, .key = "MetaDataProjectorSubMode", .descriptor = 28, .conv = Conv::Int32, .divisor = 1, .fields = {"subMode"}, .gates = {}},
    {.index = 158, .key = "MetaDataProjectorProbeMode", .descriptor = 28, .conv = Conv::Int32, .divisor = 1, .fields = {"probeMode"}, .gates = {}},
    {.index = 159, .key = "MetaDataProjectorPulseWidth", .descriptor = 28, .conv = Conv::Int32, .divisor = 1, .fields = {"width"}, .gates = {}},
    {.index = 160, .key = "MetaDataProjectorPowerLow", .descriptor = 28, .conv = Conv::Int32, .divisor = 1, .fields = {"curr0"}, .gates = {}},
    {.index = 161, .key = "MetaDataProjectorPowerHigh", .descriptor = 28, .conv = Conv::Int32, .divisor = 1, .fields = {"curr1"}, .gates = {}},
    {.index = 162, .key = "MetaDataProjectorPowerFlood", .descriptor = 28, .conv = Conv::Int32, .divisor = 1, .fields = {"curr2"}, .gates = {}},
    {.index = 163, .key = "MetaDataProjectorPowerProbeA", .descriptor = 28, .conv = Conv::Int32, .divisor = 1, .fields = {"curr3"}, .gates = {}},
    {.index = 164, .key = "MetaDataProjectorPowerProbeB", .descriptor = 28, .conv = Conv::Int32, .divisor = 1, .fields = {"curr4"}, .gates = {}},
    {.index = 165, .key = "NTCTemperatureIdle", .descriptor = 28, .conv = Conv::Float, .divisor = 32, .fields = {"tempIdleNTC"}, .gates = {}},
    {.index = 166, .key = "NTCTemperatureActive", .descriptor = 28, .conv = Conv::Float, .divisor = 32, .fields = {"tempActNTC"}, .gates = {}},
    {.index = 167, .key = "NTCTemperatureStandby", .descriptor = 28, .conv = Conv::Float, .divisor = 32, .fields = {"tempStbNTC"}, .gates = {}},
    {.index = 168, .key = "DIETemperatureIdle", .descriptor = 28, .conv = Conv::Float, .divisor = 32, .fields = {"tempIdleDIE"}, .gates = {}},
    {.index = 169, .key = "DIETemperatureActive", .descriptor = 28, .conv = Conv::Float, .divisor = 32, .fields = {"tempActDIE"}, .gates = {}},
    {.index = 170, .key = "DIETemperatureStandby", .descriptor = 28, .conv = Conv::Float, .divisor = 32, .fields = {"tempStbDIE"}, .gates = {}},
    {.index = 177, .key = "PowerSupplyTemperature1", .descriptor = 33, .conv = Conv::Float, .divisor = 32, .fields = {"temp1"}, .gates = {}},
    {.index = 178, .key = "PowerSupplyTemperature2", .descriptor = 33, .conv = Conv::Float, .divisor = 32, .fields = {"temp2"}, .gates = {}},
    {.index = 179, .key = "PowerSupplyTemperature3", .descriptor = 33, .conv = Conv::Float, .divisor = 32, .fields = {"temp3"}, .gates = {}},
    {.index = 180, .key = "PowerSupplyTemperature4", .descriptor = 33, .conv = Conv::Float, .divisor = 32, .fields = {"temp4"}, .gates = {}},
    {.index = 181, .key = "PowerSupplyVoltage1", .descriptor = 33, .conv = Conv::Int32, .divisor = 1, .fields = {"volt1"}, .gates = {}},
    {.index = 182, .key = "PowerSupplyVoltage2", .descriptor = 33, .conv = Conv::Int32, .divisor = 1, .fields = {"volt2"}, .gates = {}},
    {.index = 183, .key = "PowerSupplyVoltage3", .descriptor = 33, .conv = Conv::Int32, .divisor = 1, .fields = {"volt3"}, .gates = {}},
    {.index = 184, .key = "PowerSupplyVoltage4", .descriptor = 33, .conv = Conv::Int32, .divisor = 1, .fields = {"volt4"}, .gates = {}},
    {.index = 187, .key = "APSTemperature", .descriptor = 0, .conv = Conv::Float, .divisor = 65536, .fields = {"apsTemperature"}, .gates = {"apsMode"}},
    {.index = 188, .key = "APSPositionOffset", .descriptor = 0, .conv = Conv::Float, .divisor = 256, .fields = {"apsPFLOffset"}, .gates = {"apsMode"}},
    {.index = 189, .key = "DistortionDynamicCorrectionParams", .descriptor = 30, .conv = Conv::Data, .offset = 0, .length = 96, .gates = {}},
    {.index = 190, .key = "GarnockRawBlackLevel", .descriptor = 7, .conv = Conv::Int16, .divisor = 1, .fields = {"ispFootRoomRAW14"}, .gates = {}},
    {.index = 198, .key = "DynamicDistortionFactor", .descriptor = 0, .conv = Conv::Float, .divisor = 65536, .fields = {"apsDDF"}, .gates = {"apsMode"}},
    {.index = 199, .key = "PinholeCameraFocalLength", .descriptor = 0, .conv = Conv::Float, .divisor = 65536.0 / 1000, .fields = {"focalLengthPinhole"}, .gates = {"apsMode"}},
    {.index = 201, .key = "EnrollmentState", .descriptor = 36, .conv = Conv::Int32, .divisor = 1, .fields = {"enrollStatus"}, .gates = {}, .internalOnly = true},
    {.index = 202, .key = "VerificationScore", .descriptor = 36, .conv = Conv::Float, .divisor = 1, .fields = {"overallScore"}, .gates = {}, .internalOnly = true},
    {.index = 204, .key = "KVZResizedData", .descriptor = 39, .conv = Conv::Data, .offset = 0x14, .length = 65536, .gates = {}, .internalOnly = true},
    {.index = 206, .key = "PSB8DepthBin0LastACC", .descriptor = 44, .conv = Conv::Int32, .divisor = 1, .fields = {"PSB8DepthBin0LastACC"}, .gates = {"valid"}},
    {.index = 207, .key = "ReferenceIndexUsed", .descriptor = 44, .conv = Conv::Int32, .divisor = 1, .fields = {"rfcIdx"}, .gates = {"valid"}},
    {.index = 208, .key = "UpscaleFactor", .descriptor = 44, .conv = Conv::Float, .divisor = 1, .fields = {"upscaleFactor"}, .gates = {"valid"}},
    {.index = 209, .key = "GMC-NumOfPoints", .descriptor = 44, .conv = Conv::Int16, .divisor = 1, .fields = {"gmcNumOfPoints"}, .gates = {"valid", "gmcValid"}},
    {.index = 210, .key = "GMC-RotationX", .descriptor = 44, .conv = Conv::Double, .divisor = 1, .fields = {"gmcRotX"}, .gates = {"valid", "gmcValid"}},
    {.index = 211, .key = "GMC-RotationY", .descriptor = 44, .conv = Conv::Double, .divisor = 1, .fields = {"gmcRotY"}, .gates = {"valid", "gmcValid"}},
    {.index = 212, .key = "GMC-RotationZ", .descriptor = 44, .conv = Conv::Double, .divisor = 1, .fields = {"gmcRotZ"}, .gates = {"valid", "gmcValid"}},
    {.index = 213, .key = "GMC-ScoreBefore", .descriptor = 44, .conv = Conv::Double, .divisor = 1, .fields = {"gmcScoreBefore"}, .gates = {"valid", "gmcValid"}},
    {.index = 214, .key = "GMC-ScoreAfter", .descriptor = 44, .conv = Conv::Double, .divisor = 1, .fields = {"gmcScoreAfter"}, .gates = {"valid", "gmcValid"}},
    {.index = 215, .key = "GMC-Result", .descriptor = 44, .conv = Conv::Int16, .divisor = 1, .fields = {"gmcResult"}, .gates = {"valid", "gmcValid"}},
    {.index = 216, .key = "FPD-Pass", .descriptor = 44, .conv = Conv::Int16, .divisor = 1, .fields = {"FPDPass"}, .gates = {"valid"}},
    {.index = 217, .key = "PPD-Pass", .descriptor = 44, .conv = Conv::Int16, .divisor = 1, .fields = {"PPDPass"}, .gates = {"valid", "PPDValid"}},
    {.index = 218, .key = "PPD-Errors", .descriptor = 44, .conv = Conv::Int16, .divisor = 1, .fields = {"PPDErrors"}, .gates = {"valid", "PPDValid"}},
    {.index = 219, .key = "RG-Width", .descriptor = 44, .conv = Conv::Int16, .divisor = 1, .fields = {"rgWidth"}, .gates = {"valid"}},
    {.index = 220, .key = "RG-Height", .descriptor = 44, .conv = Conv::Int16, .divisor = 1, .fields = {"rgHeight"}, .gates = {"valid"}},
    {.index = 221, .key = "FaceIR-Rect", .descriptor = 44, .conv = Conv::Rect, .fields = {"faceIRX", "faceIRY", "faceIRWidth", "faceIRHeight"}, .gates = {"valid", "faceIRValid"}},
    {.index = 222, .key = "FaceIR-Depth", .descriptor = 44, .conv = Conv::Int32, .divisor = 1, .fields = {"faceIRDepth"}, .gates = {"valid", "faceIRValid"}},
    {.index = 224, .key = "NacrelSystemStatus", .descriptor = 44, .conv = Conv::Int16, .divisor = 1, .fields = {"calibStatus"}, .gates = {"valid"}},
    {.index = 226, .key = "HardwareEvents", .descriptor = 0, .conv = Conv::Int32, .divisor = 1, .fields = {"hwEvents"}, .gates = {}},
    {.index = 235, .key = "GlobalMotionX", .descriptor = 2, .conv = Conv::Float, .divisor = 16384, .fields = {"motionFromStatsX"}, .gates = {}},
    {.index = 236, .key = "GlobalMotionY", .descriptor = 2, .conv = Conv::Float, .divisor = 16384, .fields = {"motionFromStatsY"}, .gates = {}},
    {.index = 237, .key = "SecondaryScalerTotalSensorCropRectangle", .descriptor = 0, .conv = Conv::Rect, .fields = {"totalCropXSecondary", "totalCropYSecondary", "totalCropWidthSecondary", "totalCropHeightSecondary"}, .gates = {}},
};

// Field names resolved to their rows once; the rows are static.
struct Resolved {
  std::array<const metadata::FieldRow*, 4> fields{};
  std::array<const metadata::FieldRow*, 2> gates{};
};

struct Table {
  std::vector<const KeyRow*> rows;  // in index order
  std::vector<Resolved> resolved;
};

const Table& table() {
  static const Table built = [] {
    Table t;
    for (const KeyRow& row : kKeyRows) t.rows.push_back(&row);
    std::sort(t.rows.begin(), t.rows.end(), [](const KeyRow* a, const KeyRow* b) { return a->index < b->index; });
    for (const KeyRow* row : t.rows) {
      Resolved r;
      for (std::size_t i = 0; i < row->fields.size(); ++i) {
        if (row->fields[i]) r.fields[i] = metadata::findField(row->descriptor, row->fields[i]);
      }
      for (std::size_t i = 0; i < row->gates.size(); ++i) {
        if (row->gates[i]) r.gates[i] = metadata::findField(row->descriptor, row->gates[i]);
      }
      t.resolved.push_back(r);
    }
    return t;
  }();
  return built;
}

std::uint8_t optionByte(const J58ISPMetaDataOptionsStruct& options, int index) {
  std::uint8_t bytes[sizeof(options)];
  std::memcpy(bytes, &options, sizeof(options));
  return bytes[index];
}

std::optional<Value> produce(const KeyContext& c, const KeyRow& row, const Resolved& r) {
  const J58ISPFrameMetadata& record = c.record;
  if (row.descriptor != kAny && record.section(row.descriptor) == nullptr) return std::nullopt;
  if (row.internalOnly && !c.inputs.internalClient) return std::nullopt;
  if (row.option >= 0 && optionByte(c.options, row.option) == 0) return std::nullopt;
  for (std::size_t i = 0; i < row.gates.size(); ++i) {
    if (!row.gates[i]) continue;
    const auto gate = readField(record, row.descriptor, r.gates[i]);
    if (!gate || gate->integer == 0) return std::nullopt;
  }
  if (row.conv == Conv::Custom) return row.compute(c);
  if (row.conv == Conv::U16At) {
    const auto v = record.read<std::uint16_t>(row.descriptor, row.offset);
    return v ? std::optional<Value>(Value(static_cast<int>(*v))) : std::nullopt;
  }
  if (row.conv == Conv::U32At) {
    const auto v = record.read<std::uint32_t>(row.descriptor, row.offset);
    return v ? std::optional<Value>(Value(static_cast<std::int32_t>(*v))) : std::nullopt;
  }
  if (row.conv == Conv::Data) {
    if (record.sectionRoom(row.descriptor) < std::size_t{row.offset} + row.length) return std::nullopt;
    const std::uint8_t* at = record.section(row.descriptor) + row.offset;
    return Value(platform::Data(at, at + row.length));
  }
  if (row.conv == Conv::Rect) {
    double v[4];
    for (int i = 0; i < 4; ++i) {
      const auto n = readField(record, row.descriptor, r.fields[i]);
      if (!n) return std::nullopt;
      v[i] = n->real;
    }
    return Value(platform::Dictionary{{"X", v[0]}, {"Y", v[1]}, {"Width", v[2]}, {"Height", v[3]}});
  }
  const auto n = readField(record, row.descriptor, r.fields[0]);
  if (!n) return std::nullopt;
  switch (row.conv) {
    case Conv::Int32: return Value(static_cast<std::int32_t>(n->integer));
    case Conv::Int16: return Value(static_cast<int>(static_cast<std::int16_t>(n->integer)));
    case Conv::Int64: return Value(static_cast<long long>(n->integer));
    case Conv::Float: return Value(static_cast<float>(n->real) / static_cast<float>(row.divisor));
    case Conv::Double: return Value(n->real / row.divisor);
    case Conv::Bool: return Value(n->integer != 0 || n->real != 0);
    case Conv::PlusOne: return Value(static_cast<std::int32_t>(n->integer) + 1);
    case Conv::NonZeroOne: return Value(n->integer != 0 ? 1 : 0);
    default: return std::nullopt;
  }
}

}  // namespace

void AddCaptureKeys(platform::Dictionary& dictionary, const J58ISPFrameMetadata& record,
                    const J58ISPMetaDataOptionsStruct& options, const CaptureKeyInputs& inputs) {
  if (record.header() == nullptr) return;
  const Table& t = table();
  const KeyContext context{record, options, inputs};
  for (std::size_t i = 0; i < t.rows.size(); ++i) {
    if (auto value = produce(context, *t.rows[i], t.resolved[i])) dictionary.set(t.rows[i]->key, std::move(*value));
  }
}

std::size_t captureKeyCount() { return std::size(kKeyRows); }

}  // namespace J58ISP
