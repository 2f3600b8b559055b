// The failing-synchronize setting of synced domains (SyncedDomainAccessor), for trying what
// callers do when a synchronize fails: while the array kSyncedFailingSynchronizeKey of the
// domain kSyncedSettingsDomain (read afresh at every call) names a synced domain,
// synchronize() of that domain fails with kSyncedErrorSynchronizeRefused in
// UserDefaults::kErrorDomain, doing nothing else; values set meanwhile stay as set.
#pragma once

#include <cstdint>

namespace platform {

inline constexpr const char* kSyncedSettingsDomain = "com.orvek.syncedprefs";
inline constexpr const char* kSyncedFailingSynchronizeKey = "FailingSynchronizeDomains";
inline constexpr std::int64_t kSyncedErrorSynchronizeRefused = 3;

}  // namespace platform
