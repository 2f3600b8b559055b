// Sessions as the scheduler hands them to its observers, built by hand for the tests.
#pragma once

#include <string>
#include <vector>

#include "daemons/paired-sync/daemon/PSDScheduler.h"

namespace gorvand::testing {

inline PSYSyncSession sessionOf(std::string id, std::vector<std::string> labels,
                                SyncSessionType type = SyncSessionType::Initial) {
  PSYSyncSession s;
  s.pairingIdentifier = "A0000000-0000-4000-8000-00000000000A";
  s.sessionIdentifier = std::move(id);
  s.syncSessionType = type;
  for (auto& label : labels) {
    PSYSyncSessionActivity a;
    a.activityInfo.label = label;
    a.activityInfo.machServiceName = "com.example.sync." + label;
    s.activities.push_back(a);
  }
  return s;
}

struct ActivityChange {
  platform::pairedsync::ActivityState state;
  bool finishedSending = false;
  std::uint64_t interruptions = 0;
};

// The session with one activity's record changed.
inline PSYSyncSession with(PSYSyncSession s, const std::string& label, ActivityChange change) {
  for (auto& a : s.activities) {
    if (a.label() != label) continue;
    a.activityState = change.state;
    a.finishedSending = change.finishedSending;
    a.interruptionCount = change.interruptions;
  }
  return s;
}

}  // namespace gorvand::testing
