#include "daemons/photos-sync/wire/ZPTOWire.h"

#include <cmath>
#include <map>

#include "platform/protobuf/DataReader.h"
#include "platform/protobuf/DataWriter.h"

namespace photossync {
namespace {

using platform::protobuf::DataReader;
using platform::protobuf::DataWriter;
using platform::protobuf::Tag;
using platform::protobuf::WireType;

// Reads fields to the end of the reader's range; field(tag) reads a known one and answers
// true, or false to have it skipped.
template <typename Field>
bool readFields(DataReader& reader, Field&& field) {
  while (reader.hasMore()) {
    const Tag tag = reader.readTag();
    if (reader.hasError()) return false;
    if (tag.wireType == WireType::EndGroup) return false;
    if (!field(tag) && !reader.skipField(tag)) return false;
    if (reader.hasError()) return false;
  }
  return !reader.hasError();
}

std::span<const std::uint8_t> span(const Data& d) { return {d.data(), d.size()}; }

void writeAsset(DataWriter& w, const ZPTOAsset& a) {
  if (a.uuid) w.writeBytes(1, span(*a.uuid));
  if (a.date) w.writeSFixed64(2, *a.date);
}
bool readAsset(DataReader& r, ZPTOAsset& a) {
  return readFields(r, [&](Tag t) {
    if (t.fieldNumber == 1 && t.wireType == WireType::LengthDelimited) return a.uuid = r.readBytes(), true;
    if (t.fieldNumber == 2 && t.wireType == WireType::Fixed64) return a.date = r.readSFixed64(), true;
    return false;
  });
}

void writeCollection(DataWriter& w, const ZPTOAssetCollection& c) {
  if (c.uuid) w.writeBytes(1, span(*c.uuid));
  for (std::int32_t index : c.assetIndexes) w.writeInt32(2, index);
  if (c.title) w.writeString(3, *c.title);
  if (c.subtitle) w.writeString(4, *c.subtitle);
  if (c.keyAssetUUID) w.writeBytes(5, span(*c.keyAssetUUID));
}
bool readCollection(DataReader& r, ZPTOAssetCollection& c) {
  return readFields(r, [&](Tag t) {
    switch (t.fieldNumber) {
      case 1:
        if (t.wireType != WireType::LengthDelimited) return false;
        c.uuid = r.readBytes();
        return true;
      case 2:
        if (t.wireType == WireType::Varint) {
          c.assetIndexes.push_back(r.readInt32());
          return true;
        }
        if (t.wireType == WireType::LengthDelimited) {
          // A packed run of varints.
          return r.readSubMessage([&](DataReader& packed) {
            while (packed.hasMore() && !packed.hasError()) c.assetIndexes.push_back(packed.readInt32());
            return !packed.hasError();
          });
        }
        return false;
      case 3:
        if (t.wireType != WireType::LengthDelimited) return false;
        c.title = r.readString();
        return true;
      case 4:
        if (t.wireType != WireType::LengthDelimited) return false;
        c.subtitle = r.readString();
        return true;
      case 5:
        if (t.wireType != WireType::LengthDelimited) return false;
        c.keyAssetUUID = r.readBytes();
        return true;
      default:
        return false;
    }
  });
}

void writeLibrary(DataWriter& w, const ZPTOLibrary& l) {
  for (const auto& a : l.assets) w.writeSubMessage(1, [&](DataWriter& s) { writeAsset(s, a); });
  for (const auto& c : l.assetCollections) w.writeSubMessage(2, [&](DataWriter& s) { writeCollection(s, c); });
}
bool readLibrary(DataReader& r, ZPTOLibrary& l) {
  bool ok = true;
  const bool read = readFields(r, [&](Tag t) {
    if (t.wireType != WireType::LengthDelimited) return false;
    if (t.fieldNumber == 1) {
      l.assets.emplace_back();
      ok = ok && r.readSubMessage([&](DataReader& s) { return readAsset(s, l.assets.back()); });
      return true;
    }
    if (t.fieldNumber == 2) {
      l.assetCollections.emplace_back();
      ok = ok && r.readSubMessage([&](DataReader& s) { return readCollection(s, l.assetCollections.back()); });
      return true;
    }
    return false;
  });
  return read && ok;
}

void writeTargetMap(DataWriter& w, const ZPTOCollectionTargetMap& m) {
  for (const auto& e : m.collectionTargetMapEntries) {
    w.writeSubMessage(1, [&](DataWriter& s) {
      if (e.uuid) s.writeBytes(1, span(*e.uuid));
      if (e.collectionTarget) s.writeInt32(2, *e.collectionTarget);
    });
  }
}
bool readTargetMap(DataReader& r, ZPTOCollectionTargetMap& m) {
  bool ok = true;
  const bool read = readFields(r, [&](Tag t) {
    if (t.fieldNumber != 1 || t.wireType != WireType::LengthDelimited) return false;
    auto& e = m.collectionTargetMapEntries.emplace_back();
    ok = ok && r.readSubMessage([&](DataReader& s) {
      return readFields(s, [&](Tag u) {
        if (u.fieldNumber == 1 && u.wireType == WireType::LengthDelimited) return e.uuid = s.readBytes(), true;
        if (u.fieldNumber == 2 && u.wireType == WireType::Varint) return e.collectionTarget = s.readInt32(), true;
        return false;
      });
    });
    return true;
  });
  return read && ok;
}

}  // namespace

std::int64_t millisecondsFromDate(const Date& date) {
  return static_cast<std::int64_t>(std::llround(date.secondsSinceReferenceDate * 1000.0));
}
Date dateFromMilliseconds(std::int64_t milliseconds) { return Date{static_cast<double>(milliseconds) / 1000.0}; }

std::optional<Uuid> ZPTOAsset::uuidAsUUID() const {
  return uuid ? Uuid::fromBytes(uuid->data(), uuid->size()) : std::nullopt;
}
void ZPTOAsset::setUuidAsUUID(const Uuid& value) { uuid = Data(value.bytes().begin(), value.bytes().end()); }
std::optional<Date> ZPTOAsset::dateAsDate() const {
  return date ? std::optional<Date>(dateFromMilliseconds(*date)) : std::nullopt;
}
void ZPTOAsset::setDateAsDate(const std::optional<Date>& value) {
  if (value) {
    date = millisecondsFromDate(*value);
  } else {
    date.reset();
  }
}
std::string ZPTOAsset::localIdentifier() const {
  auto u = uuidAsUUID();
  return u ? u->string() + "/L0/001" : std::string();
}

Data ZPTOSyncRequest::data() const {
  DataWriter w;
  if (library) w.writeSubMessage(1, [&](DataWriter& s) { writeLibrary(s, *library); });
  if (collectionTargetMap) w.writeSubMessage(2, [&](DataWriter& s) { writeTargetMap(s, *collectionTargetMap); });
  return w.takeData();
}

std::optional<ZPTOSyncRequest> ZPTOSyncRequest::decode(std::span<const std::uint8_t> bytes) {
  ZPTOSyncRequest request;
  DataReader r(bytes);
  bool ok = true;
  const bool read = readFields(r, [&](Tag t) {
    if (t.wireType != WireType::LengthDelimited) return false;
    if (t.fieldNumber == 1) {
      if (!request.library) request.library.emplace();
      ok = ok && r.readSubMessage([&](DataReader& s) { return readLibrary(s, *request.library); });
      return true;
    }
    if (t.fieldNumber == 2) {
      if (!request.collectionTargetMap) request.collectionTargetMap.emplace();
      ok = ok && r.readSubMessage([&](DataReader& s) { return readTargetMap(s, *request.collectionTargetMap); });
      return true;
    }
    return false;
  });
  if (!read || !ok) return std::nullopt;
  return request;
}

Data ZPTOSyncResponse::data() const {
  DataWriter w;
  if (library) w.writeSubMessage(1, [&](DataWriter& s) { writeLibrary(s, *library); });
  return w.takeData();
}

std::optional<ZPTOSyncResponse> ZPTOSyncResponse::decode(std::span<const std::uint8_t> bytes) {
  ZPTOSyncResponse response;
  DataReader r(bytes);
  bool ok = true;
  const bool read = readFields(r, [&](Tag t) {
    if (t.fieldNumber != 1 || t.wireType != WireType::LengthDelimited) return false;
    if (!response.library) response.library.emplace();
    ok = ok && r.readSubMessage([&](DataReader& s) { return readLibrary(s, *response.library); });
    return true;
  });
  if (!read || !ok) return std::nullopt;
  return response;
}

ZPTOLibraryChanges changesFromLibrary(const ZPTOLibrary& wanted, const ZPTOLibrary& other) {
  std::map<Data, std::optional<std::int64_t>> theirs, ours;
  for (const auto& a : other.assets)
    if (a.uuid) theirs.emplace(*a.uuid, a.date);
  for (const auto& a : wanted.assets)
    if (a.uuid) ours.emplace(*a.uuid, a.date);
  ZPTOLibraryChanges changes;
  for (const auto& a : wanted.assets) {
    if (!a.uuid) continue;
    auto it = theirs.find(*a.uuid);
    const bool older = it != theirs.end() && a.date && (!it->second || *it->second < *a.date);
    if (it == theirs.end() || older) changes.updatedAssets.push_back(a);
  }
  for (const auto& a : other.assets)
    if (a.uuid && !ours.count(*a.uuid)) changes.deletedAssets.push_back(a);
  return changes;
}

Data frameRequest(std::uint16_t messageID, std::uint8_t priority, const Data& payload) {
  Data out{static_cast<std::uint8_t>(messageID & 0xFF), static_cast<std::uint8_t>(messageID >> 8), priority};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Data frameResponse(std::uint16_t messageID, const Data& payload) {
  Data out{static_cast<std::uint8_t>(messageID & 0xFF), static_cast<std::uint8_t>(messageID >> 8)};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::optional<ZMSFrame> parseRequestFrame(const Data& data) {
  if (data.size() < 3) return std::nullopt;
  return ZMSFrame{static_cast<std::uint16_t>(data[0] | (data[1] << 8)), data[2], Data(data.begin() + 3, data.end())};
}

std::optional<ZMSFrame> parseResponseFrame(const Data& data) {
  if (data.size() < 2) return std::nullopt;
  return ZMSFrame{static_cast<std::uint16_t>(data[0] | (data[1] << 8)), 0, Data(data.begin() + 2, data.end())};
}

}  // namespace photossync
