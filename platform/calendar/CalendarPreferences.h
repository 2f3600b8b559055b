// The calendar application's own settings that its sync clients read or mirror to the
// wrist device. They live in the user-defaults domain "com.orvek.datebrook"; every read
// takes in other processes' writes first. Whoever changes one posts its notification.
#pragma once

namespace platform::calendar {

inline constexpr const char* kCalendarPreferencesDomain = "com.orvek.datebrook";

// Whether declined events are shown (default: no), and whether an invitee's decline
// raises an alert (default: yes).
inline constexpr const char* kShowDeclinedEventsKey = "ShowDeclinedEvents";
inline constexpr const char* kAlertInviteeDeclinesKey = "AlertInviteeDeclines";
inline constexpr const char* kShowDeclinedEventsChangedNotification = "CalEventDeclineEventPrefChanged";
inline constexpr const char* kAlertInviteeDeclinesChangedNotification = "CalEventShowInviteeDeclinesPrefChanged";

// The time-zone override: whether it follows the device, the zone chosen, and whether one
// was chosen at all.
inline constexpr const char* kTimeZonePrefAutoKey = "TimeZoneFollowsDevice";
inline constexpr const char* kTimeZonePrefKey = "TimeZoneOverride";
inline constexpr const char* kTimeZonePrefChosenKey = "TimeZoneOverrideChosen";
inline constexpr const char* kTimeZonePrefChangedNotification = "kCalTimeZonePrefChangedDistributedNotification";

bool showDeclinedEvents();
void setShowDeclinedEvents(bool show);
bool alertInviteeDeclines();
void setAlertInviteeDeclines(bool alert);

}  // namespace platform::calendar
