/*
 * Derives a calendar's numeric identity from its UUID and reads the stored list of deselected
 * identities, which callers can compare with it.
 */
#include "platform/calendar/CalendarSyncHash.h"

#include "platform/base/UserDefaults.h"
#include "platform/base/Value.h"
#include "platform/calendar/CalendarPreferences.h"

namespace platform::calendar {

std::int64_t calendarSyncHash(const Calendar& calendar) {
  // FNV-1a over the UUID's text.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : calendar.uuid) {
    // Without the cast, a negative char would sign-extend and flip the upper 56 bits too.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  // Clearing the top bit keeps the signed result from going negative.
  return static_cast<std::int64_t>(hash & 0x7fffffffffffffffULL);
}

CQPreferences& CQPreferences::sharedInstance() {
  static CQPreferences preferences;
  return preferences;
}

std::vector<std::int64_t> CQPreferences::deselectedCalendarSyncHashes() const {
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize(kCalendarPreferencesDomain);
  const Value stored = defaults.copyAppValue(kDeselectedCalendarSyncHashesKey, kCalendarPreferencesDomain);
  std::vector<std::int64_t> hashes;
  if (const Array* list = stored.asArray()) {
    for (const Value& entry : *list) {
      // Both tests must pass, so an entry that merely converts to an integer is dropped.
      if (auto hash = entry.asInt64(); hash && entry.isNumber()) hashes.push_back(*hash);
    }
  }
  return hashes;
}

}  // namespace platform::calendar
