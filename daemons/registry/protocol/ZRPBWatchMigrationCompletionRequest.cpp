#include "daemons/registry/protocol/ZRPBWatchMigrationCompletionRequest.h"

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

// ZRPBWatchMigrationCompletionRequest

void ZRPBWatchMigrationCompletionRequest::writeTo(DataWriter& writer) const {
  if (status_.has()) writer.writeInt32(1, status_.value());
}

bool ZRPBWatchMigrationCompletionRequest::readFrom(DataReader& reader) {
  while (reader.hasMore()) {
    const Tag tag = reader.readTag();
    if (reader.hasError() || tag.wireType == WireType::EndGroup) break;
    switch (tag.fieldNumber) {
      case 1: status_.set(reader.readInt32()); break;
      default:
        if (!reader.skipField(tag)) return false;
        break;
    }
  }
  return !reader.hasError();
}

Dictionary ZRPBWatchMigrationCompletionRequest::dictionaryRepresentation() const {
  Dictionary d;
  if (status_.has()) d.set("status", Value(status_.value()));
  return d;
}

std::shared_ptr<Codable> ZRPBWatchMigrationCompletionRequest::copy() const {
  return std::make_shared<ZRPBWatchMigrationCompletionRequest>(*this);
}

void ZRPBWatchMigrationCompletionRequest::copyTo(Codable& other) const {
  auto* o = sameClass(*this, other);
  if (!o) return;
  takeIfPresent(o->status_, status_);
}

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
