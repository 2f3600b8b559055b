#include "daemons/paired-sync/state/PSDSwitchAssertionManager.h"

#include "platform/log/Log.h"

namespace gorvand {

namespace {
// These lines belong to the client library's log, where the registry's side is logged too.
const platform::log::Logger& assertionLogger() { return platform::log::Logger::get("com.orvek.pairedsync", "client"); }
}  // namespace

PSDSwitchAssertionManager::PSDSwitchAssertionManager(std::shared_ptr<PSDRegistry> registry)
    : registry_(std::move(registry)) {}

void PSDSwitchAssertionManager::schedulerWillStartSyncSession(PSDScheduler& scheduler, const PSYSyncSession& session) {
  if (session.syncSessionType == SyncSessionType::Reunion) return;
  assertionLogger().log("PSDSwitchAssertionManager: Not a reunion sync, enabling switch assertion");
  if (!registry_->deviceForPairingID(session.pairingIdentifier)) {
    assertionLogger().log("PSDSwitchAssertionManager: Could not find ZRDevice for sync");
    return;
  }
  assertionLogger().log("PSDSwitchAssertionManager: Found ZRDevice for sync");
  wantedFor_ = session.sessionIdentifier;
  std::weak_ptr<PSDSwitchAssertionManager> weak = weak_from_this();
  auto queue = scheduler.queue();
  registry_->setActivePairedDeviceWithAssertion(
      session.pairingIdentifier,
      [weak, queue, sessionID = session.sessionIdentifier](std::optional<platform::Error> error,
                                                             std::shared_ptr<void> assertion) {
        queue->async([weak, sessionID, error, assertion]() mutable {
          assertionLogger().log("PSDSwitchAssertionManager: Got switch assertion %@ with error %@", assertion ? "YES" : "NO",
                       error ? error->description() : "(null)");
          auto self = weak.lock();
          if (!self || self->wantedFor_ != sessionID) {
            assertionLogger().log("PSDSwitchAssertionManager: session already cleared; releasing the late switch assertion");
            return;  // `assertion` goes out of scope here
          }
          self->assertion_ = std::move(assertion);
        });
      });
}

void PSDSwitchAssertionManager::schedulerDidClearSyncSession(PSDScheduler&, const std::optional<PSYSyncSession>&,
                                                             std::function<void()> block) {
  wantedFor_.clear();
  if (assertion_) {
    assertionLogger().log("PSDSwitchAssertionManager: Releasing switch assertion");
    assertion_.reset();
  }
  block();
}

}  // namespace gorvand
