// Decides, for the whole app, which of three blocking conditions of the active watch is
// on screen (0 Syncing, 1 Migrating, 2 Unpairing; the highest wanted wins) and asks its
// observers to present or dismiss it, one transition at a time, and to show sync progress.
//
// Contract: used on the main queue only. Each transition ends when every observer has
// called its completion; the next one starts from that point, so changes that arrive
// meanwhile are applied then. Observers are held weakly; one added twice is asked twice.
//
// Its inputs: the registry's status, the registry's sync advice (a system notification's
// state) and the sync coordinator's word on the active watch: whether its initial sync is
// complete and the session running now, with its progress. The paired-sync side is
// followed while the app is active: it is dropped when the app resigns active and asked
// afresh when it becomes active again. What the paired-sync observers hear on their own
// queues reaches the coordinator on the main queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apps/Vazuda/common/TRVGlobalAlerts.h"
#include "apps/Vazuda/registry/ZRAppRegistryInterface.h"
#include "platform/notify/Notify.h"
#include "platform/paired-sync/PSYInitialSyncStateObserver.h"
#include "platform/paired-sync/PSYSyncSessionObserver.h"
#include "platform/ui/Notifications.h"

namespace vazuda {

// Where the coordinator hears the sync coordinator. The standard one connects to it; a
// source with no makers follows the registry alone.
struct TRVPairedSyncSource {
  using InitialSyncState = std::function<std::shared_ptr<platform::pairedsync::PSYInitialSyncStateQueries>(
      std::weak_ptr<platform::pairedsync::PSYInitialSyncStateObserverDelegate>)>;
  // Starts observing sessions for the delegate; `started` gets the running session (or
  // none) once. What it returns is held while the sessions are observed.
  using Sessions = std::function<std::shared_ptr<void>(
      std::weak_ptr<platform::pairedsync::PSYSyncSessionObserverDelegate>,
      std::function<void(std::optional<platform::pairedsync::PSYSyncSession>)> started)>;
  InitialSyncState initialSyncState;
  Sessions sessions;
  // The sync-advice system notification.
  std::string syncAdviceNotification;
  static TRVPairedSyncSource standard();
};

class TRVGlobalAlertPresentationCoordinator : public TRVGlobalAlerts,
                                              public platform::pairedsync::PSYInitialSyncStateObserverDelegate,
                                              public platform::pairedsync::PSYSyncSessionObserverDelegate,
                                              public std::enable_shared_from_this<TRVGlobalAlertPresentationCoordinator> {
 public:
  // Where a coordinator reads the registry's status and active watch, asked at each use.
  using Registry = std::function<std::shared_ptr<ZRAppRegistryInterface>()>;

  // The app's: the one the app made at its launch (makeSharedInstance). In a process with
  // no app, one is made on first use with no registry. Either follows the sync
  // coordinator (TRVPairedSyncSource::standard()), unless a test chose another source
  // before its first use.
  static std::shared_ptr<TRVGlobalAlertPresentationCoordinator> sharedInstance();
  // The app makes its coordinator on its own registry; sharedInstance() is that one from
  // then on (one made before is forgotten).
  static std::shared_ptr<TRVGlobalAlertPresentationCoordinator> makeSharedInstance(Registry registry);
  static void setSharedPairedSyncSource(std::optional<TRVPairedSyncSource> source);
  // The app's coordinator as the screens are handed it: each call goes to the coordinator
  // of that moment, so a screen never holds one that a reset has replaced.
  static std::shared_ptr<TRVGlobalAlerts> sharedAlerts();
  // Forgets the app's coordinator, so the next use makes a fresh one (tests: a transition
  // a previous run left unfinished is not carried into the next).
  static void resetSharedInstance();
  // A coordinator of its own (tests); it starts following its inputs on the next turn.
  // Without a registry it sees no active watch, and the registry's status only as posted.
  static std::shared_ptr<TRVGlobalAlertPresentationCoordinator> create(TRVPairedSyncSource source = {},
                                                                       Registry registry = {});
  ~TRVGlobalAlertPresentationCoordinator() override;

  void addAlertPresenterObserver(std::weak_ptr<TRVGlobalAlertPresentationCoordinatorObserver> observer) override;
  void removeAlertPresenterObserver(const TRVGlobalAlertPresentationCoordinatorObserver* observer) override;

  // Inputs. The paired-sync side: whether the active watch's initial sync is still
  // needed, and the running session (type 1 is a reunion, state 1 running).
  void setPairedSyncSaysSyncNeeded(bool needed);
  void setVeskRegistrySaysStartSync(bool advised);
  void setVeskRegistryStatus(std::uint64_t status);
  void syncSessionUpdated(std::int64_t type, std::int64_t state, double progress);
  void syncSessionInvalidated(std::int64_t type,
                              platform::pairedsync::PSYSyncFailureReason reason = platform::pairedsync::PSYSyncFailureReason::None,
                              const std::vector<platform::pairedsync::PSYSyncSessionActivity>& failed = {});

  // The sync coordinator's observers (any queue).
  void initialSyncStateObserverClientCanRetryFailedRequests() override;
  void initialSyncStateObserverSyncDidReset(const platform::Uuid& pairingID) override;
  void initialSyncStateObserverSyncDidComplete(const platform::Uuid& pairingID) override;
  void syncSessionObserverReceivedSyncSession(const platform::pairedsync::PSYSyncSession& session) override;
  void syncSessionObserverDidReceiveUpdate(const platform::pairedsync::PSYSyncSessionUpdate& update) override;
  void syncSessionObserverDidInvalidateSyncSession(
      const std::optional<platform::pairedsync::PSYSyncSession>& session) override;

  bool pairedSyncSaysSyncNeeded() const { return syncNeeded_; }
  bool pairedSyncSaysSyncActive() const override { return syncActive_; }
  bool veskRegistrySaysStartSync() const { return syncAdvised_; }
  bool followsPairedSync() const { return sessions_ != nullptr || initialSyncState_ != nullptr; }

  bool isPresented() const { return presented_; }
  bool isPresenting() const { return presenting_; }
  std::uint64_t alertType() const { return alertType_; }
  std::int64_t activeGlobalAlerts() const { return active_; }
  double pairedSyncProgress() const override { return progress_; }

  void update();

 private:
  TRVGlobalAlertPresentationCoordinator(TRVPairedSyncSource source, Registry registry)
      : source_(std::move(source)), registry_(std::move(registry)) {}
  std::shared_ptr<ZRAppRegistryInterface> registry() const { return registry_ ? registry_() : nullptr; }
  ZRDevice activeWatch() const;
  void start();
  void registerAppDelegateNotifications();
  void unregisterAppDelegateNotifications();
  void registerPairedSyncNotifications();
  void unregisterPairedSyncNotifications();
  void registerVeskRegistryNotifications();
  void unregisterVeskRegistryNotifications();
  void updateVeskRegistrySyncAdviceStatus();
  void readInitialSyncState();
  // Runs `step` on the main queue while the coordinator lives.
  void onMain(std::function<void(TRVGlobalAlertPresentationCoordinator&)> step);
  void setPairedSyncSaysSyncActive(bool active);
  void setPairedSyncProgress(double progress);
  void updateAlerts();
  void updateSyncProgress(bool forced);
  void enumerate(const std::function<void(TRVGlobalAlertPresentationCoordinatorObserver&, std::function<void()>)>& step,
                 std::function<void()> completion);

  bool syncNeeded_ = false, syncAdvised_ = false, syncActive_ = false;
  bool presented_ = false, presenting_ = false;
  double progress_ = 0, lastDisplayedProgress_ = 0;
  std::uint64_t status_ = 0, alertType_ = 0;
  std::int64_t active_ = 0;
  std::vector<std::weak_ptr<TRVGlobalAlertPresentationCoordinatorObserver>> observers_;
  platform::ui::NSNotificationCenter::Token statusToken_ = 0, activeToken_ = 0, resignToken_ = 0;
  TRVPairedSyncSource source_;
  Registry registry_;
  std::shared_ptr<platform::pairedsync::PSYInitialSyncStateQueries> initialSyncState_;
  std::shared_ptr<void> sessions_;
  platform::notify::Token syncAdviceToken_ = platform::notify::kInvalidToken;
};

}  // namespace vazuda
