// A client of the coordinator's initial-sync-state service: asks whether a wrist device
// has completed its sync, and hears of every completion the coordinator records.
//
// Contract:
// - Each request calls its completion exactly once, on the observer's queue: with the
//   answer and no error, or with false and the error that stopped the request (the
//   service could not be reached, refused the caller, or answered something unreadable).
// - The delegate is held weakly and called on the observer's queue: a recorded
//   completion for a pairing ID is told as both "sync did complete" and "initial sync did
//   complete"; when the coordinator goes away and comes back the delegate hears that
//   failed requests may be retried.
// - The connection is opened at creation and registers for the completion notices; a
//   new coordinator process is registered with again at its first request.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Service.h"
#include "platform/paired-sync/PairedSync.h"

namespace platform::pairedsync {

class PSYInitialSyncStateObserverDelegate {
 public:
  virtual ~PSYInitialSyncStateObserverDelegate() = default;
  virtual void initialSyncStateObserverSyncDidComplete(const Uuid&) {}
  virtual void initialSyncStateObserverSyncDidReset(const Uuid&) {}
  virtual void initialSyncStateObserverInitialSyncDidComplete(const Uuid&) {}
  virtual void initialSyncStateObserverClientCanRetryFailedRequests() {}
};

// The three questions, apart from the connection, so that callers can be tested alone.
class PSYInitialSyncStateQueries {
 public:
  using Completion = std::function<void(bool completed, std::optional<Error> error)>;
  virtual ~PSYInitialSyncStateQueries() = default;
  virtual void requestSyncStateForPairingIdentifier(const Uuid& pairingID, Completion completion) = 0;
  virtual void requestInitialSyncStateForPairingIdentifier(const Uuid& pairingID, Completion completion) = 0;
  virtual void requestInitialNonMigrationSyncStateForPairingIdentifier(const Uuid& pairingID,
                                                                       Completion completion) = 0;
};

class PSYInitialSyncStateObserver : public PSYInitialSyncStateQueries,
                                    public std::enable_shared_from_this<PSYInitialSyncStateObserver> {
 public:
  static std::shared_ptr<PSYInitialSyncStateObserver> create(std::weak_ptr<PSYInitialSyncStateObserverDelegate> delegate,
                                                             std::string serviceName = {});
  ~PSYInitialSyncStateObserver() override;

  void requestSyncStateForPairingIdentifier(const Uuid& pairingID, Completion completion) override;
  void requestInitialSyncStateForPairingIdentifier(const Uuid& pairingID, Completion completion) override;
  void requestInitialNonMigrationSyncStateForPairingIdentifier(const Uuid& pairingID, Completion completion) override;

  struct Private {};
  PSYInitialSyncStateObserver(Private, std::weak_ptr<PSYInitialSyncStateObserverDelegate> delegate);

  // What the observer serves the coordinator on its connection.
  static std::shared_ptr<ipc::Service<PSYSyncStateObserverHLN>> makeCallbacks(
      std::weak_ptr<PSYInitialSyncStateObserver> observer);

 private:
  void connect(const std::string& serviceName);
  void request(const Uuid& pairingID, Completion completion);
  void tellDelegate(const std::function<void(PSYInitialSyncStateObserverDelegate&)>& call);

  std::weak_ptr<PSYInitialSyncStateObserverDelegate> delegate_;
  std::shared_ptr<dispatch::Queue> queue_;
  std::shared_ptr<ipc::Connection> connection_;
  ipc::Client<PSYSyncStateProviderHLN> provider_;
  bool needsRegistration_ = true;  // queue_
};

}  // namespace platform::pairedsync
