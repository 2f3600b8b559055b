// The attributes of a store and of a calendar as their change records carry them: read
// from the calendar store's record, compared with it and written back into it.
//
// Contract:
// - fromStore / fromCalendar read every attribute the record keeps; every scalar is set
//   (present), also when false or 0, so that the peer's copy says what the phone's does.
// - applyToStore writes, attribute by attribute, only what differs, with one log line per
//   change, and says whether it wrote anything. isLocalStore is never written. A string
//   the record lacks clears the store's.
// - didCalendarChange compares the calendar's title, colour, flags, order, entity types and
//   the properties it keeps (sharing, publishing, identities...), but not the server's
//   sync token and tags; applyToCalendar writes all of them (tokens and tags too) but the
//   entity types, which are fixed when a calendar is made. A text, address or bytes the
//   attributes lack clears the calendar's.
// - Saving is the caller's: these change the value they are given.
#pragma once

#include <memory>

#include "daemons/calendar-sync/Models/ZCQPBMessages.h"
#include "platform/calendar/CalendarDatabase.h"

namespace calendarsync {

class ZCQStoreAttributes {
 public:
  static std::shared_ptr<ZCQPBStoreAttributes> fromStore(const platform::calendar::Store& store);
  static bool applyToStore(const ZCQPBStoreAttributes& attributes, platform::calendar::Store& store);
};

class ZCQCalendarAttributes {
 public:
  static std::shared_ptr<ZCQPBCalendarAttributes> fromCalendar(const platform::calendar::Calendar& calendar);
  static bool didCalendarChange(const ZCQPBCalendarAttributes& attributes,
                                const std::optional<platform::calendar::Calendar>& calendar);
  static void applyToCalendar(const ZCQPBCalendarAttributes& attributes, platform::calendar::Calendar& calendar);
};

}  // namespace calendarsync
