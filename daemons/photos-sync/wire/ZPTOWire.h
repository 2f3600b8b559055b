// The photos sync records both ends exchange over the photos message center (the phone's
// fennild and the wrist device), and the center's framing of data messages.
//
// Records are plain values with data() (the encoding: present fields in ascending field
// number) and decode() (none when the bytes are undecodable). A known field is read as its
// declared type; a field of another wire type than declared is skipped, as unknown ones
// are. UUID fields hold 16 raw bytes; dates are sfixed64 milliseconds since
// 2001-01-01 00:00:00 UTC.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/base/Value.h"
#include "platform/messaging/ZMSFrame.h"

namespace photossync {

using platform::Data;
using platform::Date;
using platform::Uuid;

// Message types of the photos messaging service.
enum ZPTOMessageID : std::uint16_t {
  kZPTOLegacySyncMessageID = 1,
  kZPTOLegacyAssetMessageID = 2,
  kZPTOSyncNeededMessageID = 3,
  kZPTOSyncFinishedMessageID = 4,
  kZPTOLegacyDiskFullMessageID = 5,
  kZPTOLegacyLumentoVideoMessageID = 6,
  kZPTOLegacyLumentoVideoFileMessageID = 7,
  kZPTOSyncMessageID = 8,
  kZPTOAssetFileMessageID = 9,
};

inline constexpr const char* kZPTOMessagingService = "com.orvek.private.velmet.photos.proxy";

// Milliseconds since the reference date, taken to the nearest one.
std::int64_t millisecondsFromDate(const Date& date);
Date dateFromMilliseconds(std::int64_t milliseconds);

struct ZPTOAsset {
  std::optional<Data> uuid;
  std::optional<std::int64_t> date;

  std::optional<Uuid> uuidAsUUID() const;
  void setUuidAsUUID(const Uuid& value);
  std::optional<Date> dateAsDate() const;
  void setDateAsDate(const std::optional<Date>& value);
  // "<UUID>/L0/001" of the photo library.
  std::string localIdentifier() const;
  bool operator==(const ZPTOAsset&) const = default;
};

struct ZPTOAssetCollection {
  std::optional<Data> uuid;
  std::vector<std::int32_t> assetIndexes;
  std::optional<std::string> title;
  std::optional<std::string> subtitle;
  std::optional<Data> keyAssetUUID;
  bool operator==(const ZPTOAssetCollection&) const = default;
};

struct ZPTOLibrary {
  std::vector<ZPTOAsset> assets;
  std::vector<ZPTOAssetCollection> assetCollections;
  bool operator==(const ZPTOLibrary&) const = default;
};

struct ZPTOCollectionTargetMapEntry {
  std::optional<Data> uuid;
  std::optional<std::int32_t> collectionTarget;
  bool operator==(const ZPTOCollectionTargetMapEntry&) const = default;
};

struct ZPTOCollectionTargetMap {
  std::vector<ZPTOCollectionTargetMapEntry> collectionTargetMapEntries;
  bool operator==(const ZPTOCollectionTargetMap&) const = default;
};

struct ZPTOSyncRequest {
  std::optional<ZPTOLibrary> library;
  std::optional<ZPTOCollectionTargetMap> collectionTargetMap;
  Data data() const;
  static std::optional<ZPTOSyncRequest> decode(std::span<const std::uint8_t> bytes);
};

struct ZPTOSyncResponse {
  std::optional<ZPTOLibrary> library;
  Data data() const;
  static std::optional<ZPTOSyncResponse> decode(std::span<const std::uint8_t> bytes);
};

// Legacy protocol (wrist devices on system 3 or older).
struct ZPTOLegacySyncRequest {
  std::optional<Data> lastSyncHash;  // MD5 of the encoded list the device holds
  std::optional<bool> lumentoSupported;
  Data data() const;
  static std::optional<ZPTOLegacySyncRequest> decode(std::span<const std::uint8_t> bytes);
};

// The phone's list: 16 bytes of UUID per photo and one date per photo, in list order.
struct ZPTOLegacyFullSync {
  std::optional<Data> uuids;
  std::vector<std::int64_t> modificationDates;

  std::vector<Uuid> assetUUIDArray() const;
  void setAssetUUIDArray(const std::vector<Uuid>& array);
  std::size_t assetsCount() const { return uuids ? uuids->size() / 16 : 0; }
  void setModificationDatesAsDates(const std::vector<Date>& dates);
  // Sets the date of the first equal UUID to 0; nothing when absent.
  void invalidateDateForAssetWithUUID(const Uuid& uuid);
  Data data() const;
  static std::optional<ZPTOLegacyFullSync> decode(std::span<const std::uint8_t> bytes);
  bool operator==(const ZPTOLegacyFullSync&) const = default;
};

struct ZPTOLegacySyncResponse {
  std::optional<ZPTOLegacyFullSync> sync;
  std::optional<bool> syncRedundant;
  Data data() const;
  static std::optional<ZPTOLegacySyncResponse> decode(std::span<const std::uint8_t> bytes);
};

struct ZPTOLegacyAssetRequest {
  std::optional<Data> uuid;
  std::optional<std::string> url;
  std::optional<bool> includeRepresentation;
  std::optional<std::uint32_t> progress;
  std::optional<std::uint32_t> progressTotal;
  Data data() const;
  static std::optional<ZPTOLegacyAssetRequest> decode(std::span<const std::uint8_t> bytes);
};

struct ZPTOLegacyAsset {
  std::optional<std::int32_t> index;
  std::optional<Data> metadata;
  std::optional<Data> image;  // the representation's image (field 4.1)
  std::optional<Data> uuid;
  std::optional<std::int64_t> creationDate;
  std::optional<std::int64_t> modificationDate;
  std::optional<bool> lumentoVideoExists;
  std::optional<bool> lumentoVideoHidden;
};

struct ZPTOLegacyAssetResponse {
  std::optional<ZPTOLegacyAsset> asset;
  Data data() const;
  static std::optional<ZPTOLegacyAssetResponse> decode(std::span<const std::uint8_t> bytes);
};

struct ZPTOLegacyDiskFullRequest {
  std::optional<std::int32_t> missingPhotosCount;
  Data data() const;
  static std::optional<ZPTOLegacyDiskFullRequest> decode(std::span<const std::uint8_t> bytes);
};

// The request of message 6 carries `uuid`, the response `success`.
struct ZPTOLegacyLumentoVideo {
  std::optional<Data> uuid;
  std::optional<bool> success;
  Data requestData() const;
  Data responseData() const;
  static std::optional<ZPTOLegacyLumentoVideo> decodeRequest(std::span<const std::uint8_t> bytes);
  static std::optional<ZPTOLegacyLumentoVideo> decodeResponse(std::span<const std::uint8_t> bytes);
};

// What the wanted library has that the other lacks, or has at a later date (in the
// wanted library's order), and what the other has that the wanted one lacks.
struct ZPTOLibraryChanges {
  std::vector<ZPTOAsset> updatedAssets;
  std::vector<ZPTOAsset> deletedAssets;
};
ZPTOLibraryChanges changesFromLibrary(const ZPTOLibrary& wanted, const ZPTOLibrary& other);

// Framing of the message center's data messages (integers little-endian), the message
// centres' own (platform/messaging/ZMSFrame.h): a request is the message ID
// (2 bytes), its priority (1 byte) and the payload; a response is the ID of the request it
// answers (2 bytes) and the payload.
Data frameRequest(std::uint16_t messageID, std::uint8_t priority, const Data& payload);
Data frameResponse(std::uint16_t messageID, const Data& payload);
using ZMSFrame = platform::messaging::zms::ZMSFrame;
// None when the data is too short for its header.
std::optional<ZMSFrame> parseRequestFrame(const Data& data);
std::optional<ZMSFrame> parseResponseFrame(const Data& data);

}  // namespace photossync
