/*
 * Runs the daemon's life around one sync controller, which may be created once protected data is
 * available. Notices and wakes end in startSyncControllerIfNeeded, which hands the controller to a
 * continuation, or keeps the continuation until the gate opens or a wait runs out. A calendar
 * store that does not open leaves the daemon running, to try again at the next notice, wake or
 * session; a controller that refuses to start ends it. The gate, the waiting continuations and the
 * controller are handled on one serial queue.
 */
#include "daemons/calendar-sync/engine/ZCQDaemon.h"

#include <algorithm>

#include "platform/base/Files.h"
#include "platform/base/KeyBag.h"
#include "platform/calendar/CalendarDatabase.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Service.h"
#include "platform/launch/EventStream.h"
#include "platform/log/Log.h"
#include "platform/messaging/wake/RVXWake.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry-client/ZRPairingStore.h"

namespace calendarsync {
namespace {

namespace ps = platform::pairedsync;
namespace keybag = platform::keybag;
using WakeService = platform::ipc::Service<platform::messaging::RVXWakeInterface>;

auto& zcqDaemonLog() { return platform::log::Logger::get("com.orvek.calendrosync", "daemon"); }

}  // namespace

ZCQDaemon::Environment ZCQDaemon::Environment::production() {
  namespace reg = platform::registry;
  Environment environment;
  // The registry source is made once and kept in the function, while the pairing is looked up at
  // each call, so a change of the active device is seen. Without an active pairing the result is
  // empty.
  environment.activePairing = [pairings = reg::ZRPairingStoreSourceOf(reg::ZRPairedDeviceRegistry::create())]()
      -> std::optional<ZCQPairing> {
    auto pairing = pairings();
    if (!pairing) return std::nullopt;
    return ZCQPairing{pairing->pairingID.string(), pairing->path};
  };
  environment.openCalendar = [] { return platform::calendar::CalendarDatabase::openDefault(); };
  environment.receivedFolder = platform::files::devicePath("/var/mobile/Library/CalendarSync/received");
  return environment;
}

std::shared_ptr<ZCQDaemon> ZCQDaemon::create(Environment environment) {
  // pelcord runs on the phone: its calendar settings follow to the wrist device, from the
  // first coordinator session on.
  auto preferences = std::make_shared<ZCQPreferencesObserver>(environment.activePairing, false);
  // The daemon asks again at every notice, wake and session: the store's error is worth
  // one line until the store opens again, not one per retry.
  auto toldClosed = std::make_shared<bool>(false);
  // The factory may run several times before a store opens. The preferences observer and the error
  // flag are shared between runs, so a retry neither makes a second observer nor repeats the error
  // line.
  ControllerFactory factory = [preferences, environment, toldClosed]() -> std::shared_ptr<ZCQSyncController> {
    auto opened = environment.openCalendar();
    if (!opened) {
      if (!*toldClosed) zcqDaemonLog().error("The calendar store does not open: %{public}@", opened.error());
      *toldClosed = true;
      return nullptr;
    }
    *toldClosed = false;
    auto controller =
        std::make_shared<ZCQSyncController>(std::move(*opened), environment.activePairing, environment.receivedFolder);
    controller->setPreferencesObserver(preferences);
    return controller;
  };
  // The daemon has to be owned by a shared_ptr, because start and the callbacks it sets up use
  // weak_from_this.
  return std::make_shared<ZCQDaemon>(Private{}, std::move(factory), preferences->observedNames(), environment.gateWait);
}

ZCQDaemon::ZCQDaemon(Private, ControllerFactory factory, std::vector<std::string> preferenceNames, double gateWait)
    : queue_(platform::dispatch::Queue::serial("com.orvek.pelcord.daemon")),
      factory_(std::move(factory)),
      preferenceNames_(std::move(preferenceNames)),
      gateWait_(gateWait) {}

ZCQDaemon::~ZCQDaemon() {
  // The token is valid only while the daemon still waits for the first unlock; unlockNotice resets
  // it once it has cancelled the registration.
  if (unlockToken_ != platform::notify::kInvalidToken) platform::notify::cancel(unlockToken_);
}

// One unlock since boot is enough: a device that has been locked again still counts as available,
// and so does one without a passcode.
bool ZCQDaemon::protectedDataAvailable() {
  auto state = keybag::state();
  return state.lockState == keybag::LockState::NoPasscode || state.unlockedSinceBoot;
}

// Returns false as soon as one wake service name cannot be owned; in that case no notices are
// subscribed to and the gate is not set up.
bool ZCQDaemon::start() {
  // The coordinator's session waits in its client until the controller takes it.
  coordinator_ = ps::PSYSyncCoordinator::syncCoordinatorWithServiceName(kCalendarCoordinatorService);
  for (const char* service : {kCalendarSyncService, kCalendarMutationService}) {
    auto listener = platform::ipc::Listener::create(platform::messaging::RVXWakeServiceName(service));
    listener->setQueue(queue_);
    listener->setDelegate(weak_from_this());
    if (auto owned = listener->resumeOwningName(); !owned.ok()) {
      zcqDaemonLog().error("Cannot listen as %{public}@: %@", listener->serviceName(), owned.error());
      return false;
    }
    wakeListeners_.push_back(std::move(listener));
  }
  registerForNotifications();
  std::weak_ptr<ZCQDaemon> weak = weak_from_this();
  // The gate is tested on the queue, where notices and wakes are handled too. Those that get there
  // before it wait in waiting_.
  queue_->async([weak] {
    if (auto self = weak.lock()) self->blockUntilUnlock();
  });
  return true;
}

// No thread is held here. The gate opens at once, or the method returns and a later lock status
// notice opens it through unlockNotice.
void ZCQDaemon::blockUntilUnlock() {
  const bool available = protectedDataAvailable();
  zcqDaemonLog().log("Protected data available: %d", available ? 1 : 0);
  if (available) {
    openGate();
    return;
  }
  std::weak_ptr<ZCQDaemon> weak = weak_from_this();
  auto registration = platform::notify::registerDispatch(keybag::kLockStatusNotification, queue_,
                                                         [weak](platform::notify::Token) {
                                                           if (auto self = weak.lock()) self->unlockNotice();
                                                         });
  if (!registration.ok()) {
    zcqDaemonLog().log("Failed to register for first unlock notification; continuing anyway");
    // Without the registration no notice would open the gate, so it opens now; if the store cannot
    // be opened yet, startController handles that as a retry.
    openGate();
    return;
  }
  // Stored before the direct call below, since unlockNotice cancels this very token.
  unlockToken_ = registration.token;
  zcqDaemonLog().log("Waiting for first unlock");
  // An unlock between the test above and the registration posted before anyone listened.
  unlockNotice();
}

void ZCQDaemon::unlockNotice() {
  // The notice tells of lock changes in general, so the state is tested again each time. The first
  // test stops a notice that was already queued when the gate opened.
  if (unlocked_ || !protectedDataAvailable()) return;
  zcqDaemonLog().log("Got first unlock notification");
  platform::notify::cancel(unlockToken_);
  unlockToken_ = platform::notify::kInvalidToken;
  openGate();
}

void ZCQDaemon::openGate() {
  // Set even if the controller then fails to start: from here on, callers try startController
  // directly instead of waiting.
  unlocked_ = true;
  const bool started = startController();
  // The list is taken out of the member before any continuation runs, so nothing they do can alter
  // the one being walked. A timer that fires later no longer finds its entry and does nothing.
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& [id, then] : waiting) then(started ? controller_ : nullptr);
}

// Returns true with controller_ set, or false with it null. A closed store may be tried again on
// the next call, while failed_ rules out any further attempt.
bool ZCQDaemon::startController() {
  if (controller_) return true;
  if (failed_) return false;
  controller_ = factory_ ? factory_() : nullptr;
  if (!controller_) {
    // Exiting would only bring the same failure at every start, and a coordinator that
    // gives up on a daemon that keeps ending: pelcord stays up and tries again later.
    if (!storeUnavailable_) {
      zcqDaemonLog().error("ZCQSyncController NOT started: the calendar store does not open; pelcord tries again at the "
                        "next notice, wake or session");
      // Marks the store as closed, so that repeated failures neither log this again nor set the
      // delegate a second time.
      storeUnavailable_ = true;
      // Sessions now come here, to fail rather than wait for a controller.
      coordinator_->setDelegate(weak_from_this(), queue_);
    }
    return false;
  }
  if (storeUnavailable_) {
    zcqDaemonLog().log("The calendar store opens again");
    storeUnavailable_ = false;
  }
  // The controller is started with the coordinator obtained in start(), which therefore has to
  // exist before the gate can open.
  if (!controller_->start(coordinator_)) {
    zcqDaemonLog().error("ZCQSyncController NOT started.");
    controller_.reset();
    // Stopping the main loop does not undo work already queued; failed_ keeps that work from
    // building another controller in the meantime.
    failed_ = true;
    platform::dispatch::stopMain();
    return false;
  }
  return true;
}

// The daemon becomes the coordinator's delegate in startController, after a store failed to open,
// so the gate is already open here and a new attempt can be made at once.
void ZCQDaemon::syncCoordinatorBeginSyncSession(const std::shared_ptr<ps::PSYSyncCoordinator>& coordinator,
                                                const std::shared_ptr<ps::PSYServiceSyncSession>& session) {
  if (controller_ || startController()) {
    // The controller took the coordinator over as it started; this session reached the
    // daemon first and goes on to it.
    if (auto controller = controller_) {
      // The controller does its session work on its own queue, and the block holds a reference
      // that keeps the controller alive until then.
      controller->queue()->async([controller, coordinator, session] {
        controller->syncCoordinatorBeginSyncSession(coordinator, session);
      });
    }
    return;
  }
  // A session that is absent or already finished has nobody left to tell of the failure.
  if (!session || session->isFinished()) return;
  // A store that does not open for want of room says so, for the phone to tell its user.
  session->syncDidFailWithError(platform::pairedsync::PSYErrorNotingDiskFull(
      platform::Error::withDescription("com.orvek.calendrosync", 1,
                                       "The calendar store does not open; the calendar cannot be synced now"),
      {platform::files::devicePath(platform::calendar::kDefaultDatabasePhonePath).parent_path()}));
}

// The continuation runs on the daemon's queue, with the running controller or with null when there
// is none. It may be empty, and it is dropped uncalled if the daemon is gone by then.
void ZCQDaemon::startSyncControllerIfNeeded(Then then) {
  std::weak_ptr<ZCQDaemon> weak = weak_from_this();
  queue_->async([weak, then = std::move(then)]() mutable {
    auto self = weak.lock();
    if (!self) return;
    if (self->unlocked_) {
      const bool started = self->startController();
      if (then) then(started ? self->controller_ : nullptr);
      return;
    }
    const std::uint64_t id = self->nextWaiter_++;
    // An empty continuation is replaced by one that does nothing, so openGate and the timer can
    // call each entry without testing it.
    self->waiting_[id] = then ? std::move(then) : Then([](const std::shared_ptr<ZCQSyncController>&) {});
    // The wait limits how long a caller is kept, not the gate: after it runs out the caller gets
    // null, yet a later unlock still opens the gate and starts the controller.
    self->queue_->after(self->gateWait_, [weak, id] {
      auto self = weak.lock();
      if (!self) return;
      auto it = self->waiting_.find(id);
      if (it == self->waiting_.end()) return;  // the gate opened first
      Then late = std::move(it->second);
      // Removed before the call, so that openGate cannot answer the same waiter again.
      self->waiting_.erase(it);
      zcqDaemonLog().error("ZCQSyncController NOT started.");
      late(nullptr);
    });
  });
}

void ZCQDaemon::registerForNotifications() {
  std::vector<std::string> names = {platform::calendar::kDatabaseChangedNotification,
                                    kFullSyncNotification,
                                    kTestingFullSyncNotification,
                                    kMigrationDidFinishNotification,
                                    kSignificantTimeChangeNotification,
                                    kDatabaseIdleClientPurgedNotification,
                                    kDefaultCalendarChangedNotification,
                                    platform::calendar::kSyncClientBeginningMultiSaveNotification,
                                    platform::calendar::kSyncClientFinishedMultiSaveNotification};
  // The observer's names join the same stream; handleNotification passes any name it does not
  // recognise to the controller as a preference notice.
  names.insert(names.end(), preferenceNames_.begin(), preferenceNames_.end());
  // One stream for every notice: the posts that made the notification service start
  // pelcord come first.
  std::weak_ptr<ZCQDaemon> weak = weak_from_this();
  auto events = platform::launch::subscribeToNotificationEvents(
      queue_,
      [weak](const platform::launch::Event& event) {
        if (auto self = weak.lock()) self->handleNotification(event.name);
      },
      std::move(names));
  if (!events.ok()) {
    // Not fatal: wakes can still start the controller without notices.
    zcqDaemonLog().error("No notices will be heard: %@", events.error());
    return;
  }
  events_ = std::move(events).value();
  zcqDaemonLog().log("Registered for notifications.");
}

// Picks the continuation by name and leaves the starting to startSyncControllerIfNeeded, so any
// notice, even one with nothing to do, brings the controller up. Each continuation has to accept
// null, which it gets when the wait ran out or the start failed.
void ZCQDaemon::handleNotification(const std::string& name) {
  using Controller = std::shared_ptr<ZCQSyncController>;
  Then then;
  if (name == platform::calendar::kDatabaseChangedNotification) {
    then = [](const Controller& c) {
      if (c) c->calendarStoreChanged();
    };
  } else if (name == kFullSyncNotification) {
    then = [](const Controller& c) {
      if (c) c->fullSyncRequested();
    };
  } else if (name == kTestingFullSyncNotification) {
    // The name is copied into the continuation, which may run long after the event it came from
    // has ended.
    then = [name](const Controller& c) {
      if (c) {
        c->testingFullSyncRequested(name);
      } else {
        zcqDaemonLog().log("Class C locked, full sync request ignored");
      }
    };
  } else if (name == kMigrationDidFinishNotification) {
    // The data migrator's end needs nothing of a sync: the next change or session carries on.
    then = [](const Controller& c) {
      if (c) zcqDaemonLog().log("Thinking about a migration sync.");
    };
  } else if (name == kSignificantTimeChangeNotification) {
    then = [](const Controller& c) {
      if (c) {
        c->significantTimeChange();
      } else {
        zcqDaemonLog().log("SignificantTimeChange ignored");
      }
    };
  } else if (name == kDefaultCalendarChangedNotification) {
    then = [](const Controller& c) {
      if (c) c->defaultCalendarChanged();
    };
  } else if (name == platform::calendar::kSyncClientBeginningMultiSaveNotification) {
    then = [](const Controller& c) {
      if (c) c->multiSaveBegan();
    };
  } else if (name == platform::calendar::kSyncClientFinishedMultiSaveNotification) {
    then = [](const Controller& c) {
      if (c) c->multiSaveFinished();
    };
  } else if (name == kDatabaseIdleClientPurgedNotification) {
    // Only that the controller runs: its change log answers for what the purge cost.
    then = [](const Controller&) {};
  } else {
    then = [name](const Controller& c) {
      if (c) c->preferenceNotice(name);
    };
  }
  startSyncControllerIfNeeded(std::move(then));
}

void ZCQDaemon::launchedFromWake(const std::string& service) {
  zcqDaemonLog().log("Launched from RVX");
  zcqDaemonLog().log("Woken for the traffic of %{public}@", service);
  // The wake needs no continuation, since having the controller running is its whole purpose.
  startSyncControllerIfNeeded(nullptr);
}

bool ZCQDaemon::shouldAcceptNewConnection(platform::ipc::Listener&,
                                          const std::shared_ptr<platform::ipc::Connection>& connection) {
  std::weak_ptr<ZCQDaemon> weak = weak_from_this();
  auto service = std::make_shared<WakeService>();
  service->on(platform::messaging::RVXWakeInterface::kMessageWaiting,
              [weak](platform::ipc::RequestFor<platform::messaging::RVXWakeInterface::kMessageWaiting> request,
                     const std::string& waiting) {
                // Answered first: the link service sends a wake again when no answer comes.
                request.reply();
                if (auto self = weak.lock()) self->launchedFromWake(waiting);
              });
  connection->setQueue(queue_);
  WakeService::exportOn(*connection, service);
  // The handler holds the connection weakly; a strong reference would make the connection own
  // itself through its own handler.
  std::weak_ptr<platform::ipc::Connection> weakConnection = connection;
  connection->setInvalidationHandler([weak, weakConnection] {
    auto self = weak.lock();
    if (!self) return;
    auto gone = weakConnection.lock();
    auto& list = self->wakeConnections_;
    list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& c) { return c == gone; }), list.end());
  });
  // Resumed after the queue, the service and the invalidation handler are in place, so the first
  // message already finds its receiver.
  connection->resume();
  // The list keeps the connection alive until its invalidation handler takes it out.
  wakeConnections_.push_back(connection);
  return true;
}

}  // namespace calendarsync
