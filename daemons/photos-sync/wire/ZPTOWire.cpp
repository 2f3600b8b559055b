/*
 * Translates the photo sync's records to and from protocol buffer bytes and works out which photos
 * differ between two libraries. Writers emit a field only when its optional is set, so unset and
 * zero stay different on the wire. Decoding runs through one loop that hands each tag to a
 * callback and skips what the callback declines, which lets unknown fields pass. Nested records
 * are read by readers limited to their own length, and a decode answers with a record or nullopt.
 * The comparison works on decoded records alone, and message frames are handed on to the
 * platform's messaging code.
 */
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
  // Empty input never enters the loop and counts as well formed, so a message without fields
  // decodes to a record with nothing set.
  while (reader.hasMore()) {
    const Tag tag = reader.readTag();
    if (reader.hasError()) return false;
    // No group is opened here, so an end-group tag has no partner and the input is refused.
    if (tag.wireType == WireType::EndGroup) return false;
    // The tag is already consumed when field runs, and skipField goes on from just behind it. This
    // is why callbacks compare the wire type before they read a value. A known number with another
    // type, such as an asset's field 2 sent as a varint, is skipped and the member stays unset.
    if (!field(tag) && !reader.skipField(tag)) return false;
    if (reader.hasError()) return false;
  }
  return !reader.hasError();
}

// The result points into d and copies nothing, so d has to outlive the write that uses it.
std::span<const std::uint8_t> span(const Data& d) { return {d.data(), d.size()}; }

void writeAsset(DataWriter& w, const ZPTOAsset& a) {
  if (a.uuid) w.writeBytes(1, span(*a.uuid));
  // A fixed field spends eight bytes on each date, whatever its size or sign.
  if (a.date) w.writeSFixed64(2, *a.date);
}
bool readAsset(DataReader& r, ZPTOAsset& a) {
  return readFields(r, [&](Tag t) {
    // The comma makes the expression true once the value is stored. If the field comes twice, the
    // later value replaces the earlier one.
    if (t.fieldNumber == 1 && t.wireType == WireType::LengthDelimited) return a.uuid = r.readBytes(), true;
    if (t.fieldNumber == 2 && t.wireType == WireType::Fixed64) return a.date = r.readSFixed64(), true;
    return false;
  });
}

void writeCollection(DataWriter& w, const ZPTOAssetCollection& c) {
  if (c.uuid) w.writeBytes(1, span(*c.uuid));
  // Each index goes out as a field of its own: {0, 1} becomes 10 00 10 01. The reader below takes
  // this form and the packed one.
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
        // Both forms append to the same list, so single indexes and packed runs may be mixed and
        // keep their order on the wire. 12 02 03 05 adds 3 and then 5.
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
  // Assets are written in list order and readLibrary appends them as they arrive, so an asset
  // keeps its position across the trip.
  for (const auto& a : l.assets) w.writeSubMessage(1, [&](DataWriter& s) { writeAsset(s, a); });
  for (const auto& c : l.assetCollections) w.writeSubMessage(2, [&](DataWriter& s) { writeCollection(s, c); });
}
bool readLibrary(DataReader& r, ZPTOLibrary& l) {
  // A failed sub-message is remembered here while the callback still answers true. Answering false
  // would send readFields to skipField, which would take the bytes after the sub-message for the
  // field's value.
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
  // Both are needed: read covers the tags at this level and ok the records nested in them. After a
  // failure the loop may go on, but the outcome stays false whatever follows.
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
    // The reference stays valid while the entry is filled, because the list does not grow again
    // until this callback has returned.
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
  // Rounding is needed because the product can fall just short: 1.005 * 1000.0 gives
  // 1004.9999999999999, which a plain cast would cut to 1004 instead of 1005. The date must be
  // finite and its milliseconds must fit 64 bits, as llround has no defined value otherwise.
  return static_cast<std::int64_t>(std::llround(date.secondsSinceReferenceDate * 1000.0));
}
// Dividing as double keeps the fraction: 2001 becomes 2.001, where integer division would give 2.
Date dateFromMilliseconds(std::int64_t milliseconds) { return Date{static_cast<double>(milliseconds) / 1000.0}; }

std::optional<Uuid> ZPTOAsset::uuidAsUUID() const {
  // A decoded uuid is whatever bytes the sender put there, of any length, so the answer can be
  // nullopt even when the field is set.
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
    // Clearing the member makes writeAsset leave field 2 out altogether, which is not the same as
    // sending 0.
    date.reset();
  }
}
std::string ZPTOAsset::localIdentifier() const {
  auto u = uuidAsUUID();
  // Without a usable uuid the answer is an empty string and not a bare suffix, so callers can test
  // for it.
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
      // The library is created only once, so a second field 1 is merged into the first, as
      // protocol buffers prescribe for a repeated sub-message: two parts with two and three assets
      // give five.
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
  // A request that fails partway is dropped whole, so the caller does not see a library with some
  // of its assets missing. Having neither field is no failure; both members are then unset.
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
  // Indexed by uuid bytes so that each lookup below avoids a walk through the other list. emplace
  // keeps the first entry when a uuid occurs twice, and assets without a uuid are left out.
  std::map<Data, std::optional<std::int64_t>> theirs, ours;
  for (const auto& a : other.assets)
    if (a.uuid) theirs.emplace(*a.uuid, a.date);
  for (const auto& a : wanted.assets)
    if (a.uuid) ours.emplace(*a.uuid, a.date);
  ZPTOLibraryChanges changes;
  // Walking the list and not the map keeps the order of wanted in the result.
  for (const auto& a : wanted.assets) {
    if (!a.uuid) continue;
    auto it = theirs.find(*a.uuid);
    // An asset held on the other side is sent again only if wanted has a date and theirs is
    // missing or earlier. Theirs 15 against 20 is an update; 20 against 20, or 25 against 20, is
    // not. A wanted asset without a date gives nothing to compare, so holding it at all is enough.
    const bool older = it != theirs.end() && a.date && (!it->second || *it->second < *a.date);
    if (it == theirs.end() || older) changes.updatedAssets.push_back(a);
  }
  // Dates play no part in deletion: an asset goes when its uuid is not wanted, and the result
  // follows the order of other.
  for (const auto& a : other.assets)
    if (a.uuid && !ours.count(*a.uuid)) changes.deletedAssets.push_back(a);
  return changes;
}

Data frameRequest(std::uint16_t messageID, std::uint8_t priority, const Data& payload) {
  // The ID and the priority are in no record's own bytes; they are joined to the payload here and
  // taken off again by parseRequestFrame.
  return platform::messaging::zms::ZMSFrameRequest(messageID, priority, payload);
}

Data frameResponse(std::uint16_t messageID, const Data& payload) {
  return platform::messaging::zms::ZMSFrameResponse(messageID, payload);
}

std::optional<ZMSFrame> parseRequestFrame(const Data& data) { return platform::messaging::zms::ZMSParseRequestFrame(data); }

std::optional<ZMSFrame> parseResponseFrame(const Data& data) { return platform::messaging::zms::ZMSParseResponseFrame(data); }

namespace {

// A record of plain fields: each reader takes its (field, wire type) or answers false.
template <typename Field>
bool decodeFlat(std::span<const std::uint8_t> bytes, Field&& field) {
  // The reader lives for this call only, so it is passed to field along with each tag.
  DataReader r(bytes);
  return readFields(r, [&](Tag t) { return field(r, t); });
}

bool isLD(Tag t) { return t.wireType == WireType::LengthDelimited; }
bool isVarint(Tag t) { return t.wireType == WireType::Varint; }
bool isFixed64(Tag t) { return t.wireType == WireType::Fixed64; }

void writeFullSync(DataWriter& w, const ZPTOLegacyFullSync& l) {
  if (l.uuids) w.writeBytes(1, span(*l.uuids));
  // With no dates the field is left out and not sent with length 0.
  if (!l.modificationDates.empty()) {
    Data packed;
    // Packs each date into eight bytes, lowest first, as the fixed 64-bit wire type requires: 1000
    // is 0x3E8 and becomes E8 03 followed by six zero bytes. The cast to unsigned comes before the
    // shift so that negative dates are handled as plain bits.
    for (std::int64_t d : l.modificationDates)
      for (int i = 0; i < 8; ++i) packed.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(d) >> (8 * i)));
    w.writeBytes(2, span(packed));
  }
}
bool readFullSync(DataReader& r, ZPTOLegacyFullSync& l) {
  return readFields(r, [&](Tag t) {
    if (t.fieldNumber == 1 && isLD(t)) return l.uuids = r.readBytes(), true;
    if (t.fieldNumber == 2 && isFixed64(t)) return l.modificationDates.push_back(r.readSFixed64()), true;
    // Dates may come singly or packed; both forms append in order. In a packed run each pass takes
    // eight bytes, so 24 bytes give three dates.
    if (t.fieldNumber == 2 && isLD(t)) {
      return r.readSubMessage([&](DataReader& p) {
        while (p.hasMore() && !p.hasError()) l.modificationDates.push_back(p.readSFixed64());
        return !p.hasError();
      });
    }
    return false;
  });
}

}  // namespace

std::vector<Uuid> ZPTOLegacyFullSync::assetUUIDArray() const {
  std::vector<Uuid> out;
  // uuids holds the UUIDs end to end, 16 bytes each, so entry 2 starts at byte 32. The loop relies
  // on assetsCount() being 0 while uuids is unset and counting whole entries only, as it does no
  // check of its own.
  for (std::size_t i = 0; i < assetsCount(); ++i)
    if (auto u = Uuid::fromBytes(uuids->data() + 16 * i, 16)) out.push_back(*u);
  return out;
}
void ZPTOLegacyFullSync::setAssetUUIDArray(const std::vector<Uuid>& array) {
  Data bytes;
  for (const auto& u : array) bytes.insert(bytes.end(), u.bytes().begin(), u.bytes().end());
  // An empty array still sets the member, to no bytes, which differs from leaving it unset.
  uuids = std::move(bytes);
}
void ZPTOLegacyFullSync::setModificationDatesAsDates(const std::vector<Date>& dates) {
  // The old dates go first, since this replaces the list. Dates belong to UUIDs by position, so
  // they must come in the order given to setAssetUUIDArray.
  modificationDates.clear();
  for (const auto& d : dates) modificationDates.push_back(millisecondsFromDate(d));
}
void ZPTOLegacyFullSync::invalidateDateForAssetWithUUID(const Uuid& uuid) {
  const auto all = assetUUIDArray();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] != uuid) continue;
    // The slot is set to 0 and not erased, because erasing would shift later dates onto the wrong
    // UUIDs: {1000, 2001, 3000} becomes {1000, 0, 3000}. There may be fewer dates than UUIDs,
    // hence the bound.
    if (i < modificationDates.size()) modificationDates[i] = 0;
    // Stops at the first match; a UUID that is not in the list changes nothing.
    return;
  }
}
Data ZPTOLegacyFullSync::data() const {
  DataWriter w;
  writeFullSync(w, *this);
  return w.takeData();
}
std::optional<ZPTOLegacyFullSync> ZPTOLegacyFullSync::decode(std::span<const std::uint8_t> bytes) {
  ZPTOLegacyFullSync l;
  DataReader r(bytes);
  if (!readFullSync(r, l)) return std::nullopt;
  return l;
}

Data ZPTOLegacySyncRequest::data() const {
  DataWriter w;
  if (lastSyncHash) w.writeBytes(1, span(*lastSyncHash));
  // The test is whether the member is set, not whether it is true, so an explicit false is sent
  // and the receiver can tell it from no answer.
  if (lumentoSupported) w.writeBool(2, *lumentoSupported);
  return w.takeData();
}
std::optional<ZPTOLegacySyncRequest> ZPTOLegacySyncRequest::decode(std::span<const std::uint8_t> bytes) {
  ZPTOLegacySyncRequest m;
  if (!decodeFlat(bytes, [&](DataReader& r, Tag t) {
        if (t.fieldNumber == 1 && isLD(t)) return m.lastSyncHash = r.readBytes(), true;
        if (t.fieldNumber == 2 && isVarint(t)) return m.lumentoSupported = r.readBool(), true;
        return false;
      }))
    return std::nullopt;
  return m;
}

Data ZPTOLegacySyncResponse::data() const {
  DataWriter w;
  if (sync) w.writeSubMessage(1, [&](DataWriter& s) { writeFullSync(s, *sync); });
  if (syncRedundant) w.writeBool(2, *syncRedundant);
  return w.takeData();
}
std::optional<ZPTOLegacySyncResponse> ZPTOLegacySyncResponse::decode(std::span<const std::uint8_t> bytes) {
  ZPTOLegacySyncResponse m;
  bool ok = true;
  if (!decodeFlat(bytes, [&](DataReader& r, Tag t) {
        if (t.fieldNumber == 1 && isLD(t)) {
          if (!m.sync) m.sync.emplace();
          ok = ok && r.readSubMessage([&](DataReader& s) { return readFullSync(s, *m.sync); });
          return true;
        }
        if (t.fieldNumber == 2 && isVarint(t)) return m.syncRedundant = r.readBool(), true;
        return false;
      }) ||
      !ok)
    return std::nullopt;
  return m;
}

Data ZPTOLegacyAssetRequest::data() const {
  DataWriter w;
  if (uuid) w.writeBytes(1, span(*uuid));
  if (url) w.writeString(2, *url);
  if (includeRepresentation) w.writeBool(3, *includeRepresentation);
  // Zero counts as set: a progress of 0 is written, and an unset one is not.
  if (progress) w.writeUInt32(4, *progress);
  if (progressTotal) w.writeUInt32(5, *progressTotal);
  return w.takeData();
}
std::optional<ZPTOLegacyAssetRequest> ZPTOLegacyAssetRequest::decode(std::span<const std::uint8_t> bytes) {
  ZPTOLegacyAssetRequest m;
  if (!decodeFlat(bytes, [&](DataReader& r, Tag t) {
        if (t.fieldNumber == 1 && isLD(t)) return m.uuid = r.readBytes(), true;
        if (t.fieldNumber == 2 && isLD(t)) return m.url = r.readString(), true;
        if (t.fieldNumber == 3 && isVarint(t)) return m.includeRepresentation = r.readBool(), true;
        if (t.fieldNumber == 4 && isVarint(t)) return m.progress = r.readUInt32(), true;
        if (t.fieldNumber == 5 && isVarint(t)) return m.progressTotal = r.readUInt32(), true;
        return false;
      }))
    return std::nullopt;
  return m;
}

Data ZPTOLegacyAssetResponse::data() const {
  DataWriter w;
  if (asset) {
    const ZPTOLegacyAsset& a = *asset;
    w.writeSubMessage(1, [&](DataWriter& s) {
      // The numbers start at 2. The decoder has no case for 1 either, so a field 1 inside the
      // asset is skipped.
      if (a.index) s.writeInt32(2, *a.index);
      if (a.metadata) s.writeBytes(3, span(*a.metadata));
      // The image sits one message deeper than its neighbours, as field 1 of field 4: the bytes 1,
      // 2, 3 go out as 22 05 0A 03 01 02 03.
      if (a.image) s.writeSubMessage(4, [&](DataWriter& rep) { rep.writeBytes(1, span(*a.image)); });
      if (a.uuid) s.writeBytes(5, span(*a.uuid));
      if (a.creationDate) s.writeSFixed64(6, *a.creationDate);
      if (a.modificationDate) s.writeSFixed64(7, *a.modificationDate);
      if (a.lumentoVideoExists) s.writeBool(8, *a.lumentoVideoExists);
      if (a.lumentoVideoHidden) s.writeBool(9, *a.lumentoVideoHidden);
    });
  }
  return w.takeData();
}
std::optional<ZPTOLegacyAssetResponse> ZPTOLegacyAssetResponse::decode(std::span<const std::uint8_t> bytes) {
  ZPTOLegacyAssetResponse m;
  bool ok = true;
  if (!decodeFlat(bytes, [&](DataReader& r, Tag t) {
        if (t.fieldNumber != 1 || !isLD(t)) return false;
        if (!m.asset) m.asset.emplace();
        ZPTOLegacyAsset& a = *m.asset;
        ok = ok && r.readSubMessage([&](DataReader& s) {
          return readFields(s, [&](Tag u) {
            switch (u.fieldNumber) {
              // The wire type is tested first, so on a mismatch nothing is read and the field can
              // be skipped. The comma keeps the value out of the result; otherwise an index of 0
              // would look like a field that was not read.
              case 2: return isVarint(u) && (a.index = s.readInt32(), true);
              case 3: return isLD(u) && (a.metadata = s.readBytes(), true);
              case 4:
                if (!isLD(u)) return false;
                ok = ok && s.readSubMessage([&](DataReader& rep) {
                  return readFields(rep, [&](Tag v) {
                    if (v.fieldNumber == 1 && isLD(v)) return a.image = rep.readBytes(), true;
                    return false;
                  });
                });
                return true;
              case 5: return isLD(u) && (a.uuid = s.readBytes(), true);
              case 6: return isFixed64(u) && (a.creationDate = s.readSFixed64(), true);
              case 7: return isFixed64(u) && (a.modificationDate = s.readSFixed64(), true);
              case 8: return isVarint(u) && (a.lumentoVideoExists = s.readBool(), true);
              case 9: return isVarint(u) && (a.lumentoVideoHidden = s.readBool(), true);
              default: return false;
            }
          });
        });
        return true;
      }) ||
      !ok)
    return std::nullopt;
  return m;
}

Data ZPTOLegacyDiskFullRequest::data() const {
  DataWriter w;
  // Zero missing photos is sent as 0 once the member is set.
  if (missingPhotosCount) w.writeInt32(1, *missingPhotosCount);
  return w.takeData();
}
std::optional<ZPTOLegacyDiskFullRequest> ZPTOLegacyDiskFullRequest::decode(std::span<const std::uint8_t> bytes) {
  ZPTOLegacyDiskFullRequest m;
  if (!decodeFlat(bytes, [&](DataReader& r, Tag t) {
        if (t.fieldNumber == 1 && isVarint(t)) return m.missingPhotosCount = r.readInt32(), true;
        return false;
      }))
    return std::nullopt;
  return m;
}

Data ZPTOLegacyLumentoVideo::requestData() const {
  DataWriter w;
  if (uuid) w.writeBytes(1, span(*uuid));
  return w.takeData();
}
Data ZPTOLegacyLumentoVideo::responseData() const {
  DataWriter w;
  // Field 1 again, but as a varint, where requestData writes it as bytes. The two layouts share
  // the record type, not the format.
  if (success) w.writeBool(1, *success);
  return w.takeData();
}
// The caller must know which direction the bytes came from. A response such as 08 01 read here is
// no error: its field 1 has the wrong wire type, is skipped, and the record comes back without a
// uuid.
std::optional<ZPTOLegacyLumentoVideo> ZPTOLegacyLumentoVideo::decodeRequest(std::span<const std::uint8_t> bytes) {
  ZPTOLegacyLumentoVideo m;
  if (!decodeFlat(bytes, [&](DataReader& r, Tag t) {
        if (t.fieldNumber == 1 && isLD(t)) return m.uuid = r.readBytes(), true;
        return false;
      }))
    return std::nullopt;
  return m;
}
std::optional<ZPTOLegacyLumentoVideo> ZPTOLegacyLumentoVideo::decodeResponse(std::span<const std::uint8_t> bytes) {
  ZPTOLegacyLumentoVideo m;
  // Only success is filled in here, and it stays unset when the response leaves it out, so a
  // missing answer can be told from false.
  if (!decodeFlat(bytes, [&](DataReader& r, Tag t) {
        if (t.fieldNumber == 1 && isVarint(t)) return m.success = r.readBool(), true;
        return false;
      }))
    return std::nullopt;
  return m;
}

}  // namespace photossync
