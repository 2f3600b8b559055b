/*
 * Works out how much of the first-boot wait is left and keeps its end as an absolute time in the
 * synced domain the caller hands in. What storedExpiry reads goes into remaining, with delay as
 * both the fallback and the upper limit.
 */
#include "apps/Vazuda/setup/TRVFirstBootDelay.h"

#include <algorithm>
#include <cmath>

#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"

namespace vazuda {

double TRVFirstBootDelay::delay() {
  bool valid = false;
  const auto seconds = platform::UserDefaults::shared().getAppIntegerValue(kTRVFirstBootDelayKey, kVazudaDomain, &valid);
  // Zero is accepted and means no wait; a negative or unreadable setting falls back to the
  // default.
  return valid && seconds >= 0 ? static_cast<double>(seconds) : kTRVFirstBootDefaultDelay;
}

std::optional<platform::Date> TRVFirstBootDelay::storedExpiry(const platform::SyncedDomainAccessor& domain) {
  // Another process (the synced-preferences service) may have written the file since.
  (void)domain.synchronize();
  const auto value = domain.copyValue(kTRVFirstBootExpiryKey);
  if (value.isNull()) return std::nullopt;
  const auto seconds = value.asDouble();
  // A NaN would pass through the min in remaining and come out as the wait, so only finite numbers
  // are taken.
  if (!seconds || !std::isfinite(*seconds)) {
    mgb_setup_log().log(platform::log::Level::Error, "Unreadable %@ in %@; the delay starts afresh",
                        kTRVFirstBootExpiryKey, domain.domain());
    return std::nullopt;
  }
  return platform::Date{*seconds};
}

double TRVFirstBootDelay::remaining(std::optional<platform::Date> expiry, platform::Date now, double delay) {
  if (!expiry) return delay;
  // With a delay of 300 and an end at 1000, now 900 leaves 100, and now 500, as after the clock
  // was set back, leaves 300 instead of 500. At 1100 the result is -100: a wait that is over comes
  // out negative.
  return std::min(expiry->secondsSince(now), delay);
}

bool TRVFirstBootDelay::store(const platform::SyncedDomainAccessor& domain, platform::Date expiry) {
  if (!domain.setValue(kTRVFirstBootExpiryKey, platform::Value(expiry.secondsSinceReferenceDate)).ok() ||
      !domain.synchronize().ok()) {
    mgb_setup_log().log(platform::log::Level::Error, "Could not store %@ in %@", kTRVFirstBootExpiryKey, domain.domain());
    return false;
  }
  return true;
}

void TRVFirstBootDelay::clear(const platform::SyncedDomainAccessor& domain) {
  // Writing a null value removes the key, and storedExpiry reads a null as no stored end.
  if (!domain.setValue(kTRVFirstBootExpiryKey, platform::Value()).ok() || !domain.synchronize().ok()) {
    mgb_setup_log().log(platform::log::Level::Error, "Could not remove %@ from %@", kTRVFirstBootExpiryKey, domain.domain());
  }
}

}  // namespace vazuda
