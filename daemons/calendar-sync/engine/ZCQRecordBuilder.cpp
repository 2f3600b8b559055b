/*
 * Turns rows of the calendar database into outgoing records for the wrist device, each paired with
 * its record ID and sync identifier. The free functions decide what may go, by store type, wrist
 * build and the default local calendar; the builder methods apply them first and return nothing
 * for a row that is missing or excluded. The optional map_ holds the identifiers the wrist device
 * already knows, and comparing them with the current ones lets calendars and items be renamed or
 * moved there. Deletions are made from the record ID and the map without reading the row.
 */
#include "daemons/calendar-sync/engine/ZCQRecordBuilder.h"

#include <cmath>

#include "daemons/calendar-sync/Models/ZCQAttributes.h"
#include "platform/log/Log.h"

namespace calendarsync {

namespace cal = platform::calendar;

namespace {
auto& recordBuilderLog() { return platform::log::Logger::get("com.orvek.calendrosync", "daemon"); }
}  // namespace

// Compares only the first three characters, taking runs of digits as numbers: "9A3" sorts before
// "10B" because 9 is less than 10, where a plain text comparison would say the opposite. The cut
// also keeps the numbers to three digits, so the conversion cannot overflow.
int ZCQCompareBuildPrefixes(std::string_view a, std::string_view b) {
  a = a.substr(0, 3);
  b = b.substr(0, 3);
  std::size_t i = 0, j = 0;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      std::size_t endA = i, endB = j;
      while (endA < a.size() && digit(a[endA])) ++endA;
      while (endB < b.size() && digit(b[endB])) ++endB;
      const long long x = std::stoll(std::string(a.substr(i, endA - i)));
      const long long y = std::stoll(std::string(b.substr(j, endB - j)));
      if (x != y) return x < y ? -1 : 1;
      i = endA;
      j = endB;
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
    ++i;
    ++j;
  }
  // Everything compared so far was equal, so the one with characters left is the greater: "12A"
  // comes after "12".
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

// Only a store of type 0 depends on the wrist build. An unknown or empty build does not hold it
// back.
bool ZCQStoreIsSyncable(const std::optional<cal::Store>& store, const std::optional<std::string>& wristBuild) {
  if (!store || store->type == kZCQUnsyncedStoreType) return false;
  if (store->type == 0 && wristBuild && !wristBuild->empty()) {
    return ZCQCompareBuildPrefixes(*wristBuild, kZCQLocalStoreMinimumBuild) >= 0;
  }
  return true;
}

std::optional<cal::Calendar> ZCQDefaultLocalCalendar(cal::CalendarDatabase& db) {
  auto local = db.localStore();
  if (!local) return std::nullopt;
  // The local store's first calendar, the one it was made with: whichever calendar the user
  // picks for new events or reminders, this one stays the default local calendar.
  auto calendars = db.calendars(local->rowID);
  if (calendars.empty()) return std::nullopt;
  return calendars.front();
}

// Compares row IDs, so it does not depend on titles or identifiers; without a local store or any
// calendar in it, the answer is false.
bool ZCQIsDefaultLocalCalendar(cal::CalendarDatabase& db, const cal::Calendar& calendar) {
  auto found = ZCQDefaultLocalCalendar(db);
  return found && found->rowID == calendar.rowID;
}

bool ZCQCalendarIsSyncable(cal::CalendarDatabase& db, const std::optional<cal::Calendar>& calendar) {
  if (!calendar) return false;
  // The wrist device has a default local calendar of its own: the phone's items of that
  // calendar go flagged into it, the calendar itself never goes.
  if (ZCQIsDefaultLocalCalendar(db, *calendar)) return false;
  return ZCQCalendarStoreIsSyncable(db, calendar);
}

// A calendar whose store row cannot be found still counts as syncable; only a known store of the
// unsynced type excludes it. The wrist build plays no part here.
bool ZCQCalendarStoreIsSyncable(cal::CalendarDatabase& db, const std::optional<cal::Calendar>& calendar) {
  if (!calendar) return false;
  auto owner = db.store(calendar->storeRowID);
  return !owner || owner->type != kZCQUnsyncedStoreType;
}

// Asks about the calendar's store, not ZCQCalendarIsSyncable(), which refuses the default local
// calendar and would hold back its items too.
bool ZCQCalendarItemIsSyncable(cal::CalendarDatabase& db, const std::optional<cal::Item>& item) {
  if (!item) return false;
  auto calendar = db.calendar(item->calendarRowID);
  return calendar && ZCQCalendarStoreIsSyncable(db, calendar);
}

std::optional<ZCQOutgoing> ZCQRecordBuilder::store(std::int64_t rowID) {
  auto found = db_.store(rowID);
  if (!ZCQStoreIsSyncable(found, wristBuild_)) return std::nullopt;
  auto attributes = ZCQStoreAttributes::fromStore(*found);
  return ZCQOutgoing{std::make_shared<ZCQStoreWrapper>(attributes), {kEntityStore, rowID}, found->accountPersistentID};
}

std::optional<ZCQOutgoing> ZCQRecordBuilder::calendar(std::int64_t rowID) {
  auto found = db_.calendar(rowID);
  if (!ZCQCalendarIsSyncable(db_, found)) return std::nullopt;
  auto owner = db_.store(found->storeRowID);
  auto attributes = ZCQCalendarAttributes::fromCalendar(*found);
  // A local store, or one not found, gives the record no store identifier; the local flag is set
  // only when the store was found.
  bool local = owner && owner->isLocal;
  auto record = std::make_shared<ZCQCalendarWrapper>(
      owner && !local ? std::optional<std::string>(owner->accountPersistentID) : std::nullopt, local, attributes,
      found->uuid);
  record->isDefaultEventCalendar = found->isDefaultForEvents;
  record->isDefaultTaskCalendar = found->isDefaultForTasks;
  // A calendar the wrist device knows under another identifier (it moved to another
  // store, say) is renamed there, not added beside the old one.
  if (auto known = map_ ? map_->syncIdentifier({kEntityCalendar, rowID}) : std::nullopt;
      known && *known != found->uuid) {
    recordBuilderLog().log("CalendarID remap detected: %{public}@ => %{public}@", *known, found->uuid);
    record->oldCalendarIdentifier = *known;
  }
  return ZCQOutgoing{record, {kEntityCalendar, rowID}, found->uuid};
}

std::optional<ZCQOutgoing> ZCQRecordBuilder::item(std::int64_t rowID, bool changed,
                                                   const std::set<std::string>* needsInvite) {
  auto found = db_.item(rowID);
  if (!found) return std::nullopt;
  // A detached occurrence is not sent alone: its master is built instead, with all its
  // occurrences. If row 12 has master 7, the result carries the record ID of row 7.
  if (found->masterRowID) return item(*found->masterRowID, changed, needsInvite);
  if (!ZCQCalendarItemIsSyncable(db_, found)) return std::nullopt;
  auto calendar = db_.calendar(found->calendarRowID);
  if (!calendar) return std::nullopt;
  auto text = db_.exportICS(rowID);
  if (!text) return std::nullopt;
  auto record = std::make_shared<ZCQICSWrapper>(calendar->uuid, ZCQIsDefaultLocalCalendar(db_, *calendar));
  record->syncId_ = found->uniqueIdentifier;
  record->setICSData(platform::Data(text->begin(), text->end()));
  record->taskCompletionDate = found->completionDate;
  record->isReminderWithLocation = found->entityType == cal::kTask && !found->location.empty();
  // Runs once for the master and once for each detached occurrence, adding one metadata entry each
  // time. The invitation status is filled only when needsInvite holds that very identifier, so an
  // occurrence can ask for an invitation while its master does not; otherwise it is 0.
  auto facts = [&](const cal::Item& item, std::string identifier) {
    ZCQICSWrapperMetadata metadata;
    metadata.identifier = std::move(identifier);
    metadata.entityType = static_cast<std::uint64_t>(item.entityType);
    metadata.invitationStatus =
        needsInvite && needsInvite->count(metadata.identifier) ? static_cast<std::uint64_t>(item.invitationStatus) : 0;
    if (item.entityType == cal::kEvent) {
      metadata.calInvitationChangePropertyFlags = static_cast<std::uint32_t>(item.invitationChangedProperties);
      if (item.invitationChangedProperties != 0) {
        recordBuilderLog().log("invitationChangedPropertyFlags = 0x%08x", static_cast<unsigned>(item.invitationChangedProperties));
      }
    }
    for (const auto& attendee : item.attendees) {
      // The owner's address as the wrist device names people: its URL.
      if (attendee.isSelf && !attendee.isOrganizer) {
        metadata.selfAttendeeEmail = attendee.email;
        metadata.selfAttendeeUUID = "mailto:" + attendee.email;
        metadata.attendeeStatus = static_cast<std::uint64_t>(attendee.status);
      }
      if (attendee.isSelf && attendee.isOrganizer) {
        metadata.selfOrganizerEmail = attendee.email;
        metadata.selfOrganizerUUID = "mailto:" + attendee.email;
      }
    }
    if (!item.externalID.empty()) metadata.externalID = item.externalID;
    record->setMetadata(std::move(metadata));
  };
  facts(*found, found->uniqueIdentifier);
  auto detached = db_.detachedItems(rowID);
  for (const auto& occurrence : detached) {
    // An occurrence is named by its master's identifier and its original start rounded to whole
    // seconds: master "A" with start 5000.4 gives "A/RID=5000". A missing start gives "A/RID=0".
    facts(occurrence, found->uniqueIdentifier + "/RID=" +
                          std::to_string(std::llround(occurrence.originalStart.value_or(0))));
  }
  record->calendarItemCount = static_cast<std::uint32_t>(1 + detached.size());
  // Item and calendar together form the sync identifier, so item "A" in calendar "C" is "A::C" and
  // moving it to another calendar changes the identifier.
  const std::string compound = found->uniqueIdentifier + "::" + calendar->uuid;
  // The calendar the wrist device holds the item in: the wrist device takes it out of
  // that one when the item moved. A row of the older, plain form names none.
  record->oldCalendarIdentifier = calendar->uuid;
  if (map_) {
    const ZCQRecordID id{found->entityType, rowID};
    auto known = map_->syncIdentifier(id);
    // For an item already in the map, the calendar comes from its mapping and replaces the current
    // one set above; an item not in the map keeps the current one.
    if (known) record->oldCalendarIdentifier = map_->calendarIdentifierInRowMapping(id);
    if (changed && known) {
      if (*known != compound) recordBuilderLog().log("CalendarItem remap detected: %{public}@ => %{public}@", *known, compound);
      // Only an identifier with exactly one "::" is taken apart: "A::C" gives the old identifier
      // "A". A plain "A" or one with a second separator leaves both rename fields unset. They are
      // filled even when the identifier is unchanged, as long as the item is marked changed.
      if (auto split = known->find("::"); split != std::string::npos && known->find("::", split + 2) == std::string::npos) {
        record->oldIdentifier = known->substr(0, split);
        record->nuevoIdentifier = found->uniqueIdentifier;
      }
    }
  }
  return ZCQOutgoing{record, {found->entityType, rowID}, compound};
}

// The result has an empty sync identifier and its last field set to true; when no wrapper can be
// made there is nothing to send.
std::optional<ZCQOutgoing> ZCQRecordBuilder::deletion(const ZCQRecordID& record, ZCQEventStore& map) {
  auto made = ZCQDeletionWrapper::forRecordID(record, &map);
  if (!made) return std::nullopt;
  return ZCQOutgoing{made, record, {}, true};
}

}  // namespace calendarsync
