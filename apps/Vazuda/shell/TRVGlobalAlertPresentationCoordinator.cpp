/*
 * Folds paired-sync state, sync advice and registry status into a bit mask of wanted alerts and
 * walks the observers through the transitions that follow from it. The setters for those
 * conditions ignore an unchanged value and otherwise call update(), which recomputes the mask and
 * starts at most one transition; when that transition completes, update() runs again, so the
 * screen settles step by step. Nothing here is locked: reports from other queues are queued to the
 * main queue with a weak pointer and change state only there. Registrations are made by start(),
 * dropped when the app resigns active and rebuilt on activation.
 */
#include "apps/Vazuda/shell/TRVGlobalAlertPresentationCoordinator.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/dispatch/Queue.h"
#include "platform/registry-client/ZRConnectivitySubscriber.h"

namespace vazuda {

using namespace platform::ui;

namespace {
constexpr const char* kPrefix = "TRVGlobalAlertPresentationCoordinator: ";
}

namespace {
// Empty means that no source was chosen, and the callers then fall back to
// TRVPairedSyncSource::standard().
std::optional<TRVPairedSyncSource>& sharedSource() {
  static std::optional<TRVPairedSyncSource> source;
  return source;
}
}  // namespace

TRVPairedSyncSource TRVPairedSyncSource::standard() {
  namespace ps = platform::pairedsync;
  TRVPairedSyncSource source;
  source.initialSyncState = [](std::weak_ptr<ps::PSYInitialSyncStateObserverDelegate> delegate) {
    return std::static_pointer_cast<ps::PSYInitialSyncStateQueries>(ps::PSYInitialSyncStateObserver::create(delegate));
  };
  source.sessions = [](std::weak_ptr<ps::PSYSyncSessionObserverDelegate> delegate,
                       std::function<void(std::optional<ps::PSYSyncSession>)> started) -> std::shared_ptr<void> {
    auto observer = ps::PSYSyncSessionObserver::create(delegate);
    observer->startObservingSyncSessionsWithCompletion(
        [started](std::optional<ps::PSYSyncSession> session, std::optional<platform::Error> error) {
          // An error is only logged. started still runs with whatever session came along, so the
          // caller gets its first answer either way.
          if (error) mgb_vazuda_log().log("%@startObservingSyncSessions failed: %@", kPrefix, error->description());
          started(std::move(session));
        });
    // Converting to shared_ptr<void> keeps the original deleter, so the holder can release the
    // observer without knowing its type.
    return observer;
  };
  source.syncAdviceNotification = platform::registry::ZRPairedDeviceRegistryPairedSyncIsOkayToSyncKarstNotification;
  return source;
}

std::shared_ptr<TRVGlobalAlertPresentationCoordinator> TRVGlobalAlertPresentationCoordinator::create(
    TRVPairedSyncSource source, Registry registry) {
  // The constructor is private, so std::make_shared cannot reach it.
  auto made = std::shared_ptr<TRVGlobalAlertPresentationCoordinator>(
      new TRVGlobalAlertPresentationCoordinator(std::move(source), std::move(registry)));
  std::weak_ptr<TRVGlobalAlertPresentationCoordinator> weak = made;
  // Starting from a queued block lets the caller add observers before any input is read. If the
  // caller drops the result first, the weak pointer no longer locks and nothing is registered.
  platform::dispatch::Queue::main()->async([weak] {
    if (auto self = weak.lock()) self->start();
  });
  return made;
}

namespace {
std::shared_ptr<TRVGlobalAlertPresentationCoordinator>& sharedCoordinator() {
  static std::shared_ptr<TRVGlobalAlertPresentationCoordinator> shared;
  return shared;
}
}  // namespace

void TRVGlobalAlertPresentationCoordinator::setSharedPairedSyncSource(std::optional<TRVPairedSyncSource> source) {
  sharedSource() = std::move(source);
  // The shared one follows the new source from its next activation on.
  if (auto& shared = sharedCoordinator()) {
    // The old source's registrations are released before source_ is replaced. The flags and
    // progress they last set stay until something new is reported.
    shared->unregisterPairedSyncNotifications();
    shared->source_ = sharedSource() ? *sharedSource() : TRVPairedSyncSource::standard();
  }
}

// Drops only the shared reference: a caller that still holds the coordinator keeps it alive and
// registered until it lets go.
void TRVGlobalAlertPresentationCoordinator::resetSharedInstance() { sharedCoordinator().reset(); }

namespace {

// Holds no state and looks the coordinator up on each call, so even a read creates one if none
// exists. An observer belongs to the coordinator that was shared when it was added.
class TRVSharedGlobalAlerts : public TRVGlobalAlerts {
 public:
  void addAlertPresenterObserver(std::weak_ptr<TRVGlobalAlertPresentationCoordinatorObserver> observer) override {
    TRVGlobalAlertPresentationCoordinator::sharedInstance()->addAlertPresenterObserver(std::move(observer));
  }
  void removeAlertPresenterObserver(const TRVGlobalAlertPresentationCoordinatorObserver* observer) override {
    TRVGlobalAlertPresentationCoordinator::sharedInstance()->removeAlertPresenterObserver(observer);
  }
  bool pairedSyncSaysSyncActive() const override {
    return TRVGlobalAlertPresentationCoordinator::sharedInstance()->pairedSyncSaysSyncActive();
  }
  double pairedSyncProgress() const override { return TRVGlobalAlertPresentationCoordinator::sharedInstance()->pairedSyncProgress(); }
};

}  // namespace

std::shared_ptr<TRVGlobalAlerts> TRVGlobalAlertPresentationCoordinator::sharedAlerts() {
  return std::make_shared<TRVSharedGlobalAlerts>();
}

std::shared_ptr<TRVGlobalAlertPresentationCoordinator> TRVGlobalAlertPresentationCoordinator::sharedInstance() {
  auto& shared = sharedCoordinator();
  // Only a process with no app gets here without one (a screen test that runs a flow on
  // its own): no registry was handed to it, so it sees no active watch.
  if (!shared) shared = makeSharedInstance({});
  return shared;
}

std::shared_ptr<TRVGlobalAlertPresentationCoordinator> TRVGlobalAlertPresentationCoordinator::makeSharedInstance(
    Registry registry) {
  auto& shared = sharedCoordinator();
  // The chosen source is copied, not used up, so a coordinator made after a reset gets it too.
  shared = create(sharedSource() ? *sharedSource() : TRVPairedSyncSource::standard(), std::move(registry));
  return shared;
}

// Null stands both for no registry and for no active device, and the callers treat the two alike.
// It is asked afresh each time because the active watch can change between calls.
ZRDevice TRVGlobalAlertPresentationCoordinator::activeWatch() const {
  auto current = registry();
  return current ? current->getActivePairedDevice() : nullptr;
}

// The notification blocks capture weak pointers only, so they do not keep the coordinator alive;
// their tokens have to be given back here.
TRVGlobalAlertPresentationCoordinator::~TRVGlobalAlertPresentationCoordinator() {
  unregisterAppDelegateNotifications();
  unregisterPairedSyncNotifications();
  unregisterVeskRegistryNotifications();
}

// Reads the inputs right away instead of waiting for an activation, which may already have been
// posted by the time this runs.
void TRVGlobalAlertPresentationCoordinator::start() {
  registerAppDelegateNotifications();
  registerPairedSyncNotifications();
  registerVeskRegistryNotifications();
}

void TRVGlobalAlertPresentationCoordinator::onMain(std::function<void(TRVGlobalAlertPresentationCoordinator&)> step) {
  std::weak_ptr<TRVGlobalAlertPresentationCoordinator> weak = weak_from_this();
  platform::dispatch::Queue::main()->async([weak, step = std::move(step)] {
    // The locked pointer is held while step runs, so the reference it receives stays valid even if
    // the last other owner lets go meanwhile.
    if (auto self = weak.lock()) step(*self);
  });
}

void TRVGlobalAlertPresentationCoordinator::registerAppDelegateNotifications() {
  // One token vouches for both observers, since they are added and removed together. Zero means
  // not registered.
  if (activeToken_) return;
  std::weak_ptr<TRVGlobalAlertPresentationCoordinator> weak = weak_from_this();
  auto& center = NSNotificationCenter::defaultCenter();
  activeToken_ = center.addObserverForName(UIApplicationDidBecomeActiveNotification, nullptr, [weak](const NSNotification&) {
    auto self = weak.lock();
    if (!self) return;
    mgb_vazuda_log().log("%@applicationDidBecomeActive:", kPrefix);
    // Everything is read afresh: what happened while the app was away was not heard.
    self->unregisterVeskRegistryNotifications();
    // An activation can come without a resign before it, for example after start(). The register
    // calls skip whatever is already in place, so dropping first is what forces a fresh read.
    self->unregisterPairedSyncNotifications();
    self->registerPairedSyncNotifications();
    self->registerVeskRegistryNotifications();
  });
  resignToken_ = center.addObserverForName(UIApplicationWillResignActiveNotification, nullptr, [weak](const NSNotification&) {
    auto self = weak.lock();
    if (!self) return;
    mgb_vazuda_log().log("%@applicationWillResignActive:", kPrefix);
    // Only the registrations go. The flags, the status and an alert on screen stay as they are
    // while the app is inactive.
    self->unregisterVeskRegistryNotifications();
    self->unregisterPairedSyncNotifications();
  });
}

void TRVGlobalAlertPresentationCoordinator::unregisterAppDelegateNotifications() {
  auto& center = NSNotificationCenter::defaultCenter();
  if (activeToken_) center.removeObserver(activeToken_);
  if (resignToken_) center.removeObserver(resignToken_);
  activeToken_ = resignToken_ = 0;
}

// Each of the three inputs is set up on its own, if it is not yet in place and the source offers
// it. One that is missing does not hold back the others.
void TRVGlobalAlertPresentationCoordinator::registerPairedSyncNotifications() {
  namespace ps = platform::pairedsync;
  if (!initialSyncState_ && source_.initialSyncState) {
    initialSyncState_ = source_.initialSyncState(
        std::weak_ptr<ps::PSYInitialSyncStateObserverDelegate>(shared_from_this()));
    readInitialSyncState();
  }
  if (!sessions_ && source_.sessions) {
    std::weak_ptr<TRVGlobalAlertPresentationCoordinator> weak = weak_from_this();
    sessions_ = source_.sessions(std::weak_ptr<ps::PSYSyncSessionObserverDelegate>(shared_from_this()),
                                 [weak](std::optional<ps::PSYSyncSession> session) {
                                   // Queued even if the answer comes at once: run in place, it
                                   // could arrive before sessions_ is assigned, and the check
                                   // below would throw it away.
                                   platform::dispatch::Queue::main()->async([weak, session] {
                                     auto self = weak.lock();
                                     // An answer that arrives while no sessions are observed is
                                     // ignored.
                                     if (!self || !self->sessions_) return;
                                     // The first answer is taken whatever the session's type.
                                     self->setPairedSyncProgress(session ? session->sessionProgress() : 0);
                                     // No session reads as not active, which clears a flag left
                                     // over from a session that ended while the app was away.
                                     self->setPairedSyncSaysSyncActive(
                                         session && session->syncSessionState == ps::SyncSessionState::Running);
                                   });
                                 });
  }
  if (syncAdviceToken_ == platform::notify::kInvalidToken && !source_.syncAdviceNotification.empty()) {
    std::weak_ptr<TRVGlobalAlertPresentationCoordinator> weak = weak_from_this();
    auto registration = platform::notify::registerDispatch(
        source_.syncAdviceNotification, platform::dispatch::Queue::main(), [weak](platform::notify::Token) {
          if (auto self = weak.lock()) self->updateVeskRegistrySyncAdviceStatus();
        });
    // A failed registration reads as no advice until the next activation tries again.
    if (registration.ok()) syncAdviceToken_ = registration.token;
    // A notification tells only of later changes, so the state that holds now is read here once.
    // With no token this clears advice left from an earlier registration.
    updateVeskRegistrySyncAdviceStatus();
  }
}

void TRVGlobalAlertPresentationCoordinator::unregisterPairedSyncNotifications() {
  initialSyncState_.reset();
  // An empty sessions_ also works as a gate: session blocks already waiting on the main queue
  // check it and return.
  if (sessions_) {
    sessions_.reset();
  }
  if (syncAdviceToken_ != platform::notify::kInvalidToken) {
    (void)platform::notify::cancel(syncAdviceToken_);
    syncAdviceToken_ = platform::notify::kInvalidToken;
  }
}

void TRVGlobalAlertPresentationCoordinator::registerVeskRegistryNotifications() {
  if (statusToken_) return;
  std::weak_ptr<TRVGlobalAlertPresentationCoordinator> weak = weak_from_this();
  statusToken_ = NSNotificationCenter::defaultCenter().addObserverForName(
      ZRPairedDeviceRegistryStatusDidChange, nullptr, [weak](const NSNotification& n) {
        if (auto self = weak.lock()) self->setVeskRegistryStatus(n.userInfo.get(ZRPairedDeviceRegistryStatusKey).uint64Value());
      });
  // Read after the observer is in place, so a change between the two steps is not missed. Without
  // a registry the last known status stands.
  if (auto current = registry()) setVeskRegistryStatus(static_cast<std::uint64_t>(current->status()));
}

void TRVGlobalAlertPresentationCoordinator::unregisterVeskRegistryNotifications() {
  if (statusToken_) NSNotificationCenter::defaultCenter().removeObserver(statusToken_);
  statusToken_ = 0;
}

void TRVGlobalAlertPresentationCoordinator::updateVeskRegistrySyncAdviceStatus() {
  bool advised = false;
  if (syncAdviceToken_ != platform::notify::kInvalidToken) {
    auto state = platform::notify::getState(syncAdviceToken_);
    advised = state.ok() && state.state != 0;
  }
  setVeskRegistrySaysStartSync(advised);
  // The setter above returns early on an unchanged value, so this call makes sure the alerts are
  // worked out again anyway, which also picks up a change of active watch.
  update();
}

void TRVGlobalAlertPresentationCoordinator::readInitialSyncState() {
  auto watch = activeWatch();
  if (!watch || !watch->pairingID() || !initialSyncState_) return;
  std::weak_ptr<TRVGlobalAlertPresentationCoordinator> weak = weak_from_this();
  // Copied because the answer comes later and must be matched with the pairing it was asked for.
  const platform::Uuid id = *watch->pairingID();
  initialSyncState_->requestSyncStateForPairingIdentifier(
      id, [weak, id](bool completed, std::optional<platform::Error> error) {
        platform::dispatch::Queue::main()->async([weak, id, completed, error] {
          auto self = weak.lock();
          if (!self) return;
          if (error) {
            // An answer that never came says nothing: the last word stands.
            mgb_vazuda_log().log("%@requestSyncState failed: %@", kPrefix, error->description());
            return;
          }
          auto active = self->activeWatch();
          // The active watch may have changed while the request was out. An answer for another
          // pairing is dropped, and so is one that finds a watch with no pairing ID, since an
          // empty optional never equals id.
          if (!active || active->pairingID() != id) return;
          self->setPairedSyncSaysSyncNeeded(!completed);
        });
      });
}

// A failed request leaves syncNeeded_ untouched, so this asks again, for whichever watch is active
// when the block runs.
void TRVGlobalAlertPresentationCoordinator::initialSyncStateObserverClientCanRetryFailedRequests() {
  onMain([](TRVGlobalAlertPresentationCoordinator& self) { self.readInitialSyncState(); });
}

void TRVGlobalAlertPresentationCoordinator::initialSyncStateObserverSyncDidReset(const platform::Uuid& pairingID) {
  onMain([pairingID](TRVGlobalAlertPresentationCoordinator& self) {
    // Looked up when the block runs, not when the report came in, so a switch of watches in
    // between drops a report about the old one.
    auto active = self.activeWatch();
    if (active && active->pairingID() == pairingID) self.setPairedSyncSaysSyncNeeded(true);
  });
}

void TRVGlobalAlertPresentationCoordinator::initialSyncStateObserverSyncDidComplete(const platform::Uuid& pairingID) {
  onMain([pairingID](TRVGlobalAlertPresentationCoordinator& self) {
    auto active = self.activeWatch();
    if (active && active->pairingID() == pairingID) self.setPairedSyncSaysSyncNeeded(false);
  });
}

namespace {
std::int64_t typeOf(const platform::pairedsync::PSYSyncSession& session) {
  return static_cast<std::int64_t>(session.syncSessionType);
}
std::int64_t stateOf(const platform::pairedsync::PSYSyncSession& session) {
  return static_cast<std::int64_t>(session.syncSessionState);
}
}  // namespace

void TRVGlobalAlertPresentationCoordinator::syncSessionObserverReceivedSyncSession(
    const platform::pairedsync::PSYSyncSession& session) {
  // The session is captured by value because the reference is good only for the length of the
  // callback.
  onMain([session](TRVGlobalAlertPresentationCoordinator& self) {
    if (!self.sessions_) return;
    self.syncSessionUpdated(typeOf(session), stateOf(session), session.sessionProgress());
  });
}

void TRVGlobalAlertPresentationCoordinator::syncSessionObserverDidReceiveUpdate(
    const platform::pairedsync::PSYSyncSessionUpdate& update) {
  onMain([session = update.updatedSession](TRVGlobalAlertPresentationCoordinator& self) {
    if (!self.sessions_) return;
    self.syncSessionUpdated(typeOf(session), stateOf(session), session.sessionProgress());
  });
}

void TRVGlobalAlertPresentationCoordinator::syncSessionObserverDidInvalidateSyncSession(
    const std::optional<platform::pairedsync::PSYSyncSession>& session) {
  onMain([session](TRVGlobalAlertPresentationCoordinator& self) {
    if (!self.sessions_) return;
    std::vector<platform::pairedsync::PSYSyncSessionActivity> failed;
    if (session) {
      std::copy_if(session->activities.begin(), session->activities.end(), std::back_inserter(failed),
                   [](const auto& activity) { return activity.error.has_value(); });
    }
    // With no session, type 0 and reason None make this an ordinary end: no failure is reported,
    // progress goes to 1 and the active flag clears.
    self.syncSessionInvalidated(session ? typeOf(*session) : 0,
                                session ? session->failureReason() : platform::pairedsync::PSYSyncFailureReason::None,
                                failed);
  });
}

// An observer added while an alert is up is not asked to present it; it takes part from the next
// transition on. Expired entries are swept only on add and remove, and the loops elsewhere skip
// them when they fail to lock.
void TRVGlobalAlertPresentationCoordinator::addAlertPresenterObserver(
    std::weak_ptr<TRVGlobalAlertPresentationCoordinatorObserver> observer) {
  observers_.push_back(std::move(observer));
  std::erase_if(observers_, [](const auto& o) { return o.expired(); });
}

// Removes each entry of an observer that was added more than once. If an observer calls this from
// its own destructor, its entry no longer locks and goes as expired.
void TRVGlobalAlertPresentationCoordinator::removeAlertPresenterObserver(const TRVGlobalAlertPresentationCoordinatorObserver* observer) {
  std::erase_if(observers_, [observer](const auto& o) {
    auto locked = o.lock();
    return !locked || locked.get() == observer;
  });
}

void TRVGlobalAlertPresentationCoordinator::setPairedSyncSaysSyncNeeded(bool needed) {
  if (needed == syncNeeded_) return;
  mgb_vazuda_log().log("%@setPairedSyncSaysSyncNeeded: %@", kPrefix, needed ? "YES" : "NO");
  syncNeeded_ = needed;
  update();
}

void TRVGlobalAlertPresentationCoordinator::setVeskRegistrySaysStartSync(bool advised) {
  if (advised == syncAdvised_) return;
  mgb_vazuda_log().log("%@setVeskRegistrySaysStartSync: %@", kPrefix, advised ? "YES" : "NO");
  syncAdvised_ = advised;
  update();
}

void TRVGlobalAlertPresentationCoordinator::setPairedSyncSaysSyncActive(bool active) {
  if (active == syncActive_) return;
  mgb_vazuda_log().log("%@setPairedSyncSaysSyncActive: %@", kPrefix, active ? "YES" : "NO");
  syncActive_ = active;
  update();
}

void TRVGlobalAlertPresentationCoordinator::setVeskRegistryStatus(std::uint64_t status) {
  if (status == status_) return;
  mgb_vazuda_log().log("%@setVeskRegistryStatus: %ld", kPrefix, status);
  status_ = status;
  update();
}

// Progress has no part in which alert is wanted, so this tells the observers directly and leaves
// update() out.
void TRVGlobalAlertPresentationCoordinator::setPairedSyncProgress(double progress) {
  if (progress == progress_) return;
  progress_ = progress;
  updateSyncProgress(false);
}

void TRVGlobalAlertPresentationCoordinator::syncSessionUpdated(std::int64_t type, std::int64_t state, double progress) {
  if (type == 1) {
    mgb_vazuda_log().log("%@Ignoring Reunion Update (%s)", kPrefix, __func__);
    return;
  }
  // Progress goes first: if the active flag then puts the syncing alert up, the forced progress
  // report in update() already carries this session's figure.
  setPairedSyncProgress(progress);
  setPairedSyncSaysSyncActive(state == 1);
}

void TRVGlobalAlertPresentationCoordinator::syncSessionInvalidated(
    std::int64_t type, platform::pairedsync::PSYSyncFailureReason reason,
    const std::vector<platform::pairedsync::PSYSyncSessionActivity>& failed) {
  if (type == 1) return;
  // Told before the progress reaches its end, which lets the pages that wait for it go.
  if (reason != platform::pairedsync::PSYSyncFailureReason::None) {
    mgb_vazuda_log().log("%@The sync session ended as failed (%@)", kPrefix,
                         reason == platform::pairedsync::PSYSyncFailureReason::DiskFull ? "the disk is full" : "other");
    // A copy is walked because an observer may add or remove observers from inside the call, which
    // would invalidate iterators into observers_.
    auto observers = observers_;
    for (auto& weak : observers) {
      if (auto observer = weak.lock()) observer->globalAlertPresentationCoordinatorSyncDidFail(*this, reason, failed);
    }
  }
  // A finished session is whole: progress runs from 0 to 1 like every other report.
  setPairedSyncProgress(1.0);
  // Comes last because clearing the flag can start the dismissal, and by then the observers have
  // been told of the full progress.
  setPairedSyncSaysSyncActive(false);
}

void TRVGlobalAlertPresentationCoordinator::updateAlerts() {
  // Bit n of active_ stands for alert type n: with Syncing (0) and Unpairing (2) both wanted it is
  // 1 | 4 = 5. The bits say what is wanted, not what is on screen.
  auto set = [this](std::uint64_t type, bool wanted) {
    const std::int64_t before = active_;
    if (wanted) {
      active_ |= std::int64_t{1} << type;
    } else {
      active_ &= ~(std::int64_t{1} << type);
    }
    if (before != active_) {
      mgb_vazuda_log().log(wanted ? "%@_presentModalAlert:%ld = %x" : "%@_dismissModalAlert:%ld = %x", kPrefix, type, active_);
    }
  };
  // Syncing needs an active watch and either a running session or an initial sync that is both
  // needed and advised; needed alone shows nothing. Migrating and Unpairing follow from the status
  // alone.
  const bool hasWatch = activeWatch() != nullptr;
  set(TRVGlobalAlertSyncing, hasWatch && ((syncNeeded_ && syncAdvised_) || syncActive_));
  set(TRVGlobalAlertMigrating, status_ == ZRRegistryStatusMigrating);
  set(TRVGlobalAlertUnpairing, status_ == ZRRegistryStatusUnpairing);
}

// presenting_ is true for the length of a transition in either direction, and presented_ says
// whether an alert is up between transitions. Say Syncing is up and the status turns to unpairing:
// type 2 is wanted, so type 0 is dismissed first. That completion runs update() again, which finds
// nothing up and presents type 2.
void TRVGlobalAlertPresentationCoordinator::update() {
  updateAlerts();
  std::optional<std::uint64_t> wanted;
  // The order of this list is the priority. A mask of 5 picks Unpairing, while Syncing keeps its
  // bit and gets its turn once Unpairing clears.
  for (std::uint64_t type : {TRVGlobalAlertUnpairing, TRVGlobalAlertMigrating, TRVGlobalAlertSyncing}) {
    if (active_ & (std::int64_t{1} << type)) {
      wanted = type;
      break;
    }
  }
  std::weak_ptr<TRVGlobalAlertPresentationCoordinator> weak = weak_from_this();
  // alertType_ starts at 0, which is also Syncing, and keeps its value after a dismissal, so it
  // says what is on screen only together with presented_.
  if (!wanted || *wanted != alertType_) {
    if (presented_ && !presenting_) {
      mgb_vazuda_log().log("%@Dismissing VC %@", kPrefix, stringForAlertType(alertType_));
      // Set before the observers are called, so a change that one of them makes from inside the
      // call cannot start a second transition.
      presenting_ = true;
      const auto type = alertType_;
      // The step may use this because enumerate() runs it before returning. The completion runs
      // later and so holds a weak pointer.
      enumerate(
          [this, type](TRVGlobalAlertPresentationCoordinatorObserver& o, std::function<void()> done) {
            o.globalAlertPresentationCoordinatorDismissAlert(*this, type, std::move(done));
          },
          [weak] {
            auto self = weak.lock();
            if (!self) return;
            mgb_vazuda_log().log("%@Dismissing VC %@ complete", kPrefix, stringForAlertType(self->alertType_));
            self->presenting_ = false;
            self->presented_ = false;
            self->update();
          });
    }
    if (!wanted) return;
  }
  // Going on takes an empty screen and no transition under way. If a dismissal was just started
  // above, its completion comes back here for the wanted alert.
  if (presented_ || presenting_) return;
  mgb_vazuda_log().log("%@Displaying VC %@", kPrefix, stringForAlertType(*wanted));
  presenting_ = true;
  // Stays fixed until the transition ends. If another type is wanted by then, the rerun sees the
  // mismatch and dismisses this one.
  alertType_ = *wanted;
  const auto type = *wanted;
  enumerate(
      [this, type](TRVGlobalAlertPresentationCoordinatorObserver& o, std::function<void()> done) {
        o.globalAlertPresentationCoordinatorPresentAlert(*this, type, std::move(done));
      },
      [weak] {
        auto self = weak.lock();
        if (!self) return;
        mgb_vazuda_log().log("%@Displaying VC %@ complete", kPrefix, stringForAlertType(self->alertType_));
        self->presenting_ = false;
        self->presented_ = true;
        self->update();
      });
  // Forced because a newly requested alert needs the current figure even if the same one was sent
  // before.
  if (type == TRVGlobalAlertSyncing) updateSyncProgress(true);
}

void TRVGlobalAlertPresentationCoordinator::updateSyncProgress(bool forced) {
  // Reports go out by whole percent: 0.421 and 0.429 both truncate to 42 and send nothing, while
  // 0.435 gives 43 and is sent. The last displayed value moves only on a send, so small steps add
  // up.
  if (!forced && std::trunc(lastDisplayedProgress_ * 100) == std::trunc(progress_ * 100)) return;
  lastDisplayedProgress_ = progress_;
  mgb_vazuda_log().log("%@Sync progress update %1.2f", kPrefix, progress_);
  for (auto& weak : observers_) {
    if (auto observer = weak.lock()) observer->globalAlertPresentationCoordinatorSyncProgressDidUpdate(*this, progress_);
  }
}

// Turns one callback per observer into a single completion: with three observers, it is queued
// when the third one answers. The counter is a plain integer, so observers must call back on the
// main queue.
void TRVGlobalAlertPresentationCoordinator::enumerate(
    const std::function<void(TRVGlobalAlertPresentationCoordinatorObserver&, std::function<void()>)>& step,
    std::function<void()> completion) {
  // Strong references are taken up front, so the count matches the observers asked even if one
  // step removes or releases another observer.
  std::vector<std::shared_ptr<TRVGlobalAlertPresentationCoordinatorObserver>> live;
  for (auto& weak : observers_) {
    if (auto observer = weak.lock()) live.push_back(observer);
  }
  if (live.empty()) {
    // With nobody to ask, the transition still completes, and presented_ changes as if an alert
    // had been shown or dismissed.
    platform::dispatch::Queue::main()->async(std::move(completion));
    return;
  }
  auto remaining = std::make_shared<std::size_t>(live.size());
  auto finish = std::make_shared<std::function<void()>>(std::move(completion));
  for (auto& observer : live) {
    // Each observer's completion counts once, however often the observer calls it.
    auto called = std::make_shared<bool>(false);
    step(*observer, [remaining, finish, called] {
      if (*called) return;
      *called = true;
      // Queued even when the last observer answers inside step, so the update() that started the
      // transition returns before the completion runs the next one.
      if (--*remaining == 0) platform::dispatch::Queue::main()->async(*finish);
    });
  }
}

}  // namespace vazuda
