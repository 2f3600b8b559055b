// The will-unpair request of the class-D link and its acknowledgement.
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

// Tells the peer it is being unpaired.
class ZRPBDeviceWillUnpairRequest final : public platform::protobuf::CodableRequest {
 public:
  // required string advertisedName = 1: advertised Bluetooth name of the wrist device; written as "" when
  // none
  const std::optional<std::string>& advertisedName() const { return advertisedName_; }
  void setAdvertisedName(std::optional<std::string> value) { advertisedName_ = std::move(value); }

  // optional bool shouldObliterate = 2
  bool shouldObliterate() const { return shouldObliterate_.value(); }
  void setShouldObliterate(bool value) { shouldObliterate_.set(value); }
  bool hasShouldObliterate() const { return shouldObliterate_.has(); }
  void setHasShouldObliterate(bool has) { shouldObliterate_.setHas(has); }

  // optional int32 pairingFailureCode = 3: the pairing error code that caused the unpair
  std::int32_t pairingFailureCode() const { return pairingFailureCode_.value(); }
  void setPairingFailureCode(std::int32_t value) { pairingFailureCode_.set(value); }
  bool hasPairingFailureCode() const { return pairingFailureCode_.has(); }
  void setHasPairingFailureCode(bool has) { pairingFailureCode_.setHas(has); }

  // optional string abortReason = 4
  const std::optional<std::string>& abortReason() const { return abortReason_; }
  void setAbortReason(std::optional<std::string> value) { abortReason_ = std::move(value); }
  bool hasAbortReason() const { return abortReason_.has_value(); }

  // optional bool shouldBrick = 5
  bool shouldBrick() const { return shouldBrick_.value(); }
  void setShouldBrick(bool value) { shouldBrick_.set(value); }
  bool hasShouldBrick() const { return shouldBrick_.has(); }
  void setHasShouldBrick(bool has) { shouldBrick_.setHas(has); }

  // optional bool shouldPreserveESim = 6
  bool shouldPreserveESim() const { return shouldPreserveESim_.value(); }
  void setShouldPreserveESim(bool value) { shouldPreserveESim_.set(value); }
  bool hasShouldPreserveESim() const { return shouldPreserveESim_.has(); }
  void setHasShouldPreserveESim(bool has) { shouldPreserveESim_.setHas(has); }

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
  platform::protobuf::OptionalField<bool> shouldObliterate_;
  platform::protobuf::OptionalField<std::int32_t> pairingFailureCode_;
  std::optional<std::string> abortReason_;
  platform::protobuf::OptionalField<bool> shouldBrick_;
  platform::protobuf::OptionalField<bool> shouldPreserveESim_;
};

// Acknowledges a will-unpair request.
class ZRPBDeviceWillUnpairResponse final : public platform::protobuf::Codable {
 public:
  void writeTo(platform::protobuf::DataWriter& writer) const override;
  bool readFrom(platform::protobuf::DataReader& reader) override;
  platform::Dictionary dictionaryRepresentation() const override;
  std::shared_ptr<platform::protobuf::Codable> copy() const override;
  void copyTo(platform::protobuf::Codable& other) const override;
  void mergeFrom(const platform::protobuf::Codable& other) override;
  bool isEqual(const platform::protobuf::Codable& other) const override;
  std::uint64_t hash() const override;
};

}  // namespace registry::protocol
