/*
 * Encodes and decodes the will-unpair request and its field-less answer, and copies, merges,
 * compares and hashes them. The request treats its first field differently from the rest: the name
 * is written even when unset, while the other five appear only when present. The answer carries no
 * data, so its methods are mostly empty, and its arrival is the whole message.
 */
#include "daemons/registry/protocol/ZRPBDeviceWillUnpair.h"
#include "daemons/registry/protocol/ZRPBRecordSupport.h"

namespace registry::protocol {

using platform::Dictionary;
using platform::Value;
using namespace platform::protobuf;
using namespace support;

// ZRPBDeviceWillUnpairRequest

void ZRPBDeviceWillUnpairRequest::writeTo(DataWriter& writer) const {
  // Field 1 is required, so an unset name goes out as an empty string, the bytes 0A 00. The
  // receiver then holds a name that is present but empty, so a decoded copy does not compare equal
  // to a sender's record whose name was unset.
  writer.writeString(1, advertisedName_ ? std::string_view(*advertisedName_) : std::string_view());
  // False and unset differ on the wire: a flag set to false is written as 10 00, an unset one is
  // left out.
  if (shouldObliterate_.has()) writer.writeBool(2, shouldObliterate_.value());
  if (pairingFailureCode_.has()) writer.writeInt32(3, pairingFailureCode_.value());
  if (abortReason_) writer.writeString(4, *abortReason_);
  if (shouldBrick_.has()) writer.writeBool(5, shouldBrick_.value());
  if (shouldPreserveESim_.has()) writer.writeBool(6, shouldPreserveESim_.value());
}

bool ZRPBDeviceWillUnpairRequest::readFrom(DataReader& reader) {
  // The list {1} names the required field, the advertised name, which writeTo puts into every
  // encoding. Removing that unconditional write would break the pairing between the two methods.
  return readFields(reader, {1}, [&](std::uint32_t tag) {
    switch (tag) {
      case lengthDelimitedTag(1): advertisedName_ = reader.readString(); return FieldRead::Read;
      case varintTag(2): shouldObliterate_.set(reader.readBool()); return FieldRead::Read;
      case varintTag(3): pairingFailureCode_.set(reader.readInt32()); return FieldRead::Read;
      // Tags here are field number times 8 plus the wire type: 4 * 8 + 2 = 34 for this string, 5 *
      // 8 + 0 = 40 for the flag after it.
      case lengthDelimitedTag(4): abortReason_ = reader.readString(); return FieldRead::Read;
      case varintTag(5): shouldBrick_.set(reader.readBool()); return FieldRead::Read;
      case varintTag(6): shouldPreserveESim_.set(reader.readBool()); return FieldRead::Read;
      default: return FieldRead::Unknown;
    }
  });
}

Dictionary ZRPBDeviceWillUnpairRequest::dictionaryRepresentation() const {
  Dictionary d;
  // Unlike writeTo, the dictionary leaves an unset name out, so it shows what the record holds
  // rather than what would be sent.
  if (advertisedName_) d.set("advertisedName", Value(*advertisedName_));
  if (shouldObliterate_.has()) d.set("shouldObliterate", Value(shouldObliterate_.value()));
  if (pairingFailureCode_.has()) d.set("pairingFailureCode", Value(pairingFailureCode_.value()));
  if (abortReason_) d.set("abortReason", Value(*abortReason_));
  if (shouldBrick_.has()) d.set("shouldBrick", Value(shouldBrick_.value()));
  if (shouldPreserveESim_.has()) d.set("shouldPreserveESim", Value(shouldPreserveESim_.value()));
  return d;
}

std::shared_ptr<Codable> ZRPBDeviceWillUnpairRequest::copy() const {
  return std::make_shared<ZRPBDeviceWillUnpairRequest>(*this);
}

void ZRPBDeviceWillUnpairRequest::copyTo(Codable& other) const { copyByMerging(*this, other); }

void ZRPBDeviceWillUnpairRequest::mergeFrom(const Codable& other) {
  const auto* o = sameClass(*this, other);
  if (!o) return;
  takeIfPresent(advertisedName_, o->advertisedName_);
  takeIfPresent(shouldObliterate_, o->shouldObliterate_);
  takeIfPresent(pairingFailureCode_, o->pairingFailureCode_);
  takeIfPresent(abortReason_, o->abortReason_);
  takeIfPresent(shouldBrick_, o->shouldBrick_);
  takeIfPresent(shouldPreserveESim_, o->shouldPreserveESim_);
}

bool ZRPBDeviceWillUnpairRequest::isEqual(const Codable& other) const {
  const auto* o = sameClass(*this, other);
  return o && advertisedName_ == o->advertisedName_ && shouldObliterate_ == o->shouldObliterate_ &&
         pairingFailureCode_ == o->pairingFailureCode_ && abortReason_ == o->abortReason_ &&
         shouldBrick_ == o->shouldBrick_ && shouldPreserveESim_ == o->shouldPreserveESim_;
}

std::uint64_t ZRPBDeviceWillUnpairRequest::hash() const {
  return hashField(advertisedName_) ^ hashField(shouldObliterate_) ^ hashField(pairingFailureCode_) ^
         hashField(abortReason_) ^ hashField(shouldBrick_) ^ hashField(shouldPreserveESim_);
}

// ZRPBDeviceWillUnpairResponse

void ZRPBDeviceWillUnpairResponse::writeTo(DataWriter&) const {}

bool ZRPBDeviceWillUnpairResponse::readFrom(DataReader& reader) {
  // No field is known, so every tag is reported as unknown and the result is whatever readFields
  // makes of the input.
  return readFields(reader, [](std::uint32_t) { return FieldRead::Unknown; });
}

Dictionary ZRPBDeviceWillUnpairResponse::dictionaryRepresentation() const { return {}; }

std::shared_ptr<Codable> ZRPBDeviceWillUnpairResponse::copy() const {
  return std::make_shared<ZRPBDeviceWillUnpairResponse>(*this);
}

void ZRPBDeviceWillUnpairResponse::copyTo(Codable&) const {}

// With no fields there is nothing to take over, so neither this nor copyTo needs to look at the
// other record's class.
void ZRPBDeviceWillUnpairResponse::mergeFrom(const Codable&) {}

bool ZRPBDeviceWillUnpairResponse::isEqual(const Codable& other) const {
  // Two answers have nothing to differ in, so being of the same class is enough.
  return sameClass(*this, other) != nullptr;
}

// A constant is right because all answers are equal to each other, and equal records must share a
// hash.
std::uint64_t ZRPBDeviceWillUnpairResponse::hash() const { return 0; }

}  // namespace registry::protocol
