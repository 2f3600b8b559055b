/*
 * Encodes, decodes, compares, copies, hashes and describes camera records from tables instead of
 * code per class. A kFields() table lists a record's fields, and the ZCRecord methods walk it with
 * slot i holding the value of entry i, so a table position is not a wire number. Decoding goes
 * from readFrom() through readField() into the slots; writeTo() goes back in table order. Presence
 * is kept apart from the value: a flag for scalars and bytes, a non-null pointer for the nested
 * state, a non-empty list for repeated fields. ZCWireShapeFits() uses the same tables, so an edit
 * here also changes which payloads are accepted.
 */
#include "daemons/companion-camera/records/ZCRecords.h"

#include <bit>
#include <cmath>
#include <stdexcept>
#include <typeinfo>

namespace companioncamera {

using platform::Array;
using platform::Data;
using platform::Dictionary;
using platform::Value;
using platform::protobuf::DataReader;
using platform::protobuf::DataWriter;
using platform::protobuf::WireType;
using K = ZCFieldKind;

// A number without a name still gives text: 4 under ZCCaptureModeNames() becomes "(unknown: 4)".
std::string ZCEnumNames::name(std::int32_t value) const {
  for (const auto& [v, n] : names) {
    if (v == value) return n;
  }
  return "(unknown: " + std::to_string(value) + ")";
}

// Matches the exact text, case included. Text without a match gives 0, which is also a named value
// in the tables below, so the result alone does not tell "Open" from a misspelling.
std::int32_t ZCEnumNames::value(const std::string& text) const {
  for (const auto& [v, n] : names) {
    if (text == n) return v;
  }
  return 0;
}

const ZCEnumNames& ZCCaptureModeNames() {
  // The numbers are the wire values and have gaps: 2, 4 and 6 have no name but still decode, since
  // readField() does not check an enum against its names.
  static const ZCEnumNames n{{{0, "Photo"}, {1, "Video"}, {3, "Square"}, {5, "Timelapse"}, {7, "Portrait"},
                              {8, "Slomo"}, {9, "Panorama"}}};
  return n;
}
const ZCEnumNames& ZCFlashModeNames() {
  static const ZCEnumNames n{{{0, "Off"}, {1, "On"}, {2, "Auto"}}};
  return n;
}
// Shares the flash table, so a name added there appears for the HDR modes too.
const ZCEnumNames& ZCHDRModeNames() { return ZCFlashModeNames(); }
const ZCEnumNames& ZCLumentoModeNames() {
  static const ZCEnumNames n{{{0, "Off"}, {1, "On"}}};
  return n;
}
const ZCEnumNames& ZCOpenStateNames() {
  static const ZCEnumNames n{{{0, "Open"}, {1, "Opening"}, {2, "Closed"}}};
  return n;
}
const ZCEnumNames& ZCOrientationNames() {
  static const ZCEnumNames n{
      {{0, "Unknown"}, {1, "Portrait"}, {2, "PortraitUpsideDown"}, {3, "LandscapeLeft"}, {4, "LandscapeRight"}}};
  return n;
}
const ZCEnumNames& ZCFlashSupportNames() {
  static const ZCEnumNames n{{{0, "None"}, {1, "OnOff"}, {2, "AutoOnOff"}}};
  return n;
}
const ZCEnumNames& ZCHDRSupportNames() {
  static const ZCEnumNames n{{{0, "None"}, {1, "OnOff"}, {2, "AutoOff"}, {3, "AutoOnOff"}}};
  return n;
}
const ZCEnumNames& ZCLumentoSupportNames() {
  static const ZCEnumNames n{{{0, "None"}, {1, "OnOff"}}};
  return n;
}
const ZCEnumNames& ZCShallowDepthOfFieldStatusNames() {
  static const ZCEnumNames n{{{0, "Unsupported"},
                              {1, "Enabled"},
                              {2, "LensOccluded"},
                              {3, "SubjectTooFar"},
                              {4, "SubjectTooClose"},
                              {5, "NotEnoughLight"},
                              {6, "DeviceTooHot"},
                              {7, "TooMuchLight"},
                              {8, "BackgroundTooFar"}}};
  return n;
}

namespace {

// The spec keeps a pointer to the names, so they must outlive the tables; the function-local
// statics above do. The default is what integer() gives while the field is absent.
ZCFieldSpec enumField(std::uint32_t n, const char* name, const ZCEnumNames& names, std::int64_t def = 0) {
  return ZCFieldSpec{n, K::Enum, name, &names, false, def, false};
}
ZCFieldSpec field(std::uint32_t n, K kind, const char* name) { return ZCFieldSpec{n, kind, name, nullptr, false, 0, false}; }
// With declaredTrue, an answer without the field reads as 1; otherwise nothing is declared and
// integer() gives whatever the slot holds.
ZCFieldSpec successField(std::uint32_t n, bool declaredTrue) {
  return ZCFieldSpec{n, K::Bool, "success", nullptr, false, declaredTrue ? 1 : 0, declaredTrue};
}
ZCFieldSpec nestedField(std::uint32_t n) { return ZCFieldSpec{n, K::Nested, "internalState", nullptr, false, 0, false}; }
// Not packed: writeTo() gives each mode its own tag, while readField() takes either form.
ZCFieldSpec modesField(std::uint32_t n) {
  return ZCFieldSpec{n, K::RepeatedEnum, "supportedCaptureModes", &ZCCaptureModeNames(), false, 0, false};
}

bool isRepeated(K kind) { return kind == K::RepeatedEnum || kind == K::RepeatedFloat; }
// Bytes are left out although they use the has flag too, so copyTo() and mergeFrom() name them
// beside this test.
bool isScalar(K kind) { return kind != K::Bytes && kind != K::Nested && !isRepeated(kind); }

std::string rangeText(std::uint64_t index, std::uint64_t count) {
  return "idx (" + std::to_string(index) + ") is out of range (" + std::to_string(count) + ")";
}

}  // namespace

// Order matters to code that uses at(): supportedCaptureModes has wire number 14 but position 12,
// and an entry inserted before it would shift what supportedCaptureModesAtIndex() reads. Number 2
// is not listed, so a peer's field 2 is skipped as unknown.
const std::vector<ZCFieldSpec>& ZCCameraStateChangedRequest::kFields() {
  static const std::vector<ZCFieldSpec> f{
      enumField(1, "orientation", ZCOrientationNames()),
      field(3, K::Float, "zoomAmount"),
      enumField(4, "flashSupport", ZCFlashSupportNames()),
      enumField(5, "flashMode", ZCFlashModeNames()),
      enumField(6, "hdrSupport", ZCHDRSupportNames()),
      enumField(7, "hdrMode", ZCHDRModeNames()),
      enumField(8, "lumentoSupport", ZCLumentoSupportNames()),
      enumField(9, "lumentoMode", ZCLumentoModeNames()),
      field(10, K::Bool, "burstSupport"),
      enumField(11, "captureMode", ZCCaptureModeNames()),
      field(12, K::Bool, "toggleCameraDeviceSupport"),
      field(13, K::Bool, "zoomSupport"),
      modesField(14),
      field(15, K::Bool, "capturing"),
      field(16, K::Double, "captureStartDate"),
      field(17, K::Bool, "showingLivePreview"),
      enumField(18, "shallowDepthOfFieldStatus", ZCShallowDepthOfFieldStatusNames()),
  };
  return f;
}
const std::vector<ZCFieldSpec>& ZCUpdateThumbnailRequest::kFields() {
  static const std::vector<ZCFieldSpec> f{field(1, K::Bytes, "jpegData"), field(2, K::Double, "captureDuration"),
                                          field(3, K::Bool, "isVideo")};
  return f;
}
const std::vector<ZCFieldSpec>& ZCCameraOpenStateChangeRequest::kFields() {
  // An absent openState reads as 2, Closed; without this default it would be 0, which means Open.
  static const std::vector<ZCFieldSpec> f{enumField(1, "openState", ZCOpenStateNames(), 2), nestedField(2)};
  return f;
}
const std::vector<ZCFieldSpec>& ZCCameraOpenStateChangeResponse::kFields() {
  static const std::vector<ZCFieldSpec> f{field(1, K::Bool, "acknowledge")};
  return f;
}
const std::vector<ZCFieldSpec>& ZCOpenCameraRequest::kFields() {
  static const std::vector<ZCFieldSpec> f{modesField(1)};
  return f;
}
const std::vector<ZCFieldSpec>& ZCOpenCameraResponse::kFields() {
  // An empty answer therefore reads as Closed. That is also what a failed read comes to, since
  // ZCWire::decode() then keeps its empty record.
  static const std::vector<ZCFieldSpec> f{enumField(1, "openState", ZCOpenStateNames(), 2), nestedField(2)};
  return f;
}
const std::vector<ZCFieldSpec>& ZCPressShutterRequest::kFields() {
  static const std::vector<ZCFieldSpec> f{field(1, K::Int32, "countdown")};
  return f;
}
const std::vector<ZCFieldSpec>& ZCPressShutterResponse::kFields() {
  // An empty answer counts as success here, unlike the capture start and stop answers below, whose
  // success has no declared default.
  static const std::vector<ZCFieldSpec> f{successField(1, true)};
  return f;
}
const std::vector<ZCFieldSpec>& ZCSetCaptureModeRequest::kFields() {
  static const std::vector<ZCFieldSpec> f{enumField(1, "captureMode", ZCCaptureModeNames())};
  return f;
}
const std::vector<ZCFieldSpec>& ZCSetCaptureModeResponse::kFields() {
  static const std::vector<ZCFieldSpec> f{enumField(1, "captureMode", ZCCaptureModeNames()), successField(2, false),
                                          nestedField(3)};
  return f;
}
const std::vector<ZCFieldSpec>& ZCStartCaptureRequest::kFields() {
  static const std::vector<ZCFieldSpec> f{enumField(1, "captureMode", ZCCaptureModeNames())};
  return f;
}
const std::vector<ZCFieldSpec>& ZCStartCaptureResponse::kFields() {
  static const std::vector<ZCFieldSpec> f{successField(1, false)};
  return f;
}
const std::vector<ZCFieldSpec>& ZCStopCaptureRequest::kFields() {
  // An empty table is valid: nothing is written, and fields that do arrive are skipped. Both burst
  // requests borrow this table.
  static const std::vector<ZCFieldSpec> f{};
  return f;
}
const std::vector<ZCFieldSpec>& ZCStopCaptureResponse::kFields() {
  static const std::vector<ZCFieldSpec> f{successField(1, false)};
  return f;
}
const std::vector<ZCFieldSpec>& ZCSetFocusPointRequest::kFields() {
  // Packed, so the floats go out as one run: two of them make tag 0x0a, length 8 and eight bytes.
  static const std::vector<ZCFieldSpec> f{ZCFieldSpec{1, K::RepeatedFloat, "point", nullptr, true, 0, false}};
  return f;
}
const std::vector<ZCFieldSpec>& ZCSetZoomRequest::kFields() {
  static const std::vector<ZCFieldSpec> f{field(1, K::Float, "zoomAmount")};
  return f;
}
// Returns the request's own table, so a field added to the request appears in the answer too. The
// flash, HDR and lumento pairs work the same way.
const std::vector<ZCFieldSpec>& ZCSetZoomResponse::kFields() { return ZCSetZoomRequest::kFields(); }
const std::vector<ZCFieldSpec>& ZCSetFlashModeRequest::kFields() {
  static const std::vector<ZCFieldSpec> f{enumField(1, "flashMode", ZCFlashModeNames())};
  return f;
}
const std::vector<ZCFieldSpec>& ZCSetFlashModeResponse::kFields() { return ZCSetFlashModeRequest::kFields(); }
const std::vector<ZCFieldSpec>& ZCSetHDRModeRequest::kFields() {
  static const std::vector<ZCFieldSpec> f{enumField(1, "hdrMode", ZCHDRModeNames())};
  return f;
}
const std::vector<ZCFieldSpec>& ZCSetHDRModeResponse::kFields() { return ZCSetHDRModeRequest::kFields(); }
const std::vector<ZCFieldSpec>& ZCSetLumentoModeRequest::kFields() {
  static const std::vector<ZCFieldSpec> f{enumField(1, "lumentoMode", ZCLumentoModeNames())};
  return f;
}
const std::vector<ZCFieldSpec>& ZCSetLumentoModeResponse::kFields() { return ZCSetLumentoModeRequest::kFields(); }
const std::vector<ZCFieldSpec>& ZCBeginBurstCaptureRequest::kFields() { return ZCStopCaptureRequest::kFields(); }
// Borrows the shutter answer's table, and with it the default of true for an absent success.
const std::vector<ZCFieldSpec>& ZCBeginBurstCaptureResponse::kFields() { return ZCPressShutterResponse::kFields(); }
const std::vector<ZCFieldSpec>& ZCEndBurstCaptureRequest::kFields() { return ZCStopCaptureRequest::kFields(); }
const std::vector<ZCFieldSpec>& ZCEndBurstCaptureResponse::kFields() {
  static const std::vector<ZCFieldSpec> f{successField(1, true), field(2, K::UInt32, "numberOfPhotos")};
  return f;
}

std::int32_t ZCCameraStateChangedRequest::supportedCaptureModesAtIndex(std::uint64_t index) const {
  // Position 12 in kFields(), not wire number 14. An index equal to the count throws too, so an
  // empty list throws for every index.
  if (index >= at(12).enums.size()) throw std::out_of_range(rangeText(index, at(12).enums.size()));
  return at(12).enums[index];
}
std::int32_t ZCOpenCameraRequest::supportedCaptureModesAtIndex(std::uint64_t index) const {
  if (index >= at(0).enums.size()) throw std::out_of_range(rangeText(index, at(0).enums.size()));
  return at(0).enums[index];
}
float ZCSetFocusPointRequest::pointAtIndex(std::uint64_t index) const {
  if (index >= at(0).floats.size()) throw std::out_of_range(rangeText(index, at(0).floats.size()));
  return at(0).floats[index];
}

// Takes the table position, not the wire number. An empty list or a null nested record counts as
// absent whatever the slot's flag says.
bool ZCRecord::has(std::size_t field) const {
  const auto kind = fields()[field].kind;
  if (kind == K::Nested) return at(field).nested != nullptr;
  if (isRepeated(kind)) return kind == K::RepeatedEnum ? !at(field).enums.empty() : !at(field).floats.empty();
  return at(field).has;
}
// Changes only the flag: the stored value stays. For lists and the nested record it makes no
// difference to has(), which does not look at the flag for them.
void ZCRecord::setHas(std::size_t field, bool has) { at(field).has = has; }
std::int64_t ZCRecord::integer(std::size_t field) const {
  const auto& spec = fields()[field];
  // An absent enum or declared field gives its default even if the slot still holds an older
  // number. Other kinds give the stored number: a countdown set to 3 and then marked absent with
  // setHas() still reads 3, though writeTo() leaves it out.
  if (!at(field).has && (spec.kind == K::Enum || spec.declares)) return spec.declaredDefault;
  return at(field).integer;
}
void ZCRecord::setInteger(std::size_t field, std::int64_t value) {
  at(field).integer = value;
  at(field).has = true;
}
double ZCRecord::floating(std::size_t field) const { return at(field).floating; }
void ZCRecord::setFloating(std::size_t field, double value) {
  at(field).floating = value;
  at(field).has = true;
}

void ZCRecord::writeTo(DataWriter& writer) const {
  const auto& specs = fields();
  // Presence decides what is written, not the value: a scalar set to 0 goes out, so the peer can
  // tell it from an absent one.
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const auto& spec = specs[i];
    const Slot& s = at(i);
    switch (spec.kind) {
      case K::Enum:
      case K::Int32:
        if (s.has) writer.writeInt32(spec.number, static_cast<std::int32_t>(s.integer));
        break;
      case K::UInt32:
        if (s.has) writer.writeUInt32(spec.number, static_cast<std::uint32_t>(s.integer));
        break;
      case K::Bool:
        if (s.has) writer.writeBool(spec.number, s.integer != 0);
        break;
      case K::Float:
        if (s.has) writer.writeFloat(spec.number, static_cast<float>(s.floating));
        break;
      case K::Double:
        if (s.has) writer.writeDouble(spec.number, s.floating);
        break;
      case K::Bytes:
        if (s.has) writer.writeBytes(spec.number, s.bytes);
        break;
      case K::Nested:
        // The pointer alone decides, so a nested record with none of its fields set is still
        // handed to the writer.
        if (s.nested) writer.writeMessage(spec.number, *s.nested);
        break;
      case K::RepeatedEnum:
        // An empty packed list must not open a sub-message; it falls to the plain loop, which then
        // writes nothing.
        if (spec.packed && !s.enums.empty()) {
          writer.writeSubMessage(spec.number, [&](DataWriter& w) {
            // Sign-extended to 64 bits before it becomes a varint, so -1 takes ten bytes, as
            // protobuf encodes a negative enum.
            for (auto v : s.enums) w.writeVarint(static_cast<std::uint64_t>(static_cast<std::int64_t>(v)));
          });
        } else {
          for (auto v : s.enums) writer.writeInt32(spec.number, v);
        }
        break;
      case K::RepeatedFloat:
        if (spec.packed && !s.floats.empty()) {
          writer.writeSubMessage(spec.number, [&](DataWriter& w) {
            for (auto v : s.floats) w.writeRawFixed32(std::bit_cast<std::uint32_t>(v));
          });
        } else {
          for (auto v : s.floats) writer.writeFloat(spec.number, v);
        }
        break;
    }
  }
}

// Finds the entry by wire number and fills the slot at its position. For single fields the wire
// type is not compared with the kind here; on the endpoint's path ZCWire::decode() has run
// ZCWireShapeFits() first. When a single field comes twice the last value stays, while a list
// grows.
bool ZCRecord::readField(DataReader& reader, std::uint32_t fieldNumber, int wireType) {
  const auto& specs = fields();
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const auto& spec = specs[i];
    if (spec.number != fieldNumber) continue;
    Slot& s = at(i);
    auto readEnumElement = [&](DataReader& r) { s.enums.push_back(static_cast<std::int32_t>(r.readVarint())); };
    auto readFloatElement = [&](DataReader& r) { s.floats.push_back(std::bit_cast<float>(r.readFixed32())); };
    switch (spec.kind) {
      case K::Enum:
      case K::Int32:
        s.has = true;
        // Cut to 32 bits and signed, so the ten-byte varint of -1 comes back as -1. The unsigned
        // case below turns the same bits into 4294967295.
        s.integer = static_cast<std::int32_t>(reader.readVarint());
        break;
      case K::UInt32:
        s.has = true;
        s.integer = static_cast<std::uint32_t>(reader.readVarint());
        break;
      case K::Bool:
        s.has = true;
        s.integer = reader.readVarint() != 0;
        break;
      case K::Float:
        s.has = true;
        s.floating = std::bit_cast<float>(reader.readFixed32());
        break;
      case K::Double:
        s.has = true;
        s.floating = std::bit_cast<double>(reader.readFixed64());
        break;
      case K::Bytes:
        s.bytes = reader.readBytes();
        // The flag follows the outcome of the read, so bytes that fail to read do not count as
        // present.
        s.has = !reader.hasError();
        break;
      case K::Nested:
        // A fresh record each time: a second nested field replaces the first whole, where
        // mergeFrom() would combine the two.
        s.nested = std::make_shared<ZCCameraStateChangedRequest>();
        if (!reader.readMessage(*s.nested)) return false;
        break;
      case K::RepeatedEnum:
      case K::RepeatedFloat: {
        auto element = [&](DataReader& r) {
          if (spec.kind == K::RepeatedEnum) {
            readEnumElement(r);
          } else {
            readFloatElement(r);
          }
        };
        // The wire type decides, not spec.packed, so both list forms are read and may be mixed in
        // one payload; elements are appended as they arrive.
        if (wireType == static_cast<int>(WireType::LengthDelimited)) {
          const bool ok = reader.readSubMessage([&](DataReader& r) {
            while (r.hasMore() && !r.hasError()) element(r);
            return !r.hasError();
          });
          if (!ok) return false;
        } else {
          element(reader);
        }
        break;
      }
    }
    return !reader.hasError();
  }
  // No entry has this number. The tag is put together again so that the reader can step over the
  // value by its wire type; the value is not kept and will be missing when the record is written
  // again.
  platform::protobuf::Tag tag;
  tag.fieldNumber = fieldNumber;
  tag.wireType = static_cast<WireType>(wireType);
  return reader.skipField(tag);
}

// Slots are not cleared here, so reading into a used record adds to its lists and overwrites the
// single fields that arrive. After a false result, earlier fields may already be stored.
bool ZCRecord::readFrom(DataReader& reader) {
  while (reader.hasMore() && !reader.hasError()) {
    const auto tag = reader.readTag();
    // An end-group tag stops the reading without an error. A bad tag leaves the loop too, but the
    // reader's error then makes the result false.
    if (reader.hasError() || tag.wireType == WireType::EndGroup) break;
    if (!readField(reader, tag.fieldNumber, static_cast<int>(tag.wireType))) return false;
  }
  return !reader.hasError();
}

// Absent fields get no key, so a default that integer() would give does not show here. Enums
// appear by name, and the nested state as a dictionary of its own.
Dictionary ZCRecord::dictionaryRepresentation() const {
  Dictionary d;
  const auto& specs = fields();
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const auto& spec = specs[i];
    const Slot& s = at(i);
    switch (spec.kind) {
      case K::Enum:
        if (s.has) d.set(spec.name, Value(spec.names->name(static_cast<std::int32_t>(s.integer))));
        break;
      case K::Int32:
      case K::UInt32:
        if (s.has) d.set(spec.name, Value(s.integer));
        break;
      case K::Bool:
        if (s.has) d.set(spec.name, Value(s.integer != 0));
        break;
      case K::Float:
      case K::Double:
        if (s.has) d.set(spec.name, Value(s.floating));
        break;
      case K::Bytes:
        if (s.has) d.set(spec.name, Value(s.bytes));
        break;
      case K::Nested:
        if (s.nested) d.set(spec.name, Value(s.nested->dictionaryRepresentation()));
        break;
      case K::RepeatedEnum:
        if (!s.enums.empty()) {
          Array names;
          for (auto v : s.enums) names.push_back(Value(spec.names->name(v)));
          d.set(spec.name, Value(std::move(names)));
        }
        break;
      case K::RepeatedFloat:
        // A record class can ask for the key even without elements; it then holds an empty array.
        // The enum list has no such choice.
        if (!s.floats.empty() || listKeyAlwaysPresent()) {
          Array values;
          for (auto v : s.floats) values.push_back(Value(static_cast<double>(v)));
          d.set(spec.name, Value(std::move(values)));
        }
        break;
    }
  }
  return d;
}

std::shared_ptr<platform::protobuf::Codable> ZCRecord::copy() const {
  auto made = makeEmpty();
  // This copies the nested pointer as well, so the loop below has to replace it, or both records
  // would share one state.
  made->slots_ = slots_;
  for (auto& s : made->slots_) {
    // The recursion ends after one level, because the state record's own table has no nested
    // field.
    if (s.nested) s.nested = std::static_pointer_cast<ZCCameraStateChangedRequest>(s.nested->copy());
  }
  return made;
}

// Lays the set fields over the target and leaves the target's value where the source has none.
// Lists are replaced: {1} over {0} gives {1}, where mergeFrom() gives {0, 1}.
void ZCRecord::copyTo(platform::protobuf::Codable& other) const {
  // Slots are paired by position, which has a meaning only between records of one class; with
  // another class the target stays unchanged.
  if (typeid(other) != typeid(*this)) return;
  auto& o = static_cast<ZCRecord&>(other);
  const auto& specs = fields();
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const Slot& s = at(i);
    Slot& t = o.at(i);
    const auto kind = specs[i].kind;
    if (isScalar(kind) || kind == K::Bytes) {
      if (s.has) t = s;
    } else if (kind == K::Nested) {
      // The target gets the same nested object, not a duplicate as from copy(), so a change made
      // through either record shows in both.
      if (s.nested) t.nested = s.nested;
    } else if (kind == K::RepeatedEnum) {
      if (!s.enums.empty()) t.enums = s.enums;
    } else if (!s.floats.empty()) {
      t.floats = s.floats;
    }
  }
}

void ZCRecord::mergeFrom(const platform::protobuf::Codable& other) {
  if (typeid(other) != typeid(*this)) return;
  const auto& o = static_cast<const ZCRecord&>(other);
  const auto& specs = fields();
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const Slot& s = o.at(i);
    Slot& t = at(i);
    const auto kind = specs[i].kind;
    if (isScalar(kind) || kind == K::Bytes) {
      if (s.has) t = s;
    } else if (kind == K::Nested) {
      if (!s.nested) continue;
      if (t.nested) {
        // Both sides have a state, so they merge field by field: a zoomAmount set only in the
        // target survives.
        t.nested->mergeFrom(*s.nested);
      } else {
        t.nested = s.nested;
      }
    } else if (kind == K::RepeatedEnum) {
      // Elements are appended without removing duplicates, so merging the same record twice adds
      // its modes twice.
      t.enums.insert(t.enums.end(), s.enums.begin(), s.enums.end());
    } else {
      t.floats.insert(t.floats.end(), s.floats.begin(), s.floats.end());
    }
  }
}

// Presence counts as well as value: an absent openState and one set to 2 both read as 2 but are
// not equal.
bool ZCRecord::isEqual(const platform::protobuf::Codable& other) const {
  if (typeid(other) != typeid(*this)) return false;
  const auto& o = static_cast<const ZCRecord&>(other);
  const auto& specs = fields();
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const Slot& a = at(i);
    const Slot& b = o.at(i);
    switch (specs[i].kind) {
      case K::Enum:
      case K::Int32:
      case K::UInt32:
        if (a.has != b.has || (a.has && a.integer != b.integer)) return false;
        break;
      case K::Bool:
        if (a.has != b.has || (a.has && (a.integer != 0) != (b.integer != 0))) return false;
        break;
      case K::Float:
      case K::Double:
        // NaN equals nothing, itself included, so a record holding one is not equal even to its
        // copy, while 0.0 and -0.0 are equal.
        if (a.has != b.has || (a.has && !(a.floating == b.floating))) return false;
        break;
      case K::Bytes:
        if (a.has != b.has || (a.has && a.bytes != b.bytes)) return false;
        break;
      case K::Nested:
        if ((a.nested == nullptr) != (b.nested == nullptr)) return false;
        if (a.nested && !a.nested->isEqual(*b.nested)) return false;
        break;
      case K::RepeatedEnum:
        if (a.enums != b.enums) return false;
        break;
      case K::RepeatedFloat:
        if (a.floats.size() != b.floats.size()) return false;
        for (std::size_t j = 0; j < a.floats.size(); ++j) {
          if (!(a.floats[j] == b.floats[j])) return false;
        }
        break;
    }
  }
  return true;
}

// Fields are joined by XOR and their position does not enter, so the same number in two enum
// fields cancels out. Records with equal hashes may therefore still differ; isEqual() decides.
std::uint64_t ZCRecord::hash() const {
  std::uint64_t h = 0;
  const auto& specs = fields();
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const Slot& s = at(i);
    switch (specs[i].kind) {
      case K::Enum:
      case K::Int32:
      case K::UInt32:
      case K::Bool:
        // A present 0 adds nothing and so hashes like an absent field, though isEqual() tells them
        // apart.
        if (s.has) h ^= static_cast<std::uint64_t>(s.integer) * platform::protobuf::kHashMultiplier;
        break;
      case K::Float:
      case K::Double:
        if (s.has) h ^= platform::protobuf::hashFloating(s.floating);
        break;
      case K::Bytes:
        if (s.has) h ^= platform::protobuf::hashField(std::optional<Data>(s.bytes));
        break;
      case K::Nested:
        if (s.nested) h ^= s.nested->hash();
        break;
      case K::RepeatedEnum: {
        // Starts from the size and folds in one element after another, so order counts: {1, 3}
        // gives (2 * 31 + 1) * 31 + 3 = 1956, and {3, 1} gives 2016.
        std::uint64_t l = s.enums.size();
        for (auto v : s.enums) l = l * 31 + static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
        if (!s.enums.empty()) h ^= l;
        break;
      }
      case K::RepeatedFloat: {
        std::uint64_t l = s.floats.size();
        for (auto v : s.floats) l = l * 31 + std::bit_cast<std::uint32_t>(v);
        if (!s.floats.empty()) h ^= l;
        break;
      }
    }
  }
  return h;
}

// The prototype serves only to make an empty record through makeEmpty(). Returns null when the
// bytes do not decode, so a partly filled record never reaches the caller, who has to check for
// null.
std::shared_ptr<ZCRecord> ZCRecordFromData(const ZCRecord& prototype, std::span<const std::uint8_t> bytes) {
  auto record = prototype.makeEmpty();
  if (!record->readFromData(bytes)) return nullptr;
  return record;
}

}  // namespace companioncamera
