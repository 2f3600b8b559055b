// The companion host's notification mute manager: sections of the wrist device's
// notifications muted for the rest of the day. The sections and the day each was muted on
// (the phone's local calendar day) are kept in the phone's preference domain
// kBPSNotificationMuteDomain, written whole before a call returns; a section muted on an
// earlier day is no longer muted. A domain that cannot be read mutes nothing and is never
// written over: a change then fails.
#pragma once

#include <set>
#include <string>

#include "platform/base/Result.h"

namespace platform::settings {

inline constexpr const char* kBPSNotificationMuteDomain = "com.orvek.companion.notificationmute";
inline constexpr const char* kBPSMutedForTodayKey = "MutedForToday";

class BPSNotificationMuteManager {
 public:
  static BPSNotificationMuteManager& sharedManager();
  bool isSectionMutedForToday(const std::string& sectionID);
  Status addMutedForTodaySectionIDs(const std::set<std::string>& sectionIDs);
  Status removeMutedForTodaySectionIDs(const std::set<std::string>& sectionIDs);
  // The phone's local calendar day of now, "YYYY-MM-DD".
  static std::string today();
};

}  // namespace platform::settings
