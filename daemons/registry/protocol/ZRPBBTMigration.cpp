/*
 * Encodes and decodes the three records of the Bluetooth LE migration exchange, and copies,
 * merges, compares and hashes them. Presence, not value, decides whether writeTo and
 * dictionaryRepresentation include a field, so an empty byte string or a zero that was set still
 * counts. In each record writeTo and readFrom mirror each other, so a field number or wire type
 * changed in one must change in the other. A new field also needs its line in the dictionary,
 * mergeFrom, isEqual and hash, since nothing here is generated from a shared field list.
 */
#include "daemons/registry/protocol/ZRPBBTMigration.h"
#include "daemons/registry/protocol/ZRPBRecordSupport.h"

namespace registry::protocol {

using platform::Dictionary;
using platform::Value;
using namespace platform::protobuf;
using namespace support;

// ZRPBBTMigrationOOBRead

void ZRPBBTMigrationOOBRead::writeTo(DataWriter& writer) const {
  if (oobKey_) writer.writeBytes(1, *oobKey_);
  if (challenge_) writer.writeBytes(2, *challenge_);
  // An error code that was set to 0 is still written, as the bytes 18 00, so the reader can tell
  // it from a code that was never set.
  if (errorCode_.has()) writer.writeInt32(3, errorCode_.value());
  if (errorIsFatal_.has()) writer.writeBool(4, errorIsFatal_.value());
}

// Fields missing from the input keep the value they had, because nothing is cleared first; decode
// into a fresh record. A field that occurs twice ends with its last value.
bool ZRPBBTMigrationOOBRead::readFrom(DataReader& reader) {
  return readFields(reader, [&](std::uint32_t tag) {
    switch (tag) {
      // The tag joins field number and wire type: field 1 as bytes is 1 * 8 + 2 = 10. Field 1 sent
      // as a varint has tag 8, matches no case and is reported as unknown rather than misread.
      case lengthDelimitedTag(1): oobKey_ = reader.readBytes(); return FieldRead::Read;
      case lengthDelimitedTag(2): challenge_ = reader.readBytes(); return FieldRead::Read;
      case varintTag(3): errorCode_.set(reader.readInt32()); return FieldRead::Read;
      case varintTag(4): errorIsFatal_.set(reader.readBool()); return FieldRead::Read;
      default: return FieldRead::Unknown;
    }
  });
}

Dictionary ZRPBBTMigrationOOBRead::dictionaryRepresentation() const {
  Dictionary d;
  // The key and the challenge show up only as a placeholder, so the dictionary tells that they are
  // present without giving their bytes.
  if (oobKey_) d.set("oobKey", Value(kPrivate));
  if (challenge_) d.set("challenge", Value(kPrivate));
  if (errorCode_.has()) d.set("errorCode", Value(errorCode_.value()));
  if (errorIsFatal_.has()) d.set("errorIsFatal", Value(errorIsFatal_.value()));
  return d;
}

std::shared_ptr<Codable> ZRPBBTMigrationOOBRead::copy() const {
  return std::make_shared<ZRPBBTMigrationOOBRead>(*this);
}

void ZRPBBTMigrationOOBRead::copyTo(Codable& other) const { copyByMerging(*this, other); }

void ZRPBBTMigrationOOBRead::mergeFrom(const Codable& other) {
  const auto* o = sameClass(*this, other);
  // A record of another class has no matching fields, so the merge leaves this one as it was.
  if (!o) return;
  takeIfPresent(oobKey_, o->oobKey_);
  takeIfPresent(challenge_, o->challenge_);
  takeIfPresent(errorCode_, o->errorCode_);
  takeIfPresent(errorIsFatal_, o->errorIsFatal_);
}

bool ZRPBBTMigrationOOBRead::isEqual(const Codable& other) const {
  const auto* o = sameClass(*this, other);
  // The null test must come first, as the field comparisons dereference o. An unset field differs
  // from one set to empty or zero.
  return o && oobKey_ == o->oobKey_ && challenge_ == o->challenge_ && errorCode_ == o->errorCode_ &&
         errorIsFatal_ == o->errorIsFatal_;
}

std::uint64_t ZRPBBTMigrationOOBRead::hash() const {
  // Must cover no field that isEqual ignores, or equal records could hash differently. XOR makes
  // the order of the fields irrelevant.
  return hashField(oobKey_) ^ hashField(challenge_) ^ hashField(errorCode_) ^ hashField(errorIsFatal_);
}

// ZRPBBTMigrationChallengeWrite

void ZRPBBTMigrationChallengeWrite::writeTo(DataWriter& writer) const {
  if (challenge_) writer.writeBytes(1, *challenge_);
  if (encryptedPhoneName_) writer.writeBytes(2, *encryptedPhoneName_);
}

bool ZRPBBTMigrationChallengeWrite::readFrom(DataReader& reader) {
  return readFields(reader, [&](std::uint32_t tag) {
    switch (tag) {
      // The challenge is field 1 here but field 2 in ZRPBBTMigrationOOBRead, so the bytes of one
      // record can't be decoded as the other.
      case lengthDelimitedTag(1): challenge_ = reader.readBytes(); return FieldRead::Read;
      case lengthDelimitedTag(2): encryptedPhoneName_ = reader.readBytes(); return FieldRead::Read;
      default: return FieldRead::Unknown;
    }
  });
}

Dictionary ZRPBBTMigrationChallengeWrite::dictionaryRepresentation() const {
  Dictionary d;
  if (challenge_) d.set("challenge", Value(kPrivate));
  // The name is masked even though it is already encrypted.
  if (encryptedPhoneName_) d.set("encryptedPhoneName", Value(kPrivate));
  return d;
}

std::shared_ptr<Codable> ZRPBBTMigrationChallengeWrite::copy() const {
  return std::make_shared<ZRPBBTMigrationChallengeWrite>(*this);
}

void ZRPBBTMigrationChallengeWrite::copyTo(Codable& other) const { copyByMerging(*this, other); }

void ZRPBBTMigrationChallengeWrite::mergeFrom(const Codable& other) {
  const auto* o = sameClass(*this, other);
  if (!o) return;
  takeIfPresent(challenge_, o->challenge_);
  takeIfPresent(encryptedPhoneName_, o->encryptedPhoneName_);
}

bool ZRPBBTMigrationChallengeWrite::isEqual(const Codable& other) const {
  const auto* o = sameClass(*this, other);
  return o && challenge_ == o->challenge_ && encryptedPhoneName_ == o->encryptedPhoneName_;
}

std::uint64_t ZRPBBTMigrationChallengeWrite::hash() const {
  return hashField(challenge_) ^ hashField(encryptedPhoneName_);
}

// ZRPBBTMigrationCiphertext

void ZRPBBTMigrationCiphertext::writeTo(DataWriter& writer) const {
  // Salt and ciphertext are tested separately: a record with only one of them still encodes, and
  // the receiver has to check that both arrived.
  if (salt_) writer.writeBytes(1, *salt_);
  if (ciphertext_) writer.writeBytes(2, *ciphertext_);
}

bool ZRPBBTMigrationCiphertext::readFrom(DataReader& reader) {
  return readFields(reader, [&](std::uint32_t tag) {
    switch (tag) {
      case lengthDelimitedTag(1): salt_ = reader.readBytes(); return FieldRead::Read;
      case lengthDelimitedTag(2): ciphertext_ = reader.readBytes(); return FieldRead::Read;
      default: return FieldRead::Unknown;
    }
  });
}

Dictionary ZRPBBTMigrationCiphertext::dictionaryRepresentation() const {
  Dictionary d;
  if (salt_) d.set("salt", Value(kPrivate));
  if (ciphertext_) d.set("ciphertext", Value(kPrivate));
  return d;
}

std::shared_ptr<Codable> ZRPBBTMigrationCiphertext::copy() const {
  return std::make_shared<ZRPBBTMigrationCiphertext>(*this);
}

void ZRPBBTMigrationCiphertext::copyTo(Codable& other) const { copyByMerging(*this, other); }

void ZRPBBTMigrationCiphertext::mergeFrom(const Codable& other) {
  const auto* o = sameClass(*this, other);
  if (!o) return;
  takeIfPresent(salt_, o->salt_);
  takeIfPresent(ciphertext_, o->ciphertext_);
}

bool ZRPBBTMigrationCiphertext::isEqual(const Codable& other) const {
  const auto* o = sameClass(*this, other);
  return o && salt_ == o->salt_ && ciphertext_ == o->ciphertext_;
}

std::uint64_t ZRPBBTMigrationCiphertext::hash() const { return hashField(salt_) ^ hashField(ciphertext_); }

}  // namespace registry::protocol
