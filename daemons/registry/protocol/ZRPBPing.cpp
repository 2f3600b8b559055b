#include "daemons/registry/protocol/ZRPBPing.h"
#include "daemons/registry/protocol/ZRPBRecordSupport.h"

namespace registry::protocol {

using platform::Dictionary;
using platform::Value;
using namespace platform::protobuf;
using namespace support;

// ZRPBPingRequest

void ZRPBPingRequest::writeTo(DataWriter& writer) const {
  writer.writeInt32(1, responseRVXPriority_);
  writer.writeDouble(2, timeout_);
  writer.writeInt32(3, pingType_);
  if (payload_) writer.writeBytes(4, *payload_);
}

bool ZRPBPingRequest::readFrom(DataReader& reader) {
  return readFields(reader, {1, 2, 3}, [&](std::uint32_t tag) {
    switch (tag) {
      case varintTag(1): responseRVXPriority_ = reader.readInt32(); return FieldRead::Read;
      case fixed64Tag(2): timeout_ = reader.readDouble(); return FieldRead::Read;
      case varintTag(3): pingType_ = reader.readInt32(); return FieldRead::Read;
      case lengthDelimitedTag(4): payload_ = reader.readBytes(); return FieldRead::Read;
      default: return FieldRead::Unknown;
    }
  });
}

Dictionary ZRPBPingRequest::dictionaryRepresentation() const {
  Dictionary d;
  d.set("responseRVXPriority", Value(responseRVXPriority_));
  d.set("timeout", Value(timeout_));
  d.set("pingType", Value(pingType_));
  if (payload_) d.set("payload", Value(*payload_));
  return d;
}

std::shared_ptr<Codable> ZRPBPingRequest::copy() const { return std::make_shared<ZRPBPingRequest>(*this); }

void ZRPBPingRequest::copyTo(Codable& other) const { copyByMerging(*this, other); }

void ZRPBPingRequest::mergeFrom(const Codable& other) {
  const auto* o = sameClass(*this, other);
  if (!o) return;
  responseRVXPriority_ = o->responseRVXPriority_;
  timeout_ = o->timeout_;
  pingType_ = o->pingType_;
  takeIfPresent(payload_, o->payload_);
}

bool ZRPBPingRequest::isEqual(const Codable& other) const {
  const auto* o = sameClass(*this, other);
  return o && responseRVXPriority_ == o->responseRVXPriority_ && timeout_ == o->timeout_ &&
         pingType_ == o->pingType_ && payload_ == o->payload_;
}

std::uint64_t ZRPBPingRequest::hash() const {
  return hashInteger(responseRVXPriority_) ^ hashFloating(timeout_) ^ hashInteger(pingType_) ^
         hashField(payload_);
}

// ZRPBPingResponse

void ZRPBPingResponse::writeTo(DataWriter& writer) const {
  writer.writeDouble(1, responseDate_);
  if (payload_) writer.writeBytes(2, *payload_);
}

bool ZRPBPingResponse::readFrom(DataReader& reader) {
  return readFields(reader, {1}, [&](std::uint32_t tag) {
    switch (tag) {
      case fixed64Tag(1): responseDate_ = reader.readDouble(); return FieldRead::Read;
      case lengthDelimitedTag(2): payload_ = reader.readBytes(); return FieldRead::Read;
      default: return FieldRead::Unknown;
    }
  });
}

Dictionary ZRPBPingResponse::dictionaryRepresentation() const {
  Dictionary d;
  d.set("responseDate", Value(responseDate_));
  if (payload_) d.set("payload", Value(*payload_));
  return d;
}

std::shared_ptr<Codable> ZRPBPingResponse::copy() const { return std::make_shared<ZRPBPingResponse>(*this); }

void ZRPBPingResponse::copyTo(Codable& other) const { copyByMerging(*this, other); }

void ZRPBPingResponse::mergeFrom(const Codable& other) {
  const auto* o = sameClass(*this, other);
  if (!o) return;
  responseDate_ = o->responseDate_;
  takeIfPresent(payload_, o->payload_);
}

bool ZRPBPingResponse::isEqual(const Codable& other) const {
  const auto* o = sameClass(*this, other);
  return o && responseDate_ == o->responseDate_ && payload_ == o->payload_;
}

std::uint64_t ZRPBPingResponse::hash() const { return hashFloating(responseDate_) ^ hashField(payload_); }

}  // namespace registry::protocol
