// The remote camera's wire records: one class per request and per answer, all of one
// family that stores, reads, writes, copies, merges, compares, hashes and describes its
// fields the same way.
//
// Contract:
// - A record holds its fields in a table made from its class's field list: optional
//   scalars (enumeration, signed and unsigned 32-bit, bool, float, double) with a presence
//   flag each, bytes and a nested camera state record (present exactly when set), and
//   repeated enumerations or floats (present when not empty).
// - Writing: every present field in ascending field number, in the published encoding; a
//   repeated field packed or unpacked as its class says. Reading: a known field number is
//   read as its declared kind whatever wire type its tag names, but a repeated field takes
//   both its packed (wire type 2) and unpacked forms; unknown fields are skipped; a value
//   cut short fails the whole read (fields read before stay set).
// - Getters of absent enumeration fields give the declared default (0 unless the class
//   names another); other absent scalars give the stored value (0 until set, the last one
//   after the flag was cleared). setHas() changes the flag alone.
// - The dictionary form keys each present field by its name; enumerations by their names
//   ("(unknown: N)" for values without one). The focus point's "point" key is always there.
// - Equality: the same class, the same present fields with equal values (NaN never
//   equals); hash: XOR of one value per field (value times 2654435761 for integers, the
//   floating formula for floats and doubles).
// - copyTo() shares bytes and nested records; copy() deep-copies them; mergeFrom() copies
//   present scalars, replaces bytes, merges nested records (or adopts the other's), and
//   appends lists.
// - The element-at-index operations throw std::out_of_range "idx (I) is out of range (N)".
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/base/Value.h"
#include "platform/protobuf/Codable.h"

namespace companioncamera {

enum ZCCaptureMode : std::int32_t {
  ZCCaptureModePhoto = 0,
  ZCCaptureModeVideo = 1,
  ZCCaptureModeSquare = 3,
  ZCCaptureModeTimelapse = 5,
  ZCCaptureModePortrait = 7,
  ZCCaptureModeSlomo = 8,
  ZCCaptureModePanorama = 9,
};
enum ZCOpenState : std::int32_t { ZCOpenStateOpen = 0, ZCOpenStateOpening = 1, ZCOpenStateClosed = 2 };

// One enumeration's names by value.
struct ZCEnumNames {
  std::vector<std::pair<std::int32_t, const char*>> names;
  std::string name(std::int32_t value) const;
  // The value of the first name equal to text, in ascending value order; 0 for none.
  std::int32_t value(const std::string& text) const;
};
const ZCEnumNames& ZCCaptureModeNames();
const ZCEnumNames& ZCFlashModeNames();
const ZCEnumNames& ZCHDRModeNames();
const ZCEnumNames& ZCLumentoModeNames();
const ZCEnumNames& ZCOpenStateNames();
const ZCEnumNames& ZCOrientationNames();
const ZCEnumNames& ZCFlashSupportNames();
const ZCEnumNames& ZCHDRSupportNames();
const ZCEnumNames& ZCLumentoSupportNames();
const ZCEnumNames& ZCShallowDepthOfFieldStatusNames();

enum class ZCFieldKind { Enum, Int32, UInt32, Bool, Float, Double, Bytes, Nested, RepeatedEnum, RepeatedFloat };

struct ZCFieldSpec {
  std::uint32_t number;
  ZCFieldKind kind;
  const char* name;
  const ZCEnumNames* names = nullptr;  // enumerations
  bool packed = false;                 // repeated: how it is written
  std::int64_t declaredDefault = 0;    // enumerations, and bools that declare one: what an absent field gives
  bool declares = false;               // a bool with a declared default
};

class ZCCameraStateChangedRequest;

class ZCRecord : public platform::protobuf::Codable {
 public:
  struct Slot {
    bool has = false;
    std::int64_t integer = 0;
    double floating = 0;
    platform::Data bytes;
    std::shared_ptr<ZCCameraStateChangedRequest> nested;
    std::vector<std::int32_t> enums;
    std::vector<float> floats;
  };

  virtual const std::vector<ZCFieldSpec>& fields() const = 0;
  // A new, empty record of the same class.
  virtual std::shared_ptr<ZCRecord> makeEmpty() const = 0;

  void writeTo(platform::protobuf::DataWriter& writer) const override;
  bool readFrom(platform::protobuf::DataReader& reader) override;
  platform::Dictionary dictionaryRepresentation() const override;
  std::shared_ptr<platform::protobuf::Codable> copy() const override;
  void copyTo(platform::protobuf::Codable& other) const override;
  void mergeFrom(const platform::protobuf::Codable& other) override;
  bool isEqual(const platform::protobuf::Codable& other) const override;
  std::uint64_t hash() const override;

  // Generic access by field index (the position in fields()).
  bool has(std::size_t field) const;
  void setHas(std::size_t field, bool has);
  std::int64_t integer(std::size_t field) const;
  void setInteger(std::size_t field, std::int64_t value);
  double floating(std::size_t field) const;
  void setFloating(std::size_t field, double value);

 protected:
  explicit ZCRecord(std::size_t fieldCount) : slots_(fieldCount) {}
  Slot& at(std::size_t field) { return slots_[field]; }
  const Slot& at(std::size_t field) const { return slots_[field]; }
  // The focus point's departure from the family: its list key is always in the dictionary.
  virtual bool listKeyAlwaysPresent() const { return false; }

 private:
  bool readField(platform::protobuf::DataReader& reader, std::uint32_t fieldNumber, int wireType);
  std::vector<Slot> slots_;
};

// The accessors of each field kind, for the record classes below.
#define ZC_ENUM_FIELD(Type, getter, Name, index)                                              \
  Type getter() const { return static_cast<Type>(integer(index)); }                             \
  void set##Name(Type v) { setInteger(index, v); }                                              \
  bool has##Name() const { return has(index); }                                                 \
  void setHas##Name(bool h) { setHas(index, h); }                                               \
  std::string getter##AsString(std::int32_t v) const { return fields()[index].names->name(v); } \
  std::int32_t StringAs##Name(const std::string& s) const { return fields()[index].names->value(s); }
#define ZC_SCALAR_FIELD(Type, name, Name, index)                      \
  Type name() const { return static_cast<Type>(integer(index)); }     \
  void set##Name(Type v) { setInteger(index, static_cast<std::int64_t>(v)); } \
  bool has##Name() const { return has(index); }                       \
  void setHas##Name(bool h) { setHas(index, h); }
#define ZC_FLOAT_FIELD(Type, name, Name, index)                      \
  Type name() const { return static_cast<Type>(floating(index)); }   \
  void set##Name(Type v) { setFloating(index, v); }                  \
  bool has##Name() const { return has(index); }                      \
  void setHas##Name(bool h) { setHas(index, h); }
#define ZC_NESTED_FIELD(name, Name, index)                                                      \
  const std::shared_ptr<ZCCameraStateChangedRequest>& name() const { return at(index).nested; } \
  void set##Name(std::shared_ptr<ZCCameraStateChangedRequest> v) { at(index).nested = std::move(v); } \
  bool has##Name() const { return at(index).nested != nullptr; }
#define ZC_RECORD_CLASS(Class)                                                             \
 public:                                                                                   \
  Class() : ZCRecord(kFields().size()) {}                                                  \
  static const std::vector<ZCFieldSpec>& kFields();                                        \
  const std::vector<ZCFieldSpec>& fields() const override { return kFields(); }            \
  std::shared_ptr<ZCRecord> makeEmpty() const override { return std::make_shared<Class>(); } \
  std::string className() const override { return #Class; }

class ZCCameraStateChangedRequest : public ZCRecord {
  ZC_RECORD_CLASS(ZCCameraStateChangedRequest)
  ZC_ENUM_FIELD(std::int32_t, orientation, Orientation, 0)
  ZC_FLOAT_FIELD(float, zoomAmount, ZoomAmount, 1)
  ZC_ENUM_FIELD(std::int32_t, flashSupport, FlashSupport, 2)
  ZC_ENUM_FIELD(std::int32_t, flashMode, FlashMode, 3)
  ZC_ENUM_FIELD(std::int32_t, hdrSupport, HdrSupport, 4)
  ZC_ENUM_FIELD(std::int32_t, hdrMode, HdrMode, 5)
  ZC_ENUM_FIELD(std::int32_t, lumentoSupport, LumentoSupport, 6)
  ZC_ENUM_FIELD(std::int32_t, lumentoMode, LumentoMode, 7)
  ZC_SCALAR_FIELD(bool, burstSupport, BurstSupport, 8)
  ZC_ENUM_FIELD(std::int32_t, captureMode, CaptureMode, 9)
  ZC_SCALAR_FIELD(bool, toggleCameraDeviceSupport, ToggleCameraDeviceSupport, 10)
  ZC_SCALAR_FIELD(bool, zoomSupport, ZoomSupport, 11)
  // supportedCaptureModes: field index 12
  std::uint64_t supportedCaptureModesCount() const { return at(12).enums.size(); }
  const std::int32_t* supportedCaptureModes() const { return at(12).enums.data(); }
  void clearSupportedCaptureModes() { at(12).enums.clear(); }
  void addSupportedCaptureModes(std::int32_t mode) { at(12).enums.push_back(mode); }
  std::int32_t supportedCaptureModesAtIndex(std::uint64_t index) const;
  void setSupportedCaptureModes(const std::int32_t* modes, std::uint64_t count) { at(12).enums.assign(modes, modes + count); }
  ZC_SCALAR_FIELD(bool, capturing, Capturing, 13)
  ZC_FLOAT_FIELD(double, captureStartDate, CaptureStartDate, 14)
  ZC_SCALAR_FIELD(bool, showingLivePreview, ShowingLivePreview, 15)
  ZC_ENUM_FIELD(std::int32_t, shallowDepthOfFieldStatus, ShallowDepthOfFieldStatus, 16)
};

class ZCUpdateThumbnailRequest : public ZCRecord {
  ZC_RECORD_CLASS(ZCUpdateThumbnailRequest)
  const platform::Data* jpegData() const { return at(0).has ? &at(0).bytes : nullptr; }
  void setJpegData(const platform::Data* data) {
    at(0).has = data != nullptr;
    at(0).bytes = data ? *data : platform::Data{};
  }
  bool hasJpegData() const { return at(0).has; }
  ZC_FLOAT_FIELD(double, captureDuration, CaptureDuration, 1)
  ZC_SCALAR_FIELD(bool, isVideo, IsVideo, 2)
};

class ZCCameraOpenStateChangeRequest : public ZCRecord {
  ZC_RECORD_CLASS(ZCCameraOpenStateChangeRequest)
  ZC_ENUM_FIELD(std::int32_t, openState, OpenState, 0)
  ZC_NESTED_FIELD(internalState, InternalState, 1)
};

class ZCCameraOpenStateChangeResponse : public ZCRecord {
  ZC_RECORD_CLASS(ZCCameraOpenStateChangeResponse)
  ZC_SCALAR_FIELD(bool, acknowledge, Acknowledge, 0)
};

class ZCOpenCameraRequest : public ZCRecord {
  ZC_RECORD_CLASS(ZCOpenCameraRequest)
  std::uint64_t supportedCaptureModesCount() const { return at(0).enums.size(); }
  const std::int32_t* supportedCaptureModes() const { return at(0).enums.data(); }
  void clearSupportedCaptureModes() { at(0).enums.clear(); }
  void addSupportedCaptureModes(std::int32_t mode) { at(0).enums.push_back(mode); }
  std::int32_t supportedCaptureModesAtIndex(std::uint64_t index) const;
};

class ZCOpenCameraResponse : public ZCRecord {
  ZC_RECORD_CLASS(ZCOpenCameraResponse)
  ZC_ENUM_FIELD(std::int32_t, openState, OpenState, 0)
  ZC_NESTED_FIELD(internalState, InternalState, 1)
};

class ZCPressShutterRequest : public ZCRecord {
  ZC_RECORD_CLASS(ZCPressShutterRequest)
  ZC_SCALAR_FIELD(std::int32_t, countdown, Countdown, 0)
};

// The answers whose only field is success (declared true or false when absent).
class ZCPressShutterResponse : public ZCRecord {
  ZC_RECORD_CLASS(ZCPressShutterResponse)
  ZC_SCALAR_FIELD(bool, success, Success, 0)
};

class ZCSetCaptureModeRequest : public ZCRecord {
  ZC_RECORD_CLASS(ZCSetCaptureModeRequest)
  ZC_ENUM_FIELD(std::int32_t, captureMode, CaptureMode, 0)
};

class ZCSetCaptureModeResponse : public ZCRecord {
  ZC_RECORD_CLASS(ZCSetCaptureModeResponse)
  ZC_ENUM_FIELD(std::int32_t, captureMode, CaptureMode, 0)
  ZC_SCALAR_FIELD(bool, success, Success, 1)
  ZC_NESTED_FIELD(internalState, InternalState, 2)
};

class ZCStartCaptureRequest : public ZCRecord {
  ZC_RECORD_CLASS(ZCStartCaptureRequest)
  ZC_ENUM_FIELD(std::int32_t, captureMode, CaptureMode, 0)
};

class ZCStartCaptureResponse : public ZCRecord {
  ZC_RECORD_CLASS(ZCStartCaptureResponse)
  ZC_SCALAR_FIELD(bool, success, Success, 0)
};

class ZCStopCaptureRequest : public ZCRecord {
  ZC_RECORD_CLASS(ZCStopCaptureRequest)
};

class ZCStopCaptureResponse : public ZCRecord {
  ZC_RECORD_CLASS(ZCStopCaptureResponse)
  ZC_SCALAR_FIELD(bool, success, Success, 0)
};

class ZCSetFocusPointRequest : public ZCRecord {
  ZC_RECORD_CLASS(ZCSetFocusPointRequest)
  std::uint64_t pointsCount() const { return at(0).floats.size(); }
  const float* points() const { return at(0).floats.data(); }
  void clearPoints() { at(0).floats.clear(); }
  void addPoint(float value) { at(0).floats.push_back(value); }
  float pointAtIndex(std::uint64_t index) const;
  void setPoints(const float* values, std::uint64_t count) { at(0).floats.assign(values, values + count); }

 protected:
  bool listKeyAlwaysPresent() const override { return true; }
};

class ZCSetZoomRequest : public ZCRecord {
  ZC_RECORD_CLASS(ZCSetZoomRequest)
  ZC_FLOAT_FIELD(float, zoomAmount, ZoomAmount, 0)
};

class ZCSetZoomResponse : public ZCRecord {
  ZC_RECORD_CLASS(ZCSetZoomResponse)
  ZC_FLOAT_FIELD(float, zoomAmount, ZoomAmount, 0)
};

class ZCSetFlashModeRequest : public ZCRecord {
  ZC_RECORD_CLASS(ZCSetFlashModeRequest)
  ZC_ENUM_FIELD(std::int32_t, flashMode, FlashMode, 0)
};
class ZCSetFlashModeResponse : public ZCRecord {
  ZC_RECORD_CLASS(ZCSetFlashModeResponse)
  ZC_ENUM_FIELD(std::int32_t, flashMode, FlashMode, 0)
};
class ZCSetHDRModeRequest : public ZCRecord {
  ZC_RECORD_CLASS(ZCSetHDRModeRequest)
  ZC_ENUM_FIELD(std::int32_t, hdrMode, HdrMode, 0)
};
class ZCSetHDRModeResponse : public ZCRecord {
  ZC_RECORD_CLASS(ZCSetHDRModeResponse)
  ZC_ENUM_FIELD(std::int32_t, hdrMode, HdrMode, 0)
};
class ZCSetLumentoModeRequest : public ZCRecord {
  ZC_RECORD_CLASS(ZCSetLumentoModeRequest)
  ZC_ENUM_FIELD(std::int32_t, lumentoMode, LumentoMode, 0)
};
class ZCSetLumentoModeResponse : public ZCRecord {
  ZC_RECORD_CLASS(ZCSetLumentoModeResponse)
  ZC_ENUM_FIELD(std::int32_t, lumentoMode, LumentoMode, 0)
};
class ZCBeginBurstCaptureRequest : public ZCRecord {
  ZC_RECORD_CLASS(ZCBeginBurstCaptureRequest)
};
class ZCBeginBurstCaptureResponse : public ZCRecord {
  ZC_RECORD_CLASS(ZCBeginBurstCaptureResponse)
  ZC_SCALAR_FIELD(bool, success, Success, 0)
};
class ZCEndBurstCaptureRequest : public ZCRecord {
  ZC_RECORD_CLASS(ZCEndBurstCaptureRequest)
};
class ZCEndBurstCaptureResponse : public ZCRecord {
  ZC_RECORD_CLASS(ZCEndBurstCaptureResponse)
  ZC_SCALAR_FIELD(bool, success, Success, 0)
  ZC_SCALAR_FIELD(std::uint32_t, numberOfPhotos, NumberOfPhotos, 1)
};

// A record of the class of `prototype` read from bytes, or null when they are malformed.
std::shared_ptr<ZCRecord> ZCRecordFromData(const ZCRecord& prototype, std::span<const std::uint8_t> bytes);
template <class Record>
std::shared_ptr<Record> ZCRecordFromData(std::span<const std::uint8_t> bytes) {
  auto record = std::make_shared<Record>();
  if (!record->readFromData(bytes)) return nullptr;
  return record;
}

}  // namespace companioncamera
