// Active-device switching: moves the active slot, the companion daemons, the messaging
// service's active paired device and the registry's active flag to another paired wrist
// device, or to none.
//
// Contract:
// - Made and used only on the registry daemon queue; every asynchronous answer (root
//   helper, messaging service, slots, last-chance sync) is handled back on that queue.
// - One switch runs at a time. While it runs it holds the switching vote (3) in the
//   context's election and the OS transaction "switching". A newer request only replaces the target; the running switch
//   notices it and restarts from the messaging step.
// - The messaging service is asked at most 4 times per target (a first call and 3 retries).
// - Completions: every completion given to switchActiveDevice() is called exactly once,
//   on the registry daemon queue. Those given while a switch runs (or that start it) are
//   called after it ends, in the order given, all with its final error. A completion given
//   earlier than a switch starts is not held back by it. A request refused at once (an
//   assertion for another device, error 34) or already satisfied is answered at once.
// - A reload of the slot of the device already chosen (or of an archived device) answers
//   its completion when the reload has ended, with the reload's error.
// - A request that arrives while a last-chance sync of the outgoing device runs is answered
//   with the result of the switch that the sync starts; when the sync ends while a
//   recovery (unpair) runs, no switch starts and every waiting request gets pairing error
//   21 (busy pairing or unpairing).
// - A client's switch (not forced) that the messaging service still refuses after its
//   retries is not carried out: it is answered with that error and the device whose slot
//   is installed stays the active one. The daemon's own forced switches go on regardless.
// - The daemon's initial-sync assertion alone never refuses a client's switch request
//   (type 1): it gives way, so that a sync that never comes cannot pin a device for
//   ever. The sync coordinator's own assertion, held while a session runs, still does.
// - When the slots cannot load the target, the outgoing slot stays installed: the switch
//   ends with the switching failure error and the device of the slot still installed is
//   the one activated, not the target.
// - Completion hand-off runs through the separate serial queue
//   "com.orvek.veskregistry.switchCompletionBlocks", which suspends itself from inside
//   when a switch starts (so completions queued before still run) and is resumed when it
//   ends.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemons/registry/seams/ZRDaemonContext.h"
#include "daemons/registry/seams/ZRDaemonSeams.h"
#include "daemons/registry/seams/ZRServiceTable.h"
#include "daemons/registry/core/switching/ZRSwitchingInterfaces.h"
#include "platform/base/Error.h"
#include "platform/dispatch/Queue.h"

namespace quellind {

class ZRDeviceRecords;
class ZRRVXReadiness;
class ZRInitialSyncAssertion;
class ZRCompatibilityStateKeeper;
class ZRActiveDeviceAssertionManager;

// Switch types.
enum ZRSwitchType : std::uint64_t {
  ZRSwitchTypeClientRequest = 1,
  ZRSwitchTypeForcedByPairingOrMigration = 2,
  ZRSwitchTypeAssertion = 4,
  ZRSwitchTypeForcedBeforeUnpair = 5,
  ZRSwitchTypeForcedWhileSettling = 8,
};

inline constexpr const char* kZRHopvaneCapability = "B8365B0F-C979-491B-86E3-EBAE195F1755";
inline constexpr const char* kZRSwitchingTransactionName = "switching";
inline constexpr const char* kZRSwitchingFailureDomain = "com.orvek.VeskRegistry";
inline constexpr std::int64_t kZRSwitchingFailureCode = 12345;
inline constexpr std::int64_t kZRPairingErrorAssertionHeld = 34;
inline constexpr std::int64_t kZRPairingErrorHopvaneRefused = 39;
inline constexpr int kZRRVXSwitchRetries = 3;
inline constexpr double kZRLastChanceSyncTimeoutSeconds = 10.0;
inline constexpr const char* kZRSwitchKilledProcessName = "kelvad";

// {"englishMessage": "switching failure in VeskRegistry"} in com.orvek.VeskRegistry, 12345.
platform::Error ZRSwitchingFailureError();

// The last path component of the process's executable, or "(unknown)" when it cannot be
// read (no such process, no permission, a pid below 1).
std::string ZRProcessNameForPID(std::int64_t pid);

class ZRDeviceSwitcher final : public ZRSwitcher, public std::enable_shared_from_this<ZRDeviceSwitcher> {
 public:
  // `completionQueue` is the daemon's switch-completion queue: serial, running, not
  // targeting `queue`.
  // The history, the active slot, the root helper, the messaging links, the switch progress
  // steps and the daemon's state publication come from the daemon's context, held weakly;
  // the components it calls come as peers. It runs on the context's queue.
  static std::shared_ptr<ZRDeviceSwitcher> create(const std::shared_ptr<ZRDaemonContext>& context,
                                                  std::shared_ptr<platform::dispatch::Queue> completionQueue,
                                                  std::weak_ptr<ZRSwitchingDelegate> delegate,
                                                  std::shared_ptr<ZRRVXSwitching> rvx,
                                                  std::shared_ptr<ZRLastChanceSync> lastChanceSync);
  ~ZRDeviceSwitcher() override;
  ZRDeviceSwitcher(const ZRDeviceSwitcher&) = delete;
  ZRDeviceSwitcher& operator=(const ZRDeviceSwitcher&) = delete;

  // The entry of every switch (_switchActiveDeviceWithDeviceID:forceZRSwitch:switchType:completion:).
  void switchActiveDevice(const std::optional<platform::Uuid>& pairingID, bool force, std::uint64_t switchType,
                          ZRSwitchCompletion completion) override;

  // The client requests.
  void hlnSwitchActiveDeviceWithDeviceIDIsHopvane(const std::optional<platform::Uuid>& pairingID, bool isHopvane,
                                                  ZRSwitchCompletion completion);
  void hlnSwitchActiveDeviceWithDeviceIDRequestorPID(
      const std::optional<platform::Uuid>& pairingID, std::int64_t requestorPID,
      std::function<void(const std::optional<platform::Error>&, const std::optional<std::string>&)> handler);
  void hlnInvalidateSwitchAssertionWithIdentifier(const std::string& identifier);

  // Serves hlnSwitchActiveDeviceWithDeviceIDIsHopvaneOperationHasCompleted,
  // hlnSwitchActiveDeviceWithDeviceIDWithAssertionHandler (with the requestor's pid appended
  // by the service), hlnInvalidateSwitchAssertionWithIdentifier, hlnSwitchIndex,
  // hlnDeviceIDAtSwitchIndexWithBlock and hlnActiveDeviceAssertions.
  void registerRequests(ZRServiceTable& table);

  bool isSwitchingDevices() const override { return isSwitchingDevices_; }
  const std::optional<platform::Uuid>& switchTargetDevice() const { return switchTargetDevice_; }
  bool lastChanceSyncInProgress() const { return somatraLastChanceSyncInProgress_; }

  // The components it calls, held weakly: the daemon owns them and it. One left empty is
  // skipped (no assertion manager: no switch assertions are held).
  struct Peers {
    std::weak_ptr<ZRDeviceRecords> records;  // marks the switched-to record active
    std::weak_ptr<ZRRVXReadiness> readiness;  // whose class D link names the messaging service's device
    std::weak_ptr<ZRInitialSyncAssertion> initialSyncAssertion;
    std::weak_ptr<ZRCompatibilityStateKeeper> compatibilityKeeper;
    std::weak_ptr<ZRActiveDeviceAssertionManager> assertionManager;
  };
  void setPeers(Peers peers) { peers_ = std::move(peers); }

  struct Private {};
  ZRDeviceSwitcher(Private, const std::shared_ptr<ZRDaemonContext>& context,
                   std::shared_ptr<platform::dispatch::Queue> completionQueue,
                   std::weak_ptr<ZRSwitchingDelegate> delegate, std::shared_ptr<ZRRVXSwitching> rvx,
                   std::shared_ptr<ZRLastChanceSync> lastChanceSync);

 private:
  void switchRequest(const std::optional<platform::Uuid>& target, const std::optional<platform::Uuid>& activeID,
                     bool force, std::uint64_t switchType, ZRSwitchCompletion completion);
  void initiateDeviceSwitch(bool force, bool restart, bool rvxRestart, ZRSwitchCompletion completion);
  void messagingStep(bool force, bool rvxRestart);
  void messagingStepAfterDaemonsDisabled(const std::optional<platform::Uuid>& target, bool force);
  void endDeviceSwitch(const std::optional<platform::Uuid>& deviceID, bool force,
                       const std::optional<platform::Error>& error, bool justLoadStateMachine);
  void endAfterDaemons(const std::optional<platform::Uuid>& deviceID, const std::optional<platform::Uuid>& landed,
                       bool force, const std::optional<platform::Error>& finalError, bool justLoadStateMachine);
  void addSwitchCompletionBlock(ZRSwitchCompletion completion);
  void lastChanceSyncEnded(bool force, ZRSwitchCompletion completion);

  // The switch-completion queue's self-suspension, safe against a resume that comes first.
  void suspendCompletionQueueFromInside();
  void resumeCompletionQueue();

  bool hopvaneDenialReason(const char** reason) const;
  std::shared_ptr<ZRSwitchingDelegate> delegate() const { return delegate_.lock(); }
  std::shared_ptr<ZRActiveDeviceAssertionManager> assertionManager() const;
  std::shared_ptr<platform::registry::ZRDeviceCollectionHistory> history() const;
  std::shared_ptr<const platform::registry::ZRMutableDeviceCollection> deviceCollection() const;
  // Who follows the switch's steps; empty: nobody.
  std::shared_ptr<ZRSwitchProgressSteps> switchProgress() const;
  // The records' active flag (setIsActive:withPairingID:). With false and none it
  // deactivates whichever record is active.
  void setIsActive(bool active, const std::optional<platform::Uuid>& pairingID);
  // The class-D link's default paired device, or none.
  struct DefaultPairedDevice {
    platform::Uuid bluetoothID;
    bool isConnected = false;
  };
  std::optional<DefaultPairedDevice> classDDefaultPairedDevice() const;
  // Both an active state machine and an active recovery manager are installed.
  bool hasActiveMachineAndRecoveryManager() const;
  // The device the active machine's state names (or the machine's own), or none.
  std::optional<platform::Uuid> activeMachineDeviceID() const;
  bool isRecoveryActive() const;
  // The one assertion held is the daemon's own for a new pairing's initial sync.
  bool onlyTheInitialSyncAssertionIsHeld() const;
  // Where the assertion manager lives, through the context's bounded hop.
  void onAssertionQueue(const std::function<void()>& block) const;
  // The root helper's answer comes back on the registry daemon queue.
  void enableVeskDaemonsWithBool(bool enable, ZRSwitchCompletion completion);
  void setPeerLinksDisconnected(bool disconnected);
  void setCloudDisconnected(bool disconnected);
  void redeliverMessages();
  void notifyStateChanged();

  const std::weak_ptr<ZRDaemonContext> context_;
  Peers peers_;
  const std::shared_ptr<platform::dispatch::Queue> queue_;
  const std::shared_ptr<platform::dispatch::Queue> completionQueue_;
  const std::weak_ptr<ZRSwitchingDelegate> delegate_;
  const std::shared_ptr<ZRRVXSwitching> rvx_;
  const std::shared_ptr<ZRLastChanceSync> lastChanceSync_;

  bool isSwitchingDevices_ = false;
  std::optional<platform::Uuid> switchTargetDevice_;
  std::optional<platform::Error> switchCompletionBlockError_;
  // Which store of the error the completions of a hand-off belong to, so a late clear
  // never wipes a newer error.
  std::uint64_t switchCompletionErrorGeneration_ = 0;
  std::int32_t rvxSwitchRetryCounter_ = 0;
  std::shared_ptr<KXVeskRegistryStatusCodeVote> switchingStatusCodeVote_;
  std::shared_ptr<void> switchingTransaction_;
  bool somatraLastChanceSyncInProgress_ = false;
  // Completions of requests that arrived while the last-chance sync ran.
  std::vector<ZRSwitchCompletion> lastChanceWaiters_;
  // Completions of slot reloads made outside a switch, answered when the reload ends.
  std::vector<ZRSwitchCompletion> reloadCompletions_;

  // Touched from the completion queue and the registry queue.
  std::mutex completionQueueMutex_;
  int completionQueueSuspensions_ = 0;
  int earlyResumes_ = 0;
};

}  // namespace quellind
