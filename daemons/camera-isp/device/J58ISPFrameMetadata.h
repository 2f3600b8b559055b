// The firmware's per-frame metadata record and what the device layer makes of it: the
// locked view that finds its sections, the named values a record is formatted into, its
// text dump and nested dictionary, and the capture dictionary attached to a frame.
//
// Record (little-endian): u16 version at 0 (1908 is the one formatted), u16 reprocess
// version at 2, u64 capture time in signal-processor ticks at 4, u32 frame counter at 12,
// u32 descriptor count N at 16, then N u32 offsets of the descriptors from the record's
// start (0 = absent).
//
// Contract:
// - Nothing is read outside the buffer: the count is cut to the offsets the buffer holds
//   and to 49; a descriptor whose offset lies past the buffer is absent; every field is
//   read only when it lies wholly inside the buffer (else it is left out).
// - The capture dictionary converts time-stamps into host time in a copy of the record; the
//   record itself is read-only and never rewritten, so two builds over one buffer agree.
// - Faces are read from the face-detection record: u64 detection time at 8, u32 count at
//   24, eye, blink and smile flags at 36, 40 and 44, then 104-byte entries from 52; at most
//   the entries the buffer holds, and at most kMaxFaces.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Value.h"
#include "platform/camera/SurfaceBuffer.h"

namespace J58ISP {

using platform::camera::SurfaceBuffer;

inline constexpr std::uint16_t kMetadataVersion = 1908;
inline constexpr std::uint32_t kMetadataDescriptorCount = 49;
inline constexpr std::size_t kMetadataHeaderSize = 20;
inline constexpr std::uint32_t kMaxFaces = 16;
inline constexpr std::size_t kTnrDebugSize = 16388;
inline constexpr const char* kRawMetaDataKey = "RawMetaData";
inline constexpr const char* kRawFaceDetectDataKey = "RawFaceDetectData";
inline constexpr const char* kPresentationTimeKey = "PresentationTimeStampAtCapture";
inline constexpr const char* kMetadataDictionaryKey = "MetadataDictionary";
// The driver's metadata attachment: the raw record and face buffers as attachments of their
// own under these names, since a dictionary value holds no buffer here.
inline constexpr const char* kDriverMetadataDictionaryKey = "DriverMetadataDictionary";
inline constexpr const char* kDriverFaceDetectDataKey = "DriverMetadataDictionary.RawFaceDetectData";
// Under the options dictionary: an array of capture keys to produce, an array of attachment
// keys to set.
inline constexpr const char* kSelectedMetadataKeysOption = "SelectedMetadataKeys";
inline constexpr const char* kSelectedAttachmentKeysOption = "SelectedAttachmentKeys";
inline constexpr std::size_t kFaceRecordHeaderSize = 52;
inline constexpr std::size_t kFaceEntrySize = 104;

const char* metadataDescriptorName(std::uint32_t index);

// Offsets the frame path reads (descriptor 0 input, 2 exposure, 3 focus, 4 white balance).
namespace field {
inline constexpr std::size_t kSensorMode = 0x2e;
inline constexpr std::size_t kFrameRate = 0x30;
inline constexpr std::size_t kSensorTemperature = 0x150;
inline constexpr std::size_t kFrameLossFlag = 0x153;
inline constexpr std::size_t kSecondaryMode = 0x170;
inline constexpr std::size_t kModeKind = 0x18c;
inline constexpr std::size_t kInputSize = 0x190;
inline constexpr std::size_t kShutterTime = 0x0;
inline constexpr std::size_t kAnalogGain = 0x4;
inline constexpr std::size_t kIspDigitalGain = 0x6;
inline constexpr std::size_t kSensorDigitalGain = 0x8;
inline constexpr std::size_t kExposureSize = 0x28;
inline constexpr std::size_t kFocusOneShot = 0x16;
inline constexpr std::size_t kFocusPosition = 0x1a;
inline constexpr std::size_t kFocusPeakTracking = 0x1aa;
inline constexpr std::size_t kFocusPdaf = 0xaa0;
inline constexpr std::size_t kFocusValid = 0xd3c;
inline constexpr std::size_t kFocusSize = 0xd40;
inline constexpr std::size_t kColourTemperature = 0x8;
inline constexpr std::size_t kWhiteBalanceSize = 0x10;
}  // namespace field

// A locked, bounded view of one metadata buffer.
class J58ISPFrameMetadata {
 public:
  J58ISPFrameMetadata(std::shared_ptr<SurfaceBuffer> buffer, std::uint32_t lockFlags);
  // Over plain bytes (tests, the formatter's callers that hold a copy).
  J58ISPFrameMetadata(const std::uint8_t* bytes, std::size_t size);
  ~J58ISPFrameMetadata();
  J58ISPFrameMetadata(const J58ISPFrameMetadata&) = delete;
  J58ISPFrameMetadata& operator=(const J58ISPFrameMetadata&) = delete;

  const std::uint8_t* header() const { return header_; }
  std::size_t size() const { return size_; }
  // The section's start, or null when absent.
  const std::uint8_t* section(std::uint32_t index) const;
  // Bytes from the section's start to the buffer's end (0 when absent).
  std::size_t sectionRoom(std::uint32_t index) const;

  std::uint16_t version() const;
  std::uint64_t captureTime() const;
  std::uint32_t frameNumber() const;

  template <typename T>
  std::optional<T> read(std::uint32_t index, std::size_t offset) const {
    if (sectionRoom(index) < offset + sizeof(T) || offset + sizeof(T) < offset) return std::nullopt;
    T value;
    __builtin_memcpy(&value, section(index) + offset, sizeof(T));
    return value;
  }

 private:
  void parse();
  std::shared_ptr<SurfaceBuffer> buffer_;
  std::uint32_t flags_ = 0;
  const std::uint8_t* header_ = nullptr;
  std::size_t size_ = 0;
  const std::uint8_t* sections_[kMetadataDescriptorCount] = {};
};

// Named values: dictionaries of "Name", "Value" (strings) and "List" (named values).
using NamedValueRef = std::optional<platform::Value>;
NamedValueRef CreateNamedValue(const std::optional<std::string>& name, const std::optional<std::string>& value,
                               const std::optional<platform::Array>& list);
std::optional<std::string> Name(const NamedValueRef& namedValue);
std::optional<std::string> Value(const NamedValueRef& namedValue);
const platform::Array* List(const NamedValueRef& namedValue);

class NamedValue {
 public:
  NamedValue() = default;
  NamedValue(const std::optional<std::string>& name, const std::optional<std::string>& value,
             const std::optional<platform::Array>& list = std::nullopt) {
    Set(name, value, list);
  }
  void Set(const std::optional<std::string>& name, const std::optional<std::string>& value,
           const std::optional<platform::Array>& list = std::nullopt) {
    held_ = CreateNamedValue(name, value, list);
  }
  std::optional<std::string> Name() const { return J58ISP::Name(held_); }
  std::optional<std::string> Value() const { return J58ISP::Value(held_); }
  const platform::Array* List() const { return J58ISP::List(held_); }
  const NamedValueRef& ref() const { return held_; }

 private:
  NamedValueRef held_;
};

class NamedValues {
 public:
  void push_back(const NamedValue& value) {
    if (value.ref()) values_.push_back(*value.ref());
  }
  void push_back(const platform::Value& value) { values_.push_back(value); }
  std::size_t size() const { return values_.size(); }
  void clear() { values_.clear(); }
  const platform::Array& array() const { return values_; }

 private:
  platform::Array values_;
};

enum EFormat : std::uint32_t { kFormatPlain = 0, kFormatHex = 1, kFormatYesNo = 2, kFormatOnOff = 3 };

void AppendMetadataItem(NamedValues& values, const std::string& name, const std::string& text, EFormat format = kFormatPlain);
void AppendMetadataItem(NamedValues& values, const std::string& name, std::uint8_t value, EFormat format);
void AppendMetadataItem(NamedValues& values, const std::string& name, std::int32_t value, EFormat format);
void AppendMetadataItem(NamedValues& values, const std::string& name, std::int16_t value, EFormat format);
void AppendMetadataItem(NamedValues& values, const std::string& name, double value, EFormat format = kFormatPlain);
void AppendMetadataItem(NamedValues& values, const std::string& name, float value, EFormat format = kFormatPlain);
void AppendMetadataItem(NamedValues& values, const std::string& name, const double (&value)[3], EFormat format = kFormatPlain);
void AppendMetadataList(NamedValues& values, const std::string& name, const NamedValues& list);

// The record formatted as named values, a list per section ("Header" first); nothing
// unless its version is 1908.
std::optional<platform::Array> CreateFormatedMetadata(const J58ISPFrameMetadata& record);

void J58ISPAppendNamedValuesToCFString(std::string& text, int depth, const platform::Array& list, bool tagged);
std::string J58ISPCreateFrameMetaDataAsCFString(const J58ISPFrameMetadata* record, bool tagged);
platform::Dictionary J58ISPCreateFrameMetaDataAsCFDictionary(const J58ISPFrameMetadata* record);
void AddMetadataToDictionary(platform::Dictionary& dictionary, const platform::Array& list);

// The options a capture client hands the receiver (16 bytes, copied verbatim).
struct J58ISPMetaDataOptionsStruct {
  std::uint8_t rawMetadata = 0;
  std::uint8_t focusScores = 0;
  std::uint8_t motionData = 0;
  std::uint8_t hallData = 0;
  std::uint8_t rawMotion = 0;
  std::uint8_t stabiliser = 0;
  std::uint8_t faceCoordinates = 0;
  std::uint8_t cleanedBuffer = 0;
  // The client's options dictionary (selected keys and attachments), or null. The frame
  // receiver keeps its own copy, so this never points into the client's memory.
  const platform::Dictionary* dictionary = nullptr;
};
static_assert(sizeof(J58ISPMetaDataOptionsStruct) == 16);

// The motion coprocessor's clock at a host time, from its latest time-sync event.
struct J58ISPPembleTimeSyncInfoStruct {
  std::uint64_t pembleTime = 0;
  std::uint64_t hostTime = 0;
};

struct J58ISPCameraTimeStruct {
  std::uint64_t hostTime = 0;  // host clock ticks (nanoseconds here)
  std::uint64_t ispCounter = 0;
  std::uint64_t reserved = 0;
};

// The camera module's optics (float64 values): 1 the f-number, 2 the focal length in
// millimetres, 5 the pixel size in micrometres.
struct J58ISPCameraOpticalModuleStruct {
  double values[8] = {};
};

struct CaptureKeyInputs {
  const J58ISPCameraOpticalModuleStruct* optics = nullptr;
  // Face-identification results (enrolment, verification score, the resized face) are
  // biometric: only an internal client gets them.
  bool internalClient = false;
  // The client's selection of keys, in the order it wants them; null for every key. Keys
  // the supported-properties dictionary does not hold are skipped.
  const platform::Array* selectedKeys = nullptr;
  // The device's supported-properties dictionary that translates selected keys into
  // indexes; null for one of the table's own.
  const platform::Dictionary* supported = nullptr;
  // The motion coprocessor's sync pair, for the motion samples' second time-stamps.
  const J58ISPPembleTimeSyncInfoStruct* timeSync = nullptr;
  // The primary image's size, which pixel face rectangles are divided by.
  int imageWidth = 0;
  int imageHeight = 0;
  // The primary buffer's original presentation time, passed on unchanged.
  const platform::Value* presentationTime = nullptr;
};

// Brightness value, ISO speed rating, SNR and normalised SNR of an exposure.
struct AdditionalMetadataParameters {
  double brightnessValue = 0;
  double isoSpeedRating = 0;
  double snr = 0;
  double normalisedSnr = 0;
};
AdditionalMetadataParameters CalculateAdditionalMetadataParameters(
    std::uint32_t sensorId, double outputWidth, double outputHeight, double rawWidth, double rawHeight, bool binned,
    double sceneBrightness, double analogGain, double exposureSeconds, double conversionGain, double readNoise1x,
    double readNoise8x, double dnPerLuxSecond, double ispDigitalGain, double sensorDigitalGain, double baseIso,
    double rangeExpansionGain);

inline constexpr std::size_t kSupportedMetadataKeyCount = 241;
// Every key the capture dictionary can hold, by its index.
const char* supportedMetadataKey(std::size_t index);
// Fills the slot (making it when empty) with each key and its index.
void InitSupportedMetadataPropertiesDict(std::optional<platform::Dictionary>& slot);

// Host time of a signal-processor counter value: H - (C - t) x ratio.
std::uint64_t hostTimeOfIspTime(const J58ISPCameraTimeStruct& cameraTime, std::uint64_t ispTime, double ratio);
// Host time of a motion-coprocessor time (microseconds): S_host + (S_motion - t) x
// (-1000 x the host timebase's denominator / numerator).
std::uint64_t hostTimeOfPembleTime(const J58ISPPembleTimeSyncInfoStruct& sync, std::uint64_t pembleTime);

// Builds the frame's capture dictionary from the main buffer's "RawMetaData" (and
// "RawFaceDetectData"), or from the driver's attachment when the raw one is missing, and
// attaches it under kMetadataDictionaryKey to the main buffer and the others given, or
// attaches what the options dictionary's attachment keys name; then takes the raw buffers
// off them. 0 (also for a record without base address, which leaves the buffers as they
// were), 0xE00002D9 without raw metadata.
std::uint32_t GenerateAndAttachVistaluneMetaDataDictionary(SurfaceBuffer& main, const J58ISPMetaDataOptionsStruct& options,
                                                           double clockFactor, const J58ISPCameraTimeStruct* cameraTime,
                                                           SurfaceBuffer* second, SurfaceBuffer* third,
                                                           const CaptureKeyInputs& inputs = {});
// The dictionary alone, from a locked record and optional face bytes.
platform::Dictionary CaptureDictionary(const J58ISPFrameMetadata& record, const std::uint8_t* faces, std::size_t faceBytes,
                                       double clockFactor, const J58ISPCameraTimeStruct* cameraTime,
                                       const J58ISPMetaDataOptionsStruct& options, const CaptureKeyInputs& inputs = {});

}  // namespace J58ISP
