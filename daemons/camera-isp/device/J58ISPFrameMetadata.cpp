#include "daemons/camera-isp/device/J58ISPFrameMetadata.h"
#include "daemons/camera-isp/device/J58ISPTrace.h"

#include <string.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <sstream>

#include "daemons/camera-isp/device/J58ISPMetadataFields.h"
#include "daemons/camera-isp/device/J58ISPMetadataKeys.h"

namespace J58ISP {

namespace {

const char* const kDescriptorNames[kMetadataDescriptorCount] = {
    "Shared Input", "Shared Output", "Shared Auto Exposure", "Shared Auto Focus", "Shared Auto White Balance",
    "Adaptive Tone Curve", "Shared LTM", "Shared RAW Proc", "Shared RGB Proc", "Shared YCC Proc", "Shared BES Proc",
    "Shared Stats", "Shared Debug", "Shared OIS", "Shared FocusPixel", "Shared LocalHist", "Shared VIS", "Shared TNR",
    "Shared System", "Shared LTM LUTs", "Shared VIS Info", "Shared Motion Info", "Shared AF FocusMap",
    "Shared DMA Config", "Shared HITH", "Shared APS", "Shared SideBand", "Shared VisionProc", "Shared Projector",
    "Shared BodyDetector", "Shared Distortion", "BodyDetector Debug", "PDE Debug", "Shared Powersupply",
    "Shared Slave", "Shared FD DCN", "Shared KVZ DCN", "Shared YCC Histogram", "Shared FD DCN Debug",
    "Shared KVZ DCN Debug", "Shared Attention", "Shared Attention Debug", "Shared IR PDP Debug",
    "Shared MasterSlave AF", "Shared PDE", "Shared CBAF Debug", "Shared PDAFHW Debug", "Shared CRC Check",
    "Shared Calibration"};

template <typename T>
T load(const std::uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof(T));
  return value;
}

std::string shortNumber(double value, int digits) {
  std::ostringstream out;
  out << std::setprecision(digits) << value;
  return out.str();
}

std::string hexText(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// A field's value widened: raw bits for unsigned types, the sign kept for signed ones.
struct Loaded {
  std::uint64_t raw = 0;
  std::int64_t signedValue = 0;
  double number = 0;
  bool isSigned = false;
  bool isFloat = false;
};

Loaded loadField(metadata::Type type, const std::uint8_t* at) {
  using metadata::Type;
  Loaded v;
  switch (type) {
    case Type::U8: v.raw = at[0]; break;
    case Type::U16: v.raw = load<std::uint16_t>(at); break;
    case Type::U32: v.raw = load<std::uint32_t>(at); break;
    case Type::U64: v.raw = load<std::uint64_t>(at); break;
    case Type::I16: v.signedValue = load<std::int16_t>(at); v.isSigned = true; break;
    case Type::I32: v.signedValue = load<std::int32_t>(at); v.isSigned = true; break;
    case Type::F32: v.number = load<float>(at); v.isFloat = true; break;
    case Type::F64: v.number = load<double>(at); v.isFloat = true; break;
  }
  if (v.isSigned) {
    // Hexadecimal shows the 32-bit two's complement, so -1 prints 0xffffffff.
    v.raw = static_cast<std::uint32_t>(static_cast<std::int32_t>(v.signedValue));
    v.number = static_cast<double>(v.signedValue);
  } else if (!v.isFloat) {
    v.signedValue = static_cast<std::int64_t>(v.raw);
    v.number = static_cast<double>(v.raw);
  } else {
    v.signedValue = static_cast<std::int64_t>(v.number);
  }
  return v;
}

std::string fieldText(const metadata::FieldRow& row, const std::uint8_t* at) {
  using metadata::Shown;
  const Loaded v = loadField(row.type, at);
  switch (row.shown) {
    case Shown::Decimal:
      if (v.isFloat) return shortNumber(v.number, 6);
      return v.isSigned ? std::to_string(v.signedValue) : std::to_string(v.raw);
    case Shown::Hex: return hexText(v.raw);
    case Shown::YesNo: return v.raw ? "yes" : "no";
    case Shown::OnOff: return v.raw ? "on" : "off";
    case Shown::Per: return shortNumber(v.number * (1.0 / row.a), 6);
    case Shown::Number: return shortNumber(v.number, 6);
    case Shown::HexBigEndian: {
      std::uint64_t value = 0;
      for (std::size_t i = 0; i < metadata::typeWidth(row.type); ++i) value = (value << 8) | at[i];
      return hexText(value);
    }
    case Shown::HexBits: {
      const std::uint32_t bits = row.b - row.a + 1;
      const std::uint64_t mask = bits >= 64 ? ~0ull : ((1ull << bits) - 1);
      return hexText((v.raw >> row.a) & mask);
    }
    case Shown::Bit: return std::to_string((v.raw >> row.a) & 1u);
    case Shown::Truncated: return std::to_string(static_cast<std::int32_t>(std::trunc(std::isfinite(v.number) ? std::clamp(v.number, -2147483648.0, 2147483647.0) : 0.0)));
    case Shown::Text: {
      const bool inRange = v.isSigned ? (v.signedValue >= 0 && v.signedValue < static_cast<std::int64_t>(row.a)) : v.raw < row.a;
      return row.texts[inRange ? static_cast<std::size_t>(v.raw) : row.a];
    }
    case Shown::NonZeroText: return row.texts[v.raw ? 0 : 1];
  }
  return {};
}

// One descriptor's rows as a section; rows one level deeper go into the sub-list the
// row before them opened. Rows that would end past the buffer are left out.
NamedValues formatSection(std::uint32_t descriptor, const std::uint8_t* at, std::size_t room) {
  using metadata::Kind;
  std::vector<NamedValues> open(1);
  std::vector<std::string> names;
  auto closeTo = [&](std::size_t depth) {
    while (open.size() > depth + 1) {
      NamedValues done = std::move(open.back());
      open.pop_back();
      AppendMetadataList(open.back(), names.back(), done);
      names.pop_back();
    }
  };
  for (const metadata::FieldRow& row : metadata::rowsOf(descriptor)) {
    closeTo(std::min<std::size_t>(row.depth, open.size() - 1));
    NamedValues& list = open.back();
    switch (row.kind) {
      case Kind::List:
        open.emplace_back();
        names.emplace_back(row.name);
        break;
      case Kind::Ellipsis: AppendMetadataItem(list, row.name, std::string("...")); break;
      case Kind::Field:
        if (row.offset + metadata::typeWidth(row.type) <= room) AppendMetadataItem(list, row.name, fieldText(row, at + row.offset));
        break;
      case Kind::Chars: {
        if (row.offset >= room) break;
        const std::size_t most = std::min<std::size_t>(row.a, room - row.offset);
        const char* text = reinterpret_cast<const char*>(at + row.offset);
        AppendMetadataItem(list, row.name, std::string(text, ::strnlen(text, most)));
        break;
      }
      case Kind::Three: {
        const std::size_t width = metadata::typeWidth(row.type);
        if (row.offset + 2 * row.a + width > room) break;
        std::string text;
        for (int i = 0; i < 3; ++i) {
          const Loaded v = loadField(row.type, at + row.offset + i * row.a);
          if (i) text += ", ";
          text += shortNumber(v.number * (1.0 / row.b), 6);
        }
        AppendMetadataItem(list, row.name, text);
        break;
      }
      case Kind::MeterRows:
        for (int r = 0; r < 32; ++r) {
          const std::size_t start = row.offset + 16u * r;
          if (start + 16 > room) break;
          char text[1024];
          std::size_t used = 0;
          text[used++] = '{';
          for (int c = 0; c < 16; ++c) used += std::snprintf(text + used, sizeof(text) - used, "%3d ", at[start + c]);
          text[used++] = '}';
          char name[64];
          std::snprintf(name, sizeof(name), "row[%d]", r);
          AppendMetadataItem(list, name, std::string(text, used));
        }
        break;
    }
  }
  closeTo(0);
  return std::move(open.front());
}

}  // namespace

const char* metadataDescriptorName(std::uint32_t index) {
  return index < kMetadataDescriptorCount ? kDescriptorNames[index] : "";
}

J58ISPFrameMetadata::J58ISPFrameMetadata(std::shared_ptr<SurfaceBuffer> buffer, std::uint32_t lockFlags)
    : buffer_(std::move(buffer)), flags_(lockFlags) {
  if (!buffer_) return;
  buffer_->lockBaseAddress(flags_);
  header_ = buffer_->baseAddress();
  size_ = header_ ? buffer_->dataSize() : 0;
  parse();
}

J58ISPFrameMetadata::J58ISPFrameMetadata(const std::uint8_t* bytes, std::size_t size) : header_(bytes), size_(bytes ? size : 0) {
  parse();
}

J58ISPFrameMetadata::~J58ISPFrameMetadata() {
  if (buffer_) buffer_->unlockBaseAddress(flags_);
}

void J58ISPFrameMetadata::parse() {
  if (header_ == nullptr || size_ < kMetadataHeaderSize) {
    header_ = nullptr;
    size_ = 0;
    return;
  }
  // The count the firmware claims is cut to the offsets the buffer holds.
  const std::uint32_t claimed = load<std::uint32_t>(header_ + 16);
  const std::size_t room = (size_ - kMetadataHeaderSize) / 4;
  const std::size_t count = std::min<std::size_t>({claimed, kMetadataDescriptorCount, room});
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t offset = load<std::uint32_t>(header_ + kMetadataHeaderSize + 4 * i);
    if (offset != 0 && offset < size_) sections_[i] = header_ + offset;
  }
}

const std::uint8_t* J58ISPFrameMetadata::section(std::uint32_t index) const {
  return index < kMetadataDescriptorCount ? sections_[index] : nullptr;
}

std::size_t J58ISPFrameMetadata::sectionRoom(std::uint32_t index) const {
  const std::uint8_t* at = section(index);
  return at ? static_cast<std::size_t>(header_ + size_ - at) : 0;
}

std::uint16_t J58ISPFrameMetadata::version() const { return header_ ? load<std::uint16_t>(header_) : 0; }
std::uint64_t J58ISPFrameMetadata::captureTime() const { return header_ ? load<std::uint64_t>(header_ + 4) : 0; }
std::uint32_t J58ISPFrameMetadata::frameNumber() const { return header_ ? load<std::uint32_t>(header_ + 12) : 0; }

NamedValueRef CreateNamedValue(const std::optional<std::string>& name, const std::optional<std::string>& value,
                               const std::optional<platform::Array>& list) {
  if (!name && !value && !list) return std::nullopt;
  platform::Dictionary dictionary;
  if (name) dictionary.set("Name", *name);
  if (value) dictionary.set("Value", *value);
  if (list) dictionary.set("List", *list);
  return platform::Value(std::move(dictionary));
}

std::optional<std::string> Name(const NamedValueRef& namedValue) {
  if (!namedValue || !namedValue->asDictionary()) return std::nullopt;
  const auto* found = namedValue->asDictionary()->find("Name");
  return found && found->asString() ? std::optional<std::string>(std::string(*found->asString())) : std::nullopt;
}

std::optional<std::string> Value(const NamedValueRef& namedValue) {
  if (!namedValue || !namedValue->asDictionary()) return std::nullopt;
  const auto* found = namedValue->asDictionary()->find("Value");
  return found && found->asString() ? std::optional<std::string>(std::string(*found->asString())) : std::nullopt;
}

const platform::Array* List(const NamedValueRef& namedValue) {
  if (!namedValue || !namedValue->asDictionary()) return nullptr;
  const auto* found = namedValue->asDictionary()->find("List");
  return found ? found->asArray() : nullptr;
}

void AppendMetadataItem(NamedValues& values, const std::string& name, const std::string& text, EFormat) {
  values.push_back(NamedValue(name, text));
}

void AppendMetadataItem(NamedValues& values, const std::string& name, std::uint8_t value, EFormat format) {
  if (format == kFormatOnOff) {
    AppendMetadataItem(values, name, std::string(value ? "on" : "off"));
  } else if (format == kFormatYesNo) {
    AppendMetadataItem(values, name, std::string(value ? "yes" : "no"));
  } else {
    AppendMetadataItem(values, name, static_cast<std::int32_t>(value), format);
  }
}

void AppendMetadataItem(NamedValues& values, const std::string& name, std::int32_t value, EFormat format) {
  std::string text;
  switch (format) {
    case kFormatHex: {
      char hex[16];
      std::snprintf(hex, sizeof(hex), "0x%x", static_cast<unsigned>(value));
      text = hex;
      break;
    }
    case kFormatYesNo: text = value ? "yes" : "no"; break;
    case kFormatOnOff: text = value ? "on" : "off"; break;
    default: text = std::to_string(value); break;
  }
  AppendMetadataItem(values, name, text);
}

void AppendMetadataItem(NamedValues& values, const std::string& name, std::int16_t value, EFormat format) {
  // A negative 16-bit value in hexadecimal shows its own 16 bits, not the widened 32.
  if (format == kFormatHex) {
    char hex[16];
    std::snprintf(hex, sizeof(hex), "0x%x", static_cast<unsigned>(static_cast<std::uint16_t>(value)));
    AppendMetadataItem(values, name, std::string(hex));
    return;
  }
  AppendMetadataItem(values, name, static_cast<std::int32_t>(value), format);
}

void AppendMetadataItem(NamedValues& values, const std::string& name, double value, EFormat) {
  AppendMetadataItem(values, name, shortNumber(value, 6));
}

void AppendMetadataItem(NamedValues& values, const std::string& name, float value, EFormat) {
  AppendMetadataItem(values, name, shortNumber(static_cast<double>(value), 6));
}

void AppendMetadataItem(NamedValues& values, const std::string& name, const double (&value)[3], EFormat) {
  AppendMetadataItem(values, name,
                     shortNumber(value[0], 5) + ", " + shortNumber(value[1], 5) + ", " + shortNumber(value[2], 5));
}

void AppendMetadataList(NamedValues& values, const std::string& name, const NamedValues& list) {
  values.push_back(NamedValue(name, std::nullopt, list.array()));
}

std::optional<platform::Array> CreateFormatedMetadata(const J58ISPFrameMetadata& record) {
  if (record.header() == nullptr || record.version() != kMetadataVersion) return std::nullopt;
  NamedValues top;
  NamedValues header;
  const std::uint8_t* h = record.header();
  AppendMetadataItem(header, "metadata version", std::to_string(load<std::uint16_t>(h)));
  AppendMetadataItem(header, "metadata reprocess version", std::to_string(load<std::uint16_t>(h + 2)));
  AppendMetadataItem(header, "Image capture time-stamp", std::to_string(load<std::uint64_t>(h + 4)));
  AppendMetadataItem(header, "frame counter", std::to_string(load<std::uint32_t>(h + 12)));
  AppendMetadataItem(header, "total number of descriptors", std::to_string(load<std::uint32_t>(h + 16)));
  AppendMetadataList(top, "Header", header);
  for (std::uint32_t i = 0; i < kMetadataDescriptorCount; ++i) {
    const std::uint8_t* at = record.section(i);
    if (at == nullptr) continue;
    AppendMetadataList(top, metadataDescriptorName(i), formatSection(i, at, record.sectionRoom(i)));
  }
  return top.array();
}

void J58ISPAppendNamedValuesToCFString(std::string& text, int depth, const platform::Array& list, bool tagged) {
  for (const auto& item : list) {
    const NamedValueRef ref = item;
    std::string name = Name(ref).value_or("");
    std::string value = Value(ref).value_or("");
    if (name.size() > 255) name.clear();
    if (value.size() > 255) value.clear();
    for (int i = 0; i < depth; ++i) text += "    ";
    if (const platform::Array* sub = List(ref)) {
      if (tagged) {
        text += "<name>" + name + "</name><value>\n";
      } else {
        text += name + "\n";
      }
      J58ISPAppendNamedValuesToCFString(text, depth + 1, *sub, tagged);
      if (depth == 0) text += "\n";
      if (tagged) text += "</value>\n";
      continue;
    }
    text += tagged ? "<name>" + name + "</name>" : name;
    // Padding counts characters, not bytes, so a name with "µ" lines up too.
    std::size_t characters = 0;
    for (unsigned char c : name) characters += (c & 0xC0) != 0x80;
    for (std::size_t n = characters; n < 38; ++n) text += ' ';
    text += '\t';
    text += tagged ? "<value>" + value + "</value>" : value;
    text += '\n';
  }
}

std::string J58ISPCreateFrameMetaDataAsCFString(const J58ISPFrameMetadata* record, bool tagged) {
  std::string text = "Orvek J58 Metadata\n";
  if (record == nullptr || record->header() == nullptr) return text + "No additional frame metadata.\n";
  auto formatted = CreateFormatedMetadata(*record);
  if (!formatted) return text + "Frame metadata could not be formatted.\n";
  J58ISPAppendNamedValuesToCFString(text, 0, *formatted, tagged);
  return text;
}

void AddMetadataToDictionary(platform::Dictionary& dictionary, const platform::Array& list) {
  for (const auto& item : list) {
    const NamedValueRef ref = item;
    const auto name = Name(ref);
    if (!name || dictionary.contains(*name)) continue;  // the first of equal names wins
    if (const platform::Array* sub = List(ref)) {
      platform::Dictionary child;
      AddMetadataToDictionary(child, *sub);
      dictionary.set(*name, std::move(child));
    } else if (auto value = Value(ref)) {
      dictionary.set(*name, *value);
    }
  }
}

platform::Dictionary J58ISPCreateFrameMetaDataAsCFDictionary(const J58ISPFrameMetadata* record) {
  platform::Dictionary dictionary;
  if (record == nullptr) return dictionary;
  if (auto formatted = CreateFormatedMetadata(*record)) AddMetadataToDictionary(dictionary, *formatted);
  return dictionary;
}

namespace {
const char* const kSupportedKeys[kSupportedMetadataKeyCount] = {
    "RawMetadata",
    "OriginalPresentationTimeStamp",
    "OverflowOccurred",
    "CameraDriverName",
    "SensorIdentifier",
    "FocalLength",
    "FocalLengthIn35mmFilm",
    "RollingShutterSkew",
    "FrameRollingShutterSkew",
    "FrameRate",
    "GlobalShutterFlag",
    "TotalStrobeCurrent",
    "MainStrobeCurrent",
    "StrobeColourTemperatureEstimate",
    "FlashCaptureSequence",
    "BinningGainFactor",
    "BinningMode",
    "RawSensorWidth",
    "RawSensorHeight",
    "RawCropRectangle",
    "TotalSensorCropRectangle",
    "ZoomFactor",
    "SecondaryScalerZoomFactor",
    "SensorTemperature",
    "ConfigurationMode",
    "WellCapacity",
    "ConversionGain",
    "ReadNoiseAtUnityGain",
    "ReadNoiseAtGain8",
    "BaseISO",
    "DigitalNumbersPerLuxSecond",
    "SignalProcessorDigitalGainRangeExpansionFactor",
    "LowLightBinnedModeActive",
    "SensorContextMode",
    "HDRExposureRatio",
    "SignalProcessorMotionDataStatus",
    "StabiliserControllerHealth",
    "StabiliserStatus",
    "StabiliserMode",
    "SensorBlackLevel",
    "ExposureTime",
    "ShutterSpeedValue",
    "AGC",
    "SensorDGain",
    "ISPDGain",
    "PreBracketingFrame",
    "BracketedCaptureSequenceNumber",
    "ExposureBias",
    "FocusStable",
    "FocusStatus",
    "FocusScoresArray",
    "FocusPeakSumArray",
    "AverageFocusScore",
    "FocusingMethod",
    "FocusFaceRectangle",
    "FocusWindowEdgeSumArray",
    "FocusPosition",
    "FocusActuatorMoving",
    "ManualFocusCommandIdentifier",
    "WhiteBalanceRedGain",
    "WhiteBalanceGreenGain",
    "WhiteBalanceBlueGain",
    "MotionSumOfTheGreenRedChannel",
    "MotionSumOfTheRedChannel",
    "MotionSumOfTheBlueChannel",
    "MotionSumOfTheGreenBlueChannel",
    "GlobalMotion",
    "MotionHistoryOfTheGreenRedChannel",
    "MotionHistoryOfTheRedChannel",
    "MotionHistoryOfTheBlueChannel",
    "MotionHistoryOfTheGreenBlueChannel",
    "GlobalMotionHistory",
    "AdaptedFilterStrength",
    "PreviousGlobalMotionAdjusted",
    "MotionTableUpdated",
    "LumaTableUpdated",
    "TemporalNoiseReductionActive",
    "HighlightRecoveryEnabled",
    "LocalToneMappingEnabled",
    "LocalToneMappingLocked",
    "WhiteBalanceStable",
    "ColorTemperature",
    "RelativeEntropy",
    "WhiteBalanceLocked",
    "ComputedWhiteBalanceRedGain",
    "ComputedWhiteBalanceGreenGain",
    "ComputedWhiteBalanceBlueGain",
    "GrayWorldRedGain",
    "GrayWorldGreenGain",
    "GrayWorldBlueGain",
    "ManualWhiteBalanceCommandIdentifier",
    "GamutVolumeIndex",
    "ExposureStable",
    "ExposureAverage",
    "ExposureTarget",
    "ExposurePatternScene",
    "ExposureCentreMean",
    "ExposurePatternMean",
    "ExposureAdjustedMinimumWeight",
    "ExposureOverallAverageLuma",
    "FullyExposed",
    "ExposureLimitsReached",
    "OneFrameExposureMode",
    "LuxLevel",
    "MeteringMode",
    "ExposureMatrix",
    "FaceExposureDebugData",
    "ExposureLocked",
    "ExposureLimitCurrentToBaseRatio",
    "ExposureBiasCommandIdentifier",
    "ManualExposureCommandIdentifier",
    "AdaptiveLuxValue",
    "ValidBufferRectangle",
    "DynamicToneCurveUpdated",
    "DynamicToneCurveLevel",
    "DynamicToneCurveBlack",
    "DynamicToneCurveScale",
    "DynamicToneCurveS0",
    "DynamicToneCurveS1",
    "WhiteWeight",
    "Linearity",
    "MaximumAdjustment",
    "DynamicToneCurveLocked",
    "PseudoLumaHistogram",
    "FocusMapUpdate",
    "FNumber",
    "ApertureValue",
    "BrightnessValue",
    "SNR",
    "NormalisedSNR",
    "ISOSpeedRating",
    "DetectedFacesArray",
    "MotionDataFromTheSignalProcessor",
    "StabiliserHallData",
    "SignalProcessorMotionData",
    "VideoStabilisationOutputVectors",
    "LocalHistograms",
    "RedChannelHistogram",
    "GreenRedChannelHistogram",
    "GreenChannelHistogram",
    "BlueChannelHistogram",
    "GreenBlueChannelHistogram",
    "LumaChannelHistogram",
    "HistogramImageDataType",
    "HistogramBinMode",
    "FocusNowCommandIdentifier",
    "ExternalForceOffsetX",
    "ExternalForceOffsetY",
    "SynchronizedStreamsCaptureIdentifier",
    "SynchronizedStreamsIsMasterFlag",
    "SynchronizedStreamsSourceZoomFactor",
    "SynchronizedStreamsSourceSecondaryScalerZoomFactor",
    "FocusLensPosition",
    "EffectiveFocalLength",
    "FocusDistance",
    "MetaDataProjectorIndex",
    "MetaDataProjectorMode",
    "MetaDataProjectorSubMode",
    "MetaDataProjectorProbeMode",
    "MetaDataProjectorPulseWidth",
    "MetaDataProjectorPowerLow",
    "MetaDataProjectorPowerHigh",
    "MetaDataProjectorPowerFlood",
    "MetaDataProjectorPowerProbeA",
    "MetaDataProjectorPowerProbeB",
    "NTCTemperatureIdle",
    "NTCTemperatureActive",
    "NTCTemperatureStandby",
    "DIETemperatureIdle",
    "DIETemperatureActive",
    "DIETemperatureStandby",
    "InfraredLightSource",
    "StructuredLightActiveTemperature",
    "FloodLightActiveTemperature",
    "StructuredLightIdleTemperature",
    "StructuredLightOccluded",
    "StructuredLightTest",
    "PowerSupplyTemperature1",
    "PowerSupplyTemperature2",
    "PowerSupplyTemperature3",
    "PowerSupplyTemperature4",
    "PowerSupplyVoltage1",
    "PowerSupplyVoltage2",
    "PowerSupplyVoltage3",
    "PowerSupplyVoltage4",
    "PhotometerInformation",
    "PracticalFocalLength",
    "APSTemperature",
    "APSPositionOffset",
    "DistortionDynamicCorrectionParams",
    "GarnockRawBlackLevel",
    "OpticalCentre",
    "DistortionOpticalCentre",
    "FocusRegion",
    "FocusRegionType",
    "SynchronizedStreamsLensOcclusionScore",
    "SynchronizedStreamsSecondaryMetadata",
    "AverageLocalToneMapping",
    "DynamicDistortionFactor",
    "PinholeCameraFocalLength",
    "MotionDataBiasErrorEstimate",
    "EnrollmentState",
    "VerificationScore",
    "FDDCNFacesArray",
    "KVZResizedData",
    "Keypoints",
    "PSB8DepthBin0LastACC",
    "ReferenceIndexUsed",
    "UpscaleFactor",
    "GMC-NumOfPoints",
    "GMC-RotationX",
    "GMC-RotationY",
    "GMC-RotationZ",
    "GMC-ScoreBefore",
    "GMC-ScoreAfter",
    "GMC-Result",
    "FPD-Pass",
    "PPD-Pass",
    "PPD-Errors",
    "RG-Width",
    "RG-Height",
    "FaceIR-Rect",
    "FaceIR-Depth",
    "ExtrinsicMatrix",
    "NacrelSystemStatus",
    "IsUserEngaged",
    "HardwareEvents",
    "GlobalToneCurveTable",
    "LocalToneMappingTables",
    "GlobalLocalToneMappingTable",
    "LumaHistogram",
    "MultiBandNoiseReductionEnabled",
    "StabiliserHallDataAverageDisplacementX",
    "StabiliserHallDataAverageDisplacementY",
    "AutofocusPositionSensorMode",
    "GlobalMotionX",
    "GlobalMotionY",
    "SecondaryScalerTotalSensorCropRectangle",
    "SecondaryScalerFrameRollingShutterSkew",
    "DepthEngineInputCropRectangle",
    "PDPCleanedBuffer"

};
}  // namespace

const char* supportedMetadataKey(std::size_t index) {
  return index < kSupportedMetadataKeyCount ? kSupportedKeys[index] : nullptr;
}

void InitSupportedMetadataPropertiesDict(std::optional<platform::Dictionary>& slot) {
  if (!slot) slot.emplace();
  for (std::size_t i = 0; i < kSupportedMetadataKeyCount; ++i) slot->set(kSupportedKeys[i], static_cast<int>(i));
}

std::uint64_t hostTimeOfIspTime(const J58ISPCameraTimeStruct& cameraTime, std::uint64_t ispTime, double ratio) {
  const std::uint64_t behind = cameraTime.ispCounter - ispTime;
  const double host = static_cast<double>(cameraTime.hostTime) - static_cast<double>(behind) * ratio;
  if (!(host > 0)) return 0;
  return host >= 18446744073709551615.0 ? ~0ull : static_cast<std::uint64_t>(host);
}

std::uint64_t hostTimeOfPembleTime(const J58ISPPembleTimeSyncInfoStruct& sync, std::uint64_t pembleTime) {
  // The host clock counts nanoseconds here: a timebase of 1/1.
  constexpr double kTimebaseNumerator = 1, kTimebaseDenominator = 1;
  const auto ahead = static_cast<std::int64_t>(sync.pembleTime - pembleTime);
  const double host = static_cast<double>(sync.hostTime) +
                      static_cast<double>(ahead) * (-1000.0 * kTimebaseDenominator / kTimebaseNumerator);
  if (!(host > 0)) return 0;
  return host >= 18446744073709551615.0 ? ~0ull : static_cast<std::uint64_t>(host);
}

namespace {

template <typename T>
void storeAt(std::vector<std::uint8_t>& bytes, std::size_t at, T value) {
  if (at + sizeof(T) <= bytes.size()) std::memcpy(bytes.data() + at, &value, sizeof(T));
}
template <typename T>
std::optional<T> loadAt(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  if (at + sizeof(T) > bytes.size()) return std::nullopt;
  return load<T>(bytes.data() + at);
}

// The motion samples of one descriptor: their signal-processor and coprocessor stamps.
void convertMotionSamples(std::vector<std::uint8_t>& copy, std::size_t samples, std::uint32_t count,
                          const J58ISPCameraTimeStruct& cameraTime, double ratio, const J58ISPPembleTimeSyncInfoStruct& sync) {
  for (std::uint32_t k = 0; k < std::min<std::uint32_t>(count, 110); ++k) {
    const std::size_t at = samples + 100 * static_cast<std::size_t>(k);
    if (auto t = loadAt<std::uint64_t>(copy, at)) storeAt(copy, at, hostTimeOfIspTime(cameraTime, *t, ratio));
    if (auto t = loadAt<std::uint64_t>(copy, at + 8)) storeAt(copy, at + 8, hostTimeOfPembleTime(sync, *t));
  }
}

// Whether a build converts time-stamps: always without a selection, else only for the keys
// that carry them.
bool wantsTimeStamps(const CaptureKeyInputs& inputs) {
  if (!inputs.selectedKeys) return true;
  for (const auto& key : *inputs.selectedKeys) {
    const auto name = key.asString();
    if (name && (*name == "SignalProcessorMotionData" || *name == "StabiliserHallData" ||
                 *name == "MotionDataFromTheSignalProcessor")) {
      return true;
    }
  }
  return false;
}

// The record with its stabiliser, motion, torch and position-sensor stamps in host time. It
// is a copy: the buffer is locked read-only and stays as the firmware wrote it. Empty when
// nothing is to be converted.
std::vector<std::uint8_t> convertedCopy(const J58ISPFrameMetadata& record, const J58ISPCameraTimeStruct* cameraTime, double ratio,
                                        const J58ISPPembleTimeSyncInfoStruct* sync) {
  std::vector<std::uint8_t> copy;
  if (cameraTime == nullptr) return copy;
  const bool ois = sync && record.section(13), motionInfo = sync && record.section(21), aps = record.section(25) != nullptr;
  if (!ois && !motionInfo && !aps) return copy;
  copy.assign(record.header(), record.header() + record.size());
  const auto base = [&](std::uint32_t d) { return static_cast<std::size_t>(record.section(d) - record.header()); };
  if (ois) {
    const std::size_t d = base(13);
    const std::uint32_t stabiliser = std::min<std::uint32_t>(loadAt<std::uint16_t>(copy, d + 2).value_or(0), 510);
    for (std::uint32_t k = 0; k < stabiliser; ++k) {
      const std::size_t at = d + 0x8 + 36 * static_cast<std::size_t>(k);
      if (auto t = loadAt<std::uint64_t>(copy, at)) storeAt(copy, at, hostTimeOfIspTime(*cameraTime, *t, ratio));
    }
    convertMotionSamples(copy, d + 0x47c0, loadAt<std::uint16_t>(copy, d + 4).value_or(0), *cameraTime, ratio, *sync);
    if (record.section(0)) {
      for (std::size_t torch : {468u, 476u}) {
        const std::size_t at = base(0) + torch;
        if (auto t = loadAt<std::uint64_t>(copy, at); t && *t != 0) storeAt(copy, at, hostTimeOfIspTime(*cameraTime, *t, ratio));
      }
    }
  }
  if (motionInfo) {
    const std::size_t d = base(21);
    convertMotionSamples(copy, d + 0x8, loadAt<std::uint16_t>(copy, d + 2).value_or(0), *cameraTime, ratio, *sync);
  }
  if (aps) {
    const std::size_t d = base(25);
    const std::uint32_t count = std::min<std::uint32_t>(loadAt<std::uint16_t>(copy, d + 2).value_or(0), 510);
    for (std::uint32_t k = 0; k < count; ++k) {
      const std::size_t at = d + 0x4 + 84 * static_cast<std::size_t>(k);
      if (auto t = loadAt<std::uint64_t>(copy, at)) storeAt(copy, at, hostTimeOfIspTime(*cameraTime, *t, ratio));
    }
  }
  return copy;
}

}  // namespace

platform::Dictionary CaptureDictionary(const J58ISPFrameMetadata& record, const std::uint8_t* faces, std::size_t faceBytes,
                                       double clockFactor, const J58ISPCameraTimeStruct* cameraTime,
                                       const J58ISPMetaDataOptionsStruct& options, const CaptureKeyInputs& inputs) {
  platform::Dictionary d;
  if (record.header() == nullptr) return d;
  const CaptureKeyFrame frame{faces, faceBytes, clockFactor, cameraTime};
  if (wantsTimeStamps(inputs)) {
    const std::vector<std::uint8_t> copy = convertedCopy(record, cameraTime, clockFactor, inputs.timeSync);
    if (!copy.empty()) {
      const J58ISPFrameMetadata converted(copy.data(), copy.size());
      AddCaptureKeys(d, converted, options, inputs, frame);
      return d;
    }
  }
  AddCaptureKeys(d, record, options, inputs, frame);
  return d;
}

std::uint32_t GenerateAndAttachVistaluneMetaDataDictionary(SurfaceBuffer& main, const J58ISPMetaDataOptionsStruct& options,
                                                           double clockFactor, const J58ISPCameraTimeStruct* cameraTime,
                                                           SurfaceBuffer* second, SurfaceBuffer* third,
                                                           const CaptureKeyInputs& given) {
  const J58ISPTraceScope traced(trace::kMetadataDictionary);
  auto metadata = main.bufferAttachment(kRawMetaDataKey);
  auto faceBuffer = main.bufferAttachment(kRawFaceDetectDataKey);
  if (!metadata) {
    // A frame handed on with the driver's attachment instead of the raw one.
    metadata = main.bufferAttachment(kDriverMetadataDictionaryKey);
    faceBuffer = main.bufferAttachment(kDriverFaceDetectDataKey);
  }
  if (!metadata) return 0xE00002D9;
  CaptureKeyInputs inputs = given;
  const platform::Array* attachmentKeys = nullptr;
  if (options.dictionary) {
    if (!inputs.selectedKeys) inputs.selectedKeys = options.dictionary->get(kSelectedMetadataKeysOption).asArray();
    attachmentKeys = options.dictionary->get(kSelectedAttachmentKeysOption).asArray();
  }
  if (!inputs.presentationTime) inputs.presentationTime = main.valueAttachment(kPresentationTimeKey);
  if (inputs.imageWidth == 0) {
    inputs.imageWidth = main.width();
    inputs.imageHeight = main.height();
  }
  platform::Dictionary dictionary;
  {
    J58ISPFrameMetadata record(metadata, platform::camera::kLockReadOnly);
    if (record.header() == nullptr) return 0;
    const std::uint8_t* faces = nullptr;
    std::size_t faceBytes = 0;
    if (faceBuffer) {
      faceBuffer->lockBaseAddress(platform::camera::kLockReadOnly);
      faces = faceBuffer->baseAddress();
      faceBytes = faceBuffer->dataSize();
    }
    dictionary = CaptureDictionary(record, faces, faceBytes, clockFactor, cameraTime, options, inputs);
    if (faceBuffer) faceBuffer->unlockBaseAddress(platform::camera::kLockReadOnly);
  }
  platform::Value value(std::move(dictionary));
  SurfaceBuffer* const targets[3] = {&main, second, third};
  bool attached = false;
  auto attachDictionary = [&] {
    // Some 160 keys a frame: the last target takes the dictionary itself, the others a copy.
    if (attached) return;
    attached = true;
    SurfaceBuffer* last = nullptr;
    for (SurfaceBuffer* target : targets) {
      if (!target) continue;
      if (last) last->setAttachment(kMetadataDictionaryKey, value, platform::camera::Propagate::Yes);
      last = target;
    }
    if (last) last->setAttachment(kMetadataDictionaryKey, std::move(value), platform::camera::Propagate::Yes);
  };
  auto attachDriverMetadata = [&] {
    for (SurfaceBuffer* target : targets) {
      if (!target) continue;
      target->setAttachment(kDriverMetadataDictionaryKey, metadata, platform::camera::Propagate::Yes);
      if (faceBuffer) target->setAttachment(kDriverFaceDetectDataKey, faceBuffer, platform::camera::Propagate::Yes);
    }
  };
  if (attachmentKeys) {
    for (const auto& key : *attachmentKeys) {
      const auto name = key.asString();
      if (name && *name == kDriverMetadataDictionaryKey) attachDriverMetadata();
      if (name && *name == kMetadataDictionaryKey) attachDictionary();
    }
  } else {
    attachDictionary();
  }
  // The raw buffers go back with the frame's own buffers: only a client that asked for the
  // driver's attachment keeps them.
  for (SurfaceBuffer* target : targets) {
    if (!target) continue;
    target->removeAttachment(kRawMetaDataKey);
    if (faceBuffer) target->removeAttachment(kRawFaceDetectDataKey);
  }
  return 0;
}

}  // namespace J58ISP
