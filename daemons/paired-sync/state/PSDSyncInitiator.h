// Decides whether a sync session with the active wrist device must start now, of which
// type, and whether the registry daemon advises it; builds the session from the
// registered sync services, hands it to the scheduler, saves every change of the running
// session into the resume context so that an interrupted session goes on after a restart,
// and tells the sync state store when a device's session completed.
//
// It evaluates at start-up (once resumed) and at each post of the okay-to-sync
// notification, on its own serial queue. It reports its state to a delegate on the main
// queue. The restriction notifier publishes, in the state value of
// PSYLastSyncSwitchIDNotification, all ones while a session runs and the switch index of
// the last finished one otherwise.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemons/paired-sync/daemon/PSDResumeContext.h"
#include "daemons/paired-sync/daemon/PSDScheduler.h"
#include "daemons/paired-sync/state/PSDRegistry.h"
#include "daemons/paired-sync/state/PSDSyncStateManager.h"
#include "platform/dispatch/Queue.h"
#include "platform/notify/Notify.h"
#include "platform/paired-sync/PairedSync.h"

namespace gorvand {

// The sync services registered in the directory, one property list each, in the order
// the directory lists them. Hidden entries, sub-directories and files that are not
// readable description property lists are skipped.
std::vector<PSYActivityInfo> PSDLoadActivityInfos(const std::filesystem::path& directory);

enum PSDSyncInitiatorState : std::uint64_t {
  kInitiatorStarting = 0,
  kInitiatorSyncNeeded = 1,
  kInitiatorIdleNotSynced = 2,
  kInitiatorIdleSynced = 3,
};

class PSDSyncInitiator : public PSDSchedulerObserver, public std::enable_shared_from_this<PSDSyncInitiator> {
 public:
  struct Environment {
    std::shared_ptr<PSDScheduler> scheduler;
    std::shared_ptr<PSDSyncStateManager> store;
    std::shared_ptr<PSDRegistry> registry;
    std::filesystem::path resumeContextURL;
    std::filesystem::path clientListDirectory;
    std::vector<std::string> preferredOrdering;
    // The daemon's stay-alive flag.
    std::function<void(bool)> setShouldRelaunch;
  };

  // The initiator gorvand made at its start (none before: a programming error, logged).
  static std::shared_ptr<PSDSyncInitiator> sharedSyncInitiator();
  static void setSharedSyncInitiator(const std::shared_ptr<PSDSyncInitiator>& made);
  // Registers with the scheduler and for the advice; the first evaluation waits for resume().
  static std::shared_ptr<PSDSyncInitiator> create(Environment environment);
  ~PSDSyncInitiator() override;

  void resume();
  void startSyncIfNeeded();
  // Builds and schedules the session the options ask for, without the evaluation's checks.
  void startExternalSyncWithOptions(const PSYSyncOptions& options);

  std::uint64_t state();
  // Called on the main queue with every state set, and once at once with the current one.
  void setDelegate(std::function<void(std::uint64_t)> delegate);
  void setShouldRelaunchHandler(std::function<void(bool)> handler);

  // The evaluation's questions (on the initiator's queue).
  bool needsSync();
  bool canSync();
  std::optional<PSYSyncSession> defaultSyncSessionForType(SyncSessionType type);
  std::vector<PSYActivityInfo> activityInfosScreenedBySyncSessionType(const std::vector<PSYActivityInfo>& infos,
                                                                      SyncSessionType type) const;
  std::vector<PSYActivityInfo> sortedActivityInfos(std::vector<PSYActivityInfo> infos) const;
  const std::shared_ptr<platform::dispatch::Queue>& queue() const { return queue_; }
  std::shared_ptr<PSDResumeContext> resumeContext() const { return resumeContext_; }

  void schedulerWillStartSyncSession(PSDScheduler&, const PSYSyncSession& session) override;
  void schedulerDidUpdateSyncSession(PSDScheduler&, const PSYSyncSessionUpdate& update) override;
  void schedulerDidClearSyncSession(PSDScheduler&, const std::optional<PSYSyncSession>& session,
                                    std::function<void()> block) override;

  struct Private {};
  PSDSyncInitiator(Private, Environment environment);

 private:
  void queueStartSyncIfNeeded();
  void setState(std::uint64_t state);
  void setShouldRelaunch(bool value);
  bool hasLastKnownDeviceChanged();
  bool hasWatchMigrationCounterChanged();
  PSYSyncSession sessionFor(const std::vector<PSYActivityInfo>& infos, SyncSessionType type);
  void queueSave(const PSYSyncSession& session);

  Environment env_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<PSDResumeContext> resumeContext_;
  platform::notify::Token adviceToken_ = platform::notify::kInvalidToken;
  platform::notify::Token adviceCheckToken_ = platform::notify::kInvalidToken;
  std::string syncCompletedPairingIdentifier_;
  std::mutex mutex_;  // state_, delegate_ and the relaunch handler
  std::uint64_t state_ = kInitiatorStarting;
  std::function<void(std::uint64_t)> delegate_;
};

class PSDSyncRestrictionNotifier : public PSDSchedulerObserver {
 public:
  explicit PSDSyncRestrictionNotifier(std::shared_ptr<PSDRegistry> registry);
  ~PSDSyncRestrictionNotifier() override;
  // Publishes the registry's current switch index.
  void setSyncComplete();

  void schedulerWillStartSyncSession(PSDScheduler&, const PSYSyncSession&) override;
  void schedulerDidClearSyncSession(PSDScheduler&, const std::optional<PSYSyncSession>&,
                                    std::function<void()> block) override;

 private:
  void publish(std::uint64_t value);
  std::shared_ptr<PSDRegistry> registry_;
  std::once_flag tokenOnce_;  // the token is made once, whichever queue asks first
  platform::notify::Token token_ = platform::notify::kInvalidToken;
};

}  // namespace gorvand
