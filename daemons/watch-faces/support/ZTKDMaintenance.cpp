/*
 * Throttles named jobs by a date stored in the preferences, which lets the interval hold across
 * restarts of the process. The job runs on the caller's thread, between the check and the new
 * date.
 */
#include "daemons/watch-faces/support/ZTKDMaintenance.h"

#include "platform/base/UserDefaults.h"
#include "platform/log/Log.h"
#include "platform/watchface/ZTKNames.h"

namespace hostrand {

void ZTKDNoteActivityPerformed(const std::string& name) {
  auto& defaults = platform::UserDefaults::shared();
  (void)defaults.setAppValue("DateOfLastActivity_" + name, platform::Value(platform::Date::now()),
                             platform::watchface::ZTKDaemonPreferencesDomain);
  (void)defaults.synchronize(platform::watchface::ZTKDaemonPreferencesDomain);
}

bool ZTKDPerformActivityIfIntervalElapsed(const std::string& name, double interval, const std::function<void()>& work) {
  platform::Value last = platform::UserDefaults::shared().copyAppValue("DateOfLastActivity_" + name,
                                                                       platform::watchface::ZTKDaemonPreferencesDomain);
  const platform::Date now = platform::Date::now();
  // With an interval of 3600, a run 3600 s ago still holds the job off; just over that lets it
  // run.
  if (auto date = last.asDate(); date && *date <= now && now.secondsSince(*date) <= interval) {
    platform::watchface::ZTKLoggingObjectForDomain(16).log("Not performing activity %{public}@: ran %.0f s ago", name,
                                                           now.secondsSince(*date));
    return false;
  }
  platform::watchface::ZTKLoggingObjectForDomain(16).log("Performing activity %{public}@", name);
  work();
  // Stamped after the work, so the interval counts from its end, and a job cut short leaves the
  // old date and is tried again.
  ZTKDNoteActivityPerformed(name);
  return true;
}

}  // namespace hostrand
