// The change records of calendar sync as the engine and the companion sync framework move
// them: a store, a calendar, a calendar item (an event or reminder as iCalendar data with
// per-item facts) and a deletion. ZCQProtobufSerializer turns each into its wire record.
//
// Entity types of the calendar store: 1 calendar, 2 event, 3 reminder (task), 6 store;
// 101 matches events and reminders together. Deletion types: 1 store, 2 calendar,
// 3 reminder, 4 event.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "daemons/calendar-sync/Models/ZCQPBMessages.h"
#include "platform/base/Value.h"
#include "platform/companion-sync/SYTypes.h"

namespace calendarsync {

enum ZCQEntityType : std::int32_t {
  kEntityCalendar = 1,
  kEntityEvent = 2,
  kEntityTask = 3,
  kEntityStore = 6,
  kEntityCalendarItem = 101,
};

enum ZCQDeletionType : std::int32_t {
  kDeletionNone = 0,
  kDeletionStore = 1,
  kDeletionCalendar = 2,
  kDeletionReminder = 3,
  kDeletionEvent = 4,
};

// A record of the calendar store: its entity type and its row.
struct ZCQRecordID {
  std::int32_t entityType = 0;
  std::int64_t rowID = 0;
  auto operator<=>(const ZCQRecordID&) const = default;
};

// What the records need of the engine's event store: the sync identifiers its record map
// holds. Events and reminders are kept under "itemIdentifier::calendarUUID".
class ZCQEventStore {
 public:
  virtual ~ZCQEventStore() = default;
  virtual std::optional<std::string> identifierInRowMapping(const ZCQRecordID& record) = 0;
  virtual std::optional<std::string> calendarIdentifierInRowMapping(const ZCQRecordID& record) = 0;
};

// The plain and calendar parts of a compound identifier "item::calendar".
std::string ZCQPlainPartOfCompoundIdentifier(const std::string& compound);
std::optional<std::string> ZCQCalendarPartOfCompoundIdentifier(const std::string& compound);

class ZCQStoreWrapper final : public platform::companionsync::SYChange {
 public:
  explicit ZCQStoreWrapper(std::shared_ptr<ZCQPBStoreAttributes> attributes);
  const std::shared_ptr<ZCQPBStoreAttributes>& attributes() const { return attributes_; }
  // The wire keeps the offset as an unsigned 32-bit field; the record reads its bits back
  // as the signed value they came from, so an offset before the event stays negative.
  std::optional<std::int32_t> defaultAlarmOffset() const;
  void setDefaultAlarmOffset(std::optional<std::int32_t> offset);

  std::string objectIdentifier() const override;  // the account persistent id
  std::string sequencer() const override { return {}; }
  platform::companionsync::SYChangeType changeType() const override {
    return platform::companionsync::SYChangeType::Update;
  }

 private:
  std::shared_ptr<ZCQPBStoreAttributes> attributes_;
};

class ZCQCalendarWrapper final : public platform::companionsync::SYChange {
 public:
  ZCQCalendarWrapper(std::optional<std::string> storePersistentID, bool isLocalStore,
                     std::shared_ptr<ZCQPBCalendarAttributes> attributes, std::string calendarIdentifier);

  const std::optional<std::string>& storePersistentID() const { return storePersistentID_; }
  bool isLocalStore() const { return isLocalStore_; }
  const std::shared_ptr<ZCQPBCalendarAttributes>& attributes() const { return attributes_; }
  const std::string& calendarIdentifier() const { return calendarIdentifier_; }
  bool isDefaultTaskCalendar = false;
  bool isDefaultEventCalendar = false;
  std::optional<std::string> oldCalendarIdentifier;

  std::string objectIdentifier() const override { return calendarIdentifier_; }
  std::string sequencer() const override { return {}; }
  platform::companionsync::SYChangeType changeType() const override {
    return platform::companionsync::SYChangeType::Update;
  }

 private:
  std::optional<std::string> storePersistentID_;
  bool isLocalStore_;
  std::shared_ptr<ZCQPBCalendarAttributes> attributes_;
  std::string calendarIdentifier_;
};

// The facts of one item (a master or a detached occurrence) of a calendar-item record.
struct ZCQICSWrapperMetadata {
  std::string identifier;
  std::uint64_t entityType = 0;
  std::optional<std::string> selfAttendeeEmail, selfAttendeeUUID, selfOrganizerEmail, selfOrganizerUUID, externalID;
  std::optional<std::uint64_t> invitationStatus;
  std::uint32_t calInvitationChangePropertyFlags = 0;  // 1 date, 2 time, 4 title, 8 location, 0x10, 0x20
  std::uint64_t attendeeStatus = 0;
  bool operator==(const ZCQICSWrapperMetadata&) const = default;
};

class ZCQICSWrapper final : public platform::companionsync::SYChange {
 public:
  ZCQICSWrapper(std::string calendarIdentifier, bool isDefaultLocalCalendar);

  const std::string& calendarIdentifier() const { return calendarIdentifier_; }
  bool isDefaultLocalCalendar() const { return isDefaultLocalCalendar_; }
  std::string syncId_;
  std::uint32_t calendarItemCount = 0;
  std::optional<double> taskCompletionDate;  // present for a completed task
  std::optional<std::string> oldCalendarIdentifier, oldIdentifier, nuevoIdentifier;
  bool isReminderWithLocation = false;

  // The iCalendar text is kept compressed while the record waits to be sent.
  std::optional<platform::Data> ICSData() const;
  void setICSData(std::optional<platform::Data> data);
  bool hasICSData() const { return compressed_.has_value(); }
  bool isTaskCompleted() const { return taskCompletionDate.has_value(); }

  const std::map<std::string, ZCQICSWrapperMetadata>& metadata() const { return metadata_; }
  void setMetadata(ZCQICSWrapperMetadata metadata);

  std::string objectIdentifier() const override { return syncId_; }
  std::string syncId() const override { return syncId_; }
  std::string sequencer() const override { return {}; }
  platform::companionsync::SYChangeType changeType() const override {
    return platform::companionsync::SYChangeType::Update;
  }

 private:
  std::string calendarIdentifier_;
  bool isDefaultLocalCalendar_;
  std::optional<platform::Data> compressed_;
  std::size_t expandedSize_ = 0;
  std::map<std::string, ZCQICSWrapperMetadata> metadata_;
};

class ZCQDeletionWrapper final : public platform::companionsync::SYChange {
 public:
  ZCQDeletionWrapper(std::string identifier, std::optional<std::string> calendarIdentifier, std::int32_t type);
  // The deletion of a record that has gone, from what the record map held for it; nothing
  // for an entity type that is not synced or a record the map does not know.
  static std::shared_ptr<ZCQDeletionWrapper> forRecordID(const ZCQRecordID& record, ZCQEventStore* eventStore);

  const std::string& identifier() const { return identifier_; }
  const std::optional<std::string>& calendarIdentifier() const { return calendarIdentifier_; }
  std::int32_t type() const { return type_; }
  std::string description() const;

  std::string objectIdentifier() const override { return identifier_; }
  std::string sequencer() const override { return {}; }
  platform::companionsync::SYChangeType changeType() const override {
    return platform::companionsync::SYChangeType::Delete;
  }

 private:
  std::string identifier_;
  std::optional<std::string> calendarIdentifier_;
  std::int32_t type_;
};

}  // namespace calendarsync
