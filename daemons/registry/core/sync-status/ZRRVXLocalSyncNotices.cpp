/*
 * Forwards each local sync notice to the matching messaging call. The reunion calls also pass a
 * completion, which logs an error if one comes back, and the queue for it; the initial sync calls
 * pass neither.
 */
#include "daemons/registry/core/sync-status/ZRRVXLocalSyncNotices.h"

#include "platform/messaging/RVXLocalPairing.h"
#include "platform/registry/Support.h"

namespace quellind {

namespace rvx = platform::messaging;

namespace {
// The returned closure keeps the bare pointer, so the text must outlive the answer; the string
// literals used here do.
rvx::RVXCompletion logFailure(const char* notice) {
  return [notice](const std::optional<platform::Error>& error) {
    if (error) platform::registry::ZRDaemonLog().error("PrognelSyncNotifier: %{public}s failed: %@", notice, *error);
  };
}
}  // namespace

void ZRRVXLocalSyncNotices::initialLocalSyncStarted() { rvx::RVXInitialLocalSyncStartedForServices(std::nullopt); }

void ZRRVXLocalSyncNotices::initialLocalSyncCompleted() { rvx::RVXInitialLocalSyncCompletedForServices(std::nullopt); }

void ZRRVXLocalSyncNotices::localPairingReunionSyncStarted() {
  rvx::RVXLocalPairingReunionSyncStartedForServices(std::nullopt, logFailure("reunion sync started"), queue_);
}

void ZRRVXLocalSyncNotices::localPairingReunionSyncCompleted() {
  rvx::RVXLocalPairingReunionSyncCompletedForServices(std::nullopt, logFailure("reunion sync completed"), queue_);
}

}  // namespace quellind
