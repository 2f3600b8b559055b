// trogand's wire records on "com.orvek.private.velmet.trogan": one icon, a request for one
// resource and its answer, and the full exchange of first-party icons.
//
//   type 0: ZRGPBResourceRequest  -> ZRGPBResourceResponse   one icon of one application
//   type 2: ZRGPBFullSyncRequest  -> ZRGPBFullSyncResponse   every first-party icon
//
// Field numbers and wire types are a contract with the wrist device. Fields are written in
// ascending number; unknown fields are skipped on reading; a read error fails the whole
// record. An icon without its bundle identifier or data does not read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Value.h"
#include "platform/protobuf/Codable.h"

namespace icons {

namespace pb = platform::protobuf;

inline constexpr std::uint16_t kZRGResourceType = 0;
inline constexpr std::uint16_t kZRGFullSyncType = 2;
inline constexpr std::int32_t kZRGResourceTypeIcon = 1;

// Every record here copies, merges, compares and hashes by its canonical encoding.
template <typename T>
using ZRGPBRecord = pb::EncodedRecord<T>;

class ZRGPBIcon final : public ZRGPBRecord<ZRGPBIcon> {
 public:
  std::string bundleID;        // 1, required
  std::int32_t iconVariant = 0;  // 2, always written
  platform::Data data;         // 3, required

  void writeTo(pb::DataWriter& writer) const override;
  bool readFrom(pb::DataReader& reader) override;
  platform::Dictionary dictionaryRepresentation() const override;
  std::string className() const override { return "ZRGPBIcon"; }
};

class ZRGPBResourceRequest final : public ZRGPBRecord<ZRGPBResourceRequest> {
 public:
  std::optional<std::string> bundleID;       // 1
  std::int32_t type = 0;                     // 2, always written
  std::optional<platform::Data> properties;  // 3 (unused)
  pb::OptionalField<float> screenScale;      // 4 (unused)
  pb::OptionalField<std::int32_t> iconVariant;  // 5

  void writeTo(pb::DataWriter& writer) const override;
  bool readFrom(pb::DataReader& reader) override;
  platform::Dictionary dictionaryRepresentation() const override;
  std::string className() const override { return "ZRGPBResourceRequest"; }
};

class ZRGPBResourceResponse final : public ZRGPBRecord<ZRGPBResourceResponse> {
 public:
  std::optional<platform::Data> resource;  // 1
  bool hasResource() const { return resource.has_value(); }

  void writeTo(pb::DataWriter& writer) const override;
  bool readFrom(pb::DataReader& reader) override;
  platform::Dictionary dictionaryRepresentation() const override;
  std::string className() const override { return "ZRGPBResourceResponse"; }
};

class ZRGPBFullSyncRequest final : public ZRGPBRecord<ZRGPBFullSyncRequest> {
 public:
  std::vector<std::int32_t> iconVariants;  // 1, repeated; written unpacked, packed accepted

  void writeTo(pb::DataWriter& writer) const override;
  bool readFrom(pb::DataReader& reader) override;
  platform::Dictionary dictionaryRepresentation() const override;
  std::string className() const override { return "ZRGPBFullSyncRequest"; }
};

class ZRGPBFullSyncResponse final : public ZRGPBRecord<ZRGPBFullSyncResponse> {
 public:
  std::vector<std::shared_ptr<ZRGPBIcon>> icons;  // 1, repeated

  void writeTo(pb::DataWriter& writer) const override;
  bool readFrom(pb::DataReader& reader) override;
  platform::Dictionary dictionaryRepresentation() const override;
  std::string className() const override { return "ZRGPBFullSyncResponse"; }
};

}  // namespace icons
