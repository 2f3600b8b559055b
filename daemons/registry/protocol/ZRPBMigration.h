// Migration records of the class-A and cloud links.
//
// Wire records: field numbers, wire types and labels are a contract with the wrist
// device. ZRPBRecords.h says what every record class offers and guarantees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "platform/base/Value.h"
#include "platform/protobuf/Codable.h"

namespace registry::protocol {

// Hands the migration key to the wrist device.
class ZRPBMigrationSetKeyRequest final : public platform::protobuf::CodableRequest {
 public:
  // optional bytes key = 1: the migration key
  const std::optional<platform::Data>& key() const { return key_; }
  void setKey(std::optional<platform::Data> value) { key_ = std::move(value); }
  bool hasKey() const { return key_.has_value(); }

  // optional int32 revision = 2
  std::int32_t revision() const { return revision_.value(); }
  void setRevision(std::int32_t value) { revision_.set(value); }
  bool hasRevision() const { return revision_.has(); }
  void setHasRevision(bool has) { revision_.setHas(has); }

  void writeTo(platform::protobuf::DataWriter& writer) const override;
  bool readFrom(platform::protobuf::DataReader& reader) override;
  platform::Dictionary dictionaryRepresentation() const override;
  std::shared_ptr<platform::protobuf::Codable> copy() const override;
  void copyTo(platform::protobuf::Codable& other) const override;
  void mergeFrom(const platform::protobuf::Codable& other) override;
  bool isEqual(const platform::protobuf::Codable& other) const override;
  std::uint64_t hash() const override;

 private:
  std::optional<platform::Data> key_;
  platform::protobuf::OptionalField<std::int32_t> revision_;
};

class ZRPBMigrationSetKeyResponse final : public platform::protobuf::Codable {
 public:
  // optional int32 errorCode = 1
  std::int32_t errorCode() const { return errorCode_.value(); }
  void setErrorCode(std::int32_t value) { errorCode_.set(value); }
  bool hasErrorCode() const { return errorCode_.has(); }
  void setHasErrorCode(bool has) { errorCode_.setHas(has); }

  void writeTo(platform::protobuf::DataWriter& writer) const override;
  bool readFrom(platform::protobuf::DataReader& reader) override;
  platform::Dictionary dictionaryRepresentation() const override;
  std::shared_ptr<platform::protobuf::Codable> copy() const override;
  void copyTo(platform::protobuf::Codable& other) const override;
  void mergeFrom(const platform::protobuf::Codable& other) override;
  bool isEqual(const platform::protobuf::Codable& other) const override;
  std::uint64_t hash() const override;

 private:
  platform::protobuf::OptionalField<std::int32_t> errorCode_;
};

class ZRPBMigrationRequest final : public platform::protobuf::CodableRequest {
 public:
  // optional bool shouldCancel = 1
  bool shouldCancel() const { return shouldCancel_.value(); }
  void setShouldCancel(bool value) { shouldCancel_.set(value); }
  bool hasShouldCancel() const { return shouldCancel_.has(); }
  void setHasShouldCancel(bool has) { shouldCancel_.setHas(has); }

  void writeTo(platform::protobuf::DataWriter& writer) const override;
  bool readFrom(platform::protobuf::DataReader& reader) override;
  platform::Dictionary dictionaryRepresentation() const override;
  std::shared_ptr<platform::protobuf::Codable> copy() const override;
  void copyTo(platform::protobuf::Codable& other) const override;
  void mergeFrom(const platform::protobuf::Codable& other) override;
  bool isEqual(const platform::protobuf::Codable& other) const override;
  std::uint64_t hash() const override;

 private:
  platform::protobuf::OptionalField<bool> shouldCancel_;
};

class ZRPBMigrationResponse final : public platform::protobuf::Codable {
 public:
  // optional int32 errorCode = 1
  std::int32_t errorCode() const { return errorCode_.value(); }
  void setErrorCode(std::int32_t value) { errorCode_.set(value); }
  bool hasErrorCode() const { return errorCode_.has(); }
  void setHasErrorCode(bool has) { errorCode_.setHas(has); }

  void writeTo(platform::protobuf::DataWriter& writer) const override;
  bool readFrom(platform::protobuf::DataReader& reader) override;
  platform::Dictionary dictionaryRepresentation() const override;
  std::shared_ptr<platform::protobuf::Codable> copy() const override;
  void copyTo(platform::protobuf::Codable& other) const override;
  void mergeFrom(const platform::protobuf::Codable& other) override;
  bool isEqual(const platform::protobuf::Codable& other) const override;
  std::uint64_t hash() const override;

 private:
  platform::protobuf::OptionalField<std::int32_t> errorCode_;
};

// Names a wrist device that moved to another phone.
class ZRPBMigratedAwayRequest final : public platform::protobuf::CodableRequest {
 public:
  // optional string advertisedName = 1
  const std::optional<std::string>& advertisedName() const { return advertisedName_; }
  void setAdvertisedName(std::optional<std::string> value) { advertisedName_ = std::move(value); }
  bool hasAdvertisedName() const { return advertisedName_.has_value(); }

  void writeTo(platform::protobuf::DataWriter& writer) const override;
  bool readFrom(platform::protobuf::DataReader& reader) override;
  platform::Dictionary dictionaryRepresentation() const override;
  std::shared_ptr<platform::protobuf::Codable> copy() const override;
  void copyTo(platform::protobuf::Codable& other) const override;
  void mergeFrom(const platform::protobuf::Codable& other) override;
  bool isEqual(const platform::protobuf::Codable& other) const override;
  std::uint64_t hash() const override;

 private:
  std::optional<std::string> advertisedName_;
};

}  // namespace registry::protocol
