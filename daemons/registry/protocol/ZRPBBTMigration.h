// Values of the Bluetooth LE migration characteristics. They never pass through a
// link: a ZRPBBTMigrationOOBRead or ZRPBBTMigrationChallengeWrite is encoded, encrypted and
// carried inside a ZRPBBTMigrationCiphertext, whose encoding is the characteristic's value.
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

class ZRPBBTMigrationOOBRead final : public platform::protobuf::Codable {
 public:
  // optional bytes oobKey = 1: out-of-band pairing key
  const std::optional<platform::Data>& oobKey() const { return oobKey_; }
  void setOobKey(std::optional<platform::Data> value) { oobKey_ = std::move(value); }
  bool hasOobKey() const { return oobKey_.has_value(); }

  // optional bytes challenge = 2: to be echoed by the reader
  const std::optional<platform::Data>& challenge() const { return challenge_; }
  void setChallenge(std::optional<platform::Data> value) { challenge_ = std::move(value); }
  bool hasChallenge() const { return challenge_.has_value(); }

  // optional int32 errorCode = 3: non-zero: the serving side refuses the migration
  std::int32_t errorCode() const { return errorCode_.value(); }
  void setErrorCode(std::int32_t value) { errorCode_.set(value); }
  bool hasErrorCode() const { return errorCode_.has(); }
  void setHasErrorCode(bool has) { errorCode_.setHas(has); }

  // optional bool errorIsFatal = 4
  bool errorIsFatal() const { return errorIsFatal_.value(); }
  void setErrorIsFatal(bool value) { errorIsFatal_.set(value); }
  bool hasErrorIsFatal() const { return errorIsFatal_.has(); }
  void setHasErrorIsFatal(bool has) { errorIsFatal_.setHas(has); }

  void writeTo(platform::protobuf::DataWriter& writer) const override;
  bool readFrom(platform::protobuf::DataReader& reader) override;
  platform::Dictionary dictionaryRepresentation() const override;
  std::shared_ptr<platform::protobuf::Codable> copy() const override;
  void copyTo(platform::protobuf::Codable& other) const override;
  void mergeFrom(const platform::protobuf::Codable& other) override;
  bool isEqual(const platform::protobuf::Codable& other) const override;
  std::uint64_t hash() const override;

 private:
  std::optional<platform::Data> oobKey_;
  std::optional<platform::Data> challenge_;
  platform::protobuf::OptionalField<std::int32_t> errorCode_;
  platform::protobuf::OptionalField<bool> errorIsFatal_;
};

class ZRPBBTMigrationChallengeWrite final : public platform::protobuf::Codable {
 public:
  // optional bytes challenge = 1: the challenge read before, echoed
  const std::optional<platform::Data>& challenge() const { return challenge_; }
  void setChallenge(std::optional<platform::Data> value) { challenge_ = std::move(value); }
  bool hasChallenge() const { return challenge_.has_value(); }

  // optional bytes encryptedPhoneName = 2: encrypted with the migration key
  const std::optional<platform::Data>& encryptedPhoneName() const { return encryptedPhoneName_; }
  void setEncryptedPhoneName(std::optional<platform::Data> value) { encryptedPhoneName_ = std::move(value); }
  bool hasEncryptedPhoneName() const { return encryptedPhoneName_.has_value(); }

  void writeTo(platform::protobuf::DataWriter& writer) const override;
  bool readFrom(platform::protobuf::DataReader& reader) override;
  platform::Dictionary dictionaryRepresentation() const override;
  std::shared_ptr<platform::protobuf::Codable> copy() const override;
  void copyTo(platform::protobuf::Codable& other) const override;
  void mergeFrom(const platform::protobuf::Codable& other) override;
  bool isEqual(const platform::protobuf::Codable& other) const override;
  std::uint64_t hash() const override;

 private:
  std::optional<platform::Data> challenge_;
  std::optional<platform::Data> encryptedPhoneName_;
};

class ZRPBBTMigrationCiphertext final : public platform::protobuf::Codable {
 public:
  // optional bytes salt = 1
  const std::optional<platform::Data>& salt() const { return salt_; }
  void setSalt(std::optional<platform::Data> value) { salt_ = std::move(value); }
  bool hasSalt() const { return salt_.has_value(); }

  // optional bytes ciphertext = 2: the encrypted encoding of a record
  const std::optional<platform::Data>& ciphertext() const { return ciphertext_; }
  void setCiphertext(std::optional<platform::Data> value) { ciphertext_ = std::move(value); }
  bool hasCiphertext() const { return ciphertext_.has_value(); }

  void writeTo(platform::protobuf::DataWriter& writer) const override;
  bool readFrom(platform::protobuf::DataReader& reader) override;
  platform::Dictionary dictionaryRepresentation() const override;
  std::shared_ptr<platform::protobuf::Codable> copy() const override;
  void copyTo(platform::protobuf::Codable& other) const override;
  void mergeFrom(const platform::protobuf::Codable& other) override;
  bool isEqual(const platform::protobuf::Codable& other) const override;
  std::uint64_t hash() const override;

 private:
  std::optional<platform::Data> salt_;
  std::optional<platform::Data> ciphertext_;
};

}  // namespace registry::protocol
