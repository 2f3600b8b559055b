// The registry daemon's one source of sync advice: whether the sync coordinator may sync
// the active wrist device now. The advice is the state value of the notification
// ZRPairedDeviceRegistryPairedSyncIsOkayToSyncKarstNotification: 1 while advised, 0
// otherwise; the name is posted on every change to 1 and never on a change to 0.
//
// Contract:
// - The advice is 1 exactly when the active device's sync status is known, the link is
//   connected, the phone was unlocked once since boot, the device's sync is not
//   complete, a device is set and its compatibility state is 4.
// - The status is learned from the coordinator with three questions at a time, one round
//   in flight. Any error, or no full answer within kQueryTimeout, leaves the status
//   unknown (advice 0) until the next input, coordinator event or refresh. Answers for a
//   device that is no longer active are dropped and the new one is asked about.
// - Every state change and every publication runs on the advisor's queue, so a
//   publication always carries the advice of that moment. The public setters and readers
//   wait on that queue: never call them from it.
// - While a device is set and its sync is unknown or not complete the advisor holds the
//   "SyncAdvisor.KeepAlive" transaction. Observers are told on their own queue after each
//   such evaluation (repeated identical notices are normal).
// - Test mode ("blockSyncTestMode" in "com.orvek.VeskRegistry") leaves the notification
//   untouched; everything else goes on.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "daemons/registry/seams/ZRDaemonSeams.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/notify/Notify.h"
#include "platform/paired-sync/PSYInitialSyncStateObserver.h"

namespace quellind {

inline constexpr const char* kZRSyncAdvisorKeepAliveTransactionName = "SyncAdvisor.KeepAlive";
inline constexpr const char* kZRBlockSyncTestModeKey = "blockSyncTestMode";
inline constexpr const char* kZRBlockSyncTestModeDomain = "com.orvek.VeskRegistry";
inline constexpr std::uint16_t kZRFullyCompatibleState = 4;

class ZRPairedSyncAdvisor final : public ZRSyncAdvisor,
                                  public platform::pairedsync::PSYInitialSyncStateObserverDelegate,
                                  public std::enable_shared_from_this<ZRPairedSyncAdvisor> {
 public:
  static constexpr double kQueryTimeout = 60;

  using QueriesMaker = std::function<std::shared_ptr<platform::pairedsync::PSYInitialSyncStateQueries>(
      std::weak_ptr<platform::pairedsync::PSYInitialSyncStateObserverDelegate>)>;
  using TransactionMaker = std::function<std::shared_ptr<void>(const std::string& name)>;

  struct Environment {
    QueriesMaker makeQueries;
    TransactionMaker makeTransaction;
    bool blockSyncTestMode = false;
    // Where setObserver()'s observer is told; the registry daemon queue in the daemon.
    std::shared_ptr<platform::dispatch::Queue> observerQueue;
  };

  // The daemon's advisor: the coordinator's service, ZROSTransaction, the test-mode
  // preference; made at the first call.
  static std::shared_ptr<ZRPairedSyncAdvisor> sharedInstance();
  // Registers the notification on the current notify centre and sets its state to 0.
  static std::shared_ptr<ZRPairedSyncAdvisor> create(Environment environment);
  ~ZRPairedSyncAdvisor() override;

  // ---- inputs --------------------------------------------------------------------------
  void setActiveDeviceID(const std::optional<platform::Uuid>& pairingID) override;
  std::optional<platform::Uuid> activeDeviceID() const override;
  void setCompatibilityState(std::uint16_t state) override;
  std::uint16_t compatibilityState() const;
  void setIsConnected(bool connected) override;
  bool isConnected() const;
  void setIsFirstUnlockComplete(bool complete) override;
  bool isFirstUnlockComplete() const;

  void refreshPairedSyncStatus() override;
  void forceRefreshPairedSyncStatus() override;
  // Nothing while the status is unknown; otherwise whether that sync is still to run
  // (false without an active device).
  std::optional<bool> isInitialSyncNeeded() const;
  std::optional<bool> isInitialNonMigrationSyncNeeded() const override;
  // Publishes the current advice again (and posts when it is 1) without re-evaluating.
  void adviseSyncIfNeeded() override;
  bool shouldAdviseSync() const;

  // ---- observers -----------------------------------------------------------------------
  // Held weakly; a null queue means the main queue. Adding again replaces the queue.
  void addObserver(const std::shared_ptr<ZRSyncAdvisorObserver>& observer,
                   std::shared_ptr<platform::dispatch::Queue> queue);
  void removeObserver(const ZRSyncAdvisorObserver* observer);
  void setObserver(std::weak_ptr<ZRSyncAdvisorObserver> observer) override;

  // ---- coordinator events --------------------------------------------------------------
  void initialSyncStateObserverSyncDidComplete(const platform::Uuid& pairingID) override;
  void initialSyncStateObserverSyncDidReset(const platform::Uuid& pairingID) override;
  void initialSyncStateObserverInitialSyncDidComplete(const platform::Uuid& pairingID) override;
  void initialSyncStateObserverClientCanRetryFailedRequests() override;

  const std::shared_ptr<platform::dispatch::Queue>& queue() const { return queue_; }

  struct Private {};
  ZRPairedSyncAdvisor(Private, Environment environment);

 private:
  struct ObserverEntry {
    std::weak_ptr<ZRSyncAdvisorObserver> observer;
    std::shared_ptr<platform::dispatch::Queue> queue;
  };
  struct Answer {
    bool completed = false;
    std::optional<platform::Error> error;
  };

  void onQueue(const std::function<void()>& work) const;
  void _adviseSyncIfNeeded();
  void set_shouldAdviseSync(bool advise);
  void _advisePairedSyncToSync(bool advise);
  void updateNotifyToken(std::uint64_t value, bool post);
  void _querySyncStateForActiveDevice();
  void queryAnswered(std::uint64_t generation, int key, bool completed, std::optional<platform::Error> error);
  void queryFinished(const std::optional<platform::Error>& error);
  void set_isSyncCompleteForActiveDevice(bool complete);
  void set_isSyncStatusKnown(bool known);
  void _createOrDeleteSyncAdvisorKeepAliveFile();
  void notifyObservers(const std::function<void(ZRSyncAdvisorObserver&)>& call);
  void coordinatorEventFor(const platform::Uuid& pairingID);

  Environment env_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<platform::notify::Center> center_;
  std::shared_ptr<platform::pairedsync::PSYInitialSyncStateQueries> queries_;
  platform::notify::Token syncAdviceNotifyToken_ = platform::notify::kInvalidToken;
  std::map<const ZRSyncAdvisorObserver*, ObserverEntry> syncObservers_;
  // Everything below lives on queue_.
  bool isConnected_ = false;
  bool isFirstUnlockComplete_ = false;
  bool isSyncStatusKnown_ = false;
  bool isSyncCompleteForActiveDevice_ = false;
  bool isInitialSyncCompleteForActiveDevice_ = false;
  bool isInitialNonMigrationSyncCompleteForActiveDevice_ = false;
  bool shouldAdviseSync_ = false;
  std::uint16_t compatibilityState_ = 0;
  std::optional<platform::Uuid> activeDeviceID_;
  // The round in flight: its device, its number (answers of older rounds are dropped)
  // and the answers so far.
  std::optional<platform::Uuid> inFlightDeviceID_;
  std::uint64_t queryGeneration_ = 0;
  std::map<int, Answer> answers_;
  std::shared_ptr<void> keepAlive_;
};

}  // namespace quellind
