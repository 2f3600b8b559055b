// Keeps the phone from idle sleep while the first sync after start-up runs over a
// connected link, by holding fragments of the daemon's shared power assertion: the set
// {"rvxConnected", "syncActive", "firstUnlocked"} ("rvxConnected" and "firstUnlocked"
// do not block the assertion's lock-out reset).
//
// Contract:
// - Used on the registry daemon queue (the queue given to create()), except
//   setIsConnected(), which the connection callback calls on its own queue. Work that the
//   device collection and the sync coordinator trigger is queued there.
// - "rvxConnected" is held while the class-D link is connected; "firstUnlocked" is taken
//   once per process, when the phone has been unlocked since boot; "syncActive" while the
//   coordinator says the active, paired device's sync has not completed. The end of a sync
//   (or an error answer, or no paired device) drops "syncActive" and with it
//   "firstUnlocked", so only the first sync holds the whole set.
// - Booking a fragment waits for the assertion's own queue: no call may come from it.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "daemons/registry/foundation/transactions/ZRPowerAssertion.h"
#include "platform/base/Error.h"
#include "platform/dispatch/Queue.h"
#include "platform/registry/DeviceCollection.h"

namespace quellind {

// The sync coordinator's initial-sync state service.
class ZRInitialSyncStateSource {
 public:
  virtual ~ZRInitialSyncStateSource() = default;
  using Completion = std::function<void(bool syncCompleted, const std::optional<platform::Error>& error)>;
  virtual void requestSyncStateForPairingIdentifier(const platform::Uuid& pairingID, Completion completion) = 0;
};

class ZRSyncPowerAssertion : public std::enable_shared_from_this<ZRSyncPowerAssertion> {
 public:
  static constexpr const char* kConnectedFragment = "rvxConnected";
  static constexpr const char* kSyncActiveFragment = "syncActive";
  static constexpr const char* kFirstUnlockedFragment = "firstUnlocked";

  // Registers the fragment set, takes "firstUnlocked" when the phone was already unlocked,
  // observes the collection and asks the coordinator once.
  static std::shared_ptr<ZRSyncPowerAssertion> create(
      std::shared_ptr<platform::registry::ZRMutableDeviceCollection> deviceCollection,
      std::shared_ptr<platform::dispatch::Queue> queue, std::shared_ptr<ZRInitialSyncStateSource> syncState,
      std::shared_ptr<ZRPowerAssertion> assertion = ZRPowerAssertion::sharedInstance());

  void setIsConnected(bool connected);
  // The key bag's lock status changed (the daemon observes its notification).
  void lockStatusDidChange();
  void checkIfFirstUnlocked();
  void checkIfSyncComplete();
  void holdSyncPowerAssertionFragmentIfSyncIsActive(bool active);

  // The coordinator's events.
  void initialSyncStateClientCanRetryFailedRequests();
  void syncDidCompleteForPairingIdentifier(const platform::Uuid& pairingID);

  bool holdsConnected() const { return connected_ != nullptr; }
  bool holdsFirstUnlocked() const { return firstUnlocked_ != nullptr; }
  bool holdsSyncActive() const { return syncActive_ != nullptr; }

  struct Private {};
  ZRSyncPowerAssertion(Private, std::shared_ptr<platform::registry::ZRMutableDeviceCollection> deviceCollection,
                       std::shared_ptr<platform::dispatch::Queue> queue,
                       std::shared_ptr<ZRInitialSyncStateSource> syncState, std::shared_ptr<ZRPowerAssertion> assertion);

 private:
  void holdIfSyncIsActive(bool active);
  void start();

  std::shared_ptr<platform::registry::ZRMutableDeviceCollection> deviceCollection_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<ZRInitialSyncStateSource> syncState_;
  std::shared_ptr<ZRPowerAssertion> assertion_;
  std::shared_ptr<ZRPowerAssertionFragment> connected_;
  std::shared_ptr<ZRPowerAssertionFragment> firstUnlocked_;
  std::shared_ptr<ZRPowerAssertionFragment> syncActive_;
  bool firstUnlockTaken_ = false;
};

}  // namespace quellind
