/*
 * Serves two boolean settings through one pair of helpers: each getter gives read() its key and
 * the default for an absent value, and each setter hands its key to write(), which synchronizes
 * after storing.
 */
#include "platform/calendar/CalendarPreferences.h"

#include "platform/base/UserDefaults.h"

namespace platform::calendar {
namespace {

bool read(const char* key, bool fallback) {
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize(kCalendarPreferencesDomain);
  // Tells a stored false from no value: alertInviteeDeclines() returns a stored false, but true
  // when the key is absent.
  bool exists = false;
  bool value = defaults.getAppBooleanValue(key, kCalendarPreferencesDomain, &exists);
  return exists ? value : fallback;
}

void write(const char* key, bool value) {
  auto& defaults = UserDefaults::shared();
  (void)defaults.setAppValue(key, Value(value), kCalendarPreferencesDomain);
  (void)defaults.synchronize(kCalendarPreferencesDomain);
}

}  // namespace

bool showDeclinedEvents() { return read(kShowDeclinedEventsKey, false); }
void setShowDeclinedEvents(bool show) { write(kShowDeclinedEventsKey, show); }
bool alertInviteeDeclines() { return read(kAlertInviteeDeclinesKey, true); }
void setAlertInviteeDeclines(bool alert) { write(kAlertInviteeDeclinesKey, alert); }

}  // namespace platform::calendar
