// The sync power assertion's view of the coordinator: its initial-sync-state service, with
// the service's completion notices and retry hints passed on to the assertion.
//
// Contract:
// - Requests go straight to the queries; their completions come on the queries' queue
//   (the assertion moves its work to its own queue).
// - A recorded completion for a pairing ID, and a coordinator that came back, are told to
//   the assertion given with setPowerAssertion(), held weakly; before that they are dropped
//   (the assertion asks the coordinator itself when it is made).
#pragma once

#include <functional>
#include <memory>

#include "daemons/registry/core/sync-status/ZRSyncPowerAssertion.h"
#include "platform/paired-sync/PSYInitialSyncStateObserver.h"

namespace quellind {

class ZRCoordinatorSyncState final : public ZRInitialSyncStateSource,
                                     public platform::pairedsync::PSYInitialSyncStateObserverDelegate,
                                     public std::enable_shared_from_this<ZRCoordinatorSyncState> {
 public:
  using QueriesFactory = std::function<std::shared_ptr<platform::pairedsync::PSYInitialSyncStateQueries>(
      std::weak_ptr<platform::pairedsync::PSYInitialSyncStateObserverDelegate>)>;

  // Without a factory: a client of the coordinator's own service.
  static std::shared_ptr<ZRCoordinatorSyncState> create(QueriesFactory factory = {});

  void setPowerAssertion(std::weak_ptr<ZRSyncPowerAssertion> assertion) { assertion_ = std::move(assertion); }

  void requestSyncStateForPairingIdentifier(const platform::Uuid& pairingID, Completion completion) override;

  void initialSyncStateObserverSyncDidComplete(const platform::Uuid& pairingID) override;
  void initialSyncStateObserverInitialSyncDidComplete(const platform::Uuid& pairingID) override;
  void initialSyncStateObserverClientCanRetryFailedRequests() override;

  struct Private {};
  explicit ZRCoordinatorSyncState(Private) {}

 private:
  std::shared_ptr<platform::pairedsync::PSYInitialSyncStateQueries> queries_;
  std::weak_ptr<ZRSyncPowerAssertion> assertion_;
};

}  // namespace quellind
