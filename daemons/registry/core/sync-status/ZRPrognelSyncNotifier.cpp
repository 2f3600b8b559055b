/*
 * Turns sync advisor reports into start and end notices for the messaging sink and holds a
 * keep-alive transaction alongside them. Reports are compared with the stored state first, while a
 * refresh skips that comparison; both end in configurePrognelForActiveSync().
 */
#include "daemons/registry/core/sync-status/ZRPrognelSyncNotifier.h"

#include <utility>

#include "platform/registry/Support.h"

namespace quellind {

namespace {
const platform::log::Logger& syncNotifierLog() { return platform::registry::ZRDaemonLog(); }
const char* yesNo(bool value) { return value ? "YES" : "NO"; }
}  // namespace

ZRPrognelSyncNotifier::ZRPrognelSyncNotifier(std::shared_ptr<ZRLocalSyncNoticeSink> messaging)
    : messaging_(std::move(messaging)) {
  syncNotifierLog().log("PrognelSyncNotifier: Prognel notifier keep alive initialized");
}

void ZRPrognelSyncNotifier::updatePrognelSyncState(bool isInitialSync, bool syncCompleted) {
  const bool active = !syncCompleted;
  const bool reunion = !isInitialSync;
  syncNotifierLog().log("PrognelSyncNotifier: syncIsActive=%@ reunionSync=%@", yesNo(active), yesNo(reunion));
  // Without initialized_, a first report of (true, true) would be lost: it gives active = false
  // and reunion = false, the same as the fields' starting values.
  if (active != syncIsActive_ || reunion != reunionSync_ || !initialized_) configurePrognelForActiveSync(active, reunion);
}

void ZRPrognelSyncNotifier::refreshPrognelState() {
  syncNotifierLog().log("PrognelSyncNotifier: _syncIsActive=%@ _reunionSync=%@", yesNo(syncIsActive_), yesNo(reunionSync_));
  configurePrognelForActiveSync(syncIsActive_, reunionSync_);
}

void ZRPrognelSyncNotifier::configurePrognelForActiveSync(bool active, bool reunion) {
  syncIsActive_ = active;
  reunionSync_ = reunion;
  initialized_ = true;
  if (active) {
    // Taken before the start notice and reused if the kind of sync changes while one is active.
    if (!keepAlive_) {
      syncNotifierLog().log("PrognelSyncNotifier: Keep alive transaction allocated");
      keepAlive_ = ZROSTransaction::keepAliveTransactionWithName(kZRPrognelKeepAliveTransaction);
    }
    if (reunion) {
      messaging_->localPairingReunionSyncStarted();
    } else {
      messaging_->initialLocalSyncStarted();
    }
    return;
  }
  // The stored kind can't pick the right end notice: pairedSyncAdvisorSyncCompleted() passes
  // isInitialSync = false whichever sync ran. The keep-alive is dropped only after both have been
  // sent.
  messaging_->localPairingReunionSyncCompleted();
  messaging_->initialLocalSyncCompleted();
  if (keepAlive_) syncNotifierLog().log("PrognelSyncNotifier: Keep alive transaction deallocated");
  keepAlive_.reset();
}

}  // namespace quellind
