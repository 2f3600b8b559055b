// What identifies a calendar to the wrist device: its sync hash, and the phone's own
// choice of calendars not shown, kept as their sync hashes so that calendars added later
// are shown.
//
// The hash is made from the calendar's UUID alone (unique in the store), so two calendars
// with the same title, colour or store never share one.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/calendar/CalendarDatabase.h"

namespace platform::calendar {

// The phone's deselected calendars: "LastDeselectedCalendarSyncHashes" of the calendar
// application's preferences (kCalendarPreferencesDomain), an array of numbers.
inline constexpr const char* kDeselectedCalendarSyncHashesKey = "LastDeselectedCalendarSyncHashes";

// A positive 63-bit number.
std::int64_t calendarSyncHash(const Calendar& calendar);

class CQPreferences {
 public:
  static CQPreferences& sharedInstance();
  // Entries that are not numbers are skipped; none stored gives an empty list.
  std::vector<std::int64_t> deselectedCalendarSyncHashes() const;
};

}  // namespace platform::calendar
