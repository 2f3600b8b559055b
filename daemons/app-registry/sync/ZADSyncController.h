// dunmard's sync with the wrist device, which holds the master copy of its app registry:
// the phone is a receiving, non-master store of the companion sync service
// "com.orvek.private.velmet.appregistrysync" and applies each reset or delta session the
// wrist device sends to the store inside one transaction, committed when the session ends
// well and rolled back otherwise. It also takes part in the paired-sync coordinator's
// sessions as "com.orvek.pairedsync.veskappregistry".
//
// Contract:
// - Everything runs on the controller's queue "com.orvek.veskappregistry.sync": the
//   framework's, the coordinator's and the watchdog's callbacks all arrive there.
// - A coordinator session asks the wrist device for a reset sync (an out-of-band request
//   on the service: the wrist device then starts a reset session) and arms a 60-second
//   watchdog; no companion-sync session in time fails that coordinator session with
//   ZARSyncErrorDomain -1. A wrist device older than 2.2.0 cannot take part: its session
//   completes at once and no watchdog is armed.
// - A companion-sync session reports to the coordinator session that was active when it
//   started, once: success when its transaction committed, else the session's error or
//   the commit's. A delta the wrist device started on its own reports to nobody.
// - A reunion reset whose metadata equals the store's, over a non-empty store, is refused
//   with error 1 and reported as success (nothing to sync); while the coordinator limits
//   pushing outside any session of ours, sessions are refused with error 2, and a reset
//   is asked for once the restriction lifts.
// - An application change that cannot be mapped, or whose identifier or glance identifier
//   is not a single path component, fails the session: nothing of it is stored and its
//   sequence number is not taken, so the next session brings the app again.
// - A start while a session runs is refused; the running session goes on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "daemons/app-registry/store/ZADApplicationStore.h"
#include "daemons/app-registry/wire/ZARPBMessages.h"
#include "platform/base/Error.h"
#include "platform/companion-sync/SYService.h"
#include "platform/dispatch/Queue.h"
#include "platform/paired-sync/PairedSync.h"

namespace appregistry {

inline constexpr const char* kAppRegistrySyncService = "com.orvek.private.velmet.appregistrysync";
inline constexpr const char* kAppRegistryCoordinatorService = "com.orvek.pairedsync.veskappregistry";
inline constexpr const char* kZARSyncErrorDomain = "ZARSyncErrorDomain";
inline constexpr const char* kAssistantSyncDataChangedNotification = "com.orvek.assistant.sync_data_changed";
inline constexpr double kWatchdogSeconds = 60;

// One coordinator session, as the controller sees it.
class ZADCoordinatorSession {
 public:
  virtual ~ZADCoordinatorSession() = default;
  virtual platform::pairedsync::SyncSessionType syncSessionType() const = 0;
  // The wrist device's packed system version (0 when unknown).
  virtual std::uint32_t deviceVersion() const = 0;
  virtual void reportProgress(double fraction) = 0;
  virtual void syncDidComplete() = 0;
  virtual void syncDidFailWithError(const platform::Error& error) = 0;
  virtual bool isFinished() const = 0;
};

class ZADCoordinator {
 public:
  virtual ~ZADCoordinator() = default;
  virtual std::shared_ptr<ZADCoordinatorSession> activeSyncSession() const = 0;
  virtual bool limitsPush() const = 0;
};

class ZADSyncSession;

class ZADSyncController : public platform::companionsync::SYServiceDelegate,
                          public std::enable_shared_from_this<ZADSyncController> {
 public:
  struct Environment {
    std::shared_ptr<ZADApplicationStore> store;
    std::shared_ptr<ZADCoordinator> coordinator;
    // None: the messaging service under kAppRegistrySyncService.
    std::shared_ptr<platform::companionsync::SYTransport> transport;
    platform::Dictionary serviceOptions;
  };
  static std::shared_ptr<ZADSyncController> create(Environment environment);

  const std::shared_ptr<platform::dispatch::Queue>& queue() const { return queue_; }
  const std::shared_ptr<platform::companionsync::SYService>& service() const { return service_; }

  // A coordinator session begins (on any queue; handled on the controller's).
  void beginSyncSession(const std::shared_ptr<ZADCoordinatorSession>& session);
  // The coordinator's restriction changed. A session refused while it limited pushing is
  // not lost: once it lifts, the wrist device is asked for a reset session.
  void syncRestrictionChanged();

  bool serviceStartSession(const std::shared_ptr<platform::companionsync::SYService>& service,
                           const std::shared_ptr<platform::companionsync::SYSession>& session,
                           std::optional<platform::Error>* error) override;
  void serviceSessionEnded(const std::shared_ptr<platform::companionsync::SYService>& service,
                           const std::shared_ptr<platform::companionsync::SYSession>& session,
                           const std::optional<platform::Error>& error) override;

  void syncSessionDidUpdateProgress(const ZADSyncSession& session);

  struct Private {};
  ZADSyncController(Private, Environment environment);

 private:
  void start();
  void requestResetSync();
  bool shouldStartSyncSession(const platform::companionsync::SYSession& session, std::optional<platform::Error>* error);
  bool shouldStartSyncSessionForReunionSync(const platform::companionsync::SYSession& session,
                                            std::optional<platform::Error>* error);
  void completeSessionWork(const std::shared_ptr<ZADCoordinatorSession>& session, bool success,
                           const std::optional<platform::Error>& error, bool notifyAssistant);
  void scheduleWatchdogTimer(const std::shared_ptr<ZADCoordinatorSession>& session);
  void cancelWatchdogTimer();

  Environment env_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<platform::companionsync::SYService> service_;
  std::shared_ptr<ZADSyncSession> syncSession_;
  std::uint64_t watchdogGeneration_ = 0;
  bool watchdogArmed_ = false;
  bool resyncWhenUnrestricted_ = false;
};

// One companion-sync session from the wrist device, applied into one transaction.
class ZADSyncSession : public platform::companionsync::SYSessionDelegate {
 public:
  ZADSyncSession(std::shared_ptr<platform::companionsync::SYSession> session,
                 std::shared_ptr<ZADApplicationStoreTransaction> transaction,
                 std::shared_ptr<ZADCoordinatorSession> coordinatorSession, std::weak_ptr<ZADSyncController> delegate);

  const std::shared_ptr<platform::companionsync::SYSession>& session() const { return session_; }
  const std::shared_ptr<ZADCoordinatorSession>& coordinatorSession() const { return coordinatorSession_; }
  bool isComplete() const { return complete_; }
  // The commit's failure, when the session ended well but its changes did not reach the disk.
  const std::optional<platform::Error>& commitError() const { return commitError_; }
  std::int64_t totalUnitCount() const { return total_; }
  std::int64_t completedUnitCount() const { return completed_; }
  double fractionCompleted() const;

  platform::companionsync::SYChangeEnqueueResult syncSessionEnqueueChanges(
      const std::shared_ptr<platform::companionsync::SYSession>& session, const EnqueueBlock& enqueue,
      std::optional<platform::Error>* error) override;
  void syncSessionApplyChanges(const std::shared_ptr<platform::companionsync::SYSession>& session,
                               const std::vector<std::shared_ptr<platform::companionsync::SYChange>>& changes,
                               ApplyCompletion completion) override;
  bool syncSessionResetDataStoreWithError(const std::shared_ptr<platform::companionsync::SYSession>& session,
                                          std::optional<platform::Error>* error) override;
  void syncSessionDidEndWithError(const std::shared_ptr<platform::companionsync::SYSession>& session,
                                  const std::optional<platform::Error>& error) override;

 private:
  std::shared_ptr<platform::companionsync::SYSession> session_;
  std::shared_ptr<ZADApplicationStoreTransaction> transaction_;
  std::shared_ptr<ZADCoordinatorSession> coordinatorSession_;
  std::weak_ptr<ZADSyncController> delegate_;
  std::int64_t total_ = 0;
  std::int64_t completed_ = 0;
  bool complete_ = false;
  std::optional<platform::Error> commitError_;
};

}  // namespace appregistry
