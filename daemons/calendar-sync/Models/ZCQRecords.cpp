/*
 * Implements the behaviour of the change records that goes beyond plain storage. Store records
 * read and write through a shared protobuf attributes message, while calendar items hold their
 * text zlib-compressed and expand it on request. Deletion records can be built from the event
 * store's row mapping, which supplies the sync identifiers. Two helpers split compound identifiers
 * at the "::" separator.
 */
#include "daemons/calendar-sync/Models/ZCQRecords.h"

#include <zlib.h>

#include <cstdio>

namespace calendarsync {

std::string ZCQPlainPartOfCompoundIdentifier(const std::string& compound) {
  auto separator = compound.find("::");
  return separator == std::string::npos ? compound : compound.substr(0, separator);
}

// Returns the part between the first and second separator, so "a::b::c" gives "b". No separator
// gives nothing, whereas "a::" gives an empty string; callers can tell the two apart.
std::optional<std::string> ZCQCalendarPartOfCompoundIdentifier(const std::string& compound) {
  auto separator = compound.find("::");
  if (separator == std::string::npos) return std::nullopt;
  std::string rest = compound.substr(separator + 2);
  auto next = rest.find("::");
  if (next != std::string::npos) rest.resize(next);
  return rest;
}

// Null is replaced by an empty message, because the other methods dereference attributes_ without
// a check.
ZCQStoreWrapper::ZCQStoreWrapper(std::shared_ptr<ZCQPBStoreAttributes> attributes)
    : attributes_(attributes ? std::move(attributes) : std::make_shared<ZCQPBStoreAttributes>()) {}

std::optional<std::int32_t> ZCQStoreWrapper::defaultAlarmOffset() const {
  if (!attributes_->hasDefaultAlarmOffset()) return std::nullopt;
  return static_cast<std::int32_t>(attributes_->defaultAlarmOffset());
}

// Clearing the presence bit, rather than storing 0, keeps "no default alarm" distinct from an
// offset of 0. An offset of -900 is stored as 4294966396 and read back as -900.
void ZCQStoreWrapper::setDefaultAlarmOffset(std::optional<std::int32_t> offset) {
  if (offset) {
    attributes_->setDefaultAlarmOffset(static_cast<std::uint32_t>(*offset));
  } else {
    attributes_->setHasDefaultAlarmOffset(false);
  }
}

std::string ZCQStoreWrapper::objectIdentifier() const { return attributes_->accountPersistentID().value_or(""); }

ZCQCalendarWrapper::ZCQCalendarWrapper(std::optional<std::string> storePersistentID, bool isLocalStore,
                                       std::shared_ptr<ZCQPBCalendarAttributes> attributes,
                                       std::string calendarIdentifier)
    : storePersistentID_(std::move(storePersistentID)),
      isLocalStore_(isLocalStore),
      attributes_(std::move(attributes)),
      calendarIdentifier_(std::move(calendarIdentifier)) {}

ZCQICSWrapper::ZCQICSWrapper(std::string calendarIdentifier, bool isDefaultLocalCalendar)
    : calendarIdentifier_(std::move(calendarIdentifier)), isDefaultLocalCalendar_(isDefaultLocalCalendar) {}

void ZCQICSWrapper::setICSData(std::optional<platform::Data> data) {
  if (!data) {
    compressed_.reset();
    expandedSize_ = 0;
    return;
  }
  // bound goes in as the capacity of the buffer and comes back as the number of bytes written,
  // hence the resize afterwards.
  uLongf bound = compressBound(static_cast<uLong>(data->size()));
  platform::Data out(bound);
  if (compress2(out.data(), &bound, data->data(), static_cast<uLong>(data->size()), Z_BEST_SPEED) != Z_OK) {
    compressed_.reset();
    return;
  }
  out.resize(bound);
  compressed_ = std::move(out);
  // uncompress needs the original size from its caller, so this must be updated together with
  // compressed_.
  expandedSize_ = data->size();
}

// Expands into a new buffer on each call and leaves the compressed copy in place. A failed
// expansion looks the same as no data, even though hasICSData still reports true.
std::optional<platform::Data> ZCQICSWrapper::ICSData() const {
  if (!compressed_) return std::nullopt;
  platform::Data out(expandedSize_);
  uLongf size = static_cast<uLongf>(expandedSize_);
  if (uncompress(out.data(), &size, compressed_->data(), static_cast<uLong>(compressed_->size())) != Z_OK) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

// Entries are keyed by their own identifier, so a second one with the same identifier replaces the
// first.
void ZCQICSWrapper::setMetadata(ZCQICSWrapperMetadata metadata) {
  std::string key = metadata.identifier;
  metadata_[key] = std::move(metadata);
}

ZCQDeletionWrapper::ZCQDeletionWrapper(std::string identifier, std::optional<std::string> calendarIdentifier,
                                       std::int32_t type)
    : identifier_(std::move(identifier)), calendarIdentifier_(std::move(calendarIdentifier)), type_(type) {}

std::shared_ptr<ZCQDeletionWrapper> ZCQDeletionWrapper::forRecordID(const ZCQRecordID& record,
                                                                    ZCQEventStore* eventStore) {
  if (eventStore == nullptr) return nullptr;
  std::int32_t type;
  // The two enums number things differently, so a cast will not do: event is 2 as an entity but 4
  // as a deletion, and store goes from 6 to 1.
  switch (record.entityType) {
    case kEntityCalendar: type = kDeletionCalendar; break;
    case kEntityEvent: type = kDeletionEvent; break;
    case kEntityTask: type = kDeletionReminder; break;
    case kEntityStore: type = kDeletionStore; break;
    default: return nullptr;
  }
  auto identifier = eventStore->identifierInRowMapping(record);
  if (!identifier) return nullptr;
  // Only the identifier is required; a missing calendar identifier is passed on as absent.
  return std::make_shared<ZCQDeletionWrapper>(*identifier, eventStore->calendarIdentifierInRowMapping(record), type);
}

std::string ZCQDeletionWrapper::description() const {
  static const char* const kNames[] = {"None", "Store", "Calendar", "Reminder", "Event"};
  // The range check protects the array lookup, since the type may come straight from the wire.
  const char* name = (type_ >= 0 && type_ <= 4) ? kNames[type_] : "(null)";
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  return std::string("<ZCQDeletionWrapper ") + address + "; type=" + name + "; identifier=" + identifier_ +
         "; calendarIdentifier=" + calendarIdentifier_.value_or("(null)") + ">";
}

}  // namespace calendarsync
