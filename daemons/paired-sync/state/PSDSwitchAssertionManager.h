// Keeps the wrist device of an initial or migration session the registry's active device
// until the scheduler clears the session: at the start it asks the registry to make the
// device active and hold it there, and it drops the hold at the clear. Reunion sessions
// take none.
//
// Everything runs on the scheduler's queue; the registry's answer is brought there. An
// answer that arrives after its session was cleared (or replaced) is let go at once, so
// no hold outlives the session it was asked for.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "daemons/paired-sync/daemon/PSDScheduler.h"
#include "daemons/paired-sync/state/PSDRegistry.h"

namespace gorvand {

class PSDSwitchAssertionManager : public PSDSchedulerObserver,
                                  public std::enable_shared_from_this<PSDSwitchAssertionManager> {
 public:
  explicit PSDSwitchAssertionManager(std::shared_ptr<PSDRegistry> registry);

  void schedulerWillStartSyncSession(PSDScheduler& scheduler, const PSYSyncSession& session) override;
  void schedulerDidClearSyncSession(PSDScheduler& scheduler, const std::optional<PSYSyncSession>& session,
                                    std::function<void()> block) override;

  // Scheduler queue.
  bool holdsAssertion() const { return assertion_ != nullptr; }

 private:
  std::shared_ptr<PSDRegistry> registry_;
  std::shared_ptr<void> assertion_;
  // The session whose hold is wanted now; empty once it was cleared.
  std::string wantedFor_;
};

}  // namespace gorvand
