// The pairing-mode request of the class-D link and its answer.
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

// Asks the wrist device to enter a compatibility state.
class ZRPBPairingModeRequest final : public platform::protobuf::CodableRequest {
 public:
  // required int32 pairingMode = 1: the compatibility state (an unsigned 16-bit value)
  std::int32_t pairingMode() const { return pairingMode_; }
  void setPairingMode(std::int32_t value) { pairingMode_ = value; }

  // optional int32 phonePairingProtocolVersionMax = 2
  std::int32_t phonePairingProtocolVersionMax() const { return phonePairingProtocolVersionMax_.value(); }
  void setPhonePairingProtocolVersionMax(std::int32_t value) { phonePairingProtocolVersionMax_.set(value); }
  bool hasPhonePairingProtocolVersionMax() const { return phonePairingProtocolVersionMax_.has(); }
  void setHasPhonePairingProtocolVersionMax(bool has) { phonePairingProtocolVersionMax_.setHas(has); }

  // optional int32 watchPairingProtocolVersion = 3
  std::int32_t watchPairingProtocolVersion() const { return watchPairingProtocolVersion_.value(); }
  void setWatchPairingProtocolVersion(std::int32_t value) { watchPairingProtocolVersion_.set(value); }
  bool hasWatchPairingProtocolVersion() const { return watchPairingProtocolVersion_.has(); }
  void setHasWatchPairingProtocolVersion(bool has) { watchPairingProtocolVersion_.setHas(has); }

  // optional int32 phonePairingProtocolVersionMin = 4
  std::int32_t phonePairingProtocolVersionMin() const { return phonePairingProtocolVersionMin_.value(); }
  void setPhonePairingProtocolVersionMin(std::int32_t value) { phonePairingProtocolVersionMin_.set(value); }
  bool hasPhonePairingProtocolVersionMin() const { return phonePairingProtocolVersionMin_.has(); }
  void setHasPhonePairingProtocolVersionMin(bool has) { phonePairingProtocolVersionMin_.setHas(has); }

  void writeTo(platform::protobuf::DataWriter& writer) const override;
  bool readFrom(platform::protobuf::DataReader& reader) override;
  platform::Dictionary dictionaryRepresentation() const override;
  std::shared_ptr<platform::protobuf::Codable> copy() const override;
  void copyTo(platform::protobuf::Codable& other) const override;
  void mergeFrom(const platform::protobuf::Codable& other) override;
  bool isEqual(const platform::protobuf::Codable& other) const override;
  std::uint64_t hash() const override;

 private:
  std::int32_t pairingMode_{};
  platform::protobuf::OptionalField<std::int32_t> phonePairingProtocolVersionMax_;
  platform::protobuf::OptionalField<std::int32_t> watchPairingProtocolVersion_;
  platform::protobuf::OptionalField<std::int32_t> phonePairingProtocolVersionMin_;
};

// Whether the wrist device entered the state.
class ZRPBPairingModeResponse final : public platform::protobuf::Codable {
 public:
  // required bool success = 1
  bool success() const { return success_; }
  void setSuccess(bool value) { success_ = value; }

  void writeTo(platform::protobuf::DataWriter& writer) const override;
  bool readFrom(platform::protobuf::DataReader& reader) override;
  platform::Dictionary dictionaryRepresentation() const override;
  std::shared_ptr<platform::protobuf::Codable> copy() const override;
  void copyTo(platform::protobuf::Codable& other) const override;
  void mergeFrom(const platform::protobuf::Codable& other) override;
  bool isEqual(const platform::protobuf::Codable& other) const override;
  std::uint64_t hash() const override;

 private:
  bool success_{};
};

}  // namespace registry::protocol
