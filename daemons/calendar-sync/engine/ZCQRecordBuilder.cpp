#include "daemons/calendar-sync/engine/ZCQRecordBuilder.h"

#include <cmath>

namespace calendarsync {

namespace cal = platform::calendar;

std::optional<ZCQOutgoing> ZCQRecordBuilder::store(std::int64_t rowID) {
  auto found = db_.store(rowID);
  if (!found) return std::nullopt;
  auto attributes = std::make_shared<ZCQPBStoreAttributes>();
  attributes->setName(found->name);
  attributes->setType(static_cast<std::uint32_t>(found->type));
  attributes->setIsEnabled(true);
  attributes->setAccountPersistentID(found->accountPersistentID);
  attributes->setAllowsEvents(true);
  attributes->setAllowsTasks(true);
  attributes->setAllowsCalendarAddDeleteModify(true);
  attributes->setIsLocalStore(found->isLocal);
  return ZCQOutgoing{std::make_shared<ZCQStoreWrapper>(attributes), {kEntityStore, rowID}, found->accountPersistentID};
}

std::optional<ZCQOutgoing> ZCQRecordBuilder::calendar(std::int64_t rowID) {
  auto found = db_.calendar(rowID);
  if (!found) return std::nullopt;
  auto owner = db_.store(found->storeRowID);
  auto attributes = std::make_shared<ZCQPBCalendarAttributes>();
  attributes->setUUID(found->uuid);
  attributes->setTitle(found->title);
  attributes->setColorString(found->color);
  attributes->setIsReadonly(found->isReadonly);
  attributes->setIsHidden(found->isHidden);
  attributes->setDisplayOrder(found->displayOrder);
  attributes->setSupportedEntityTypes((found->allowsEvents ? 1u : 0u) | (found->allowsTasks ? 2u : 0u));
  bool local = owner && owner->isLocal;
  auto record = std::make_shared<ZCQCalendarWrapper>(
      owner && !local ? std::optional<std::string>(owner->accountPersistentID) : std::nullopt, local, attributes,
      found->uuid);
  record->isDefaultEventCalendar = found->isDefaultForEvents;
  record->isDefaultTaskCalendar = found->isDefaultForTasks;
  return ZCQOutgoing{record, {kEntityCalendar, rowID}, found->uuid};
}

std::optional<ZCQOutgoing> ZCQRecordBuilder::item(std::int64_t rowID) {
  auto found = db_.item(rowID);
  if (!found) return std::nullopt;
  if (found->masterRowID) return item(*found->masterRowID);
  auto calendar = db_.calendar(found->calendarRowID);
  if (!calendar) return std::nullopt;
  auto text = db_.exportICS(rowID);
  if (!text) return std::nullopt;
  auto defaultLocal = db_.defaultCalendar(static_cast<cal::EntityType>(found->entityType));
  auto record = std::make_shared<ZCQICSWrapper>(calendar->uuid, defaultLocal && defaultLocal->rowID == calendar->rowID);
  record->syncId_ = found->uniqueIdentifier;
  record->setICSData(platform::Data(text->begin(), text->end()));
  record->taskCompletionDate = found->completionDate;
  record->isReminderWithLocation = found->entityType == cal::kTask && !found->location.empty();
  auto facts = [&](const cal::Item& item, std::string identifier) {
    ZCQICSWrapperMetadata metadata;
    metadata.identifier = std::move(identifier);
    metadata.entityType = static_cast<std::uint64_t>(item.entityType);
    metadata.invitationStatus = static_cast<std::uint64_t>(item.invitationStatus);
    for (const auto& attendee : item.attendees) {
      if (attendee.isSelf && !attendee.isOrganizer) {
        metadata.selfAttendeeEmail = attendee.email;
        metadata.attendeeStatus = static_cast<std::uint64_t>(attendee.status);
      }
      if (attendee.isSelf && attendee.isOrganizer) metadata.selfOrganizerEmail = attendee.email;
    }
    if (!item.externalID.empty()) metadata.externalID = item.externalID;
    record->setMetadata(std::move(metadata));
  };
  facts(*found, found->uniqueIdentifier);
  auto detached = db_.detachedItems(rowID);
  for (const auto& occurrence : detached) {
    facts(occurrence, found->uniqueIdentifier + "/RID=" +
                          std::to_string(std::llround(occurrence.originalStart.value_or(0))));
  }
  record->calendarItemCount = static_cast<std::uint32_t>(1 + detached.size());
  return ZCQOutgoing{record, {found->entityType, rowID}, found->uniqueIdentifier + "::" + calendar->uuid};
}

std::optional<ZCQOutgoing> ZCQRecordBuilder::deletion(const ZCQRecordID& record, ZCQEventStore& map) {
  auto made = ZCQDeletionWrapper::forRecordID(record, &map);
  if (!made) return std::nullopt;
  return ZCQOutgoing{made, record, {}, true};
}

}  // namespace calendarsync
