/*
 * Adapter between the sync power assertion and the initial-sync-state service: requests pass down
 * to the queries object, and its delegate callbacks pass up to the assertion. The link up is weak,
 * because the assertion itself takes this object as a shared source.
 */
#include "daemons/registry/core/sync-status/ZRCoordinatorSyncState.h"

#include <utility>

namespace quellind {

namespace psy = platform::pairedsync;

std::shared_ptr<ZRCoordinatorSyncState> ZRCoordinatorSyncState::create(QueriesFactory factory) {
  // The queries need a weak delegate, which exists only once a shared_ptr owns the object, so
  // queries_ is filled in after construction and before anyone can send a request.
  auto self = std::make_shared<ZRCoordinatorSyncState>(Private{});
  std::weak_ptr<psy::PSYInitialSyncStateObserverDelegate> delegate = self;
  self->queries_ = factory ? factory(delegate) : psy::PSYInitialSyncStateObserver::create(delegate);
  return self;
}

void ZRCoordinatorSyncState::requestSyncStateForPairingIdentifier(const platform::Uuid& pairingID,
                                                                  Completion completion) {
  queries_->requestSyncStateForPairingIdentifier(
      pairingID, [completion = std::move(completion)](bool completed, std::optional<platform::Error> error) {
        completion(completed, error);
      });
}

void ZRCoordinatorSyncState::initialSyncStateObserverSyncDidComplete(const platform::Uuid& pairingID) {
  // Locking keeps the assertion alive for the call; an expired one makes this a no-op.
  if (auto assertion = assertion_.lock()) assertion->syncDidCompleteForPairingIdentifier(pairingID);
}

// The coordinator tells a recorded completion both ways; one is enough for the assertion.
void ZRCoordinatorSyncState::initialSyncStateObserverInitialSyncDidComplete(const platform::Uuid&) {}

void ZRCoordinatorSyncState::initialSyncStateObserverClientCanRetryFailedRequests() {
  if (auto assertion = assertion_.lock()) assertion->initialSyncStateClientCanRetryFailedRequests();
}

}  // namespace quellind
