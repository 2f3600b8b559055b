/*
 * Joins the paired-sync coordinator, which opens sessions and restricts pushes, the sync service,
 * which runs the transfers, and a weakly held delegate, which supplies and takes the messages. A
 * request goes through the back-off queue to the service, which later calls back to start a
 * session, to enqueue or apply changes, and to end it. The end updates the failure count, which
 * decides whether the next request goes out at once or waits. Request state is touched only on the
 * back-off queue; mutex_ guards the delegate, the device and the two deferral flags. create()
 * hooks up the callbacks but does not resume the service: resume() does.
 */
#include "daemons/watch-faces/sync/ZTKDCompanionSyncWrapper.h"

#include "daemons/watch-faces/support/ZTKDUtilities.h"
#include "platform/base/UserDefaults.h"
#include "platform/log/Log.h"
#include "platform/messaging/RVXTypes.h"
#include "platform/watchface/ZTKNames.h"

namespace hostrand {
namespace {
constexpr const char* kNotWritten = "the face library could not be written to disk (is the disk full?)";
}  // namespace

namespace {

namespace sy = platform::companionsync;
namespace ps = platform::pairedsync;
using platform::Error;
using platform::watchface::ZTKLoggingObjectForDomain;
auto& wrapperSyncLog() { return ZTKLoggingObjectForDomain(5); }

// A missing, zero or negative preference gives the fallback, so a delay built on it is never zero
// or negative. With a fallback of 60, a stored 90 gives 90.0, while a stored 0 or -5 gives 60.
double preferenceSeconds(const char* key, double fallback) {
  bool valid = false;
  std::int64_t value =
      platform::UserDefaults::shared().getAppIntegerValue(key, platform::watchface::ZTKFacePreferencesDomain, &valid);
  return valid && value > 0 ? static_cast<double>(value) : fallback;
}

double backoffPeriod() {
  // Read once, at the first use; a preference changed afterwards takes effect only when the
  // process starts anew.
  static const double period = preferenceSeconds("ZTKSyncBackoffPeriodInSeconds", 60);
  return period;
}

double resetTimeout() {
  static const double timeout = preferenceSeconds("ZTKSyncResetTimeoutInSeconds", 600);
  return timeout;
}

}  // namespace

// Returns nothing both for a change of a foreign type and for a message that does not archive; the
// caller cannot tell the two apart.
std::optional<platform::Data> ZTKDSyncMessageSerializer::dataFromChange(const sy::SYChange& change) {
  const auto* ours = dynamic_cast<const ZTKDSyncChange*>(&change);
  if (!ours) return std::nullopt;
  auto data = ours->message()->archived();
  if (!data.ok()) return std::nullopt;
  return std::move(data).value();
}

// The framework's change type goes unused, because the decoded message carries its own and
// ZTKDSyncChange::changeType() reads it from there. Bytes that do not decode give null, which
// syncSessionApplyChanges treats as a change not taken.
std::shared_ptr<sy::SYChange> ZTKDSyncMessageSerializer::changeFromData(const platform::Data& data, sy::SYChangeType) {
  auto message = ZTKDSyncMessage::fromArchive(data);
  if (!message.ok()) {
    wrapperSyncLog().error("A face sync change does not decode: %@", message.error());
    return nullptr;
  }
  return std::make_shared<ZTKDSyncChange>(message.value());
}

// Construction takes two steps because start() hands out weak_from_this(), which is still empty
// inside the constructor. The out-of-band endpoint is made before start() so that it is there once
// the service has its delegate.
std::shared_ptr<ZTKDCompanionSyncWrapper> ZTKDCompanionSyncWrapper::create(bool asMaster) {
  auto wrapper = std::make_shared<ZTKDCompanionSyncWrapper>(Private{}, asMaster);
  wrapper->outOfBand_ = makeEndpoint(wrapper);
  wrapper->start();
  return wrapper;
}

// The wrapper owns the endpoint, so the handlers get only a weak reference to the wrapper; a
// strong one would make a cycle and neither would be freed.
std::shared_ptr<ZTKDCompanionSyncWrapper::OutOfBand> ZTKDCompanionSyncWrapper::makeEndpoint(
    std::weak_ptr<ZTKDCompanionSyncWrapper> wrapper) {
  using platform::messaging::peer::weakly;
  using P = platform::watchface::ZTKFaceOutOfBandProtocol;
  auto endpoint = std::make_shared<OutOfBand>(platform::messaging::peer::Side::Phone, nullptr);
  endpoint->on(P::kLibraryValidation, weakly(wrapper, &ZTKDCompanionSyncWrapper::takeLibraryValidation));
  endpoint->on(P::kPhotoMemoryViewed, weakly(wrapper, &ZTKDCompanionSyncWrapper::takePhotoMemoryViewed));
  return endpoint;
}

ZTKDCompanionSyncWrapper::ZTKDCompanionSyncWrapper(Private, bool asMaster)
    : master_(asMaster),
      serviceQueue_(platform::dispatch::Queue::serial("com.orvek.pairedsync.faces.ZTKSyncServiceQueue")),
      backoffQueue_(platform::dispatch::Queue::serial("com.orvek.pairedsync.faces.ZTKSyncBackoffQueue")) {}

// Must run on an object already held by a shared_ptr, and before any other call that uses service_
// or coordinator_, since both are null until here.
void ZTKDCompanionSyncWrapper::start() {
  service_ = sy::SYService::initWithService(platform::watchface::kZTKFaceSyncServiceName, 0, master_, {});
  service_->setDelegate(weak_from_this(), serviceQueue_);
  service_->setOptions(platform::Dictionary{{platform::messaging::RVXSendMessageOptionBypassPrognelKey, true}});
  ps::PSYActivityInfo info;
  info.label = platform::watchface::kZTKFaceSyncCoordinatorName;
  info.machServiceName = platform::watchface::kZTKFaceSyncCoordinatorName;
  info.sessionTypes = std::vector<std::uint64_t>{0, 1};
  info.timeoutSeconds = 600;
  coordinator_ = ps::PSYSyncCoordinator::syncCoordinatorWithActivityInfo(info);
  coordinator_->setDelegate(weak_from_this());
  wrapperSyncLog().log("%{public}s - isMaster:%d", "initAsMaster:", master_ ? 1 : 0);
}

void ZTKDCompanionSyncWrapper::setDelegate(std::weak_ptr<ZTKDSyncDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

// Gives a strong reference, or null once the delegate is gone. Callers keep the result in a local,
// so the delegate stays alive for the whole callback and is called with mutex_ released.
std::shared_ptr<ZTKDSyncDelegate> ZTKDCompanionSyncWrapper::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}

std::shared_ptr<platform::registry::ZRMutableDevice> ZTKDCompanionSyncWrapper::pairedDevice() const {
  std::lock_guard lock(mutex_);
  return pairedDevice_;
}

bool ZTKDCompanionSyncWrapper::restricted() const {
  // The restriction holds back pushes outside the coordinator's sessions; inside its own
  // session this service is the one asked to sync.
  return coordinator_->syncRestriction() == ps::PSYSyncRestriction::LimitPush && !coordinator_->activeSyncSession();
}

// Under restriction the call only leaves a flag. The flag is looked at when the restriction
// changes and when a coordinator session begins, and either may call resume() again, which clears
// it once the service may run.
void ZTKDCompanionSyncWrapper::resume() {
  wrapperSyncLog().log("resume");
  if (restricted()) {
    wrapperSyncLog().log("currently under paired sync restriction; will resume later");
    std::lock_guard lock(mutex_);
    resumeWhenSyncRestrictionLifted_ = true;
    return;
  }
  {
    std::lock_guard lock(mutex_);
    resumeWhenSyncRestrictionLifted_ = false;
  }
  std::optional<Error> error;
  if (!service_->resume(&error)) wrapperSyncLog().error("error resuming _syncService: %@", error);
}

bool ZTKDCompanionSyncWrapper::resetSyncRequested() {
  bool requested = false;
  // This waits on a serial queue, so a call from a block already running on that queue would wait
  // for itself. The same holds for requestResetSync() and requestDeltaSync(); code on the queue
  // calls resetStep() or deltaStep() instead.
  backoffQueue_->sync([&] { requested = resetSyncRequested_; });
  return requested;
}

// A request made under restriction is not queued but remembered in a flag, and the next
// coordinator session then asks for a reset even where a delta would have done. The flag is
// cleared as soon as a request gets past the restriction.
void ZTKDCompanionSyncWrapper::requestResetSync() {
  if (restricted()) {
    wrapperSyncLog().log("currently under paired sync restriction; reset sync requests are deferred during sync restriction");
    std::lock_guard lock(mutex_);
    resetSyncRequestedDuringSyncRestriction_ = true;
    return;
  }
  {
    std::lock_guard lock(mutex_);
    resetSyncRequestedDuringSyncRestriction_ = false;
  }
  backoffQueue_->sync([&] { resetStep(); });
}

void ZTKDCompanionSyncWrapper::requestDeltaSync() {
  backoffQueue_->sync([&] { deltaStep(); });
}

// Runs on the back-off queue. At most one reset is outstanding: the mark set in queueRequest()
// stays until a reset session ends, the service reports an error, the pairing changes or the
// time-out lapses, and requests in between are dropped.
void ZTKDCompanionSyncWrapper::resetStep() {
  if (resetSyncRequested_) {
    wrapperSyncLog().log("reset sync ongoing, incoming request ignored");
    return;
  }
  auto self = shared_from_this();
  queueRequest(0, [self] {
    wrapperSyncLog().log("reset sync successfully requested");
    self->service_->setNeedsResetSync();
  });
}

void ZTKDCompanionSyncWrapper::deltaStep() {
  auto self = shared_from_this();
  queueRequest(1, [self] {
    wrapperSyncLog().log("delta sync successfully requested");
    self->service_->setHasChangesAvailable();
  });
}

// Runs on the back-off queue; kind 0 is a reset, kind 1 a delta. The action runs at once, runs
// after the back-off period, or is replaced by a flag that a later successful session end picks
// up.
void ZTKDCompanionSyncWrapper::queueRequest(int kind, std::function<void()> action) {
  auto markReset = [this] {
    resetSyncRequested_ = true;
    // The number ties each timer to its own reset. If reset 4 ends and reset 5 is asked for before
    // the timer of 4 fires, that timer finds 5 and leaves the newer request alone.
    const std::uint64_t generation = ++resetGeneration_;
    auto self = shared_from_this();
    // A reset that never runs must not block every later one.
    backoffQueue_->after(resetTimeout(), [self, generation] {
      if (self->resetSyncRequested_ && self->resetGeneration_ == generation) {
        wrapperSyncLog().error("requested reset sync never ran; taking new requests again");
        self->resetSyncRequested_ = false;
      }
    });
  };
  // The first failure in a row costs no delay. With a count of 0 or 1 the request goes out now;
  // from 2 on it waits, 60 seconds by default.
  if (syncFailureCount_ < 2) {
    if (kind == 0) markReset();
    action();
    return;
  }
  if (!syncBackoffOngoing_) {
    // Marked when the wait begins, not when the action runs, so that requests arriving during the
    // wait can see that the one waiting is a reset.
    if (kind == 0) markReset();
    syncBackoffOngoing_ = true;
    wrapperSyncLog().log("backing off for %.0f seconds before attempting sync", backoffPeriod());
    auto self = shared_from_this();
    backoffQueue_->after(backoffPeriod(), [self, action] {
      action();
      self->syncBackoffOngoing_ = false;
    });
    return;
  }
  // One request is already waiting, and only one of the other kind needs remembering. A reset
  // arriving while a delta waits sets one flag, a delta arriving while a reset waits sets the
  // other, and a second delta adds nothing to the first.
  if (kind == 0 && !resetSyncRequested_) {
    resetSyncRequiredAfterBackoff_ = true;
    wrapperSyncLog().log("delta sync under backoff, reset sync delayed");
  } else if (kind == 1 && resetSyncRequested_) {
    deltaSyncRequiredAfterBackoff_ = true;
    wrapperSyncLog().log("reset sync under backoff, delta sync delayed");
  } else {
    wrapperSyncLog().log("delta sync already under backoff, no delta sync requested");
  }
}

void ZTKDCompanionSyncWrapper::syncCoordinatorBeginSyncSession(const std::shared_ptr<ps::PSYSyncCoordinator>&,
                                                               const std::shared_ptr<ps::PSYServiceSyncSession>& session) {
  const bool reset = session->syncSessionType() == ps::SyncSessionType::Initial;
  wrapperSyncLog().log("starting paired sync %{public}s session", reset ? "RESET" : "QWS");
  bool resumeNow = false;
  {
    std::lock_guard lock(mutex_);
    resumeNow = resumeWhenSyncRestrictionLifted_;
  }
  // Resuming comes before any request, so that a service held back by the restriction is running
  // when the reset or delta is asked of it.
  if (resumeNow) resume();
  auto device = session->pairedDevice();
  if (!device || !device->supportsCapability(*platform::Uuid::parse(kZTKDFaceSyncCapability))) {
    wrapperSyncLog().log("the paired device takes no part in face sync; session completed");
    // Completing here tells the coordinator that this service is done; no framework session will
    // be started whose end could do so.
    session->syncDidComplete();
    return;
  }
  if (reset) {
    requestResetSync();
    return;
  }
  // A reset deferred under restriction outranks the delta this session would otherwise get. The
  // flag is only read here, and requestResetSync() clears it.
  bool forced = false;
  {
    std::lock_guard lock(mutex_);
    forced = resetSyncRequestedDuringSyncRestriction_;
  }
  if (forced) {
    wrapperSyncLog().log("_resetSyncRequestedDuringSyncRestriction is YES, force to request reset sync.");
    requestResetSync();
  } else {
    requestDeltaSync();
  }
}

void ZTKDCompanionSyncWrapper::syncCoordinatorDidChangeSyncRestriction(const std::shared_ptr<ps::PSYSyncCoordinator>&) {
  const bool limited = coordinator_->syncRestriction() != ps::PSYSyncRestriction::None;
  wrapperSyncLog().log("paired sync restriction %{public}s", limited ? "in place" : "lifted");
  bool resumeNow = false;
  {
    std::lock_guard lock(mutex_);
    // restricted() takes no lock, so it can be called with mutex_ held. resume() does lock mutex_,
    // which is not recursive, so it has to wait until this block has ended.
    resumeNow = resumeWhenSyncRestrictionLifted_ && !restricted();
  }
  if (resumeNow) resume();
}

// Returning false refuses the session, here when there is no active device. The device is stored
// before the delegate hears of the start, so pairedDevice() already answers for this session
// inside the delegate's callback.
bool ZTKDCompanionSyncWrapper::serviceStartSession(const std::shared_ptr<sy::SYService>&,
                                                   const std::shared_ptr<sy::SYSession>& session,
                                                   std::optional<Error>* error) {
  wrapperSyncLog().log("service:startSession:error: (%{public}s, %{public}s)", session->isSending() ? "sending" : "receiving",
                session->isResetSync() ? "reset" : "delta");
  auto device = ZTKDActiveDevice();
  {
    std::lock_guard lock(mutex_);
    pairedDevice_ = device;
  }
  if (!device) {
    if (error) *error = Error::withDescription(kZTKDSyncErrorDomain, kZTKDSyncErrorNoActiveDevice, "No active paired device");
    return false;
  }
  session->setDelegate(weak_from_this());
  session->setSerializer(serializer_);
  session->setCanRestart(true);
  // A message left over from an earlier session must not go out in this one, whose delegate state
  // starts afresh.
  pendingOutgoing_.reset();
  auto d = delegate();
  if (d) {
    if (session->isSending()) d->outgoingSyncSessionDidStart(session->isResetSync());
    else d->incomingSyncSessionDidStart(session->isResetSync());
  }
  return true;
}

// Fills the framework's buffer until it refuses a change (More), the delegate has no message left
// (AllEnqueued), or the sync state is not on disk (Stop with an error). The message held back by a
// refusal goes first on the next call, so order is kept.
sy::SYChangeEnqueueResult ZTKDCompanionSyncWrapper::syncSessionEnqueueChanges(const std::shared_ptr<sy::SYSession>& session,
                                                                             const EnqueueBlock& enqueue,
                                                                             std::optional<Error>* error) {
  auto d = delegate();
  for (;;) {
    std::shared_ptr<ZTKDSyncMessage> message = std::move(pendingOutgoing_);
    pendingOutgoing_.reset();
    if (!message && d) message = d->outgoingSyncSessionGetNextMessage();
    // Checked only once the messages have run out, as a last gate before the session can count as
    // fully sent.
    if (!message && d && !d->writesKept()) {
      wrapperSyncLog().error("the face library's sync state is not on disk; the session fails");
      if (error) *error = Error::withDescription(kZTKDSyncErrorDomain, kZTKDSyncErrorNotWritten, kNotWritten);
      return sy::SYChangeEnqueueResult::Stop;
    }
    if (!message) {
      if (session->isSending()) {
        if (auto active = coordinator_->activeSyncSession()) active->syncDidCompleteSending();
      }
      reportProgress(0, session);
      wrapperSyncLog().log("sessionStateResult: %ld, messageToSend: (null)", 2L);
      return sy::SYChangeEnqueueResult::AllEnqueued;
    }
    // A change the framework cannot take now is offered again on its next call: a refusal
    // only means the message being filled is full, and dropping it would lose the change.
    if (!enqueue(std::make_shared<ZTKDSyncChange>(message))) {
      pendingOutgoing_ = message;
      return sy::SYChangeEnqueueResult::More;
    }
    reportProgress(message->progress, session);
    wrapperSyncLog().log("sessionStateResult: %ld, messageToSend: %{public}@", 1L, message->description());
  }
}

// Progress goes to the coordinator for a reset session, or for either kind within a reunion. A
// delta run during an initial session reports nothing, and without an active coordinator session
// the call does nothing.
void ZTKDCompanionSyncWrapper::reportProgress(double progress, const std::shared_ptr<sy::SYSession>& session) {
  auto active = coordinator_->activeSyncSession();
  if (!active) return;
  if (session->isResetSync() || active->syncSessionType() == ps::SyncSessionType::Reunion) {
    wrapperSyncLog().log("sync progress: %f", progress);
    active->reportProgress(progress);
  }
}

// Changes are applied in order and the first one not taken ends the batch; those before it stay
// applied. The completion is called exactly once on each path.
void ZTKDCompanionSyncWrapper::syncSessionApplyChanges(const std::shared_ptr<sy::SYSession>& session,
                                                       const std::vector<std::shared_ptr<sy::SYChange>>& changes,
                                                       ApplyCompletion completion) {
  wrapperSyncLog().log("syncSession:applyChanges:completion: (%zu changes)", changes.size());
  auto d = delegate();
  for (const auto& change : changes) {
    auto ours = std::dynamic_pointer_cast<ZTKDSyncChange>(change);
    const bool taken = ours && d && d->incomingSyncSessionApplyMessage(*ours->message());
    wrapperSyncLog().log("apply sync mesages: %{public}@, success=%{public}s",
                  ours ? ours->message()->description() : std::string("(undecodable)"), taken ? "YES" : "NO");
    if (!taken) {
      // The wrist device keeps what it sent and sends it again: it is not taken as kept.
      std::optional<Error> why;
      // The disk error is given only when a decoded message was refused by a live delegate. A
      // change that did not decode, or a missing delegate, fails with no error attached.
      if (ours && d) {
        why = ps::PSYErrorNotingDiskFull(Error::withDescription(kZTKDSyncErrorDomain, kZTKDSyncErrorNotWritten, kNotWritten),
                                         {platform::watchface::ZTKHomeDirectory()});
      }
      completion(false, why);
      return;
    }
    reportProgress(ours->message()->progress, session);
  }
  // Taking a message does not prove it was stored, so the writes are checked once more after the
  // whole batch, before the other side is told that its changes are kept.
  if (d && !d->writesKept()) {
    wrapperSyncLog().error("the changes of the wrist device could not be written to disk; the session fails");
    completion(false, Error::withDescription(kZTKDSyncErrorDomain, kZTKDSyncErrorNotWritten, kNotWritten));
    return;
  }
  completion(true, std::nullopt);
}

bool ZTKDCompanionSyncWrapper::syncSessionResetDataStoreWithError(const std::shared_ptr<sy::SYSession>&,
                                                                  std::optional<Error>*) {
  auto d = delegate();
  const bool ok = d && d->incomingSyncSessionResetDataStore();
  wrapperSyncLog().log("incoming reset sync %{public}s", ok ? "succeeded" : "failed");
  return ok;
}

// The order matters: the delegate writes its records, the disk check may turn success into
// failure, the coordinator hears the outcome, and only then are the session's state cleared and
// deferred requests issued.
void ZTKDCompanionSyncWrapper::syncSessionDidEndWithError(const std::shared_ptr<sy::SYSession>& session,
                                                          const std::optional<Error>& incomingError) {
  std::optional<Error> error = incomingError;
  // The end's own records (what was sent, that no reset is needed) are written first: the
  // coordinator hears of success only once they are on disk.
  if (auto d = delegate()) {
    if (session->isSending()) d->outgoingSyncSessionDidEnd(!error, error);
    else d->incomingSyncSessionDidEnd(!error, error);
    if (!error && !d->writesKept()) {
      wrapperSyncLog().error("the face library's sync state is not on disk; the session counts as failed");
      error = Error::withDescription(kZTKDSyncErrorDomain, kZTKDSyncErrorNotWritten, kNotWritten);
    }
  }
  if (auto active = coordinator_->activeSyncSession()) {
    const bool initial = active->syncSessionType() == ps::SyncSessionType::Initial;
    const bool reunion = active->syncSessionType() == ps::SyncSessionType::Reunion;
    // An initial session is finished by the end of a reset, a reunion by the end of a delta. The
    // end of any other pairing leaves the coordinator's session open.
    if ((initial && session->isResetSync()) || (reunion && !session->isResetSync())) {
      wrapperSyncLog().log("paired sync session ended");
      // A session that failed on a full disk says so, for the phone to tell its user.
      if (error) active->syncDidFailWithError(ps::PSYErrorNotingDiskFull(*error, {platform::watchface::ZTKHomeDirectory()}));
      else active->syncDidComplete();
    }
  }
  if (error) wrapperSyncLog().log("sync session ended with error: %@", *error);
  pendingOutgoing_.reset();
  {
    std::lock_guard lock(mutex_);
    pairedDevice_.reset();
  }
  backoffQueue_->sync([&] {
    // Counts failures in a row: two failed sessions take it from 0 to 2, so the next request backs
    // off, and a single success puts it back to 0.
    syncFailureCount_ = error ? syncFailureCount_ + 1 : 0;
    if (session->isResetSync()) resetSyncRequested_ = false;
    // After a failure the deferred flags stay set and wait for a session that succeeds. After a
    // success at most one deferred request is issued, the delta first; a reset flag also set waits
    // for the next success.
    if (error) return;
    if (deltaSyncRequiredAfterBackoff_) {
      deltaSyncRequiredAfterBackoff_ = false;
      deltaStep();
    } else if (resetSyncRequiredAfterBackoff_) {
      resetSyncRequiredAfterBackoff_ = false;
      resetStep();
    }
  });
}

// Acts only while a reset is outstanding. The mark must be cleared before resetStep(), which would
// otherwise ignore the request. The failure is counted first, so with a count of 1 it becomes 2
// and the new reset waits for the back-off period.
void ZTKDCompanionSyncWrapper::serviceEncounteredError(const std::shared_ptr<sy::SYService>&, const Error& error,
                                                       const platform::Dictionary&) {
  wrapperSyncLog().error("sync service encountered an error: %@", error);
  backoffQueue_->sync([&] {
    if (!resetSyncRequested_) return;
    wrapperSyncLog().log("requesting new reset sync after previous failure");
    ++syncFailureCount_;
    resetSyncRequested_ = false;
    resetStep();
  });
}

void ZTKDCompanionSyncWrapper::serviceDidSwitchFromPairingID(const std::shared_ptr<sy::SYService>&, const std::string& from,
                                                             const std::string& to) {
  wrapperSyncLog().log("didSwitchFromPairingID:%@ toPairingID:%@", from, to);
  // A reset asked for under the former pairing must not block one for the new pairing. Its timer
  // may still fire, but then finds the mark cleared or a newer generation and does nothing.
  backoffQueue_->sync([&] {
    if (resetSyncRequested_) {
      resetSyncRequested_ = false;
      wrapperSyncLog().log("Pairing ID did switched. Reset _resetSyncRequested to NO.");
    }
  });
  resume();
}

// A message that cannot be archived is dropped without a log entry. Sending is not retried; a
// failure is only logged, and the types 1 and 2 differ here only in the log text.
void ZTKDCompanionSyncWrapper::sendOutOfBandMessage(const std::string& message, std::int64_t type) {
  auto data = platform::watchface::ZTKOutOfBandArchive(type, message);
  if (!data.ok()) return;
  service_->sendData(data.value(), {}, [message, type](bool success, const std::optional<Error>& error) {
    if (!success) {
      wrapperSyncLog().error("error sending out of band message [%lld, %@], error: %@", static_cast<long long>(type), message, error);
    } else if (type == 1) {
      wrapperSyncLog().log("sent library validation hash to companion: %@", message);
    } else if (type == 2) {
      wrapperSyncLog().log("sent memory viewed with collection identifier to companion: %@", message);
    }
  });
}

void ZTKDCompanionSyncWrapper::serviceIncomingData(const std::shared_ptr<sy::SYService>&, const platform::Data& data,
                                                   std::function<void(bool, const std::optional<Error>&)> completion) {
  auto oob = platform::watchface::ZTKOutOfBandFromArchive(data);
  if (!oob) {
    wrapperSyncLog().error("incoming out of band data that is no readable message");
    completion(false, Error::withDescription(kZTKDSyncErrorDomain, kZTKDSyncErrorValidationRefused, "Unreadable"));
    return;
  }
  wrapperSyncLog().log("incoming out of band data -- messageType: %lld, message: %@", static_cast<long long>(oob->type), oob->message);
  platform::messaging::peer::Envelope envelope;
  envelope.type = static_cast<std::uint16_t>(oob->type);
  // The endpoint's handlers have no completion parameter, so the answer is passed through this
  // field. It is set just before delivery and cleared right after, so a handler has to use or copy
  // it before it returns.
  outOfBandAnswer_ = completion;
  // The range check guards the narrowing to 16 bits above: a type of 65537 would become 1 and
  // reach the wrong handler. It stands first, so such a message is refused without being
  // delivered.
  const bool taken = oob->type >= 0 && oob->type <= 0xffff && outOfBand_ &&
                     outOfBand_->deliver(envelope, std::make_shared<const platform::watchface::ZTKOutOfBandMessage>(*oob));
  outOfBandAnswer_ = nullptr;
  // A type this build does not know is refused.
  if (!taken) completion(false, std::nullopt);
}

// Refused while pushes are restricted or a reset is outstanding; otherwise the hash goes to the
// delegate before the sender gets its answer. The reset mark is read on the back-off queue, so
// this handler must not run there.
void ZTKDCompanionSyncWrapper::takeLibraryValidation(OutOfBandMessage, const platform::watchface::ZTKOutOfBandMessage& oob) {
  auto completion = outOfBandAnswer_;
  if (!completion) return;
  bool reset = false;
  backoffQueue_->sync([&] { reset = resetSyncRequested_; });
  if (restricted() || reset) {
    wrapperSyncLog().log("library validation rejected -- paired sync ongoing");
    completion(false, Error::withDescription(kZTKDSyncErrorDomain, kZTKDSyncErrorValidationRefused,
                                             "Paired sync is restricted or a reset sync is outstanding"));
    return;
  }
  if (auto d = delegate()) d->incomingLibraryValidationMessage(oob.message);
  completion(true, std::nullopt);
}

void ZTKDCompanionSyncWrapper::takePhotoMemoryViewed(OutOfBandMessage, const platform::watchface::ZTKOutOfBandMessage&) {
  // Nothing on the phone follows it; it is taken.
  if (auto completion = outOfBandAnswer_) completion(true, std::nullopt);
}

}  // namespace hostrand
