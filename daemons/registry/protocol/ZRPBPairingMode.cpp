#include "daemons/registry/protocol/ZRPBPairingMode.h"
#include "daemons/registry/protocol/ZRPBRecordSupport.h"

namespace registry::protocol {

using platform::Dictionary;
using platform::Value;
using namespace platform::protobuf;
using namespace support;

// ZRPBPairingModeRequest

void ZRPBPairingModeRequest::writeTo(DataWriter& writer) const {
  writer.writeInt32(1, pairingMode_);
  if (phonePairingProtocolVersionMax_.has()) writer.writeInt32(2, phonePairingProtocolVersionMax_.value());
  if (watchPairingProtocolVersion_.has()) writer.writeInt32(3, watchPairingProtocolVersion_.value());
  if (phonePairingProtocolVersionMin_.has()) writer.writeInt32(4, phonePairingProtocolVersionMin_.value());
}

bool ZRPBPairingModeRequest::readFrom(DataReader& reader) {
  return readFields(reader, {1}, [&](std::uint32_t tag) {
    switch (tag) {
      case varintTag(1): pairingMode_ = reader.readInt32(); return FieldRead::Read;
      case varintTag(2): phonePairingProtocolVersionMax_.set(reader.readInt32()); return FieldRead::Read;
      case varintTag(3): watchPairingProtocolVersion_.set(reader.readInt32()); return FieldRead::Read;
      case varintTag(4): phonePairingProtocolVersionMin_.set(reader.readInt32()); return FieldRead::Read;
      default: return FieldRead::Unknown;
    }
  });
}

Dictionary ZRPBPairingModeRequest::dictionaryRepresentation() const {
  Dictionary d;
  d.set("pairingMode", Value(pairingMode_));
  if (phonePairingProtocolVersionMax_.has())
    d.set("phonePairingProtocolVersionMax", Value(phonePairingProtocolVersionMax_.value()));
  if (watchPairingProtocolVersion_.has())
    d.set("watchPairingProtocolVersion", Value(watchPairingProtocolVersion_.value()));
  if (phonePairingProtocolVersionMin_.has())
    d.set("phonePairingProtocolVersionMin", Value(phonePairingProtocolVersionMin_.value()));
  return d;
}

std::shared_ptr<Codable> ZRPBPairingModeRequest::copy() const {
  return std::make_shared<ZRPBPairingModeRequest>(*this);
}

void ZRPBPairingModeRequest::copyTo(Codable& other) const { copyByMerging(*this, other); }

void ZRPBPairingModeRequest::mergeFrom(const Codable& other) {
  const auto* o = sameClass(*this, other);
  if (!o) return;
  pairingMode_ = o->pairingMode_;
  takeIfPresent(phonePairingProtocolVersionMax_, o->phonePairingProtocolVersionMax_);
  takeIfPresent(watchPairingProtocolVersion_, o->watchPairingProtocolVersion_);
  takeIfPresent(phonePairingProtocolVersionMin_, o->phonePairingProtocolVersionMin_);
}

bool ZRPBPairingModeRequest::isEqual(const Codable& other) const {
  const auto* o = sameClass(*this, other);
  return o && pairingMode_ == o->pairingMode_ &&
         phonePairingProtocolVersionMax_ == o->phonePairingProtocolVersionMax_ &&
         watchPairingProtocolVersion_ == o->watchPairingProtocolVersion_ &&
         phonePairingProtocolVersionMin_ == o->phonePairingProtocolVersionMin_;
}

std::uint64_t ZRPBPairingModeRequest::hash() const {
  return hashInteger(pairingMode_) ^ hashField(phonePairingProtocolVersionMax_) ^
         hashField(watchPairingProtocolVersion_) ^ hashField(phonePairingProtocolVersionMin_);
}

// ZRPBPairingModeResponse

void ZRPBPairingModeResponse::writeTo(DataWriter& writer) const { writer.writeBool(1, success_); }

bool ZRPBPairingModeResponse::readFrom(DataReader& reader) {
  return readFields(reader, {1}, [&](std::uint32_t tag) {
    switch (tag) {
      case varintTag(1): success_ = reader.readBool(); return FieldRead::Read;
      default: return FieldRead::Unknown;
    }
  });
}

Dictionary ZRPBPairingModeResponse::dictionaryRepresentation() const {
  Dictionary d;
  d.set("success", Value(success_));
  return d;
}

std::shared_ptr<Codable> ZRPBPairingModeResponse::copy() const {
  return std::make_shared<ZRPBPairingModeResponse>(*this);
}

void ZRPBPairingModeResponse::copyTo(Codable& other) const { copyByMerging(*this, other); }

void ZRPBPairingModeResponse::mergeFrom(const Codable& other) {
  const auto* o = sameClass(*this, other);
  if (!o) return;
  success_ = o->success_;
}

bool ZRPBPairingModeResponse::isEqual(const Codable& other) const {
  const auto* o = sameClass(*this, other);
  return o && success_ == o->success_;
}

std::uint64_t ZRPBPairingModeResponse::hash() const { return hashInteger(success_); }

}  // namespace registry::protocol
