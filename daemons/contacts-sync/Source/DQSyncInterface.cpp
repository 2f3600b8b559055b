/*
 * Decides when the phone syncs contacts to the wrist device and whether by delta or by reset, and
 * tells the paired-sync coordinator how it ended. Change notices, coordinator sessions, retries
 * and start-up checks lead to requestSync, which only marks the service. The service then calls
 * back to start a session, where it is refused or given its delegate and reporter, and again when
 * it ends. The stored failureCount links the two: it goes up before anything is sent, returns to
 * zero on success, and refuses ordinary deltas while above zero. Nearly all of this runs on one
 * serial queue, which a second queue suspends during multi-saves.
 */
#include "daemons/contacts-sync/Source/DQSyncInterface.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>

#include "daemons/contacts-sync/Source/CTVDatabaseFileManager.h"
#include "daemons/contacts-sync/Source/CTVSyncLog.h"
#include "daemons/contacts-sync/Source/ZDTStatsLogger.h"
#include "platform/base/Files.h"
#include "platform/base/KeyBag.h"
#include "platform/base/UserDefaults.h"
#include "platform/companion-sync/SYDevice.h"
#include "platform/contacts/ContactStore.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/launch/BackgroundActivity.h"
#include "platform/launch/Transaction.h"
#include "platform/log/Log.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "shared/toolkit/ZDTLog.h"

namespace contactssync {
namespace {

namespace sy = platform::companionsync;
namespace ps = platform::pairedsync;
// The clock is steady, so a change of the wall clock cannot bend a measured duration or rate. Only
// differences between two readings mean anything.
double interfaceNowSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The generator yields 32-bit integers and the divisor is 2 to the 32nd, so the result can be 0
// but stays below 1. shouldFakeFailure relies on that for its two extremes.
double uniform() {
  static std::mt19937 random{std::random_device{}()};
  return static_cast<double>(random()) / 4294967296.0;
}

// Blocks the calling thread until the device has been unlocked once since boot. Nothing is waited
// for when it already has been, or when the notification cannot be registered.
void waitUntilFirstUnlock() {
  syncLog().log("Class C block");
  if (platform::keybag::hasUnlockedSinceBoot()) {
    syncLog().log("Protected data available.");
    return;
  }
  // The notification only shortens the wait, since the loop asks the key bag itself. An unlock
  // that falls between the first check and the registration is therefore noticed within five
  // seconds.
  platform::dispatch::Semaphore unlocked(0);
  auto registration = platform::notify::registerDispatch(
      platform::keybag::kLockStatusNotification, platform::dispatch::Queue::global(platform::dispatch::QoS::Default),
      [unlocked](platform::notify::Token) mutable { unlocked.signal(); });
  if (!registration.ok()) {
    syncLog().error("Could not register notification. Continuing anyway.");
    return;
  }
  while (!platform::keybag::hasUnlockedSinceBoot()) (void)unlocked.wait(5.0);
  platform::notify::cancel(registration.token);
  syncLog().log("Protected data available.");
}

}  // namespace

// Fills in the pairing source alone; the other options keep the defaults Environment gives them.
DQSyncInterface::Environment DQSyncInterface::Environment::production() {
  Environment env;
  env.pairing = platform::registry::ZRPairingStoreSourceOf(platform::registry::ZRPairedDeviceRegistry::create());
  return env;
}

std::shared_ptr<DQSyncInterface> DQSyncInterface::create(Environment options) {
  // Every component of the daemon finds the pairing through the file manager, for as long
  // as the daemon lives.
  auto pairing = options.pairing ? std::make_shared<const CTVDatabaseFileManager::Pairing>(
                                       CTVDatabaseFileManager::Pairing{options.pairing})
                                 : nullptr;
  // The options are moved from here, so the pairing source had to be copied out of them
  // beforehand.
  auto made = std::make_shared<DQSyncInterface>(Private{}, std::move(options));
  if (pairing) {
    made->pairing_ = pairing;
    CTVDatabaseFileManager::usePairing(pairing);
  }
  // Made after usePairing, so whatever looks up a path through the file manager from here on finds
  // the pairing. The reclusterizer works on the same contacts interface that is published as the
  // shared one.
  made->contactsInterface_ = CTVContactsInterface::create();
  CTVContactsInterface::setSharedInstance(made->contactsInterface_);
  made->reclusterizer_ = CTVContactsReclusterizer::create(made->contactsInterface_);
  CTVContactsReclusterizer::setSharedInstance(made->reclusterizer_);
  return made;
}

// The object has to be owned by a shared_ptr, because start and the handlers call weak_from_this
// and shared_from_this; create sees to that.
DQSyncInterface::DQSyncInterface(Private, Environment options)
    : options_(std::move(options)),
      queue_(platform::dispatch::Queue::serial("com.orvek.namefold.sync.queue")),
      unlockQueue_(platform::dispatch::Queue::serial("com.orvek.namefold.sync.unlockqueue")) {}

// A missing preference counts as yes, so only a stored false selects the change-set engine. The
// preference is read again at each call.
bool DQSyncInterface::canUseVorlask() {
  bool present = false;
  const bool value = platform::UserDefaults::shared().getAppBooleanValue("internal_canUseVorlask", kCTVSubsystem, &present);
  return !present || value;
}

// Seconds allowed for sending count objects at rate objects a second, with a fifth added and held
// between 5 minutes and 2 hours. 5000 objects at 5 a second give 1000 s, hence 1200 s; 100 objects
// give 24 s, raised to 300 s. The floor under the rate keeps an estimate of zero from dividing by
// zero.
double DQSyncInterface::changeSetTimeout(double count, double rate) {
  return std::clamp(count / std::max(rate, 0.0001) * 1.2, 300.0, 7200.0);
}

// Seconds to wait after the nth failure in a row: 60 for the first, doubling each time, so 480 for
// the fourth. The ninth would give 15360 and is capped at 14400. The factor then spreads the
// result by up to a tenth either way, so the longest wait is just under 15840 s. Any n below 1
// counts as 1.
double DQSyncInterface::nextDelay(std::int64_t n) {
  const double base = std::min(60.0 * std::pow(2.0, static_cast<double>(std::max<std::int64_t>(n, 1) - 1)), 14400.0);
  return base * (0.9 + 0.2 * uniform());
}

// Must be called off queue_, since it waits for blocks it puts there. It answers false only when
// the service cannot resume, and then no observer, notification or coordinator delegate has been
// set up.
bool DQSyncInterface::start() {
  // Made before the first line that may hold a personal value: it switches obfuscation on.
  (void)toolkit::ZDTLog::facilityWithSubsystem(kCTVSubsystem, kCTVCategory);
  psySyncCoordinator_ = ps::PSYSyncCoordinator::syncCoordinatorWithServiceName(kCTVCoordinatorService);
  waitUntilFirstUnlock();
  setupStatsLogging();

  const double begun = interfaceNowSeconds();
  platform::Dictionary serviceOptions = options_.serviceOptions;
  serviceOptions.set(sy::SYServiceOptionDiskBufferProtectionClass, platform::Value(3));
  syncService_ = sy::SYService::initWithService(kCTVSyncService, 0, true, serviceOptions, options_.transport);
  if (!canUseVorlask()) syncService_->setEngineType(2);
  syncService_->setDelegate(weak_from_this(), queue_);
  // The failure count this start found, before any session of this process raised it.
  queue_->sync([this] {
    ensureServerState();
    failureCountAtStart_ = serverState_->getIntegerValueForKey("failureCount", 0);
  });
  std::optional<platform::Error> error;
  // Sessions may begin from this call on, so the delegate and the starting failure count are in
  // place before it. A count read later could already include the increment of a session of this
  // process.
  if (!syncService_->resume(&error)) {
    syncLog().error("Error resuming sync service, will exit: %{public}@", error);
    // With the pointer empty, requestSync and event return early instead of using a service that
    // never resumed.
    syncService_.reset();
    return false;
  }
  syncLog().log("CS Startup time: %f", interfaceNowSeconds() - begun);
  // Kept for watchUpdated, which compares against it to tell a real system update from any other
  // notice about the device.
  if (auto device = sy::SYDevice::targetableDevice()) watchBuildVersion_ = device->systemBuildVersion();

  // Returns at once unless the pairing has changed since the first call above.
  queue_->sync([this] { ensureServerState(); });
  std::weak_ptr<DQSyncInterface> weak = weak_from_this();
  // This observer and the handlers below hold a weak pointer, so a registration does not keep the
  // object alive.
  sy::SYDevice::addOSInfoObserver(
      [weak](const std::shared_ptr<sy::SYDevice>&) {
        if (auto self = weak.lock()) self->watchUpdated();
      },
      queue_);
  for (const char* name : {platform::contacts::kContactsChangedNotification, kCTVFavoritesChangedNotification,
                           kCNFavoritesChangedNotification, kCTVSetupCompleteNotification, kCTVFullSyncNotification}) {
    auto registration = platform::notify::registerDispatch(name, queue_, [weak, name = std::string(name)](platform::notify::Token) {
      if (auto self = weak.lock()) self->event(name);
    });
    if (registration.ok()) {
      registrations_.push_back(registration);
    } else {
      // One missing notification does not stop the start; the remaining triggers still work.
      syncLog().error("%{public}@ will not be heard", name);
    }
  }
  // These two are heard on unlockQueue_ because queue_ is suspended between them: a finish notice
  // delivered there would wait for the very resume it is meant to bring about.
  for (const char* name : {kCTVBeginMultiSaveNotification, kCTVFinishedMultiSaveNotification}) {
    const bool begin = std::string(name) == kCTVBeginMultiSaveNotification;
    auto registration = platform::notify::registerDispatch(name, unlockQueue_, [weak, begin](platform::notify::Token) {
      auto self = weak.lock();
      if (!self) return;
      // The finish does not resume at once. A new begin within the two seconds replaces this timer
      // and keeps the queue suspended across back-to-back saves.
      begin ? self->beginMultiSave() : self->startUnlockTimer(2);
    });
    if (registration.ok()) registrations_.push_back(registration);
  }
  queue_->sync([this] {
    if (auto path = CTVDatabaseFileManager::syncStateDBPathFor("DQSyncState.local"); path && platform::files::fileExists(*path)) {
      syncLog().log("Old database file found. Triggering full sync.");
      // The legacy file has done its work once the full sync is asked for.
      (void)platform::files::removeItem(*path);
      // Already on queue_, so the request is made directly instead of through requestFullSync.
      requestSync(true);
    }
  });
  // Set only now because a coordinator session that begins needs the service and the server state,
  // both ready by this point.
  psySyncCoordinator_->setDelegate(weak_from_this(), queue_);
  statusReporter_ = std::make_shared<CTVStatusReporter>(
      [weak] {
        auto self = weak.lock();
        return self && self->isCurrentlySyncing_;
      },
      queue_);
  statusReporter_->resume();
  syncLog().log("Pairing ID: %{public}@", CTVDatabaseFileManager::pairingID());
  syncLog().log("DQSyncInterface, init completed");
  // Queued rather than called, so it runs behind callbacks already waiting on queue_. One of those
  // may have set wentOnAtStart_, which the check reads.
  queue_->async([self = shared_from_this()] { self->checkServerStateOnStartup(); });
  // A retry an earlier process scheduled runs when it falls due.
  queue_->async([self = shared_from_this()] { self->registerRetryActivity(std::nullopt); });
  return true;
}

// The adaptor is registered on a global queue so that start does not wait for it. The block
// captures the transaction, which thus lasts until the registration is done.
void DQSyncInterface::setupStatsLogging() {
  auto logger = std::make_shared<ZDTStatsLogger>("com.orvek.contavar.");
  statsLogger_ = logger;
  ZDTStatsLogger::registerSharedInstance(logger);
  auto transaction = platform::launch::createTransaction("setupStatsLogging");
  platform::dispatch::Queue::global(platform::dispatch::QoS::Default)->async([logger, transaction] {
    logger->registerAdaptor(std::make_shared<CTVTlmdStats>());
  });
}

// Binds the server state to the current pairing and loads it again only when the pairing ID
// differs from the one it was loaded for. Code that reads serverState_ calls this first, since the
// wrist device may have been switched since the last event.
void DQSyncInterface::ensureServerState() {
  auto pairing = CTVDatabaseFileManager::pairing();
  const std::string id = pairing ? pairing->pairingID.string() : std::string();
  if (serverState_ && id == serverStatePairing_) return;
  // Another wrist device: its own failure count and rates, and its own shadow.
  if (serverState_) syncController_->dqSyncManager()->shadow()->closeForPairingSwitch();
  serverState_ = std::make_unique<ZDTServerState>(CTVDatabaseFileManager::syncStateDBPathFor("ServerState.plist"));
  serverStatePairing_ = id;
  // Both rates are objects per second, and a pairing without a stored rate begins at 5. They feed
  // changeSetTimeout.
  deltaRateEstimate_ = serverState_->getDoubleValueForKey("deltaRate", 5.0);
  fullRateEstimate_ = serverState_->getDoubleValueForKey("fullRate", 5.0);
}

// The order of the checks matters. A damaged shadow outranks an interrupted sync, because that
// sync would go on from the shadow; an interrupted sync that goes on outranks a plain retry, which
// would send everything again. The shadow is touched before it is asked whether it started over,
// as in the reunion and interrupted-session paths.
void DQSyncInterface::checkServerStateOnStartup() {
  ensureServerState();
  syncController_->dqSyncManager()->shadow()->touch();
  if (CTVContactsShadow::takeStartedOver()) {
    continuing_ = false;
    requestFullSync("The shadow database was damaged");
  } else if (wentOnAtStart_) {
    // Its session may already run: it carries what a retry would.
    syncLog().log("The interrupted sync goes on from what the wrist device acknowledged");
  } else if (failureCountAtStart_ > 0) {
    requestFullSync("Scheduled retry after failed sync and process restart");
  }
}

// Marks the service as having something to send; the session itself begins later, in
// serviceStartSession. Expects to run on queue_. A delta request is passed on even while a session
// runs, as that session may already be past the changed record.
void DQSyncInterface::requestSync(bool reset) {
  if (!syncService_) return;
  if (reset) {
    // A running reset sends everything already: another would send it all again.
    auto current = syncService_->currentSession();
    if (current && current->isSending() && current->isResetSync() && !current->hasEnded()) return;
  }
  reset ? syncService_->setNeedsResetSync() : syncService_->setHasChangesAvailable();
}

// Lets a full sync already under way answer psySyncSession_, which the caller must have set
// beforehand. A plain delta does not qualify, and neither does a session whose reporter already
// serves a coordinator session; the caller then has to request a sync.
bool DQSyncInterface::bindRunningReset() {
  auto current = syncService_ ? syncService_->currentSession() : nullptr;
  if (!current || !current->isSending() || !(current->isResetSync() || current->continuesInterruptedSession()) ||
      current->hasEnded() || !syncSession_) {
    return false;
  }
  auto reporter = syncSession_->progressReporter();
  if (!reporter || !reporter->bind(psySyncSession_)) return false;
  syncLog().log("The running full sync answers the coordinator's session");
  // Makes serviceSessionEnded let go of psySyncSession_ when this session ends.
  sessionBound_ = true;
  return true;
}

// Only queues the request, so the check for a reset already running is made when the block runs,
// not when the caller asks. The block holds the transaction until then.
void DQSyncInterface::requestFullSync(const std::string& reason) {
  auto transaction = platform::launch::createTransaction("requestFullSync");
  queue_->async([self = shared_from_this(), reason, transaction] {
    syncLog().log("Requesting full sync because: %{public}@", reason);
    self->requestSync(true);
  });
}

// Gathers a burst of change notices into one delta. Each notice takes a new generation and its own
// delayed block, and only the block that still holds the latest generation asks for a sync: after
// notices 1, 2 and 3 in quick succession, blocks 1 and 2 see 3 and return.
void DQSyncInterface::startSyncTimer() {
  if (psySyncCoordinator_ && psySyncCoordinator_->syncRestriction() != ps::PSYSyncRestriction::None) {
    // Remembered: the change goes out once the restriction ends.
    syncLog().log("Disregarding sync request. Under sync restriction");
    // Set on queue_, where the coordinator's callback reads and clears it.
    queue_->async([self = shared_from_this()] { self->changeNoticeUnderRestriction_ = true; });
    return;
  }
  queue_->async([self = shared_from_this()] {
    const std::uint64_t generation = ++self->syncTimerGeneration_;
    std::weak_ptr<DQSyncInterface> weak = self;
    self->queue_->after(self->options_.coalescing, [weak, generation] {
      auto me = weak.lock();
      if (!me || me->syncTimerGeneration_ != generation) return;
      syncLog().log("DQSyncInterface, syncTimer fired");
      me->requestSync(false);
    });
  });
}

// Contacts and favorites notices go through the coalescing timer, while the set-up and full sync
// notices ask for a reset without that delay.
void DQSyncInterface::event(const std::string& name) {
  auto transaction = platform::launch::createTransaction("ProcessHLNEvent");
  if (!syncService_) {
    syncLog().error("CS did not startup correctly. Exiting.");
    return;
  }
  if (name == platform::contacts::kContactsChangedNotification || name == kCTVFavoritesChangedNotification ||
      name == kCNFavoritesChangedNotification) {
    syncLog().log("received %{public}@", name);
    startSyncTimer();
  } else if (name == kCTVSetupCompleteNotification) {
    requestFullSync("Received HLN message: com.orvek.contavar.setupcomplete");
  } else if (name == kCTVFullSyncNotification) {
    syncLog().log("received com.orvek.contavar.fullsync");
    requestFullSync("received HLN message: com.orvek.contavar.fullsync");
  }
}

// Runs on unlockQueue_. The flag makes repeated begin notices suspend queue_ once only;
// suspensions add up, and startUnlockTimer undoes just one.
void DQSyncInterface::beginMultiSave() {
  auto transaction = platform::launch::createTransaction("multiSave");
  if (!externalChangesGoingOn_) {
    externalChangesGoingOn_ = true;
    queue_->suspend();
    syncLog().log("CHANGES SUSPENDED");
  }
  // The fallback for a finish notice that never comes: queue_ resumes after five minutes at the
  // latest, counted from the last begin.
  startUnlockTimer(300);
}

// The latest timer wins. A begin at 0 s sets a timer for 300 s and a finish at 10 s one for 12 s;
// the queue resumes at 12 s and the older timer, finding a newer generation, does nothing. With no
// suspension in force the timer has no effect, so a stray finish cannot resume queue_ once too
// often.
void DQSyncInterface::startUnlockTimer(double seconds) {
  const std::uint64_t generation = ++unlockTimerGeneration_;
  std::weak_ptr<DQSyncInterface> weak = weak_from_this();
  unlockQueue_->after(seconds, [weak, generation] {
    auto self = weak.lock();
    if (!self || self->unlockTimerGeneration_ != generation) return;
    if (self->externalChangesGoingOn_) {
      self->externalChangesGoingOn_ = false;
      self->queue_->resume();
      syncLog().log("CHANGES RESUMED");
    }
  });
}

void DQSyncInterface::watchUpdated() {
  auto device = sy::SYDevice::targetableDevice();
  const std::string build = device ? device->systemBuildVersion() : std::string();
  syncLog().log("watchUpdated: new build version: %{public}@", build);
  // Device notices also come for other reasons, and those must not cancel a running session.
  if (build == watchBuildVersion_) {
    syncLog().log("watchUpdated: buildVersion did not change.");
    return;
  }
  syncLog().log("watchUpdated: Detected watch update.");
  if (auto current = syncService_ ? syncService_->currentSession() : nullptr) {
    syncLog().log("watchUpdated: Canceling current session.");
    current->cancel();
  }
  watchBuildVersion_ = build;
  ensureServerState();
  // A sending session raised the count as it began, so one cancelled above usually leads to a full
  // sync here even before its end is reported.
  if (serverState_->getIntegerValueForKey("failureCount", 0) > 0) requestFullSync("watchUpdated: Looks like we need a full sync");
}

// Chooses what will answer the coordinator's session. An initial one needs a full sync: one that
// already finished, one running, an interrupted one going on, or a new one. A reunion is content
// with a delta unless the state demands more.
void DQSyncInterface::syncCoordinatorBeginSyncSession(const std::shared_ptr<ps::PSYSyncCoordinator>&,
                                                      const std::shared_ptr<ps::PSYServiceSyncSession>& session) {
  syncLog().log("%{public}s:%d %s --mark--", "DQSyncInterface.cpp", __LINE__, "syncCoordinatorBeginSyncSession");
  switch (session->syncSessionType()) {
    case ps::SyncSessionType::Initial:
      if (continuedFullSyncCompleted_) {
        // The interrupted full sync went on to its end before this session began.
        continuedFullSyncCompleted_ = false;
        syncLog().log("The interrupted full sync already went on to its end");
        session->syncDidComplete();
        break;
      }
      // Stored before bindRunningReset, which binds whatever this field holds.
      psySyncSession_ = session;
      if (bindRunningReset()) break;
      if (continuing_) {
        // The interrupted full sync goes on; its session answers this one.
        syncLog().log("The interrupted sync that goes on answers the coordinator's session");
        break;
      }
      requestFullSync("Paired sync coordinator commanded it.");
      break;
    case ps::SyncSessionType::Reunion: {
      // Replaces any earlier coordinator session; sessions started from now on are measured
      // against this one.
      psySyncSession_ = session;
      ensureServerState();
      syncController_->dqSyncManager()->shadow()->touch();
      const bool startedOver = CTVContactsShadow::takeStartedOver();
      if (bindRunningReset()) {
        // The full sync running now answers the reunion.
      } else if (continuing_ && !startedOver) {
        syncLog().log("The interrupted sync that goes on answers the coordinator's session");
      } else if (startedOver || serverState_->getIntegerValueForKey("failureCount", 0) > 0) {
        // Deltas are refused in that state: only a full sync can answer the reunion.
        requestFullSync(startedOver ? "The shadow database was damaged" : "A reunion after a failed sync");
      } else {
        syncLog().log("Paired sync coordinator wants a delta sync.");
        requestSync(false);
      }
      break;
    }
    default:
      // Other kinds have nothing to send here and are completed at once, so the coordinator does
      // not wait for them.
      session->syncDidComplete();
      break;
  }
}

void DQSyncInterface::syncCoordinatorDidInvalidateSyncSession(const std::shared_ptr<ps::PSYSyncCoordinator>&,
                                                              const std::shared_ptr<ps::PSYServiceSyncSession>& session) {
  // Only the session currently held is dropped, so a late notice about an older one leaves its
  // successor in place.
  if (psySyncSession_ == session) psySyncSession_.reset();
}

void DQSyncInterface::syncCoordinatorDidChangeSyncRestriction(const std::shared_ptr<ps::PSYSyncCoordinator>& coordinator) {
  if (coordinator->syncRestriction() == ps::PSYSyncRestriction::None && changeNoticeUnderRestriction_) {
    // Cleared before the timer is started, because startSyncTimer sets it again if a restriction
    // is back by then.
    changeNoticeUnderRestriction_ = false;
    syncLog().log("The sync restriction ended; the changes it held back follow");
    startSyncTimer();
  }
}

// For internal devices with the preference set. A probability of 0 never fails a sync and 1 fails
// each one, because uniform stays below 1; 0.25 fails about one in four.
bool DQSyncInterface::shouldFakeFailure() const {
  if (!toolkit::ZDTLog::isInternalDevice()) return false;
  bool present = false;
  const double p = platform::UserDefaults::shared().getAppDoubleValue("internal_probabilityOfSyncFailure", kCTVSubsystem, &present);
  return present && uniform() < p;
}

// Reports a failure for a session that is refused before it gets a delegate, since no reporter
// would otherwise tell the coordinator.
void DQSyncInterface::failCoordinatorSession(const platform::Error& given) {
  // A session that failed on a full disk says so, for the phone to tell its user.
  std::vector<std::filesystem::path> state;
  if (auto store = CTVDatabaseFileManager::pairingStorePath()) state.push_back(*store / "Namefold");
  const platform::Error failure = platform::pairedsync::PSYErrorNotingDiskFull(given, state);
  if (preemptedSessionProgressReporter_) {
    preemptedSessionProgressReporter_->doneForRealNotifyingPairedSync(true, failure);
    preemptedSessionProgressReporter_.reset();
  }
  // The reporter above may have answered this same session already; the check keeps it from being
  // answered twice.
  if (psySyncSession_ && !psySyncSession_->isFinished()) psySyncSession_->syncDidFailWithError(failure);
  psySyncSession_.reset();
}

// Answering false refuses the session. For a sending one the order is: refuse what the state
// forbids, raise the failure count, check the store, prepare the shadow, then attach a reporter. A
// receiving session touches neither the failure count nor the shadow here.
bool DQSyncInterface::serviceStartSession(const std::shared_ptr<sy::SYService>&, const std::shared_ptr<sy::SYSession>& session,
                                          std::optional<platform::Error>* error) {
  syncLog().log("%{public}s %{public}@ session: %{public}@", "serviceStartSession", session->isSending() ? "sending" : "receiving",
                session->identifier());
  const bool streaming = canUseVorlask();
  std::shared_ptr<CTVSyncSession> delegate;
  std::shared_ptr<CTVFileSession> fileSession;
  if (streaming) {
    delegate = std::make_shared<CTVVorlaskSession>(syncController_);
    session->setMaxConcurrentMessages(4);
    session->setFullSessionTimeout(10800);
    session->setPerMessageTimeout(600);
  } else {
    fileSession = std::make_shared<CTVFileSession>(syncController_);
    delegate = fileSession;
    // One message at a time for the change-set engine, against four for the streaming one. The two
    // timeouts set here are replaced below once the size of the change set is known.
    session->setMaxConcurrentMessages(1);
    session->setFullSessionTimeout(6250);
    session->setPerMessageTimeout(360);
  }
  delegate->setStart(interfaceNowSeconds());
  delegate->setDeclaresEndItself(false);
  session->setSerializer(std::make_shared<CTVSerializer>());
  session->setCanRestart(false);
  session->setCanRollback(false);
  if (session->isSending()) {
    ensureServerState();
    const bool reset = session->isResetSync();
    const bool continues = session->continuesInterruptedSession();
    // The session that was waited for has arrived. A coordinator session beginning from now on
    // finds it through bindRunningReset instead.
    if (continues) continuing_ = false;
    continuedFullSyncCompleted_ = false;
    if (!reset && CTVContactsShadow::takeStartedOver()) {
      syncLog().log("The shadow was started over; a full sync follows");
      requestSync(true);
      return false;
    }
    const std::int64_t n = serverState_->getIntegerValueForKey("failureCount", 0);
    // The session that goes on from an interrupted one passes: the shadow says what is left.
    if (n >= 1 && !reset && !continues) {
      syncLog().log("Delta sync request dropped as we are in failure state.");
      // A retry already scheduled is left alone, so a stream of refused deltas cannot keep pushing
      // it back.
      if (!retryScheduled_) scheduleRetrySync();
      return false;
    }
    if (reset) session->setPriority(0);
    failureCountBefore_ = n;
    // Raised before anything is sent, so a process that dies in the middle leaves a count above
    // zero and the next start knows. A first session takes it from 0 to 1 and success puts it back
    // to 0; a failed retry leaves it at 2, for a wait of about 120 s.
    serverState_->setIntegerValue("failureCount", n + 1);
    // The wrist device empties its store as the reset begins: from a store that does not
    // read whole it would be left with less than the phone holds, so no reset goes out then.
    std::string unread;
    if (reset && !syncController_->dqSyncManager()->reality()->readsWhole(&unread)) {
      const platform::Error failure =
          platform::Error::withDescription("CTVErrorDomain", 2, "the contacts store does not read whole: " + unread);
      syncLog().error("No reset goes out: %{public}@", failure);
      failCoordinatorSession(failure);
      // The count was raised above, so scheduleRetrySync finds at least 1 and does schedule.
      if (!retryScheduled_) scheduleRetrySync();
      if (error) *error = failure;
      return false;
    }
    if (streaming && reset) {
      syncController_->resetSyncState();
      // Emptied on disk before the wrist device hears of the reset: what a killed session
      // leaves in the shadow is then only what the wrist device acknowledged since.
      syncController_->dqSyncManager()->shadow()->flush();
    }
    if (fileSession) {
      // The whole change set, already recorded in the shadows: a session that does not end
      // well leaves the failure count raised, and only a full sync runs next.
      auto changes = reset ? syncController_->generateFullSyncData() : syncController_->generateDeltaSyncData();
      syncController_->dqSyncManager()->shadow()->flush();
      const double c = static_cast<double>(changes->count());
      const double timeout = changeSetTimeout(c, reset ? fullRateEstimate_ : deltaRateEstimate_);
      // With 5000 objects at 5 a second the session gets 1200 s and each message 360 s. With a
      // small set both get 300 s, so a message is not allowed longer than the whole session.
      session->setFullSessionTimeout(timeout);
      session->setPerMessageTimeout(std::min(timeout, 360.0));
      syncLog().log("Change set of %zu objects", changes->count());
      fileSession->setChangeSet(std::move(changes));
    }
    // The coordinator session this one serves: an initial one only by a reset or by the
    // interrupted one going on.
    sessionBound_ = psySyncSession_ && !psySyncSession_->isFinished() &&
                    (reset || continues || psySyncSession_->syncSessionType() == ps::SyncSessionType::Reunion);
    if (preemptedSessionProgressReporter_) {
      syncLog().log("Using preempted session");
      delegate->setProgressReporter(preemptedSessionProgressReporter_);
      preemptedSessionProgressReporter_->resume();
      preemptedSessionProgressReporter_.reset();
    } else if (fileSession) {
      auto liar = std::make_shared<CTVProgressLiar>(sessionBound_ ? psySyncSession_ : nullptr);
      liar->setCount(static_cast<double>(fileSession->changeSet()->count()));
      liar->start();
      delegate->setProgressReporter(liar);
    } else {
      // Without a coordinator session the reporter serves none for now; bindRunningReset can still
      // give it one while the session runs.
      delegate->setProgressReporter(std::make_shared<CTVProgressReporter>(sessionBound_ ? psySyncSession_ : nullptr));
    }
    syncLog().log("Session timeout: %f", session->fullSessionTimeout());
    // Offers both encodings; the receiving side answers with the one it picked, as in the branch
    // below.
    session->setSessionMetadata(
        {{sy::SYSessionMetadataEncodingKey, platform::Value(platform::Array{platform::Value("vCard"), platform::Value("fast")})}});
    syncLog().log("startSession sending %{public}s", reset ? "reset" : continues ? "delta (goes on)" : "delta");
  } else {
    const platform::Value& offered = session->sessionMetadata().get(sy::SYSessionMetadataEncodingKey);
    // Fast is chosen only when the sender lists it. Metadata that holds no list leaves the choice
    // at vCard.
    bool fast = false;
    if (const platform::Array* list = offered.asArray()) {
      for (const auto& e : *list) fast = fast || e.stringValue() == "fast";
    }
    syncLog().log(fast ? "Selecting fast encoding" : "Selecting vCard encoding");
    session->setSessionMetadata({{sy::SYSessionMetadataEncodingKey, platform::Value(fast ? "fast" : "vCard")}});
    // Only noted here: the full sync is asked for in serviceSessionEnded, once this session is
    // over.
    if (session->isResetSync()) resetAfterReceiving_ = true;
  }
  syncSession_ = delegate;
  // Attached last, when the change set and the reporter are in place, so no callback meets a
  // half-prepared delegate. A refused session does not get this far and leaves syncSession_ and
  // the syncing flag as they were.
  session->setDelegate(delegate);
  syncLog().log("Session protcol version: %d", session->protocolVersion());
  isCurrentlySyncing_ = true;
  return true;
}

std::shared_ptr<sy::SYSession> DQSyncInterface::serviceWillPreferSessionOverSession(const std::shared_ptr<sy::SYService>&,
                                                                                    const std::shared_ptr<sy::SYSession>& incoming,
                                                                                    const std::shared_ptr<sy::SYSession>& current) {
  syncLog().log("%{public}s:%d %s --mark--", "DQSyncInterface.cpp", __LINE__, "serviceWillPreferSessionOverSession");
  (void)incoming;
  // The phone is the master store: its own session runs, the wrist device's loses.
  return current;
}

// The delay follows from the stored count, so the count must be raised before this is called. With
// no failures recorded, nothing is scheduled.
void DQSyncInterface::scheduleRetrySync() {
  const std::int64_t n = serverState_ ? serverState_->getIntegerValueForKey("failureCount", 0) : 0;
  if (n <= 0) return;
  const double delay = nextDelay(n);
  syncLog().log("Scheduling a retry sync in %d seconds.", static_cast<int>(std::lround(delay)));
  retryScheduled_ = true;
  // A scheduled activity: a retry still runs when this process has ended meanwhile.
  platform::launch::ActivityCriteria criteria;
  // Rounded to whole seconds, so 62.5 becomes 63, the same figure the log line shows.
  criteria.delay = std::floor(delay + 0.5);
  criteria.gracePeriod = 0;
  criteria.priority = platform::launch::ActivityPriority::Utility;
  criteria.repeating = false;
  registerRetryActivity(criteria);
}

// Without criteria this only attaches the handler and sets no new delay, which is what start needs
// for an activity left by an earlier process.
void DQSyncInterface::registerRetryActivity(std::optional<platform::launch::ActivityCriteria> criteria) {
  std::weak_ptr<DQSyncInterface> weak = weak_from_this();
  retryActivity_ = platform::launch::BackgroundActivity::registerActivity(
      kCTVRetryActivity, criteria,
      [weak](platform::launch::BackgroundActivity& activity) {
        auto self = weak.lock();
        // The handler may be called for other states as well; only Run does the work and marks the
        // activity done.
        if (!self || activity.state() != platform::launch::ActivityState::Run) return;
        self->runScheduledRetry();
        if (!activity.setState(platform::launch::ActivityState::Done)) syncLog().error("The retry activity cannot be marked done");
      },
      queue_);
}

void DQSyncInterface::runScheduledRetry() {
  // Cleared first, so that a failure of the sync this leads to can schedule the next retry.
  retryScheduled_ = false;
  syncLog().log("Running scheduled recovery sync check");
  ensureServerState();
  // A sync that succeeded in the meantime has set the count to zero, and a full one would then
  // send everything for nothing.
  if (serverState_->getIntegerValueForKey("failureCount", 0) < 1) {
    syncLog().log("Time for scheduled recovery sync but there are no failures now. Ignoring.");
    return;
  }
  requestFullSync("Scheduled retry after failed sync");
}

// Records the outcome, plans what follows and only then answers the coordinator. A success
// reported by the framework can still count as a failure here, because the delegate may have found
// an error of its own at the end.
void DQSyncInterface::serviceSessionEnded(const std::shared_ptr<sy::SYService>& service,
                                          const std::shared_ptr<sy::SYSession>& session,
                                          const std::optional<platform::Error>& framework) {
  syncLog().log("%{public}s %{public}@ session: %{public}@", "serviceSessionEnded", session->isSending() ? "sending" : "receiving",
                session->identifier());
  isCurrentlySyncing_ = false;
  auto delegate = syncSession_;
  const std::optional<platform::Error> error = delegate ? delegate->outcome(framework) : framework;
  if (error) syncLog().log("sync error: %{public}@", *error);
  const bool reset = session->isResetSync();
  if (session->isSending() && serverState_) {
    const bool fake = !error && shouldFakeFailure();
    failedForTesting_ = fake;
    if (error || fake) {
      syncLog().error("There was a sync error %{public}@.", error ? error->description() : std::string("(FAKE)"));
      // Putting the count back matters for a lost delta: left at 1, the count would have the
      // repeated delta refused as being in failure state.
      if (error && error->is(sy::SYErrorDomain, sy::SYErrorCollisionLost)) {
        // The session never ran: the count goes back, and the same kind is asked for again.
        serverState_->setIntegerValue("failureCount", failureCountBefore_);
        syncLog().log(reset ? "Requesting reset sync due to collision" : "Requesting delta sync due to collision");
        reset ? service->setNeedsResetSync() : service->setHasChangesAvailable();
      } else {
        // The new estimate is half the speed reached, so the next change set gets about twice the
        // time. 600 objects within a timeout of 1200 s give 600 / 2400, or 0.25 a second. No
        // objects at all give 0, which changeSetTimeout raises to its floor.
        if (error && error->is(sy::SYErrorDomain, sy::SYErrorSessionTimedOut) && delegate) {
          (reset ? fullRateEstimate_ : deltaRateEstimate_) =
              static_cast<double>(delegate->count()) / (2 * session->fullSessionTimeout());
          serverState_->setDoubleValue("fullRate", fullRateEstimate_);
          serverState_->setDoubleValue("deltaRate", deltaRateEstimate_);
        }
        scheduleRetrySync();
      }

    } else {
      if (delegate && delegate->count() > 0) {
        const double rate = static_cast<double>(delegate->count()) / std::max(interfaceNowSeconds() - delegate->start(), 0.001);
        syncLog().log("Session rate: %f", rate);
        double& estimate = reset ? fullRateEstimate_ : deltaRateEstimate_;
        // The old estimate weighs twice as much as the new rate, so one unusual session moves it
        // only a third of the way: 5 with a measured 11 becomes 7.
        estimate = (rate + 2 * estimate) / 3;
        serverState_->setValue("fullRate", platform::Value(fullRateEstimate_));
        serverState_->setValue("deltaRate", platform::Value(deltaRateEstimate_));
        syncLog().log("Full sync rate: %f, Delta: %f", fullRateEstimate_, deltaRateEstimate_);
        syncLog().log("Sent %llu objects in %f s #perf", static_cast<unsigned long long>(delegate->count()),
                      interfaceNowSeconds() - delegate->start());
        if (reset) CTVReportFullSyncSuccess(true, delegate->count(), fullRateEstimate_);
      } else {
        syncLog().log("Count was zero, not updating rate estimates.");
      }
      serverState_->setIntegerValue("failureCount", 0);
      // Remembered only if the interrupted session was a reset. The next initial coordinator
      // session is then completed without a second full sync; a delta that went on would not be
      // enough for that.
      continuedFullSyncCompleted_ = session->continuesInterruptedSession() && continuingFull_;
    }
    const bool collision = error && error->is(sy::SYErrorDomain, sy::SYErrorCollisionLost);
    // After a lost collision the coordinator session is kept, so the repeated sync can answer it.
    // Otherwise it can go before declareEnd runs, since the reporter holds its own pointer to it.
    if (sessionBound_ && !collision) psySyncSession_.reset();
    sessionBound_ = false;
  }
  if (!session->isSending() && resetAfterReceiving_) {
    resetAfterReceiving_ = false;
    syncLog().log("The wrist device started over; a full sync refills it");
    service->setNeedsResetSync();
  }
  // The coordinator hears of the end once the server state records it.
  if (delegate) {
    // A faked failure reaches the coordinator as a real one would, in line with the raised count
    // and the retry scheduled above.
    const bool fake = session->isSending() && !error && failedForTesting_;
    delegate->declareEnd(fake ? std::optional<platform::Error>(platform::Error::withDescription(
                                    "CTVErrorDomain", 1, "a failure faked for testing"))
                              : error);
  }
  failedForTesting_ = false;
  session->setDelegate({});
  // The local delegate pointer keeps the object alive until this method returns.
  syncSession_.reset();
  syncLog().log("Done.");
}

// Here an error is only logged and the service is kept, unlike in start, where a failed resume
// gives it up.
void DQSyncInterface::serviceDidPairDevice(const std::shared_ptr<sy::SYService>& service) {
  std::optional<platform::Error> error;
  if (!service->resume(&error)) {
    syncLog().error("Resuming SYService on device-paired returned (possibly benign) error: %{public}@", error);
  }
}

// True asks for a reset, false lets the session go on from the shadow. Going on requires a shadow
// that did not start over, the streaming engine and, after a reset, something the wrist device
// acknowledged.
bool DQSyncInterface::serviceShouldResetAfterInterruptedSession(const std::shared_ptr<sy::SYService>&, bool wasReset,
                                                                bool peerAppliedSome) {
  ensureServerState();
  auto shadow = syncController_->dqSyncManager()->shadow();
  shadow->touch();
  if (CTVContactsShadow::hasStartedOver()) return true;
  // The change-set engine wrote the shadow before sending: it says what was handed over,
  // not what arrived, so only a full sync can make the two sides level again.
  if (!canUseVorlask()) {
    syncLog().log("An interrupted change-set session: a full sync follows");
    return true;
  }
  // A reset the wrist device acknowledged nothing of may not have reached it: start over.
  if (wasReset && !peerAppliedSome) return true;
  syncLog().log("An interrupted %{public}s sync goes on from the shadow", wasReset ? "full" : "delta");
  // continuing_ makes coordinator sessions wait for the session that goes on, until
  // serviceStartSession clears it. continuingFull_ lets its success stand in for an initial sync,
  // and wentOnAtStart_ keeps the start-up check from asking for a retry on top.
  continuing_ = true;
  continuingFull_ = wasReset;
  wentOnAtStart_ = true;
  return false;
}

}  // namespace contactssync
