/*
 * Encodes, decodes, copies, merges and compares the example records, each operation spelled out as
 * a list of fields. Writers go through the fields in ascending number order and leave out absent
 * ones, which is what lets their bytes be compared with the reference's. Readers are driven by
 * readFields, which passes a tag to a lambda that either consumes the value or reports it as
 * Unknown. A field of TestScalars or TestDeviceProperty recurs in writing, reading, dictionary,
 * merging, equality and hash, so a new one has to be added to each of these.
 */
#include "platform/protobuf/tests/TestRecords.h"

namespace platform::protobuf::testing {

// TestScalars

void TestScalars::writeTo(DataWriter& writer) const {
  // Presence is tested, not the value, so a field set to 0 is written and an unset one is not.
  if (i32.has()) writer.writeInt32(1, i32.value());
  if (i64.has()) writer.writeInt64(2, i64.value());
  if (u32.has()) writer.writeUInt32(3, u32.value());
  if (u64.has()) writer.writeUInt64(4, u64.value());
  // The SInt writers use zig-zag, the Int writers above do not: -1 takes one byte here and ten in
  // field 1. Swapping them would still compile but would change the value a peer reads.
  if (s32.has()) writer.writeSInt32(5, s32.value());
  if (s64.has()) writer.writeSInt64(6, s64.value());
  if (flag.has()) writer.writeBool(7, flag.value());
  if (kind.has()) writer.writeEnum(8, kind.value());
  if (f32.has()) writer.writeFixed32(9, f32.value());
  if (f64.has()) writer.writeFixed64(10, f64.value());
  if (sf32.has()) writer.writeSFixed32(11, sf32.value());
  if (sf64.has()) writer.writeSFixed64(12, sf64.value());
  if (real32.has()) writer.writeFloat(13, real32.value());
  if (real64.has()) writer.writeDouble(14, real64.value());
  if (text) writer.writeString(15, *text);
  if (blob) writer.writeBytes(16, *blob);
  // Stays last because it has the highest number; a new field belongs above it, at its place in
  // number order.
  if (far.has()) writer.writeInt32(kFarField, far.value());
}

bool TestScalars::readFrom(DataReader& reader) {
  return readFields(reader, [&](std::uint32_t tag) {
    switch (tag) {
      // The tag combines field number and wire type, number << 3 | type, so varintTag(1) is 8.
      // Field 1 sent with another wire type matches no case and ends up in default. A field that
      // occurs twice is assigned twice, and the last value stays.
      case varintTag(1): i32.set(reader.readInt32()); return FieldRead::Read;
      case varintTag(2): i64.set(reader.readInt64()); return FieldRead::Read;
      case varintTag(3): u32.set(reader.readUInt32()); return FieldRead::Read;
      case varintTag(4): u64.set(reader.readUInt64()); return FieldRead::Read;
      case varintTag(5): s32.set(reader.readSInt32()); return FieldRead::Read;
      case varintTag(6): s64.set(reader.readSInt64()); return FieldRead::Read;
      case varintTag(7): flag.set(reader.readBool()); return FieldRead::Read;
      case varintTag(8): kind.set(reader.readEnum()); return FieldRead::Read;
      case fixed32Tag(9): f32.set(reader.readFixed32()); return FieldRead::Read;
      case fixed64Tag(10): f64.set(reader.readFixed64()); return FieldRead::Read;
      case fixed32Tag(11): sf32.set(reader.readSFixed32()); return FieldRead::Read;
      case fixed64Tag(12): sf64.set(reader.readSFixed64()); return FieldRead::Read;
      case fixed32Tag(13): real32.set(reader.readFloat()); return FieldRead::Read;
      case fixed64Tag(14): real64.set(reader.readDouble()); return FieldRead::Read;
      case lengthDelimitedTag(15): text = reader.readString(); return FieldRead::Read;
      case lengthDelimitedTag(16): blob = reader.readBytes(); return FieldRead::Read;
      // With protobuf's highest field number, 536870911, the tag is 4294967288, which still fits
      // the 32-bit switch value.
      case varintTag(kFarField): far.set(reader.readInt32()); return FieldRead::Read;
      // Nothing has been read from the value at this point; returning Unknown leaves it to
      // readFields to deal with.
      default: return FieldRead::Unknown;
    }
  });
}

Dictionary TestScalars::dictionaryRepresentation() const {
  Dictionary d;
  putIfPresent(d, "i32", i32);
  putIfPresent(d, "i64", i64);
  putIfPresent(d, "u32", u32);
  putIfPresent(d, "u64", u64);
  putIfPresent(d, "s32", s32);
  putIfPresent(d, "s64", s64);
  putIfPresent(d, "flag", flag);
  putIfPresent(d, "kind", kind);
  putIfPresent(d, "f32", f32);
  putIfPresent(d, "f64", f64);
  putIfPresent(d, "sf32", sf32);
  putIfPresent(d, "sf64", sf64);
  putIfPresent(d, "real32", real32);
  putIfPresent(d, "real64", real64);
  putIfPresent(d, "text", text);
  putIfPresent(d, "blob", blob);
  putIfPresent(d, "far", far);
  return d;
}

// The copy constructor is enough here, as the members hold their values directly and no pointer is
// shared.
std::shared_ptr<Codable> TestScalars::copy() const { return std::make_shared<TestScalars>(*this); }

void TestScalars::copyTo(Codable& other) const {
  // Copying onto an existing record is a merge seen from the other side: fields absent here keep
  // their value in other. If other is of a different class, nothing happens and nothing is
  // reported.
  if (auto* o = sameClass(*this, other)) o->mergeFrom(*this);
}

void TestScalars::mergeFrom(const Codable& other) {
  const auto* o = sameClass(*this, other);
  if (!o) return;
  takeIfPresent(i32, o->i32);
  takeIfPresent(i64, o->i64);
  takeIfPresent(u32, o->u32);
  takeIfPresent(u64, o->u64);
  takeIfPresent(s32, o->s32);
  takeIfPresent(s64, o->s64);
  takeIfPresent(flag, o->flag);
  takeIfPresent(kind, o->kind);
  takeIfPresent(f32, o->f32);
  takeIfPresent(f64, o->f64);
  takeIfPresent(sf32, o->sf32);
  takeIfPresent(sf64, o->sf64);
  takeIfPresent(real32, o->real32);
  takeIfPresent(real64, o->real64);
  takeIfPresent(text, o->text);
  takeIfPresent(blob, o->blob);
  takeIfPresent(far, o->far);
}

bool TestScalars::isEqual(const Codable& other) const {
  const auto* o = sameClass(*this, other);
  // A record of another class gives a null o, and the leading test makes the result false before
  // any field is touched.
  return o && i32 == o->i32 && i64 == o->i64 && u32 == o->u32 && u64 == o->u64 && s32 == o->s32 &&
         s64 == o->s64 && flag == o->flag && kind == o->kind && f32 == o->f32 && f64 == o->f64 &&
         sf32 == o->sf32 && sf64 == o->sf64 && real32 == o->real32 && real64 == o->real64 &&
         text == o->text && blob == o->blob && far == o->far;
}

std::uint64_t TestScalars::hash() const {
  // XOR makes the order of the fields irrelevant, and two equal field hashes cancel each other
  // out. Equal hashes therefore do not prove equal records; isEqual has to decide.
  return hashField(i32) ^ hashField(i64) ^ hashField(u32) ^ hashField(u64) ^ hashField(s32) ^
         hashField(s64) ^ hashField(flag) ^ hashField(kind) ^ hashField(f32) ^ hashField(f64) ^
         hashField(sf32) ^ hashField(sf64) ^ hashField(real32) ^ hashField(real64) ^ hashField(text) ^
         hashField(blob) ^ hashField(far);
}

// TestScalarsList

void TestScalarsList::writeTo(DataWriter& writer) const {
  // Each element is dereferenced unchecked, so items must not contain null pointers. An element
  // without fields is still written, which preserves the number of elements.
  for (const auto& item : items) writer.writeMessage(1, *item);
}

bool TestScalarsList::readFrom(DataReader& reader) {
  return readFields(reader, [&](std::uint32_t tag) {
    if (tag == lengthDelimitedTag(1)) return readElement(reader, items);
    return FieldRead::Unknown;
  });
}

Dictionary TestScalarsList::dictionaryRepresentation() const {
  Dictionary d;
  if (!items.empty()) d.set("items", Value(dictionaryArray(items)));
  return d;
}

// TestDeviceProperty

void TestDeviceProperty::writeTo(DataWriter& writer) const {
  // Written without a presence test because it is required, so even a default record encodes to
  // two bytes, the key and a 0.
  writer.writeBool(1, complete_);
  if (name_) writer.writeString(2, *name_);
  if (revision_.has()) writer.writeInt64(3, revision_.value());
  if (payload_) writer.writeBytes(4, *payload_);
  if (bornOn_.has()) writer.writeDouble(5, bornOn_.value());
  if (weight_.has()) writer.writeFloat(6, weight_.value());
  if (scalars_) writer.writeMessage(7, *scalars_);
  for (const auto& child : children_) writer.writeMessage(8, *child);
}

bool TestDeviceProperty::readFrom(DataReader& reader) {
  // The list names the required field numbers. complete_ has no presence flag, so without the 1
  // here a record that lacks the field would pass for one that says false.
  return readFields(reader, {1}, [&](std::uint32_t tag) {
    switch (tag) {
      case varintTag(1): complete_ = reader.readBool(); return FieldRead::Read;
      case lengthDelimitedTag(2): name_ = reader.readString(); return FieldRead::Read;
      case varintTag(3): revision_.set(reader.readInt64()); return FieldRead::Read;
      case lengthDelimitedTag(4): payload_ = reader.readBytes(); return FieldRead::Read;
      case fixed64Tag(5): bornOn_.set(reader.readDouble()); return FieldRead::Read;
      case fixed32Tag(6): weight_.set(reader.readFloat()); return FieldRead::Read;
      // A repeated occurrence merges into the scalars already read. If one piece carries i32 = 1
      // and i64 = 5 and a later one i64 = 2, the result is i32 = 1 and i64 = 2.
      case lengthDelimitedTag(7): return readEmbedded(reader, scalars_);
      // Unlike field 7, each occurrence becomes a new child at the end of the list and is not
      // merged with an earlier one.
      case lengthDelimitedTag(8): return readElement(reader, children_);
      default: return FieldRead::Unknown;
    }
  });
}

Dictionary TestDeviceProperty::dictionaryRepresentation() const {
  Dictionary d;
  // Entered unconditionally, unlike the optional fields, so the dictionary of an empty record
  // still has this one key.
  d.set("complete", Value(complete_));
  putIfPresent(d, "name", name_);
  putIfPresent(d, "revision", revision_);
  putIfPresent(d, "payload", payload_);
  putIfPresent(d, "bornOn", bornOn_);
  putIfPresent(d, "weight", weight_);
  if (scalars_) d.set("scalars", Value(scalars_->dictionaryRepresentation()));
  if (!children_.empty()) d.set("children", Value(dictionaryArray(children_)));
  return d;
}

std::shared_ptr<Codable> TestDeviceProperty::copy() const {
  // The copy constructor duplicates only the shared pointers, so at this point both records refer
  // to the same scalars and children. The next two lines replace them with copies of their own;
  // without them a change to the copy would show up in the original.
  auto record = std::make_shared<TestDeviceProperty>(*this);
  record->scalars_ = copyField(scalars_);
  record->children_ = copyField(children_);
  return record;
}

void TestDeviceProperty::copyTo(Codable& other) const {
  auto* o = sameClass(*this, other);
  if (!o) return;
  // There is no absent state to respect, so a false here overwrites a true in the target.
  o->complete_ = complete_;
  takeIfPresent(o->name_, name_);
  takeIfPresent(o->revision_, revision_);
  takeIfPresent(o->payload_, payload_);
  takeIfPresent(o->bornOn_, bornOn_);
  takeIfPresent(o->weight_, weight_);
  // Hands over the pointer, not a copy: afterwards both records share one scalars object, and the
  // target's former one is replaced whole, not merged. The children below are likewise shared, and
  // replace the target's list only if there are any.
  if (scalars_) o->scalars_ = scalars_;
  if (!children_.empty()) o->children_ = children_;
}

void TestDeviceProperty::mergeFrom(const Codable& other) {
  const auto* o = sameClass(*this, other);
  if (!o) return;
  complete_ = o->complete_;
  takeIfPresent(name_, o->name_);
  takeIfPresent(revision_, o->revision_);
  takeIfPresent(payload_, o->payload_);
  takeIfPresent(bornOn_, o->bornOn_);
  takeIfPresent(weight_, o->weight_);
  // Goes through mergeField and not through pointer assignment as copyTo does, so scalars already
  // present here are combined with the incoming ones.
  mergeField(scalars_, o->scalars_);
  mergeField(children_, o->children_);
}

bool TestDeviceProperty::isEqual(const Codable& other) const {
  const auto* o = sameClass(*this, other);
  // The pointer fields need fieldsEqual, because == on shared pointers compares addresses and two
  // separately decoded records would never match.
  return o && complete_ == o->complete_ && name_ == o->name_ && revision_ == o->revision_ &&
         payload_ == o->payload_ && bornOn_ == o->bornOn_ && weight_ == o->weight_ &&
         fieldsEqual(scalars_, o->scalars_) && fieldsEqual(children_, o->children_);
}

std::uint64_t TestDeviceProperty::hash() const {
  return hashInteger(complete_) ^ hashField(name_) ^ hashField(revision_) ^ hashField(payload_) ^
         hashField(bornOn_) ^ hashField(weight_) ^ hashField(scalars_) ^ hashField(children_);
}

}  // namespace platform::protobuf::testing
