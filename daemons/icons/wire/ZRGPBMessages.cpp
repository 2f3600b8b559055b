/*
 * Turns the icon records into protobuf fields and back, and into dictionaries. For each record
 * writeTo() and readFrom() mirror each other by field number and wire type, so a field must be
 * changed in both. Because records also copy and compare by their encoding, a field left out of
 * writeTo() would be lost in a copy and ignored in a comparison. Optional fields are written by
 * presence, not by value, which keeps a zero apart from an unset field.
 */
#include "daemons/icons/wire/ZRGPBMessages.h"

namespace icons {
namespace {

using platform::Array;
using platform::Dictionary;
using platform::Value;
using pb::FieldRead;
using pb::fixed32Tag;
using pb::lengthDelimitedTag;
using pb::varintTag;

}  // namespace

// All three fields go out unconditionally, so variant 0 is still written as 10 00.
void ZRGPBIcon::writeTo(pb::DataWriter& writer) const {
  writer.writeString(1, bundleID);
  writer.writeInt32(2, iconVariant);
  writer.writeBytes(3, data);
}

bool ZRGPBIcon::readFrom(pb::DataReader& reader) {
  // The list names the fields that must turn up: an icon lacking field 1 or 3 fails to read. Field
  // 2 is not in it, so an icon without a variant reads as variant 0.
  return pb::readFields(reader, {1, 3}, [&](std::uint32_t tag) {
    switch (tag) {
      case lengthDelimitedTag(1): bundleID = reader.readString(); return FieldRead::Read;
      case varintTag(2): iconVariant = reader.readInt32(); return FieldRead::Read;
      case lengthDelimitedTag(3): data = reader.readBytes(); return FieldRead::Read;
      default: return FieldRead::Unknown;
    }
  });
}

// Leaves out an empty bundle name or empty data, unlike writeTo(), so the dictionary is no
// substitute for the encoding.
Dictionary ZRGPBIcon::dictionaryRepresentation() const {
  Dictionary d;
  if (!bundleID.empty()) d.set("bundleID", Value(bundleID));
  d.set("iconVariant", Value(static_cast<std::int64_t>(iconVariant)));
  if (!data.empty()) d.set("data", Value(data));
  return d;
}

void ZRGPBResourceRequest::writeTo(pb::DataWriter& writer) const {
  if (bundleID) writer.writeString(1, *bundleID);
  writer.writeInt32(2, type);
  if (properties) writer.writeBytes(3, *properties);
  if (screenScale.has()) writer.writeFloat(4, screenScale.value());
  // Tests has() and not the value: variant 0 is a real request and is written as 28 00, while an
  // unset variant adds nothing.
  if (iconVariant.has()) writer.writeInt32(5, iconVariant.value());
}

bool ZRGPBResourceRequest::readFrom(pb::DataReader& reader) {
  return pb::readFields(reader, [&](std::uint32_t tag) {
    // Each case matches number and wire type together. Field 4 as a fixed32 has tag 4 << 3 | 5 =
    // 0x25; the same number with another wire type falls to the default and is treated as unknown.
    switch (tag) {
      case lengthDelimitedTag(1): bundleID = reader.readString(); return FieldRead::Read;
      case varintTag(2): type = reader.readInt32(); return FieldRead::Read;
      case lengthDelimitedTag(3): properties = reader.readBytes(); return FieldRead::Read;
      case fixed32Tag(4): screenScale.set(reader.readFloat()); return FieldRead::Read;
      case varintTag(5): iconVariant.set(reader.readInt32()); return FieldRead::Read;
      default: return FieldRead::Unknown;
    }
  });
}

Dictionary ZRGPBResourceRequest::dictionaryRepresentation() const {
  Dictionary d;
  if (bundleID) d.set("bundleID", Value(*bundleID));
  d.set("type", Value(static_cast<std::int64_t>(type)));
  if (properties) d.set("properties", Value(*properties));
  if (screenScale.has()) d.set("screenScale", Value(screenScale.value()));
  if (iconVariant.has()) d.set("iconVariant", Value(static_cast<std::int64_t>(iconVariant.value())));
  return d;
}

void ZRGPBResourceResponse::writeTo(pb::DataWriter& writer) const {
  // Without a resource the record encodes to no bytes, and those read back as a response whose
  // hasResource() is false.
  if (resource) writer.writeBytes(1, *resource);
}

bool ZRGPBResourceResponse::readFrom(pb::DataReader& reader) {
  return pb::readFields(reader, [&](std::uint32_t tag) {
    switch (tag) {
      case lengthDelimitedTag(1): resource = reader.readBytes(); return FieldRead::Read;
      default: return FieldRead::Unknown;
    }
  });
}

Dictionary ZRGPBResourceResponse::dictionaryRepresentation() const {
  Dictionary d;
  if (resource) d.set("resource", Value(*resource));
  return d;
}

void ZRGPBFullSyncRequest::writeTo(pb::DataWriter& writer) const {
  // Writes a tag for each value, so {2, 3, 4} takes six bytes and an empty list takes none.
  for (auto variant : iconVariants) writer.writeInt32(1, variant);
}

bool ZRGPBFullSyncRequest::readFrom(pb::DataReader& reader) {
  return pb::readFields(reader, [&](std::uint32_t tag) {
    switch (tag) {
      // A single value, as writeTo() produces it. Both forms append to the same list, so a record
      // that mixes them keeps its values in the order read.
      case varintTag(1): iconVariants.push_back(reader.readInt32()); return FieldRead::Read;
      case lengthDelimitedTag(1): {
        // Reads the packed block as a nested record, so the loop ends at the block's own length
        // and not at the end of the whole message.
        const bool ok = reader.readSubMessage([&](pb::DataReader& packed) {
          while (packed.hasMore()) {
            const std::int32_t v = packed.readInt32();
            // Checked before the value is kept, so that a truncated varint does not leave a bogus
            // variant in the list.
            if (packed.hasError()) return false;
            iconVariants.push_back(v);
          }
          return true;
        });
        // Failed, not Unknown: a broken packed block must fail the whole request and not be
        // skipped like a field from a newer peer.
        return ok ? FieldRead::Read : FieldRead::Failed;
      }
      default: return FieldRead::Unknown;
    }
  });
}

Dictionary ZRGPBFullSyncRequest::dictionaryRepresentation() const {
  Array list;
  for (auto v : iconVariants) list.emplace_back(static_cast<std::int64_t>(v));
  // The key is set even for an empty list, whereas the full sync response leaves out "icons" when
  // it has none.
  return Dictionary{{"iconVariants", Value(std::move(list))}};
}

void ZRGPBFullSyncResponse::writeTo(pb::DataWriter& writer) const {
  // Each icon becomes its own length-delimited field 1. The pointers are dereferenced unchecked,
  // so the list must hold no null.
  for (const auto& icon : icons) writer.writeMessage(1, *icon);
}

bool ZRGPBFullSyncResponse::readFrom(pb::DataReader& reader) {
  return pb::readFields(reader, [&](std::uint32_t tag) {
    switch (tag) {
      // Reads one nested icon into the list per occurrence of the field. The required fields of
      // ZRGPBIcon apply here too: a single incomplete icon makes the whole response unreadable.
      case lengthDelimitedTag(1): return pb::readElement(reader, icons);
      default: return FieldRead::Unknown;
    }
  });
}

Dictionary ZRGPBFullSyncResponse::dictionaryRepresentation() const {
  Dictionary d;
  if (!icons.empty()) {
    Array list;
    // Nests each icon's own dictionary, so an icon with empty data shows up here without a "data"
    // key.
    for (const auto& icon : icons) list.emplace_back(icon->dictionaryRepresentation());
    d.set("icons", Value(std::move(list)));
  }
  return d;
}

}  // namespace icons
