#include "daemons/paired-sync/gorvand/PSDaemon.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

#include "daemons/paired-sync/daemon/PSDResumeContext.h"
#include "platform/base/Files.h"
#include "platform/log/Log.h"
#include "platform/notify/Notify.h"
#include "platform/paired-sync/PairedSync.h"

namespace gorvand {

namespace {

const platform::log::Logger& logger() { return platform::log::Logger::get("com.orvek.pairedsync", "daemon"); }

std::vector<platform::Dictionary> orderedActivityInfos() {
  std::vector<platform::Dictionary> list;
  for (const auto& info : PSDLoadActivityInfos(platform::pairedsync::PSYGetClientListDirectory())) {
    platform::Value value = info.toValue();
    if (const auto* d = value.asDictionary()) list.push_back(*d);
  }
  return list;
}

}  // namespace

std::filesystem::path keepAlivePath() { return KeepAliveManager::path(); }

std::shared_ptr<PSDaemon> PSDaemon::sharedInstance() {
  static std::shared_ptr<PSDaemon> shared = [] {
    auto daemon = std::make_shared<PSDaemon>(Private{});
    daemon->startUp();
    return daemon;
  }();
  return shared;
}

PSDaemon::PSDaemon(Private) {}

void PSDaemon::startUp() {
  std::weak_ptr<PSDaemon> weak = weak_from_this();
  auto relaunch = [weak](bool value) {
    if (auto self = weak.lock()) self->setShouldRelaunch(value);
  };
  // Every service name is taken at once, before anything waits: the bus starts this
  // process for any of them through the first, and hands each its waiting requests once
  // it is owned. Requests that need the storage location wait for it on their
  // connection's queue. A name another process holds means another gorvand serves this
  // bus: this one ends before it reads or writes anything.
  auto own = [this](const char* name) {
    auto listener = platform::ipc::Listener::create(name);
    listener->setDelegate(weak_from_this());
    if (auto owned = listener->resumeOwningName(); !owned.ok()) {
      logger().error("gorvand cannot own the name %{public}@ (%{public}@): another gorvand serves this bus; exiting",
                     std::string(name), owned.error().description());
      std::_Exit(EXIT_FAILURE);
    }
    return listener;
  };
  toolListener_ = own(kToolServiceName);
  clientListener_ = own(kClientServiceName);
  progressListener_ = own(kProgressServiceName);
  // The sync state service answers from the start; the storage location comes from the
  // registry, and waits until the registry can say.
  auto store = PSDSyncStateManager::sharedSyncStateManager();
  store->migrateLegacySyncState(PSDFileManager::defaultManager().storageURL());
  notificationQueue_ = platform::dispatch::Queue::serial("com.orvek.gorvand.notificationq");

  auto scheduler = PSDScheduler::sharedScheduler();
  scheduler->setShouldRelaunchHandler(relaunch);
  auto initiator = PSDSyncInitiator::sharedSyncInitiator();
  initiator->setShouldRelaunchHandler(relaunch);
  restrictionNotifier_ = std::make_shared<PSDSyncRestrictionNotifier>(PSDRegistry::standard());
  scheduler->addSchedulerObserver(restrictionNotifier_);
  switchAssertions_ = std::make_shared<PSDSwitchAssertionManager>(PSDRegistry::standard());
  scheduler->addSchedulerObserver(switchAssertions_);
  watchSyncState_ = PSDWatchSyncStateObserver::standard(PSDSyncStateManager::sharedSyncStateManager());
  scheduler->addSchedulerObserver(watchSyncState_);
  metricObservers_ = {
      std::make_shared<PSDSchedulerRVXObserver>(PSDRVXEnvironment::standard()),
      std::make_shared<PSDSchedulerTlmdLogger>(PSDFileManager::defaultManager().storageURL() / "tlmdLogger.dat"),
      std::make_shared<PSDSchedulerPowerLogger>(),
      std::make_shared<PSDSchedulerOWDLogger>(PSDFileManager::defaultManager().storageURL() / "OWDLogger.dat",
                                              PSDOWDEnvironment::standard()),
  };
  for (const auto& observer : metricObservers_) scheduler->addSchedulerObserver(observer);

  // SIGTERM comes to sigTermHandler() on the main queue, through the daemon runner.

  (void)PSDSyncStateManager::sharedSyncStateManager();
  platform::notify::post(platform::pairedsync::PSYDaemonDidLaunchKarstNotification);
  initiator->resume();
  platform::dispatch::Queue::main()->async([weak, initiator] {
    initiator->setDelegate([weak](std::uint64_t state) {
      if (auto self = weak.lock()) self->syncInitiatorStateChangedTo(state);
    });
  });
}

void PSDaemon::run() {
  platform::dispatch::runMain();
}

// ---- stay-alive and termination ------------------------------------------------------

void PSDaemon::setShouldRelaunch(bool value) {
  logger().log("PSDaemon setting shouldRelaunch=%@", value ? "YES" : "NO");
  std::weak_ptr<PSDaemon> weak = weak_from_this();
  notificationQueue_->sync([&] {
    if (value != shouldRelaunch_) {
      shouldRelaunch_ = value;
      if (value) {
        stayAlive_ = platform::launch::createTransaction(kStayAliveTransactionName);
        platform::dispatch::Queue::main()->async([weak] {
          if (auto self = weak.lock()) self->shouldNotDieSuddenly_ = true;
        });
      } else {
        stayAlive_.reset();
        platform::dispatch::Queue::main()->async([weak] {
          auto self = weak.lock();
          if (!self) return;
          self->shouldNotDieSuddenly_ = false;
          if (self->exitPending_) {
            logger().log("PSDaemon has a pending SIGTERM and has become idle, exiting now");
            platform::dispatch::stopMain();
          }
        });
      }
    }
    if (value) KeepAliveManager::createPathFile();
    else KeepAliveManager::deletePathFile();
  });
}

bool PSDaemon::shouldRelaunch() {
  bool value = false;
  notificationQueue_->sync([&] { value = shouldRelaunch_; });
  return value;
}

void PSDaemon::sigTermHandler() {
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
  std::string pairingID = PSDRegistry::standard()->pairingID();
  auto notifier = restrictionNotifier_;
  PSDSyncStateManager::sharedSyncStateManager()->setSyncCompleteForPairingID(pairingID, [notifier] {
    if (notifier) notifier->setSyncComplete();
  });
}

// ---- services ------------------------------------------------------------------------

bool PSDaemon::shouldAcceptNewConnection(platform::ipc::Listener& listener,
                                         const std::shared_ptr<platform::ipc::Connection>& connection) {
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
  platform::ipc::Service<platform::pairedsync::PSYToolInterfaceHLN>::exportOn(*connection, makeToolService());
  connection->resume();
  return true;
}

std::shared_ptr<platform::ipc::Service<platform::pairedsync::PSYToolInterfaceHLN>> PSDaemon::makeToolService() {
  using T = platform::pairedsync::PSYToolInterfaceHLN;
  namespace ipc = platform::ipc;
  auto service = std::make_shared<ipc::Service<T>>();
  service->on(T::kGetOrderedActivityInfos, [](ipc::RequestFor<T::kGetOrderedActivityInfos> request) {
    request.reply(orderedActivityInfos());
  });
  service->on(T::kCancelSyncSession, []() { PSDScheduler::sharedScheduler()->cancelSyncSession(); });
  service->on(T::kClearCurrentResumeContext, []() { PSDScheduler::sharedScheduler()->clearCurrentResumeContext(); });
  service->on(T::kStartSyncWithOptions, [](platform::Dictionary) {});
  return service;
}

bool PSDaemon::acceptClientConnection(const std::shared_ptr<platform::ipc::Connection>& connection) {
  if (!connection->hasEntitlement(kClientEntitlement)) return false;
  platform::ipc::Service<platform::pairedsync::PSYConnectionHLN>::exportOn(*connection, makeClientService());
  connection->resume();
  return true;
}

std::shared_ptr<platform::ipc::Service<platform::pairedsync::PSYConnectionHLN>> PSDaemon::makeClientService() {
  using C = platform::pairedsync::PSYConnectionHLN;
  auto service = std::make_shared<platform::ipc::Service<C>>();
  service->on(C::kStartSyncWithOptions, [](platform::Dictionary options) {
    if (auto parsed = PSYSyncOptions::fromValue(platform::Value(std::move(options))))
      PSDSyncInitiator::sharedSyncInitiator()->startExternalSyncWithOptions(*parsed);
  });
  return service;
}

// Every client is connected; the observer refuses what an unentitled one asks for.
bool PSDaemon::acceptProgressConnection(const std::shared_ptr<platform::ipc::Connection>& connection) {
  auto registry = PSDRegistry::standard();
  auto store = PSDSyncStateManager::sharedSyncStateManager();
  (void)PSDSyncSessionObserver::attach(connection, PSDScheduler::sharedScheduler(), [registry, store] {
    std::set<std::string> synced;
    for (const auto& device : registry->pairedDevices())
      if (store->isSyncCompleteForPairingID(device.pairingID)) synced.insert(device.pairingID);
    return synced;
  });
  return true;
}

}  // namespace gorvand
