/*
 * Encodes and decodes the records for handing over a migration key, asking for a migration and
 * reporting one that went elsewhere, and copies, merges, compares and hashes them. Every field is
 * optional, so a record with nothing set encodes to no bytes at all, and decoding never insists on
 * a field. Callers therefore have to test presence before relying on a value. Only the migration
 * key is masked in the dictionary form; the other fields appear as they are.
 */
#include "daemons/registry/protocol/ZRPBMigration.h"
#include "daemons/registry/protocol/ZRPBRecordSupport.h"

namespace registry::protocol {

using platform::Dictionary;
using platform::Value;
using namespace platform::protobuf;
using namespace support;

// ZRPBMigrationSetKeyRequest

void ZRPBMigrationSetKeyRequest::writeTo(DataWriter& writer) const {
  // With a two-byte key AA BB and revision 3 the encoding is 0A 02 AA BB 10 03: tag, length and
  // bytes of the key, then tag and value of the revision.
  if (key_) writer.writeBytes(1, *key_);
  if (revision_.has()) writer.writeInt32(2, revision_.value());
}

bool ZRPBMigrationSetKeyRequest::readFrom(DataReader& reader) {
  // Assigns only the fields found in the input, so a reused record would keep an old key or
  // revision that the new message lacks.
  return readFields(reader, [&](std::uint32_t tag) {
    switch (tag) {
      case lengthDelimitedTag(1): key_ = reader.readBytes(); return FieldRead::Read;
      case varintTag(2): revision_.set(reader.readInt32()); return FieldRead::Read;
      default: return FieldRead::Unknown;
    }
  });
}

Dictionary ZRPBMigrationSetKeyRequest::dictionaryRepresentation() const {
  Dictionary d;
  // The key itself must not reach the dictionary; the revision below is shown in clear and is
  // enough to tell keys apart by number.
  if (key_) d.set("key", Value(kPrivate));
  if (revision_.has()) d.set("revision", Value(revision_.value()));
  return d;
}

std::shared_ptr<Codable> ZRPBMigrationSetKeyRequest::copy() const {
  // The copy constructor carries over unset fields as unset, so the copy compares equal to this
  // record.
  return std::make_shared<ZRPBMigrationSetKeyRequest>(*this);
}

void ZRPBMigrationSetKeyRequest::copyTo(Codable& other) const { copyByMerging(*this, other); }

void ZRPBMigrationSetKeyRequest::mergeFrom(const Codable& other) {
  const auto* o = sameClass(*this, other);
  // Without this test a record of another class would lead to a null dereference below.
  if (!o) return;
  takeIfPresent(key_, o->key_);
  takeIfPresent(revision_, o->revision_);
}

bool ZRPBMigrationSetKeyRequest::isEqual(const Codable& other) const {
  const auto* o = sameClass(*this, other);
  // Key and revision both count: the same key under another revision is a different request.
  return o && key_ == o->key_ && revision_ == o->revision_;
}

std::uint64_t ZRPBMigrationSetKeyRequest::hash() const { return hashField(key_) ^ hashField(revision_); }

// ZRPBMigrationSetKeyResponse

void ZRPBMigrationSetKeyResponse::writeTo(DataWriter& writer) const {
  // Success can be sent in two ways, as an explicit 0 (bytes 08 00) or with the field unset, and
  // only hasErrorCode separates them after decoding.
  if (errorCode_.has()) writer.writeInt32(1, errorCode_.value());
}

bool ZRPBMigrationSetKeyResponse::readFrom(DataReader& reader) {
  return readFields(reader, [&](std::uint32_t tag) {
    switch (tag) {
      // Field 1 as a varint has tag 1 * 8 + 0 = 8. The set call also marks the code as present,
      // even when the value read is 0.
      case varintTag(1): errorCode_.set(reader.readInt32()); return FieldRead::Read;
      default: return FieldRead::Unknown;
    }
  });
}

Dictionary ZRPBMigrationSetKeyResponse::dictionaryRepresentation() const {
  Dictionary d;
  if (errorCode_.has()) d.set("errorCode", Value(errorCode_.value()));
  return d;
}

std::shared_ptr<Codable> ZRPBMigrationSetKeyResponse::copy() const {
  return std::make_shared<ZRPBMigrationSetKeyResponse>(*this);
}

void ZRPBMigrationSetKeyResponse::copyTo(Codable& other) const { copyByMerging(*this, other); }

void ZRPBMigrationSetKeyResponse::mergeFrom(const Codable& other) {
  const auto* o = sameClass(*this, other);
  if (!o) return;
  takeIfPresent(errorCode_, o->errorCode_);
}

bool ZRPBMigrationSetKeyResponse::isEqual(const Codable& other) const {
  const auto* o = sameClass(*this, other);
  return o && errorCode_ == o->errorCode_;
}

std::uint64_t ZRPBMigrationSetKeyResponse::hash() const { return hashField(errorCode_); }

// ZRPBMigrationRequest

void ZRPBMigrationRequest::writeTo(DataWriter& writer) const {
  // Three states reach the peer: unset gives an empty message, false gives 08 00 and true gives 08
  // 01.
  if (shouldCancel_.has()) writer.writeBool(1, shouldCancel_.value());
}

bool ZRPBMigrationRequest::readFrom(DataReader& reader) {
  return readFields(reader, [&](std::uint32_t tag) {
    switch (tag) {
      case varintTag(1): shouldCancel_.set(reader.readBool()); return FieldRead::Read;
      default: return FieldRead::Unknown;
    }
  });
}

Dictionary ZRPBMigrationRequest::dictionaryRepresentation() const {
  Dictionary d;
  // A flag set to false is listed, an unset one is not, which keeps the three states apart here
  // too.
  if (shouldCancel_.has()) d.set("shouldCancel", Value(shouldCancel_.value()));
  return d;
}

std::shared_ptr<Codable> ZRPBMigrationRequest::copy() const {
  return std::make_shared<ZRPBMigrationRequest>(*this);
}

void ZRPBMigrationRequest::copyTo(Codable& other) const { copyByMerging(*this, other); }

void ZRPBMigrationRequest::mergeFrom(const Codable& other) {
  const auto* o = sameClass(*this, other);
  if (!o) return;
  takeIfPresent(shouldCancel_, o->shouldCancel_);
}

bool ZRPBMigrationRequest::isEqual(const Codable& other) const {
  const auto* o = sameClass(*this, other);
  // Compares presence along with the value, so an unset flag does not match one set to false.
  return o && shouldCancel_ == o->shouldCancel_;
}

std::uint64_t ZRPBMigrationRequest::hash() const { return hashField(shouldCancel_); }

// ZRPBMigrationResponse

void ZRPBMigrationResponse::writeTo(DataWriter& writer) const {
  // The encoding has the same shape as that of ZRPBMigrationSetKeyResponse: code 5 gives 08 05 in
  // both. The bytes don't tell which record they hold, so the reader must know the type from the
  // message.
  if (errorCode_.has()) writer.writeInt32(1, errorCode_.value());
}

bool ZRPBMigrationResponse::readFrom(DataReader& reader) {
  return readFields(reader, [&](std::uint32_t tag) {
    switch (tag) {
      case varintTag(1): errorCode_.set(reader.readInt32()); return FieldRead::Read;
      default: return FieldRead::Unknown;
    }
  });
}

Dictionary ZRPBMigrationResponse::dictionaryRepresentation() const {
  Dictionary d;
  if (errorCode_.has()) d.set("errorCode", Value(errorCode_.value()));
  return d;
}

std::shared_ptr<Codable> ZRPBMigrationResponse::copy() const {
  return std::make_shared<ZRPBMigrationResponse>(*this);
}

void ZRPBMigrationResponse::copyTo(Codable& other) const { copyByMerging(*this, other); }

void ZRPBMigrationResponse::mergeFrom(const Codable& other) {
  const auto* o = sameClass(*this, other);
  if (!o) return;
  takeIfPresent(errorCode_, o->errorCode_);
}

bool ZRPBMigrationResponse::isEqual(const Codable& other) const {
  // Keeps this answer apart from a ZRPBMigrationSetKeyResponse with the same code, which is
  // another class.
  const auto* o = sameClass(*this, other);
  return o && errorCode_ == o->errorCode_;
}

std::uint64_t ZRPBMigrationResponse::hash() const { return hashField(errorCode_); }

// ZRPBMigratedAwayRequest

void ZRPBMigratedAwayRequest::writeTo(DataWriter& writer) const {
  // The name is optional here, so an unset one is left out, whereas ZRPBDeviceWillUnpairRequest
  // writes an empty string in its place.
  if (advertisedName_) writer.writeString(1, *advertisedName_);
}

bool ZRPBMigratedAwayRequest::readFrom(DataReader& reader) {
  return readFields(reader, [&](std::uint32_t tag) {
    switch (tag) {
      // A name of length zero is still stored as present, so callers should allow for an empty
      // name as well as a missing one.
      case lengthDelimitedTag(1): advertisedName_ = reader.readString(); return FieldRead::Read;
      default: return FieldRead::Unknown;
    }
  });
}

Dictionary ZRPBMigratedAwayRequest::dictionaryRepresentation() const {
  Dictionary d;
  // The name is listed in clear, unlike the migration key above.
  if (advertisedName_) d.set("advertisedName", Value(*advertisedName_));
  return d;
}

std::shared_ptr<Codable> ZRPBMigratedAwayRequest::copy() const {
  return std::make_shared<ZRPBMigratedAwayRequest>(*this);
}

void ZRPBMigratedAwayRequest::copyTo(Codable& other) const { copyByMerging(*this, other); }

void ZRPBMigratedAwayRequest::mergeFrom(const Codable& other) {
  const auto* o = sameClass(*this, other);
  if (!o) return;
  takeIfPresent(advertisedName_, o->advertisedName_);
}

bool ZRPBMigratedAwayRequest::isEqual(const Codable& other) const {
  const auto* o = sameClass(*this, other);
  return o && advertisedName_ == o->advertisedName_;
}

std::uint64_t ZRPBMigratedAwayRequest::hash() const { return hashField(advertisedName_); }

}  // namespace registry::protocol
