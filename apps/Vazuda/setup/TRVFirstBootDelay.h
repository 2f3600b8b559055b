// The wait a wrist device gets after its update inside the set-up, while it boots into
// its new system for the first time, before the registry is told to configure it.
//
// The time the wait ends is kept in the watch's synced domain "com.orvek.Vazuda" (its
// file is replaced whole on each write, so a kill leaves the old value or the new one,
// never a torn file). A relaunch, also after a kill, waits only for what is left of it;
// a stored end further away than one whole delay is cut to one delay from now. The key
// goes when the watch reaches a compatibility state other than "update".
//
// Main queue only (the synced domain's accessor is not shared across threads here).
#pragma once

#include <optional>

#include "platform/base/UserDefaults.h"
#include "platform/base/Value.h"

namespace vazuda {

inline constexpr const char* kTRVFirstBootExpiryKey = "TimerExpirationDateForEnteringConfigureState";
inline constexpr const char* kTRVFirstBootDelayKey = "DelayBeforeEnteringConfigureState";
inline constexpr double kTRVFirstBootDefaultDelay = 300;

struct TRVFirstBootDelay {
  // The whole delay in seconds: the app's own setting when it is a whole number of seconds
  // not below zero, else 300.
  static double delay();
  // The stored end, when there is one that reads as a time.
  static std::optional<platform::Date> storedExpiry(const platform::SyncedDomainAccessor& domain);
  // What is left to wait at `now` of a delay of `delay` seconds given the stored end: the
  // whole delay without one, else the stored end minus now, at most the whole delay.
  static double remaining(std::optional<platform::Date> expiry, platform::Date now, double delay);
  // Stores now + remaining and writes the domain out. False when it could not be written.
  static bool store(const platform::SyncedDomainAccessor& domain, platform::Date expiry);
  static void clear(const platform::SyncedDomainAccessor& domain);
};

}  // namespace vazuda
