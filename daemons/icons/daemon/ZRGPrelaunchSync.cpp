/*
 * Keeps a paired-sync session open while the wrist device goes through its pre-launch phase.
 * Beginning a session writes a start date to a synced preferences domain and sends it; progress
 * and the end come back as notifications, after which the values are read from that same domain
 * and passed to the session. The state is one optional phase holding the session, domain, start
 * date and keep-alive transaction, so clearing it ends them together. Everything that touches it
 * runs on queue_, which is why there is no lock. start() sets the coordinator that the
 * notification handlers consult.
 */
#include "daemons/icons/daemon/ZRGPrelaunchSync.h"

#include "platform/base/Value.h"
#include "platform/log/Log.h"
#include "platform/prefsync/ZPSSyncService.h"
#include "platform/registry-client/ZRVersions.h"
#include "platform/registry/RegistryNames.h"

namespace icons {
namespace {

namespace ps = platform::pairedsync;
namespace reg = platform::registry;
using platform::Value;

auto& prelaunchLog() { return platform::log::Logger::get("com.orvek.vesktrogan", "prelaunch"); }

// The start date is written here; progress and end date are only read.
constexpr const char* kStartDateKey = "StartDate";
constexpr const char* kProgressKey = "Progress";
constexpr const char* kEndDateKey = "EndDate";
constexpr const char* kErrorDomain = "com.orvek.vesktrogan.prelaunch";

}  // namespace

std::shared_ptr<ZRGPrelaunchSync> ZRGPrelaunchSync::create() { return std::make_shared<ZRGPrelaunchSync>(Private{}); }

ZRGPrelaunchSync::ZRGPrelaunchSync(Private) : queue_(platform::dispatch::Queue::serial("com.orvek.vesktrogan.prelaunch")) {}

ZRGPrelaunchSync::~ZRGPrelaunchSync() {
  // A notification block already queued at this point does no harm: it holds a weak pointer, finds
  // the object gone and does nothing.
  if (progressToken_ != platform::notify::kInvalidToken) (void)platform::notify::cancel(progressToken_);
  if (endToken_ != platform::notify::kInvalidToken) (void)platform::notify::cancel(endToken_);
}

void ZRGPrelaunchSync::start() {
  std::weak_ptr<ZRGPrelaunchSync> weak = weak_from_this();
  auto progress = platform::notify::registerDispatch(kZRGPrelaunchProgressChanged, queue_, [weak](platform::notify::Token) {
    if (auto self = weak.lock()) self->progressChanged();
  });
  auto end = platform::notify::registerDispatch(kZRGPrelaunchEndDateChanged, queue_, [weak](platform::notify::Token) {
    if (auto self = weak.lock()) self->prelaunchCompleted();
  });
  if (!progress.ok() || !end.ok()) prelaunchLog().error("Cannot observe the pre-launch phase's notifications");
  progressToken_ = progress.token;
  endToken_ = end.token;
  coordinator_ = ps::PSYSyncCoordinator::syncCoordinatorWithServiceName(kZRGPrelaunchService);
  // The delegate is set last, so that a session beginning at once finds the notification observers
  // already registered.
  coordinator_->setDelegate(weak_from_this(), queue_);
}

void ZRGPrelaunchSync::syncCoordinatorBeginSyncSession(const std::shared_ptr<ps::PSYSyncCoordinator>&,
                                                       const std::shared_ptr<ps::PSYServiceSyncSession>& session) {
  auto device = session->pairedDevice();
  // A session without a device gets version 0 and so takes the same early exit as an old device.
  // The code below relies on this when it uses device without a null check.
  const reg::ZRPackedVersion version = device ? reg::ZRBrelixVersionForRemoteDevice(*device) : 0;
  if (version < reg::kZRVersion3_0) {
    prelaunchLog().log("The wrist device (version %{public}x) has no pre-launch phase; completing the session", version);
    session->syncDidComplete();
    return;
  }
  const Value storePath = device->property(reg::ZRDevicePropertyLocalPairingDataStorePath).valueOrNull();
  // This points into storePath, which therefore has to stay a named local until the domain has
  // been made.
  const std::string* store = storePath.asString();
  auto domain = store ? platform::SyncedDomainAccessor::make(kZRGPrelaunchDomain, session->pairingIdentifier(), *store)
                      : std::nullopt;
  if (!domain) {
    prelaunchLog().error("The wrist device of pairing %{public}@ has no pairing data store", session->pairingIdentifier());
    session->syncDidFailWithError(
        platform::Error::withDescription(kErrorDomain, 1, "The wrist device has no pairing data store"));
    return;
  }
  if (phase_) prelaunchLog().log("A new pre-launch session replaces the one that ran");
  const double startDate = platform::Date::now().secondsSinceReferenceDate;
  // Held from before the first write. If that write fails, it is released on return; otherwise it
  // moves into the phase and keeps the process alive until the phase is cleared.
  auto transaction = platform::launch::createKeepAliveTransaction("com.orvek.vesktrogan.pairedsync");
  platform::Status written = domain->setValue(kStartDateKey, Value(startDate));
  // The domain is synchronized only if the value was set, so written holds the first failure of
  // the two steps.
  if (written) written = domain->synchronize();
  if (!written) {
    prelaunchLog().error("Cannot write the pre-launch start: %{public}@", written.error());
    // This also drops the phase of an earlier session, which the new one was about to replace.
    phase_.reset();
    session->syncDidFailWithError(written.error());
    return;
  }
  // The assignment releases any earlier phase with its transaction. It comes before the keys are
  // sent, because the failure block below looks for this session in phase_.
  phase_ = Phase{session, *domain, startDate, std::move(transaction)};
  prelaunchLog().log("Pre-launch phase of pairing %{public}@ begins", session->pairingIdentifier());
  std::weak_ptr<ZRGPrelaunchSync> weak = weak_from_this();
  platform::prefsync::ZPSSyncClient::shared().synchronizeKeys(
      *domain, {kStartDateKey}, [weak, session](platform::Status sent) {
        if (sent) return;
        auto self = weak.lock();
        if (!self) return;
        // The report may come on another queue, so it moves to queue_ before reading phase_. By
        // then the phase may have ended or been replaced, hence the comparison of sessions: a late
        // error must not end a newer phase.
        self->queue_->async([self, session, error = sent.error()] {
          // The device would never hear of the phase: the session ends now, not at its time-out.
          if (!self->phase_ || self->phase_->session != session) return;
          prelaunchLog().error("The pre-launch start did not reach the synced-preferences service: %{public}@", error);
          self->phase_.reset();
          session->syncDidFailWithError(error);
        });
      });
}

void ZRGPrelaunchSync::syncCoordinatorDidInvalidateSyncSession(const std::shared_ptr<ps::PSYSyncCoordinator>&,
                                                               const std::shared_ptr<ps::PSYServiceSyncSession>& session) {
  // An invalidation that arrives late for a replaced session leaves the current phase alone. The
  // session gets no completion here, as the coordinator has already ended it.
  if (phase_ && phase_->session == session) {
    prelaunchLog().log("The coordinator ended the pre-launch session");
    phase_.reset();
  }
}

// The pointer returned leads into phase_ and is valid only until that is cleared; callers must
// stay on queue_ and not keep it.
ZRGPrelaunchSync::Phase* ZRGPrelaunchSync::currentPhase(const char* what) {
  if (!phase_) {
    prelaunchLog().log("Ignoring the pre-launch %{public}s: no phase runs", what);
    return nullptr;
  }
  if (coordinator_->activeSyncSession() != phase_->session || phase_->session->isFinished()) {
    prelaunchLog().log("Ignoring the pre-launch %{public}s: its session is no longer active", what);
    // Dropping the stale phase here also releases its transaction, so a finished session does not
    // keep the process alive.
    phase_.reset();
    return nullptr;
  }
  return &*phase_;
}

void ZRGPrelaunchSync::progressChanged() {
  Phase* phase = currentPhase("progress");
  if (!phase) return;
  (void)phase->domain.synchronize();
  // The notification brings only a token, so the figure is read from the domain, after
  // synchronizing it to pick up what was written elsewhere.
  const double progress = phase->domain.copyValue(kProgressKey).doubleValue();
  prelaunchLog().log("Pre-launch progress %{public}f", progress);
  phase->session->reportProgress(progress);
}

void ZRGPrelaunchSync::prelaunchCompleted() {
  Phase* phase = currentPhase("end");
  if (!phase) return;
  (void)phase->domain.synchronize();
  const std::optional<double> end = phase->domain.copyValue(kEndDateKey).asDouble();
  // This catches an end date left over from an earlier phase. With a start at 1000, an end of 990
  // is ignored and the phase goes on, while 1000 or 1005 completes it. A missing end date
  // completes it too.
  if (end && *end < phase->startDate) {
    prelaunchLog().log("Ignoring an end of the pre-launch phase from before it began");
    return;
  }
  prelaunchLog().log("Pre-launch phase of pairing %{public}@ completed", phase->session->pairingIdentifier());
  // The session is copied out first because phase points into phase_ and dangles after the reset.
  // Clearing before completing means that a callback set off by the completion finds no phase
  // running.
  auto session = phase->session;
  phase_.reset();  // and with it the transaction
  session->syncDidComplete();
}

}  // namespace icons
