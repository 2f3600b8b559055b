// Change records of the phone's calendar store for the wrist device: a store, a calendar,
// an event or reminder with its detached occurrences as one iCalendar record, and the
// deletions of what the record map says the wrist device holds.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "daemons/calendar-sync/Models/ZCQRecords.h"
#include "daemons/calendar-sync/engine/ZCQRecordMap.h"
#include "platform/calendar/CalendarDatabase.h"

namespace calendarsync {

// A record and what the record map keeps for it once the wrist device took it.
struct ZCQOutgoing {
  std::shared_ptr<platform::companionsync::SYChange> change;
  ZCQRecordID record;
  std::string mapIdentifier;  // empty for a deletion
  bool isDeletion = false;
};

// The store type the wrist device never gets, nor its calendars and items.
inline constexpr std::int32_t kZCQUnsyncedStoreType = 5;
// The oldest wrist build that takes the local store (type 0).
inline constexpr const char* kZCQLocalStoreMinimumBuild = "14S";

// Compares two builds as their first three characters, digit runs as numbers ("9A" comes
// before "14S"); negative, zero or positive.
int ZCQCompareBuildPrefixes(std::string_view a, std::string_view b);
// Whether the wrist device gets the store at all. A wrist device whose build is not yet
// known counts as current.
bool ZCQStoreIsSyncable(const std::optional<platform::calendar::Store>& store,
                        const std::optional<std::string>& wristBuild);
// The phone's default local calendar: the local store's first calendar (the one the store
// was made with), whatever the defaults for new events and reminders are.
std::optional<platform::calendar::Calendar> ZCQDefaultLocalCalendar(platform::calendar::CalendarDatabase& db);
bool ZCQIsDefaultLocalCalendar(platform::calendar::CalendarDatabase& db, const platform::calendar::Calendar& calendar);
// Whether it gets the calendar as a record: not the default local calendar (the wrist
// device has its own, which takes that calendar's items), nor one of a store it never gets
// (one without a store goes).
bool ZCQCalendarIsSyncable(platform::calendar::CalendarDatabase& db,
                           const std::optional<platform::calendar::Calendar>& calendar);
// Whether the calendar's store is one the wrist device gets (a calendar without one is).
bool ZCQCalendarStoreIsSyncable(platform::calendar::CalendarDatabase& db,
                                const std::optional<platform::calendar::Calendar>& calendar);
// Whether it gets the event or reminder: not one without a calendar, nor one of a store it
// never gets. Those of the default local calendar go, flagged as such.
bool ZCQCalendarItemIsSyncable(platform::calendar::CalendarDatabase& db,
                               const std::optional<platform::calendar::Item>& item);

class ZCQRecordBuilder {
 public:
  // With a record map, records say under which identifiers the wrist device knew what
  // they carry before (a calendar or an item that moved); `wristBuild` is the peer's build.
  explicit ZCQRecordBuilder(platform::calendar::CalendarDatabase& db, ZCQRecordMap* map = nullptr,
                            std::optional<std::string> wristBuild = std::nullopt)
      : db_(db), map_(map), wristBuild_(std::move(wristBuild)) {}

  // Nothing for what is gone or what the wrist device does not get.
  std::optional<ZCQOutgoing> store(std::int64_t rowID);
  std::optional<ZCQOutgoing> calendar(std::int64_t rowID);
  // The master of a detached occurrence stands for it. `changed` marks an update of an
  // item the wrist device may hold under another identifier: the record then names the
  // old and the new one. An item's invitation status travels only when its identifier is
  // in `needsInvite` (a new invitation the owner has yet to answer, which the wrist device
  // then offers); otherwise it goes as none.
  std::optional<ZCQOutgoing> item(std::int64_t rowID, bool changed = false,
                                  const std::set<std::string>* needsInvite = nullptr);
  std::optional<ZCQOutgoing> deletion(const ZCQRecordID& record, ZCQEventStore& map);

 private:
  platform::calendar::CalendarDatabase& db_;
  ZCQRecordMap* map_;
  std::optional<std::string> wristBuild_;
};

}  // namespace calendarsync
