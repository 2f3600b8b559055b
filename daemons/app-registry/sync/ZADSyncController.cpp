/*
 * Receives app registry sessions from the wrist device and turns each into one store transaction.
 * The controller decides whether a session may start, opens the transaction and hands it to a
 * ZADSyncSession, which queues changes into it and closes it when the session ends. The
 * framework's end callback then returns to the controller, which reads the outcome from that
 * object and reports it to the coordinator session captured at the start. Start, end, watchdog and
 * coordinator requests share state without locks, so they rely on running on the one serial queue.
 */
#include "daemons/app-registry/sync/ZADSyncController.h"

#include <cstdio>

#include "platform/base/PropertyList.h"
#include "platform/log/Log.h"
#include "platform/paired-sync/PairedSync.h"
#include "platform/notify/Notify.h"

namespace appregistry {
namespace {

namespace sy = platform::companionsync;
namespace ps = platform::pairedsync;
using platform::Error;
using platform::Value;

auto& syncLog() { return platform::log::Logger::get("com.orvek.veskappregistry", "sync"); }
auto& workspaceLog() { return platform::log::Logger::get("com.orvek.veskappregistry", "workspace"); }

// Codes in use: -1 watchdog expiry, 1 metadata already matches, 2 push restricted, 3 sending
// session, 4 another session running, 5 ended without a commit, 6 unusable change. Code 1 is read
// back in serviceStartSession and treated as success, so it must not be reused for a real failure.
Error syncError(std::int64_t code, std::string description) {
  return Error::withDescription(kZARSyncErrorDomain, code, std::move(description));
}

// Packed as major, minor and patch, one byte each for the last two: 0x20200 is 2.2.0. A device at
// 2.1.5 (0x20105) falls below it, and so does an unknown version, which is reported as 0.
constexpr std::uint32_t kPairedSyncVersion = 0x20200;

}  // namespace

std::shared_ptr<ZADSyncController> ZADSyncController::create(Environment environment) {
  // Starting is a separate step because start() calls weak_from_this(), which yields an empty
  // pointer until a shared_ptr owns the object. Calling it from the constructor would leave the
  // service without a delegate.
  auto controller = std::make_shared<ZADSyncController>(Private{}, std::move(environment));
  controller->start();
  return controller;
}

ZADSyncController::ZADSyncController(Private, Environment environment)
    : env_(std::move(environment)), queue_(platform::dispatch::Queue::serial("com.orvek.veskappregistry.sync")) {}

void ZADSyncController::start() {
  service_ = sy::SYService::initWithService(kAppRegistrySyncService, -20, false, env_.serviceOptions, env_.transport);
  // The delegate and its queue are set before resume(), so no session can arrive while there is
  // nobody to answer it.
  service_->setDelegate(weak_from_this(), queue_);
  syncLog().info("Initialized sync service: %{public}@", kAppRegistrySyncService);

  const auto snapshot = env_.store->snapshot(true);
  syncLog().log("ZADSyncController initialized with application store: %{public}@; UUID=%{public}@; sequenceNumber=%llu; "
                "applicationCount=%zu",
                env_.store->description(), snapshot.UUID ? snapshot.UUID->string() : std::string("(none)"),
                static_cast<unsigned long long>(snapshot.sequenceNumber.value_or(0)), snapshot.applications.size());

  std::optional<Error> error;
  if (!service_->resume(&error)) syncLog().error("Service failed to resume: %{public}@", error);

  // Either value counts as metadata here, while the second branch below needs both. An empty store
  // with only a UUID is cleared and refilled; 12 applications without a sequence number are kept
  // and a reset is requested over them; an empty store with neither value is left alone.
  const bool hasMetadata = snapshot.UUID || snapshot.sequenceNumber;
  if (snapshot.applications.empty() && hasMetadata) {
    syncLog().error("ZARApplicationWorkspace has no applications; UUID %{public}@ and sequenceNumber %llu. Resetting store "
                    "and requesting full sync.",
                    snapshot.UUID ? snapshot.UUID->string() : std::string("(none)"),
                    static_cast<unsigned long long>(snapshot.sequenceNumber.value_or(0)));
    // The request below goes out even when this transaction fails, since the reset session it asks
    // for clears the store again in its own transaction.
    auto reset = env_.store->performTransactionWithBlock([](ZADApplicationStoreTransaction& t) { t.removeAllEntities(); });
    if (!reset.ok()) syncLog().error("The store could not be reset: %{public}@", reset.error());
    requestResetSync();
  } else if (!snapshot.applications.empty() && !(snapshot.UUID && snapshot.sequenceNumber)) {
    syncLog().error("ZARApplicationWorkspace has application but has UUID %{public}@ and sequenceNumber %llu.  Requesting "
                    "full sync since both must be non-nil.",
                    snapshot.UUID ? snapshot.UUID->string() : std::string("(none)"),
                    static_cast<unsigned long long>(snapshot.sequenceNumber.value_or(0)));
    requestResetSync();
  }
}

void ZADSyncController::requestResetSync() {
  // The callback only tells whether the request was taken. The registry itself comes later as a
  // separate session through serviceStartSession.
  service_->sendData(ZADResetRequestData(), {}, [](bool success, const std::optional<Error>& error) {
    if (!success) syncLog().error("The wrist device did not take the reset request: %{public}@", error);
  });
}

void ZADSyncController::beginSyncSession(const std::shared_ptr<ZADCoordinatorSession>& session) {
  // The block holds a strong reference, so the controller outlives the caller's hop onto the
  // queue.
  queue_->async([self = shared_from_this(), session] {
    syncLog().log("PairedSync - beginSyncSession: type %llu",
                  static_cast<unsigned long long>(session->syncSessionType()));
    if (session->deviceVersion() < kPairedSyncVersion) {
      // Nothing of the session can be awaited from such a device: it is done, and no
      // watchdog may later fail what was reported as done.
      syncLog().log("Completing PSYServiceSyncSession immediately because the remote device doesn't support PairedSync");
      session->syncDidComplete();
      // The registry is still wanted from such a device. Because its coordinator session is
      // already finished, serviceStartSession drops it and the resulting sync reports to nobody.
      self->requestResetSync();
      return;
    }
    self->scheduleWatchdogTimer(session);
    self->requestResetSync();
  });
}

void ZADSyncController::syncRestrictionChanged() {
  queue_->async([self = shared_from_this()] {
    // Only a refusal with error 2 sets the flag, so a change of restriction without one asks for
    // nothing. A missing coordinator counts as no restriction.
    if (!self->resyncWhenUnrestricted_ || (self->env_.coordinator && self->env_.coordinator->limitsPush())) return;
    // Cleared before asking, so several notifications after one refusal lead to a single request.
    self->resyncWhenUnrestricted_ = false;
    syncLog().log("The sync restriction lifted; asking for the registry refused meanwhile");
    self->requestResetSync();
  });
}

void ZADSyncController::scheduleWatchdogTimer(const std::shared_ptr<ZADCoordinatorSession>& session) {
  // The generation tells a stale timer from the current one. If session A arms 1 and session B
  // arms 2 before A's timer fires, A's block finds 2, returns, and leaves B's watchdog armed.
  const std::uint64_t generation = ++watchdogGeneration_;
  watchdogArmed_ = true;
  // A weak reference keeps a pending timer from holding the controller alive for the full delay;
  // the coordinator session is held strongly so that it can still be failed.
  std::weak_ptr<ZADSyncController> weak = weak_from_this();
  queue_->after(kWatchdogSeconds, [weak, generation, session] {
    auto self = weak.lock();
    if (!self || !self->watchdogArmed_ || self->watchdogGeneration_ != generation) return;
    self->watchdogArmed_ = false;
    syncLog().error("PairedSync watchdog timer fired");
    if (!session->isFinished()) session->syncDidFailWithError(syncError(-1, "Did not start an SYSession in time"));
  });
}

void ZADSyncController::cancelWatchdogTimer() {
  if (!watchdogArmed_) return;
  syncLog().info("Cancelling watchdog timer");
  watchdogArmed_ = false;
  // The queued block is not removed, only outdated. Armed as 1, cancelled to 2 and armed again as
  // 3, the first block can no longer match even though the flag is set once more.
  ++watchdogGeneration_;
}

bool ZADSyncController::serviceStartSession(const std::shared_ptr<sy::SYService>&,
                                            const std::shared_ptr<sy::SYSession>& session, std::optional<Error>* error) {
  syncLog().log("service:startSession:error");
  if (session->isSending()) {
    // The phone never sends registry changes; a session of its own is nothing to run.
    if (error) *error = syncError(3, "The phone does not send app registry changes");
    return false;
  }
  // A receiving session is the answer the watchdog waits for, so it is disarmed before the checks.
  // If shouldStartSyncSession refuses, the coordinator session gets its result from
  // completeSessionWork instead.
  cancelWatchdogTimer();
  auto coordinatorSession = env_.coordinator ? env_.coordinator->activeSyncSession() : nullptr;
  // A finished session has already had its result, for instance from the watchdog, so this sync
  // runs as if no coordinator session were active.
  if (coordinatorSession && coordinatorSession->isFinished()) coordinatorSession = nullptr;
  std::optional<Error> refusal;
  if (!shouldStartSyncSession(*session, &refusal)) {
    syncLog().error("Not starting sync session with error: %{public}@", refusal);
    // Error 1 refuses the session yet means the store is already up to date, so the coordinator
    // session completes and the assistant is notified. Any other refusal is passed on as a failure
    // without a notification.
    const bool matched = refusal && refusal->domain() == kZARSyncErrorDomain && refusal->code() == 1;
    completeSessionWork(coordinatorSession, matched, refusal, matched);
    if (error) *error = refusal;
    return false;
  }
  if (syncSession_) {
    syncLog().error("ZADSyncController received startSession with id %{public}@ while already in a session for %{public}@.",
                    session->identifier(), syncSession_->session()->identifier());
    if (error) *error = syncError(4, "Another app registry session is in progress");
    return false;
  }
  // The transaction is opened only once every check has passed, so a refused session leaves none
  // behind. The coordinator session is captured now, and the result goes to it even if another one
  // is active by the end.
  syncSession_ = std::make_shared<ZADSyncSession>(session, env_.store->beginTransaction(), coordinatorSession,
                                                  weak_from_this());
  session->setDelegate(syncSession_);
  return true;
}

bool ZADSyncController::shouldStartSyncSession(const sy::SYSession& session, std::optional<Error>* error) {
  auto active = env_.coordinator ? env_.coordinator->activeSyncSession() : nullptr;
  if (active && active->isFinished()) active = nullptr;
  // The limit applies only outside a coordinator session: while one is active, pushing is expected
  // and the session goes on to the next check.
  if (env_.coordinator && env_.coordinator->limitsPush() && !active) {
    *error = syncError(2, "PairedSync restriction is set to limit push");
    resyncWhenUnrestricted_ = true;
    return false;
  }
  // Only a reunion compares metadata; other types are accepted even when the store already
  // matches.
  if (active && active->syncSessionType() == ps::SyncSessionType::Reunion) {
    return shouldStartSyncSessionForReunionSync(session, error);
  }
  return true;
}

bool ZADSyncController::shouldStartSyncSessionForReunionSync(const sy::SYSession& session, std::optional<Error>* error) {
  const platform::Dictionary& metadata = session.sessionMetadata();
  const std::string* uuidText = metadata.get("UUIDString").asString();
  const auto sequence = metadata.get("sequenceNumber").asUInt64();
  // Skipping needs proof of equality, so a delta, or metadata lacking either value, always starts.
  // With the store at UUID U and number 41, a reset carrying U and 41 is refused, while U and 42
  // starts.
  if (!metadata.empty() && uuidText && sequence && session.isResetSync()) {
    const auto snapshot = env_.store->snapshot(true);
    // An empty store is never taken as matching, whatever its metadata says, because it still
    // needs the applications.
    if (snapshot.UUID && *uuidText == snapshot.UUID->string() && snapshot.sequenceNumber &&
        *sequence == *snapshot.sequenceNumber && !snapshot.applications.empty()) {
      syncLog().log("Metadata matches existing store");
      if (error) {
        *error = syncError(1, "Sync metadata matches receiver. UUID: " + *uuidText +
                                  "; sequenceNumber: " + std::to_string(*sequence));
      }
      return false;
    }
  }
  return true;
}

// Expects syncSessionDidEndWithError to have run on the session object first, as that is what sets
// the completion flag and commit error read below.
void ZADSyncController::serviceSessionEnded(const std::shared_ptr<sy::SYService>&,
                                            const std::shared_ptr<sy::SYSession>& session,
                                            const std::optional<Error>& error) {
  syncLog().log("service:sessionEnded:error:");
  if (!session) {
    syncLog().error("service ended nil session");
    return;
  }
  if (!syncSession_) {
    syncLog().error("service ended session %{public}@ but we don't have a sync session", session->identifier());
    return;
  }
  // Compared by object, not by identifier, so the end of some other session cannot close the
  // running one.
  if (syncSession_->session() != session) {
    syncLog().error("service endded session %{public}@ but doesn't match our current sync session %{public}@",
                    session->identifier(), syncSession_->session()->identifier());
    return;
  }
  // The slot is emptied before reporting, so that anything started in response finds no session in
  // progress.
  auto ended = std::move(syncSession_);
  syncSession_.reset();
  if (!ended->isComplete()) syncLog().error("ZADSyncController session ended, but syncSession %{public}@ is incomplete",
                                            session->identifier());
  // The session's own error takes precedence over the commit's. With neither, an object that never
  // saw its end callback still counts as failed, with error 5, because its transaction was not
  // committed.
  std::optional<Error> failure = error ? error : ended->commitError();
  if (!ended->isComplete() && !failure) failure = syncError(5, "The session ended before its changes were committed");
  completeSessionWork(ended->coordinatorSession(), !failure, failure, !failure);
}

void ZADSyncController::completeSessionWork(const std::shared_ptr<ZADCoordinatorSession>& session, bool success,
                                            const std::optional<Error>& error, bool notifyAssistant) {
  // The session may be null, for a sync outside the coordinator, and the notification below is
  // still posted. The finished check keeps a session that already has a result from getting a
  // second one.
  if (session && !session->isFinished()) {
    if (success) {
      session->syncDidComplete();
    } else {
      // A session that failed on a full disk says so, for the phone to tell its user.
      std::vector<std::filesystem::path> where;
      if (env_.store) where.push_back(env_.store->root());
      session->syncDidFailWithError(platform::pairedsync::PSYErrorNotingDiskFull(
          error.value_or(syncError(5, "The app registry session failed")), where));
    }
  }
  if (notifyAssistant) {
    // On the session-end path the commit has already happened, so a listener that reads the store
    // on this notification finds the new contents.
    const auto status = platform::notify::post(kAssistantSyncDataChangedNotification);
    syncLog().info("Sync store did update.  Posted changed notification for Vocca with status %d",
                   static_cast<int>(status));
  }
}

void ZADSyncController::syncSessionDidUpdateProgress(const ZADSyncSession& session) {
  syncLog().debug("Sync session progress updated: %lld/%lld; %f", static_cast<long long>(session.completedUnitCount()),
                  static_cast<long long>(session.totalUnitCount()), session.fractionCompleted());
  if (const auto& coordinatorSession = session.coordinatorSession(); coordinatorSession && !coordinatorSession->isFinished()) {
    coordinatorSession->reportProgress(session.fractionCompleted());
  }
}

// ---- session ----

ZADSyncSession::ZADSyncSession(std::shared_ptr<sy::SYSession> session,
                               std::shared_ptr<ZADApplicationStoreTransaction> transaction,
                               std::shared_ptr<ZADCoordinatorSession> coordinatorSession,
                               std::weak_ptr<ZADSyncController> delegate)
    : session_(std::move(session)),
      transaction_(std::move(transaction)),
      coordinatorSession_(std::move(coordinatorSession)),
      delegate_(std::move(delegate)) {
  session_->setSerializer(std::make_shared<ZARSYStoreSerializer>());
  session_->setCanRollback(true);
  // The session holds its delegate weakly; the controller keeps this object for its length.
  if (auto count = session_->sessionMetadata().get("changeCount").asInt64(); count && *count > 0) total_ = *count;
}

double ZADSyncSession::fractionCompleted() const {
  // An unknown total gives 0 throughout and avoids dividing by zero. Otherwise 2 of 8 gives 0.25,
  // and 10 of 8 is capped at 1.0 when more changes arrive than were announced.
  if (total_ <= 0) return 0;
  return std::min(1.0, static_cast<double>(completed_) / static_cast<double>(total_));
}

// There is nothing to enqueue on the receiving side, as serviceStartSession refuses sending
// sessions.
sy::SYChangeEnqueueResult ZADSyncSession::syncSessionEnqueueChanges(const std::shared_ptr<sy::SYSession>&,
                                                                    const EnqueueBlock&, std::optional<Error>*) {
  return sy::SYChangeEnqueueResult::AllEnqueued;
}

// Works in two passes: the loop validates and converts each change into a deferred operation, then
// the operations run together. Each path that returns from here calls the completion once, with
// false for a refused message.
void ZADSyncSession::syncSessionApplyChanges(const std::shared_ptr<sy::SYSession>&,
                                             const std::vector<std::shared_ptr<sy::SYChange>>& changes,
                                             ApplyCompletion completion) {
  std::size_t added = 0, removed = 0;
  // Every change of the message is checked before any is queued: a refused message leaves
  // the transaction as it was.
  std::vector<std::function<void()>> queued;
  for (const auto& change : changes) {
    if (const auto* app = dynamic_cast<const ZARPBApplicationWrapper*>(change.get())) {
      workspaceLog().info("Object with bundle id added: %{public}@", app->objectIdentifier());
      auto record = ZARApplicationFromWrapper(*app);
      if (!record || !platform::appcatalog::isSafeRecordIdentifier(record->applicationIdentifier()) ||
          (record->glance && record->glance->glanceID &&
           !platform::appcatalog::isSafeRecordIdentifier(*record->glance->glanceID))) {
        syncLog().error("Failed to convert application wrapper %{public}@", app->objectIdentifier());
        completion(false, syncError(6, "Failed to convert application wrapper " + app->objectIdentifier()));
        return;
      }
      ++added;
      queued.push_back([t = transaction_, r = std::move(*record)] { t->insertApplication(r); });
    } else if (const auto* meta = dynamic_cast<const ZARPBWorkspaceMetadata*>(change.get())) {
      auto uuid = platform::Uuid::parse(meta->uUID.value_or(""));
      syncLog().log("Updated sequence number: %u UUID: %{public}@", meta->sequenceNumber.value(), meta->uUID.value_or(""));
      // The number goes into the same transaction as the changes it describes, so a rollback drops
      // both and the store does not claim a sequence whose applications it lacks.
      queued.push_back([t = transaction_, seq = std::uint64_t{meta->sequenceNumber.value()}, uuid] {
        t->setSequenceNumber(seq, uuid);
      });
    } else if (const auto* glance = dynamic_cast<const ZARPBGlanceWrapper*>(change.get())) {
      auto record = ZARGlanceFromWrapper(*glance);
      syncLog().info("Glance with identifier added; %{public}@", record.glanceID.value_or(""));
      if (!record.glanceID || !platform::appcatalog::isSafeRecordIdentifier(*record.glanceID)) {
        syncLog().error("A glance whose identifier is not a single path component: %{public}@",
                        record.glanceID.value_or(""));
        completion(false, syncError(6, "A glance whose identifier cannot name a folder"));
        return;
      }
      queued.push_back([t = transaction_, r = std::move(record)] { t->addStandaloneGlance(r); });
    } else if (const auto* deleted = dynamic_cast<const ZARSYDeletedObject*>(change.get())) {
      syncLog().info("Object deleted: %{public}@", deleted->objectIdentifier());
      ++removed;
      queued.push_back([t = transaction_, id = deleted->objectIdentifier()] { t->removeApplicationWithBundleIdentifier(id); });
    }
  }
  // Operations run in message order, so a deletion followed by an insertion of the same identifier
  // ends with the application present.
  for (auto& op : queued) op();
  // Counts the whole message, including metadata, glances and changes of a type not handled above,
  // not just the applications.
  completed_ += static_cast<std::int64_t>(changes.size());
  // If the controller is gone, only the progress report is skipped; the changes are already in the
  // transaction.
  if (auto controller = delegate_.lock()) controller->syncSessionDidUpdateProgress(*this);
  syncLog().log("Added %zu apps; Removed %zu apps", added, removed);
  completion(true, std::nullopt);
}

bool ZADSyncSession::syncSessionResetDataStoreWithError(const std::shared_ptr<sy::SYSession>& session,
                                                        std::optional<Error>*) {
  syncLog().log("syncSession: %{public}@ resetDataStoreWithError:", session->identifier());
  // Clearing happens inside the transaction, so a reset session that fails later rolls back to the
  // previous registry instead of leaving an empty one.
  transaction_->removeAllEntities();
  return true;
}

// Closes the transaction on both outcomes. A failed commit is not returned but kept in
// commitError_, where serviceSessionEnded picks it up.
void ZADSyncSession::syncSessionDidEndWithError(const std::shared_ptr<sy::SYSession>& session,
                                                const std::optional<Error>& error) {
  if (error) {
    syncLog().error("session: %{public}@ didEndWithError: %{public}@", session->identifier(), error);
    transaction_->rollback();
  } else {
    syncLog().log("session %{public}@ didEndWithError:", session->identifier());
    auto committed = transaction_->commit();
    if (!committed.ok()) commitError_ = committed.error();
  }
  // Set after a rollback or a failed commit too: it means the end was handled, not that the
  // changes were stored.
  complete_ = true;
  syncLog().info("Completed session end %{public}@", session->identifier());
}

}  // namespace appregistry
