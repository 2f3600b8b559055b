/*
 * Builds the daemon's components in order and serves three listeners whose peers may arrive while
 * that build is still running. A peer is accepted or refused at once, but the work of connecting
 * it passes through one of two gates, which open as the parts it needs come to exist. The
 * scheduler and the initiator report back through a relaunch handler, which keeps the stay-alive
 * transaction, the keep-alive file and the termination flags in step. That state is split between
 * the notification queue and the main queue, and the flags rely on staying on their own queue.
 */
#include "daemons/paired-sync/gorvand/PSDaemon.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

#include "daemons/paired-sync/daemon/PSDResumeContext.h"
#include "platform/base/Files.h"
#include "platform/launch/SharedInstance.h"
#include "platform/log/Log.h"
#include "platform/notify/Notify.h"
#include "platform/paired-sync/PairedSync.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"

namespace gorvand {

namespace {

const platform::log::Logger& logger() { return platform::log::Logger::get("com.orvek.pairedsync", "daemon"); }

platform::launch::SharedInstance<PSDaemon>& sharedSlot() {
  static platform::launch::SharedInstance<PSDaemon> slot("PSDaemon");
  return slot;
}

}  // namespace

std::filesystem::path keepAlivePath() { return KeepAliveManager::path(); }

PSDaemon::Environment PSDaemon::Environment::production() {
  Environment env;
  env.makeRegistry = [] { return PSDRegistry::makeClient(); };
  env.makeFileManager = [] {
    namespace reg = platform::registry;
    return PSDFileManager::fromRegistry(reg::ZRPairingStoreSourceOf(reg::ZRPairedDeviceRegistry::create()));
  };
  // The registry asks for sync states as soon as a device is paired, and gets an answer
  // before the storage location is known.
  env.makeSyncStateManager = [](std::shared_ptr<PSDRegistry> registry) {
    // The storage location reaches the store later, when startUp() calls migrateLegacySyncState().
    return PSDSyncStateManager::create({std::move(registry), {}});
  };
  env.makeScheduler = [] { return PSDScheduler::create({}); };
  env.clientListDirectory = [] { return platform::pairedsync::PSYGetClientListDirectory(); };
  env.preferredOrdering = [] { return platform::pairedsync::PSYGetPreferredActivityOrdering(); };
  env.makeMetricObservers = [](const PSDFileManager& files) {
    // Two of these keep a data file under the storage location, so this maker can run only once
    // the file manager exists.
    return std::vector<std::shared_ptr<PSDSchedulerObserver>>{
        std::make_shared<PSDSchedulerRVXObserver>(PSDRVXEnvironment::standard()),
        std::make_shared<PSDSchedulerTlmdLogger>(files.storageURL() / "tlmdLogger.dat"),
        std::make_shared<PSDSchedulerPowerLogger>(),
        std::make_shared<PSDSchedulerOWDLogger>(files.storageURL() / "OWDLogger.dat", PSDOWDEnvironment::standard()),
    };
  };
  return env;
}

std::shared_ptr<PSDaemon> PSDaemon::create(Environment environment, Listeners listeners) {
  auto daemon = std::make_shared<PSDaemon>(Private{}, std::move(environment), std::move(listeners));
  // The services its peers are given (waiting for the start, see Gate) reach it
  // through the shared instance.
  setSharedInstance(daemon);
  // Kept out of the constructor because weak_from_this() is empty until a shared_ptr owns the
  // object; the delegates and handlers set there would never reach the daemon.
  daemon->startUp();
  return daemon;
}

std::shared_ptr<PSDaemon> PSDaemon::sharedInstance() { return sharedSlot().get(); }

void PSDaemon::setSharedInstance(const std::shared_ptr<PSDaemon>& made) { sharedSlot().set(made); }

PSDaemon::PSDaemon(Private, Environment environment, Listeners listeners)
    : env_(std::move(environment)),
      toolListener_(std::move(listeners.tool)),
      clientListener_(std::move(listeners.client)),
      progressListener_(std::move(listeners.progress)),
      listenerQueue_(std::move(listeners.suspendedQueue)) {}

PSDaemon::~PSDaemon() {
  for (const auto& listener : {toolListener_, clientListener_, progressListener_})
    if (listener) listener->invalidate();
}

void PSDaemon::startUp() {
  std::weak_ptr<PSDaemon> weak = weak_from_this();
  // Held weakly because the daemon owns the scheduler and the initiator that keep this handler; a
  // strong pointer would form a cycle and the destructor would never run.
  auto relaunch = [weak](bool value) {
    if (auto self = weak.lock()) self->setShouldRelaunch(value);
  };
  // The names are owned (by the runner, before anything waits); their peers are decided
  // once this is their delegate, on a queue that does not wait for the storage location
  // below. A peer's requests wait, unresumed, until the parts they reach are built (Gate).
  for (const auto& listener : {toolListener_, clientListener_, progressListener_})
    if (listener) listener->setDelegate(weak_from_this());
  // Resumed only after every listener has its delegate, so no peer is decided without one.
  if (listenerQueue_) listenerQueue_->resume();
  clientListDirectory_ = env_.clientListDirectory();
  // Must exist before the relaunch handler is installed, since setShouldRelaunch() runs its work
  // on this queue.
  notificationQueue_ = platform::dispatch::Queue::serial("com.orvek.gorvand.notificationq");
  registry_ = env_.makeRegistry();
  // The sync state service and the session's progress answer from the start; the storage
  // location comes from the registry, and waits until the registry can say.
  store_ = env_.makeSyncStateManager(registry_);
  PSDSyncStateManager::setSharedSyncStateManager(store_);
  scheduler_ = env_.makeScheduler();
  PSDScheduler::setSharedScheduler(scheduler_);
  scheduler_->setShouldRelaunchHandler(relaunch);
  // Tool and progress peers that waited are connected here, on this thread, before the next step,
  // which may block on the registry. Client peers keep waiting for built_.
  scheduled_.open();
  files_ = std::make_shared<PSDFileManager>(env_.makeFileManager());
  PSDFileManager::setDefaultManager(files_);
  store_->migrateLegacySyncState(files_->storageURL());
  initiator_ = PSDSyncInitiator::create({scheduler_, store_, registry_, PSDResumeContext::defaultURL(*files_),
                                         clientListDirectory_, env_.preferredOrdering(), {}});
  PSDSyncInitiator::setSharedSyncInitiator(initiator_);
  initiator_->setShouldRelaunchHandler(relaunch);
  restrictionNotifier_ = std::make_shared<PSDSyncRestrictionNotifier>(registry_);
  scheduler_->addSchedulerObserver(restrictionNotifier_);
  switchAssertions_ = std::make_shared<PSDSwitchAssertionManager>(registry_);
  scheduler_->addSchedulerObserver(switchAssertions_);
  watchSyncState_ = PSDWatchSyncStateObserver::standard(store_);
  scheduler_->addSchedulerObserver(watchSyncState_);
  metricObservers_ = env_.makeMetricObservers(*files_);
  for (const auto& observer : metricObservers_) scheduler_->addSchedulerObserver(observer);

  // SIGTERM comes to sigTermHandler() on the main queue, through the daemon runner.

  built_.open();
  platform::notify::post(platform::pairedsync::PSYDaemonDidLaunchKarstNotification);
  initiator_->resume();
  // The block holds the initiator strongly so that it still exists when the main queue gets here,
  // but the daemon weakly, because the initiator keeps the delegate and the daemon owns the
  // initiator.
  platform::dispatch::Queue::main()->async([weak, initiator = initiator_] {
    initiator->setDelegate([weak](std::uint64_t state) {
      if (auto self = weak.lock()) self->syncInitiatorStateChangedTo(state);
    });
  });
}

std::vector<platform::Dictionary> PSDaemon::orderedActivityInfos() const {
  std::vector<platform::Dictionary> list;
  // Loaded again on each call, with nothing cached here. The directory is set before scheduled_
  // opens, so a tool request can be answered while the storage location is still awaited.
  for (const auto& info : PSDLoadActivityInfos(clientListDirectory_)) {
    platform::Value value = info.toValue();
    if (const auto* d = value.asDictionary()) list.push_back(*d);
  }
  return list;
}

// ---- stay-alive and termination ------------------------------------------------------

void PSDaemon::setShouldRelaunch(bool value) {
  logger().log("PSDaemon setting shouldRelaunch=%@", value ? "YES" : "NO");
  std::weak_ptr<PSDaemon> weak = weak_from_this();
  // Synchronous, so the keep-alive file is already up to date when the caller returns. The queue
  // is serial: calling this from the queue itself would deadlock.
  notificationQueue_->sync([&] {
    // Only a change touches the transaction and the main-queue flag; a second true in a row does
    // not create another transaction.
    if (value != shouldRelaunch_) {
      shouldRelaunch_ = value;
      if (value) {
        stayAlive_ = platform::launch::createTransaction(kStayAliveTransactionName);
        // The flag belongs to the main queue, where sigTermHandler() reads it without a lock. It
        // is posted and not waited for, because a caller on the main queue is itself blocked in
        // the sync above.
        platform::dispatch::Queue::main()->async([weak] {
          if (auto self = weak.lock()) self->shouldNotDieSuddenly_ = true;
        });
      } else {
        stayAlive_.reset();
        platform::dispatch::Queue::main()->async([weak] {
          auto self = weak.lock();
          if (!self) return;
          self->shouldNotDieSuddenly_ = false;
          // For example: true is set, a SIGTERM arrives and is only noted, then false is set and
          // the daemon exits here. A SIGTERM that lands after the transaction is released but
          // before this block runs is still caught, as the flag was still true when it came.
          if (self->exitPending_) {
            logger().log("PSDaemon has a pending SIGTERM and has become idle, exiting now");
            platform::dispatch::stopMain();
          }
        });
      }
    }
    // Outside the change test on purpose of the first call: shouldRelaunch_ starts false, so an
    // initial false changes nothing above, yet still removes a file left by an earlier run.
    if (value) KeepAliveManager::createPathFile();
    else KeepAliveManager::deletePathFile();
  });
}

bool PSDaemon::shouldRelaunch() {
  bool value = false;
  // Waits for a change in progress, and like setShouldRelaunch() must not be called from the
  // notification queue.
  notificationQueue_->sync([&] { value = shouldRelaunch_; });
  return value;
}

void PSDaemon::sigTermHandler() {
  // Must run on the main queue, which guards both flags. The flag starts false, so a SIGTERM
  // before any session ends the daemon at once.
  if (!shouldNotDieSuddenly_) {
    logger().log("PSDaemon has received a SIGTERM, and is idle, exiting");
    // main ends the queues' work before the process exits, so that none runs while the
    // exit handlers destroy the statics.
    platform::dispatch::stopMain();
    return;
  }
  logger().log("PSDaemon has received a SIGTERM, but is not idle, not exiting for now");
  exitPending_ = true;
}

void PSDaemon::syncInitiatorStateChangedTo(std::uint64_t state) {
  if (state != kInitiatorIdleNotSynced && state != kInitiatorIdleSynced) return;
  std::string pairingID = registry_->pairingID();
  auto notifier = restrictionNotifier_;
  // The callback holds the notifier itself, so it does not depend on the daemon still being alive
  // when the store calls it.
  store_->setSyncCompleteForPairingID(pairingID, [notifier] {
    if (notifier) notifier->setSyncComplete();
  });
}

// ---- services ------------------------------------------------------------------------

bool PSDaemon::shouldAcceptNewConnection(platform::ipc::Listener& listener,
                                         const std::shared_ptr<platform::ipc::Connection>& connection) {
  // Listeners are told apart by address, and one that is none of the three is refused.
  if (&listener == toolListener_.get()) return acceptToolConnection(connection);
  if (&listener == clientListener_.get()) return acceptClientConnection(connection);
  if (&listener == progressListener_.get()) return acceptProgressConnection(connection);
  return false;
}

bool PSDaemon::acceptToolConnection(const std::shared_ptr<platform::ipc::Connection>& connection) {
  if (!connection->hasEntitlement(kToolEntitlement)) {
    logger().log("Tool connection %{public}@ is missing entitlement", connection->peerName());
    return false;
  }
  // The entitlement was checked before the gate, so a refused peer never waits in it. The
  // connection is resumed after the export, so no request arrives before there is a service to
  // take it.
  scheduled_.run([connection] {
    platform::ipc::Service<platform::pairedsync::PSYToolInterfaceHLN>::exportOn(*connection, makeToolService());
    connection->resume();
  });
  return true;
}

std::shared_ptr<platform::ipc::Service<platform::pairedsync::PSYToolInterfaceHLN>> PSDaemon::makeToolService() {
  using T = platform::pairedsync::PSYToolInterfaceHLN;
  namespace ipc = platform::ipc;
  auto service = std::make_shared<ipc::Service<T>>();
  // With no shared daemon the reply still goes out, carrying an empty list, so the caller is not
  // left waiting.
  service->on(T::kGetOrderedActivityInfos, [](ipc::RequestFor<T::kGetOrderedActivityInfos> request) {
    std::vector<platform::Dictionary> infos;
    if (auto daemon = sharedInstance()) infos = daemon->orderedActivityInfos();
    // Answered holding no part of the daemon: the caller may end it next.
    request.reply(std::move(infos));
  });
  service->on(T::kCancelSyncSession, []() {
    if (auto scheduler = PSDScheduler::sharedScheduler()) scheduler->cancelSyncSession();
  });
  service->on(T::kClearCurrentResumeContext, []() {
    if (auto scheduler = PSDScheduler::sharedScheduler()) scheduler->clearCurrentResumeContext();
  });
  service->on(T::kStartSyncWithOptions, [](platform::Dictionary) {});
  return service;
}

bool PSDaemon::acceptClientConnection(const std::shared_ptr<platform::ipc::Connection>& connection) {
  if (!connection->hasEntitlement(kClientEntitlement)) return false;
  // Waits for built_ and not scheduled_, because a start request goes to the initiator, which is
  // made only after scheduled_ has opened.
  built_.run([connection] {
    platform::ipc::Service<platform::pairedsync::PSYConnectionHLN>::exportOn(*connection, makeClientService());
    connection->resume();
  });
  return true;
}

std::shared_ptr<platform::ipc::Service<platform::pairedsync::PSYConnectionHLN>> PSDaemon::makeClientService() {
  using C = platform::pairedsync::PSYConnectionHLN;
  auto service = std::make_shared<platform::ipc::Service<C>>();
  service->on(C::kStartSyncWithOptions, [](platform::Dictionary options) {
    auto initiator = PSDSyncInitiator::sharedSyncInitiator();
    if (!initiator) return;
    // Options that do not parse start nothing.
    if (auto parsed = PSYSyncOptions::fromValue(platform::Value(std::move(options))))
      initiator->startExternalSyncWithOptions(*parsed);
  });
  return service;
}

// Every client is connected; the observer refuses what an unentitled one asks for.
bool PSDaemon::acceptProgressConnection(const std::shared_ptr<platform::ipc::Connection>& connection) {
  scheduled_.run([this, connection] {
    // The lambda passed below keeps its own hold on the registry and the store. It works out the
    // set anew at each call: with A and B paired and only B complete, it returns just B.
    auto registry = registry_;
    auto store = store_;
    (void)PSDSyncSessionObserver::attach(connection, scheduler_, [registry, store] {
      std::set<std::string> synced;
      for (const auto& device : registry->pairedDevices())
        if (store->isSyncCompleteForPairingID(device.pairingID)) synced.insert(device.pairingID);
      return synced;
    });
  });
  return true;
}

// Before the gate opens, work is stored and later runs on the thread that calls open(); afterwards
// it runs at once on the caller's thread. It runs outside the lock, so work may itself use the
// gate without deadlocking.
void PSDaemon::Gate::run(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    if (!open_) {
      waiting_.push_back(std::move(work));
      return;
    }
  }
  work();
}

void PSDaemon::Gate::open() {
  std::vector<std::function<void()>> waiting;
  {
    std::lock_guard lock(mutex_);
    // The flag and the swap share one lock, so no work can slip into waiting_ after it was emptied
    // and be lost.
    open_ = true;
    waiting.swap(waiting_);
  }
  // Stored work runs in arrival order, but later work does not queue behind it: with A and B
  // stored, a C that arrives from another thread during this loop may run before B.
  for (auto& work : waiting) work();
}

}  // namespace gorvand
