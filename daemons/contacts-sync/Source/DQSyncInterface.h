// quivard's central object: it registers with the paired-sync coordinator as
// "com.orvek.pairedsync.quivard", owns the companion sync service on
// "com.orvek.private.velmet.contavar", coalesces the contacts store's change notices into
// delta syncs, picks each framework session's engine and keeps the server state.
//
// Contract:
// - Everything runs on the queue "com.orvek.namefold.sync.queue": the framework's and the
//   coordinator's callbacks and the change notices arrive there.
// - A coordinator session is answered by the framework session that serves it: an initial
//   one by the next reset sync, a reunion by the next delta (or a reset, after failures),
//   once that session ended; a delta that a change notice started while an initial session
//   waits answers nothing.
// - Change notices within 2 s make one delta sync; one that arrives under a sync
//   restriction is remembered and sent when the restriction ends.
// - After a failed sending session only reset syncs run until one succeeds, retried with
//   back-off through the scheduled activity "com.orvek.contavar.sync.retry" (it runs even
//   when the process has ended meanwhile); a lost collision instead asks for the same kind of session again at once and
//   leaves the failure count as it was.
// - The wrist device never changes the phone's contacts or favorites; its reset request is
//   answered with a full sync.
// - The server state follows the active pairing: it is found again at each sending session.
// - A sending session that a killed process left unfinished goes on at the next start as a
//   delta from the shadow, which holds exactly what the wrist device acknowledged; only a
//   damaged shadow, or a reset of which the wrist device acknowledged nothing, starts over
//   with a full sync. The session that goes on answers the coordinator's waiting session.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "daemons/contacts-sync/Source/CTVContactsInterface.h"
#include "daemons/contacts-sync/Source/CTVDatabaseFileManager.h"
#include "daemons/contacts-sync/Source/CTVLinkClusters.h"
#include "daemons/contacts-sync/Source/CTVStatusReporter.h"
#include "daemons/contacts-sync/Source/CTVSyncSession.h"
#include "daemons/contacts-sync/Source/ZDTServerState.h"
#include "platform/companion-sync/SYService.h"
#include "platform/dispatch/Queue.h"
#include "platform/launch/BackgroundActivity.h"
#include "platform/notify/Notify.h"
#include "platform/paired-sync/PSYSyncCoordinator.h"
#include "platform/registry-client/ZRPairingStore.h"

namespace contactssync {

class ZDTStatsLogger;

inline constexpr const char* kCTVSyncService = "com.orvek.private.velmet.contavar";
inline constexpr const char* kCTVCoordinatorService = "com.orvek.pairedsync.quivard";
inline constexpr const char* kCTVFullSyncNotification = "com.orvek.contavar.fullsync";
inline constexpr const char* kCTVSetupCompleteNotification = "com.orvek.contavar.setupcomplete";
inline constexpr const char* kCTVFavoritesChangedNotification = "DQFavoritesListChangedExternallyNotification";
inline constexpr const char* kCNFavoritesChangedNotification = "CNFavoritesChangedExternallyNotification";
inline constexpr const char* kCTVBeginMultiSaveNotification = "DQSyncClientBeginningMultiSave";
inline constexpr const char* kCTVFinishedMultiSaveNotification = "DQSyncClientFinishedMultiSave";
inline constexpr const char* kCTVRetryActivity = "com.orvek.contavar.sync.retry";

class DQSyncInterface : public platform::companionsync::SYServiceDelegate,
                        public platform::pairedsync::PSYSyncCoordinatorDelegate,
                        public std::enable_shared_from_this<DQSyncInterface> {
 public:
  struct Environment {
    // Seconds of the change-coalescing wait.
    double coalescing = 2.0;
    // The framework's transport; none means the messaging service.
    std::shared_ptr<platform::companionsync::SYTransport> transport;
    platform::Dictionary serviceOptions;
    // Which pairing, which store: asked at every use, so the state follows a switch to
    // another wrist device. None: the pairing another holder gave the file manager.
    platform::registry::ZRPairingStoreSource pairing;

    // The messaging service's transport and the registry's active device (quivard's main).
    static Environment production();
  };
  static std::shared_ptr<DQSyncInterface> create(Environment options);
  // Waits for first unlock, starts the service, the notices and the coordinator client.
  bool start();

  bool isCurrentlySyncing() const { return isCurrentlySyncing_; }
  const std::shared_ptr<platform::dispatch::Queue>& queue() const { return queue_; }
  const std::shared_ptr<CTVSyncController>& syncController() const { return syncController_; }
  void requestFullSync(const std::string& reason);
  void startSyncTimer();
  // The streaming engine, unless the internal switch "internal_canUseVorlask" of the
  // daemon's domain is false: then the change-set engine serves every session.
  static bool canUseVorlask();
  // Seconds the change-set engine gives a session of `count` objects at `rate` objects a second.
  static double changeSetTimeout(double count, double rate);
  // Seconds before the n-th retry (n ≥ 1): 60 s doubling up to 4 h, ±10 %.
  static double nextDelay(std::int64_t failureCount);

  // Coordinator
  void syncCoordinatorBeginSyncSession(const std::shared_ptr<platform::pairedsync::PSYSyncCoordinator>& coordinator,
                                       const std::shared_ptr<platform::pairedsync::PSYServiceSyncSession>& session) override;
  void syncCoordinatorDidInvalidateSyncSession(const std::shared_ptr<platform::pairedsync::PSYSyncCoordinator>& coordinator,
                                               const std::shared_ptr<platform::pairedsync::PSYServiceSyncSession>& session) override;
  void syncCoordinatorDidChangeSyncRestriction(const std::shared_ptr<platform::pairedsync::PSYSyncCoordinator>& coordinator) override;

  // Framework
  bool serviceStartSession(const std::shared_ptr<platform::companionsync::SYService>& service,
                           const std::shared_ptr<platform::companionsync::SYSession>& session,
                           std::optional<platform::Error>* error) override;
  std::shared_ptr<platform::companionsync::SYSession> serviceWillPreferSessionOverSession(
      const std::shared_ptr<platform::companionsync::SYService>& service,
      const std::shared_ptr<platform::companionsync::SYSession>& incoming,
      const std::shared_ptr<platform::companionsync::SYSession>& current) override;
  void serviceSessionEnded(const std::shared_ptr<platform::companionsync::SYService>& service,
                           const std::shared_ptr<platform::companionsync::SYSession>& session,
                           const std::optional<platform::Error>& error) override;
  void serviceDidPairDevice(const std::shared_ptr<platform::companionsync::SYService>& service) override;
  bool serviceShouldResetAfterInterruptedSession(const std::shared_ptr<platform::companionsync::SYService>& service,
                                                 bool wasReset, bool peerAppliedSome) override;

  struct Private {};
  DQSyncInterface(Private, Environment options);

 private:
  void requestSync(bool reset);
  // Binds the coordinator's waiting session to the running reset; false when none runs.
  bool bindRunningReset();
  void ensureServerState();
  void event(const std::string& name);
  void watchUpdated();
  void scheduleRetrySync();
  // Fails the coordinator session this daemon answers, if any, with `failure`.
  void failCoordinatorSession(const platform::Error& failure);
  void registerRetryActivity(std::optional<platform::launch::ActivityCriteria> criteria);
  void runScheduledRetry();
  void checkServerStateOnStartup();
  void setupStatsLogging();
  void beginMultiSave();
  void startUnlockTimer(double seconds);
  bool shouldFakeFailure() const;

  Environment options_;
  // The shared store interface and re-linking of this daemon (their classes answer them).
  std::shared_ptr<const CTVDatabaseFileManager::Pairing> pairing_;
  std::shared_ptr<CTVContactsInterface> contactsInterface_;
  std::shared_ptr<CTVContactsReclusterizer> reclusterizer_;
  bool isCurrentlySyncing_ = false;
  bool externalChangesGoingOn_ = false;
  std::shared_ptr<platform::companionsync::SYService> syncService_;
  std::shared_ptr<CTVSyncController> syncController_ = std::make_shared<CTVSyncController>();
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<platform::dispatch::Queue> unlockQueue_;
  std::uint64_t syncTimerGeneration_ = 0;
  std::uint64_t unlockTimerGeneration_ = 0;
  std::unique_ptr<ZDTServerState> serverState_;
  std::string serverStatePairing_;
  std::shared_ptr<CTVSyncSession> syncSession_;
  double deltaRateEstimate_ = 5.0, fullRateEstimate_ = 5.0;
  std::string watchBuildVersion_;
  std::shared_ptr<platform::pairedsync::PSYSyncCoordinator> psySyncCoordinator_;
  // The process's stats logger (its class answers it while the daemon lives).
  std::shared_ptr<ZDTStatsLogger> statsLogger_;
  std::shared_ptr<platform::pairedsync::PSYServiceSyncSession> psySyncSession_;
  std::shared_ptr<CTVProgressReporter> preemptedSessionProgressReporter_;
  bool sessionBound_ = false;
  std::int64_t failureCountBefore_ = 0;
  bool changeNoticeUnderRestriction_ = false;
  bool resetAfterReceiving_ = false;
  bool retryScheduled_ = false;
  bool failedForTesting_ = false;  // the ending session's success is handled as a failure
  // An interrupted session goes on in the next delta session, which the framework marks.
  bool continuing_ = false;
  bool continuingFull_ = false;  // what goes on was a full sync
  bool wentOnAtStart_ = false;   // this process took an interrupted session up
  std::int64_t failureCountAtStart_ = 0;
  // The full sync that went on ended well, and no sending session started since.
  bool continuedFullSyncCompleted_ = false;
  std::vector<platform::notify::Registration> registrations_;
  std::shared_ptr<CTVStatusReporter> statusReporter_;
  std::shared_ptr<platform::launch::BackgroundActivity> retryActivity_;
};

}  // namespace contactssync
