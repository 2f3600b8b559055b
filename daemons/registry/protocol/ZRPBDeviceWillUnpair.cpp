#include "daemons/registry/protocol/ZRPBDeviceWillUnpair.h"

namespace registry::protocol {

using platform::Dictionary;
using platform::Value;
using namespace platform::protobuf;

namespace {

template <typename T>
void takeIfPresent(OptionalField<T>& into, const OptionalField<T>& from) {
  if (from.has()) into.set(from.value());
}

template <typename T>
void takeIfPresent(std::optional<T>& into, const std::optional<T>& from) {
  if (from) into = from;
}

}  // namespace

// ZRPBDeviceWillUnpairRequest

void ZRPBDeviceWillUnpairRequest::writeTo(DataWriter& writer) const {
  writer.writeString(1, advertisedName_ ? std::string_view(*advertisedName_) : std::string_view());
  if (shouldObliterate_.has()) writer.writeBool(2, shouldObliterate_.value());
  if (pairingFailureCode_.has()) writer.writeInt32(3, pairingFailureCode_.value());
  if (abortReason_) writer.writeString(4, *abortReason_);
  if (shouldBrick_.has()) writer.writeBool(5, shouldBrick_.value());
  if (shouldPreserveESim_.has()) writer.writeBool(6, shouldPreserveESim_.value());
}

bool ZRPBDeviceWillUnpairRequest::readFrom(DataReader& reader) {
  while (reader.hasMore()) {
    const Tag tag = reader.readTag();
    if (reader.hasError() || tag.wireType == WireType::EndGroup) break;
    switch (tag.fieldNumber) {
      case 1: advertisedName_ = reader.readString(); break;
      case 2: shouldObliterate_.set(reader.readBool()); break;
      case 3: pairingFailureCode_.set(reader.readInt32()); break;
      case 4: abortReason_ = reader.readString(); break;
      case 5: shouldBrick_.set(reader.readBool()); break;
      case 6: shouldPreserveESim_.set(reader.readBool()); break;
      default:
        if (!reader.skipField(tag)) return false;
        break;
    }
  }
  return !reader.hasError();
}

Dictionary ZRPBDeviceWillUnpairRequest::dictionaryRepresentation() const {
  Dictionary d;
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

void ZRPBDeviceWillUnpairRequest::copyTo(Codable& other) const {
  auto* o = sameClass(*this, other);
  if (!o) return;
  takeIfPresent(o->advertisedName_, advertisedName_);
  takeIfPresent(o->shouldObliterate_, shouldObliterate_);
  takeIfPresent(o->pairingFailureCode_, pairingFailureCode_);
  takeIfPresent(o->abortReason_, abortReason_);
  takeIfPresent(o->shouldBrick_, shouldBrick_);
  takeIfPresent(o->shouldPreserveESim_, shouldPreserveESim_);
}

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
  while (reader.hasMore()) {
    const Tag tag = reader.readTag();
    if (reader.hasError() || tag.wireType == WireType::EndGroup) break;
    switch (tag.fieldNumber) {
      default:
        if (!reader.skipField(tag)) return false;
        break;
    }
  }
  return !reader.hasError();
}

Dictionary ZRPBDeviceWillUnpairResponse::dictionaryRepresentation() const { return {}; }

std::shared_ptr<Codable> ZRPBDeviceWillUnpairResponse::copy() const {
  return std::make_shared<ZRPBDeviceWillUnpairResponse>(*this);
}

void ZRPBDeviceWillUnpairResponse::copyTo(Codable&) const {}

void ZRPBDeviceWillUnpairResponse::mergeFrom(const Codable&) {}

bool ZRPBDeviceWillUnpairResponse::isEqual(const Codable& other) const {
  return sameClass(*this, other) != nullptr;
}

std::uint64_t ZRPBDeviceWillUnpairResponse::hash() const { return 0; }

}  // namespace registry::protocol
