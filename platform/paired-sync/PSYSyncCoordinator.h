// A sync service's client of the paired-sync coordinator (gorvand).
//
//   auto coordinator = PSYSyncCoordinator::syncCoordinatorWithServiceName("com.orvek.pairedsync.calendrosync");
//   coordinator->setDelegate(delegate, queue);
//   ... delegate->syncCoordinatorBeginSyncSession(coordinator, session) ...
//   session->reportProgress(0.5);
//   session->syncDidComplete();   // or syncDidFailWithError(error)
//
// Contract:
// - One client per service name in a process, made on the first call. It registers the
//   service in the coordinator's client-list directory (one property list per service,
//   label and bus name both the service name unless a description is given) and serves
//   the service's bus name, where the coordinator asks it to begin or abort its part of a
//   session.
// - Each begin becomes a session handed to syncCoordinatorBeginSyncSession; it is the
//   active session until it completes or the coordinator drops it (abort, or a new begin),
//   which syncCoordinatorDidInvalidateSyncSession tells.
// - A session completes once: the first of syncDidComplete and syncDidFailWithError
//   answers the coordinator; later reports of it (progress, sending, completions) are
//   ignored and logged. syncDidComplete first reports that sending completed, when the
//   service did not say so itself. A session the coordinator dropped answers nothing.
// - syncRestriction follows the coordinator's last-sync switch notification: LimitPush
//   while a coordinator session runs, None otherwise; a change is told to the delegate.
// - Delegate calls arrive on the queue given with the delegate (else the client's own
//   serial queue), one at a time. The delegate is held weakly. A session that begins
//   before any delegate is set (a service the bus started for the coordinator's request)
//   is handed over once one is.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/base/Error.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/Service.h"
#include "platform/paired-sync/PairedSync.h"
#include "platform/registry/Device.h"

namespace platform::pairedsync {

class PSYSyncCoordinator;
class PSYServiceSyncSession;

enum class PSYSyncRestriction : std::int64_t { None = 0, LimitPush = 1 };

// "initial", "reunion", "migration" (or the number).
std::string PSYSyncSessionTypeString(SyncSessionType type);

class PSYSyncCoordinatorDelegate {
 public:
  virtual ~PSYSyncCoordinatorDelegate() = default;
  virtual void syncCoordinatorBeginSyncSession(const std::shared_ptr<PSYSyncCoordinator>& coordinator,
                                               const std::shared_ptr<PSYServiceSyncSession>& session) {
    (void)coordinator, (void)session;
  }
  virtual void syncCoordinatorDidInvalidateSyncSession(const std::shared_ptr<PSYSyncCoordinator>& coordinator,
                                                       const std::shared_ptr<PSYServiceSyncSession>& session) {
    (void)coordinator, (void)session;
  }
  virtual void syncCoordinatorDidChangeSyncRestriction(const std::shared_ptr<PSYSyncCoordinator>& coordinator) {
    (void)coordinator;
  }
};

class PSYServiceSyncSession : public std::enable_shared_from_this<PSYServiceSyncSession> {
 public:
  SyncSessionType syncSessionType() const { return options_.syncSessionType; }
  const std::string& sessionIdentifier() const { return options_.sessionIdentifier; }
  const std::string& pairingIdentifier() const { return options_.pairingIdentifier; }
  bool isDryRun() const { return options_.dryRun; }
  // The wrist device's registry record, asked of the registry; none when it has none.
  std::shared_ptr<registry::ZRMutableDevice> pairedDevice() const;

  void reportProgress(double progress);
  // What the session has to send, in bytes (an estimate is enough): the session's progress
  // weighs this service's by it. Said once, before the first progress.
  void reportToSend(std::uint64_t bytes);
  void syncDidCompleteSending();
  void syncDidComplete();
  void syncDidFailWithError(const Error& error);
  // Completed (either way) or dropped by the coordinator.
  bool isFinished() const;

  struct Private {};
  using BeginRequest = ipc::RequestFor<PSYActivityHLN::kBeginSyncWithOptions>;
  using Progress = ipc::Client<PSYActivityProgressHLN>;
  PSYServiceSyncSession(Private, std::weak_ptr<PSYSyncCoordinator> coordinator, PSYSyncOptions options,
                        BeginRequest request, Progress progress);

 private:
  friend class PSYSyncCoordinator;
  // Answers the coordinator once; false when it was answered or dropped before.
  bool complete(bool success, const std::optional<Error>& error);
  void invalidate();

  std::weak_ptr<PSYSyncCoordinator> coordinator_;
  const PSYSyncOptions options_;
  mutable std::mutex mutex_;
  // Spent by the first completion, or dropped with the session.
  std::optional<BeginRequest> request_;
  Progress progress_;
  bool finished_ = false;
  bool sentSending_ = false;
};

class PSYSyncCoordinator : public ipc::ListenerDelegate, public std::enable_shared_from_this<PSYSyncCoordinator> {
 public:
  static std::shared_ptr<PSYSyncCoordinator> syncCoordinatorWithServiceName(const std::string& serviceName);
  // The same, registering the description given (its label and bus name included).
  static std::shared_ptr<PSYSyncCoordinator> syncCoordinatorWithActivityInfo(const PSYActivityInfo& info);
  ~PSYSyncCoordinator() override;

  const std::string& serviceName() const { return info_.label; }
  void setDelegate(std::weak_ptr<PSYSyncCoordinatorDelegate> delegate);
  void setDelegate(std::weak_ptr<PSYSyncCoordinatorDelegate> delegate, std::shared_ptr<dispatch::Queue> queue);
  PSYSyncRestriction syncRestriction() const;
  std::shared_ptr<PSYServiceSyncSession> activeSyncSession() const;
  // Outside a session: only logged here.
  void syncDidFailWithError(const Error& error);

  bool shouldAcceptNewConnection(ipc::Listener& listener, const std::shared_ptr<ipc::Connection>& connection) override;

  struct Private {};
  PSYSyncCoordinator(Private, PSYActivityInfo info);

 private:
  friend class PSYServiceSyncSession;
  void start();
  void begin(const PSYSyncOptions& options, PSYServiceSyncSession::BeginRequest request,
             PSYServiceSyncSession::Progress progress);
  void abort(const ipc::RequestFor<PSYActivityHLN::kAbortSync>& request);
  // Both with mutex_ held (queueBegin) or not (deliverBegin).
  void queueBegin(const std::shared_ptr<PSYServiceSyncSession>& session);
  void deliverBegin(const std::shared_ptr<dispatch::Queue>& queue, const std::shared_ptr<PSYServiceSyncSession>& session);
  void sessionFinished(const PSYServiceSyncSession* session);
  void restrictionChanged();
  std::shared_ptr<dispatch::Queue> delegateQueue() const;

  const PSYActivityInfo info_;
  std::shared_ptr<dispatch::Queue> queue_;  // the client's own
  std::shared_ptr<ipc::Listener> listener_;
  mutable std::mutex mutex_;
  std::weak_ptr<PSYSyncCoordinatorDelegate> delegate_;
  std::shared_ptr<dispatch::Queue> delegateQueue_;
  std::shared_ptr<PSYServiceSyncSession> active_;
  std::shared_ptr<PSYServiceSyncSession> undelivered_;  // begun before the delegate was set
  PSYSyncRestriction restriction_ = PSYSyncRestriction::None;
  int restrictionToken_ = -1;
};

}  // namespace platform::pairedsync
