#include "daemons/registry/protocol/ZRPBWatchMigrationCompletionRequest.h"
#include "daemons/registry/protocol/ZRPBRecordSupport.h"

namespace registry::protocol {

using platform::Dictionary;
using platform::Value;
using namespace platform::protobuf;
using namespace support;

// ZRPBWatchMigrationCompletionRequest

void ZRPBWatchMigrationCompletionRequest::writeTo(DataWriter& writer) const {
  if (status_.has()) writer.writeInt32(1, status_.value());
}

bool ZRPBWatchMigrationCompletionRequest::readFrom(DataReader& reader) {
  return readFields(reader, [&](std::uint32_t tag) {
    switch (tag) {
      case varintTag(1): status_.set(reader.readInt32()); return FieldRead::Read;
      default: return FieldRead::Unknown;
    }
  });
}

Dictionary ZRPBWatchMigrationCompletionRequest::dictionaryRepresentation() const {
  Dictionary d;
  if (status_.has()) d.set("status", Value(status_.value()));
  return d;
}

std::shared_ptr<Codable> ZRPBWatchMigrationCompletionRequest::copy() const {
  return std::make_shared<ZRPBWatchMigrationCompletionRequest>(*this);
}

void ZRPBWatchMigrationCompletionRequest::copyTo(Codable& other) const { copyByMerging(*this, other); }

void ZRPBWatchMigrationCompletionRequest::mergeFrom(const Codable& other) {
  const auto* o = sameClass(*this, other);
  if (!o) return;
  takeIfPresent(status_, o->status_);
}

bool ZRPBWatchMigrationCompletionRequest::isEqual(const Codable& other) const {
  const auto* o = sameClass(*this, other);
  return o && status_ == o->status_;
}

std::uint64_t ZRPBWatchMigrationCompletionRequest::hash() const { return hashField(status_); }

}  // namespace registry::protocol
