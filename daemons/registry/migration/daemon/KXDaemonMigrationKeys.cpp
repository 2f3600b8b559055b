/*
 * Connects the key pusher and the auto-trigger to a running daemon through small adapters that
 * look their target up at each call. start() takes the context, migrator and peers, makes the
 * pusher and queues makeAutoTrigger on the first-unlock queue; that step builds the trigger's
 * services, then the trigger, then hands it its cloud and its observers. Callbacks into the daemon
 * hold weak references, so a component that is gone reads as absent. Notices from other queues
 * either hop to the registry queue or, for assertions, reach the trigger on the assertion
 * manager's queue.
 */
#include "daemons/registry/migration/daemon/KXDaemonMigrationKeys.h"

#include "daemons/registry/core/pairing/ZRPairingEntryPoints.h"
#include "daemons/registry/core/readiness/ZRRVXReadiness.h"
#include "daemons/registry/core/recovery/ZRMigrationEntryPoints.h"
#include "daemons/registry/core/switching/ZRActiveDeviceAssertionManager.h"
#include "daemons/registry/core/unpair/ZRUnpairFlowRunner.h"
#include "daemons/registry/foundation/process/ZRLog.h"
#include "daemons/registry/foundation/queues/ZRQueue.h"
#include "daemons/registry/links/ZRRemoteObjectClassA.h"
#include "daemons/registry/links/ZRRemoteObjectCloud.h"
#include "daemons/registry/migrator/KXPhoneMigrator.h"
#include "platform/paired-sync/PSYInitialSyncStateObserver.h"

namespace quellind::migration {

using platform::Error;
using platform::Uuid;

namespace {

// The assertions answer from the main queue; the registry queue waits for them no longer
// than this, and a read that times out counts as no assertion held.
constexpr double kAssertionReadTimeoutSeconds = 2.0;
constexpr const char* kTriggerUnpairCaller = "quellind";

// Answers null in three cases: readiness is gone, the slot picked by `which` is empty, or the
// slot's remote object is not a Link. The caller gets a strong reference, so the remote object
// outlives the call made on it even if the links are torn down meanwhile.
template <typename Link>
std::shared_ptr<Link> currentLink(const std::weak_ptr<ZRRVXReadiness>& weakReadiness,
                                  std::shared_ptr<ZRRVXLink> ZRRVXLinkSet::*which) {
  auto readiness = weakReadiness.lock();
  // The strong reference taken above keeps readiness alive while its link set is read below.
  if (!readiness) return nullptr;
  const auto& link = readiness->links().*which;
  return link ? std::dynamic_pointer_cast<Link>(link->remoteObject()) : nullptr;
}

// The class-A link of the moment as the pusher's key channel.
class ContextKeyChannel final : public KXMigrationKeyChannel {
 public:
  explicit ContextKeyChannel(std::weak_ptr<ZRRVXReadiness> readiness) : readiness_(std::move(readiness)) {}
  bool hasLink() const override { return link() != nullptr; }
  bool defaultPairedDeviceIsConnected() const override { return ZRClassAKeyChannel(link()).defaultPairedDeviceIsConnected(); }
  void sendSetKey(const Uuid& bluetoothID, const platform::Data& key, std::int32_t revision,
                  std::function<void(bool)> done) override {
    // Looked up once and kept for both the check and the send; a second lookup could come back
    // null after the check passed.
    auto current = link();
    if (!current) {
      // Without a link the failure is given at once, before sendSetKey returns, so the caller must
      // be ready for `done` inside its own call.
      done(false);
      return;
    }
    // The channel wrapper is a temporary of this statement, so the adapter keeps no link from one
    // call to the next.
    ZRClassAKeyChannel(std::move(current)).sendSetKey(bluetoothID, key, revision, std::move(done));
  }

 private:
  std::shared_ptr<ZRRemoteObjectClassA> link() const { return currentLink<ZRRemoteObjectClassA>(readiness_, &ZRRVXLinkSet::classA); }
  std::weak_ptr<ZRRVXReadiness> readiness_;
};

// The cloud link of the moment as the trigger's cloud: without one, no accounts.
class ContextCloud final : public KXMigrationCloud {
 public:
  explicit ContextCloud(std::weak_ptr<ZRRVXReadiness> readiness) : readiness_(std::move(readiness)) {}
  bool hasAccounts() const override {
    auto current = link();
    return current && ZRCloudMigrationChannel(current).hasAccounts();
  }
  std::optional<std::set<std::string>> deviceUniqueIdentifiers() const override {
    auto current = link();
    // No link gives nullopt and not an empty set, so the caller can tell an unknown device list
    // from one with no devices in it.
    return current ? ZRCloudMigrationChannel(current).deviceUniqueIdentifiers() : std::nullopt;
  }
  void sendMigrationRequest(const std::set<std::string>& destinations,
                            std::function<void(const std::optional<Error>&, std::int32_t)> response) override {
    auto current = link();
    if (!current) {
      // Like the key channel, a missing link is answered inside the call, with an error and a
      // response code of 0; the error is what marks the request as not sent.
      response(Error::withDescription(kZRRemoteObjectCloudErrorDomain, 1, "RVX response failure"), 0);
      return;
    }
    ZRCloudMigrationChannel(std::move(current)).sendMigrationRequest(destinations, std::move(response));
  }

 private:
  std::shared_ptr<ZRRemoteObjectCloud> link() const { return currentLink<ZRRemoteObjectCloud>(readiness_, &ZRRVXLinkSet::cloud); }
  std::weak_ptr<ZRRVXReadiness> readiness_;
};

// Reads the manager at each question and caches nothing. It owns a share of the manager, so a seam
// handed out earlier still answers after the object that made it is gone.
class KeychainSyncSeam final : public ZRKeychainSyncStatus {
 public:
  explicit KeychainSyncSeam(std::shared_ptr<ZRKeychainSyncStatusManager> manager) : manager_(std::move(manager)) {}
  bool isEnabled() const override { return manager_->enabled(); }

 private:
  std::shared_ptr<ZRKeychainSyncStatusManager> manager_;
};

// The tracker is made at its first question, which is the restore check at start-up: it
// reads the file as that check finds it.
class UDIDTrackerSeam final : public ZRUDIDTracker {
 public:
  // Keeps the source for later; nothing is read here.
  explicit UDIDTrackerSeam(KXUDIDSource source) : source_(std::move(source)) {}
  bool UDIDChanged() const override { return tracker().UDIDChanged(); }
  void writeUDID() override { tracker().writeUDID(); }

 private:
  // Whichever of UDIDChanged() and writeUDID() comes first makes the tracker, and later calls get
  // that same one. The optional is mutable because the const question may be the call that fills
  // it. No lock guards it, so the calls belong on one queue.
  KXUDIDTracker& tracker() const {
    if (!tracker_) tracker_.emplace(source_);
    return *tracker_;
  }
  KXUDIDSource source_;
  mutable std::optional<KXUDIDTracker> tracker_;
};

}  // namespace

// The initial-sync state service's notices for the trigger, moved to the registry queue.
class KXDaemonMigrationKeys::TriggerSyncDelegate final
    : public platform::pairedsync::PSYInitialSyncStateObserverDelegate,
      public std::enable_shared_from_this<TriggerSyncDelegate> {
 public:
  // Made by autoTriggerServices() before the trigger exists, so `trigger` starts out empty and
  // makeAutoTrigger fills it in.
  explicit TriggerSyncDelegate(std::shared_ptr<platform::dispatch::Queue> queue) : queue_(std::move(queue)) {}
  void initialSyncStateObserverSyncDidReset(const Uuid& pairingID) override {
    // The identifier is captured by value: the call runs later on the registry queue, when the
    // reference given with the notice may no longer be valid.
    on([pairingID](KXMigrationAutoTrigger& trigger) { trigger.syncDidResetForPairingIdentifier(pairingID); });
  }
  void initialSyncStateObserverInitialSyncDidComplete(const Uuid& pairingID) override {
    on([pairingID](KXMigrationAutoTrigger& trigger) { trigger.initialSyncDidCompleteForPairingIdentifier(pairingID); });
  }
  void initialSyncStateObserverClientCanRetryFailedRequests() override {
    on([](KXMigrationAutoTrigger& trigger) { trigger.initialSyncStateObserverClientCanRetryFailedRequests(); });
  }
  // Set and read on the registry queue only.
  std::weak_ptr<KXMigrationAutoTrigger> trigger;

 private:
  // The notices come on the observer's own queue.
  void on(std::function<void(KXMigrationAutoTrigger&)> call) {
    // Only a weak reference to this delegate crosses queues, and `trigger` is read inside the
    // block. Reading it before the hop would race with makeAutoTrigger, which assigns it. A notice
    // that finds the delegate or the trigger gone is dropped.
    queue_->async([weak = weak_from_this(), call = std::move(call)] {
      auto self = weak.lock();
      auto strong = self ? self->trigger.lock() : nullptr;
      if (strong) call(*strong);
    });
  }
  std::shared_ptr<platform::dispatch::Queue> queue_;
};

// The daemon as an observer of the keychain-sync state.
class KXDaemonMigrationKeys::SyncObserver final : public ZRKeychainSyncStatusManagerObserver {
 public:
  // Holds its own copy of the daemon's callback. An empty one is skipped in the notice below,
  // since calling an empty std::function throws.
  explicit SyncObserver(std::function<void(bool)> changed) : changed_(std::move(changed)) {}
  void keychainSyncStatusDidChange(bool enabled) override {
    if (changed_) changed_(enabled);
  }

 private:
  std::function<void(bool)> changed_;
};

// Called on the assertion manager's queue; the trigger reads the assertions there too.
class KXDaemonMigrationKeys::AssertionObserver final : public ZRActiveDeviceAssertionManagerObserver {
 public:
  explicit AssertionObserver(std::weak_ptr<KXMigrationAutoTrigger> trigger) : trigger_(std::move(trigger)) {}
  void activeDeviceAssertionManagerChangedState() override {
    // The lock keeps the trigger alive for the length of the notice, although its owner lives on
    // another queue.
    if (auto trigger = trigger_.lock()) trigger->activeDeviceAssertionManagerChangedState();
  }

 private:
  std::weak_ptr<KXMigrationAutoTrigger> trigger_;
};

// Shared ownership is required: start() takes weak_from_this(), which is empty for an object no
// shared_ptr owns, and its callbacks would then do nothing. The constructor has to be public for
// make_shared.
std::shared_ptr<KXDaemonMigrationKeys> KXDaemonMigrationKeys::create(KXDaemonMigrationKeysEnvironment environment) {
  return std::make_shared<KXDaemonMigrationKeys>(Private{}, std::move(environment));
}

// Members are initialised in the order the header declares them, so env_ must stay declared first:
// the three after it read env_, and the parameter has been moved from by then.
KXDaemonMigrationKeys::KXDaemonMigrationKeys(Private, KXDaemonMigrationKeysEnvironment environment)
    : env_(std::move(environment)),
      keychainSync_(ZRKeychainSyncStatusManager::initWithQueue(env_.queue)),
      syncObserver_(std::make_shared<SyncObserver>(env_.keychainSyncStatusDidChange)),
      udidTracker_(std::make_shared<UDIDTrackerSeam>(env_.udidSource)) {
  // Registered here and not in start(), so a change of state before the daemon starts its
  // components is heard too.
  keychainSync_->addObserver(syncObserver_);
}

// Each call makes a new adapter, but they all share the one manager and therefore give the same
// answer.
std::shared_ptr<ZRKeychainSyncStatus> KXDaemonMigrationKeys::keychainSyncSeam() const {
  return std::make_shared<KeychainSyncSeam>(keychainSync_);
}

// Hands out the one seam made in the constructor, so every holder shares the tracker made at the
// first question.
std::shared_ptr<ZRUDIDTracker> KXDaemonMigrationKeys::udidTrackerSeam() const { return udidTracker_; }

// Sets up the pusher at once and the trigger later. The guard is set after the components are
// found, so a start() that came too early logs, changes nothing and can be called again.
void KXDaemonMigrationKeys::start() {
  if (started_) return;
  // An empty provider counts the same as one that answers null; both end in the error below.
  auto context = env_.context ? env_.context() : nullptr;
  auto migrator = env_.migrator ? env_.migrator() : nullptr;
  if (!context || !context->history || !migrator) {
    ZRDaemonLog().error("The migration key's components were not made: the daemon has no history or migrator yet");
    return;
  }
  started_ = true;
  context_ = context;
  // Must come before the key channel is made, which copies peers_.readiness. With no peers
  // provider the reference stays empty and the channel reports no link.
  if (env_.peers) peers_ = env_.peers();
  pusher_ = KXMigrationKeyPusher::initWithDeviceCollection(context->deviceCollection(), migrator->keymaster(), keychainSync_,
                                                           env_.queue, env_.pusherHooks);
  pusher_->setKeyChannel(std::make_shared<ContextKeyChannel>(peers_.readiness));
  std::weak_ptr<KXDaemonMigrationKeys> weak = weak_from_this();
  // A new device on the account may be the one a failed migration waited for. The daemon
  // makes readiness before it reads the history this start waits for.
  if (auto readiness = peers_.readiness.lock()) {
    // Readiness stores this handler, so it captures a weak reference; a strong one would tie this
    // object's life to readiness.
    readiness->setCloudDevicesChangedHandler([weak] {
      if (auto self = weak.lock()) self->checkIfShouldRetryMigrationWhenRVXDevicesChange();
    });
  }
  // Behind the load of the secure properties, which the trigger needs.
  env_.firstUnlockQueue->async([weak] {
    // If this object goes before the first-unlock queue gets here, no trigger is made.
    if (auto self = weak.lock()) self->makeAutoTrigger();
  });
}

// After detachLinks both components hold null, and this gives them a channel and a cloud again.
// Before start() there is neither pusher nor trigger, and the call does nothing; one that comes
// before the trigger is made reaches the pusher alone.
void KXDaemonMigrationKeys::linksChanged() {
  if (pusher_) pusher_->setKeyChannel(std::make_shared<ContextKeyChannel>(peers_.readiness));
  if (trigger_) trigger_->setCloud(std::make_shared<ContextCloud>(peers_.readiness));
}

// Lets go of the adapters but keeps peers_, from which linksChanged builds new ones without
// another start().
void KXDaemonMigrationKeys::detachLinks() {
  if (pusher_) pusher_->setKeyChannel(nullptr);
  if (trigger_) trigger_->setCloud(nullptr);
}

void KXDaemonMigrationKeys::checkIfShouldRetryMigrationWhenRVXDevicesChange() {
  // A device list change reported before makeAutoTrigger has run finds no trigger and is dropped.
  if (trigger_) trigger_->checkIfShouldRetryMigrationWhenRVXDevicesChange();
}

// Runs once: an existing trigger, or a context that went away while the first-unlock queue was
// held, ends it. The services come first because the trigger is made from them, and because
// building them may create the sync delegate that is linked up below.
void KXDaemonMigrationKeys::makeAutoTrigger() {
  auto context = context_.lock();
  if (!context || trigger_) return;
  auto services = autoTriggerServices();
  trigger_ = KXMigrationAutoTrigger::initWithDeviceCollection(context->deviceCollection(), std::move(services),
                                                              context->secureProperties, env_.queue);
  // Closes the loop left open by autoTriggerServices(). The delegate is null when the environment
  // supplied its own initial-sync source.
  if (syncDelegate_) syncDelegate_->trigger = trigger_;
  trigger_->setCloud(std::make_shared<ContextCloud>(peers_.readiness));
  if (auto manager = peers_.assertionManager.lock()) {
    auto observer = std::make_shared<AssertionObserver>(trigger_);
    assertionObserver_ = observer;
    // Observers are added on the manager's own queue, and this queue waits for that at most the
    // read timeout. The closure owns a share of both the manager and the observer, so neither
    // depends on this function's locals.
    ZRRunOnQueueWithin(manager->queue(), kAssertionReadTimeoutSeconds, [manager, observer] { manager->addObserver(observer); });
  }
}

// Builds the trigger's view of the daemon as closures that do not capture `this`. It also has a
// side effect: without a given initial-sync source it creates syncDelegate_ and
// syncStateObserver_, so it belongs to makeAutoTrigger's single run.
KXAutoTriggerServices KXDaemonMigrationKeys::autoTriggerServices() {
  KXAutoTriggerServices services;
  auto context = context_.lock();
  auto migrator = env_.migrator ? env_.migrator() : nullptr;
  // With the migrator gone the closures below answer no devices and not busy, and a consent change
  // is ignored.
  std::weak_ptr<migrator::KXPhoneMigrator> weakMigrator = migrator;
  services.migratableDevices = [weakMigrator] {
    auto migrator = weakMigrator.lock();
    return migrator ? migrator->migratableDevices() : std::vector<KXAutoTriggerServices::Device>{};
  };
  services.migratorIsBusy = [weakMigrator] {
    auto migrator = weakMigrator.lock();
    return migrator && migrator->isBusy();
  };
  // Taken as a strong pointer when the services are made, so the trigger goes on sharing this
  // keymaster even if the migrator goes.
  services.keymaster = migrator ? migrator->keymaster() : nullptr;
  services.setMigrationConsent = [weakMigrator](bool consent, const std::optional<Uuid>& pairingID) {
    if (auto migrator = weakMigrator.lock()) migrator->setMigrationConsent(consent, pairingID);
  };
  std::weak_ptr<ZRDaemonContext> weakContext = context_;
  services.statusCode = [weakContext]() -> std::int64_t {
    auto context = weakContext.lock();
    return context ? static_cast<std::int64_t>(context->statusCode()) : 0;
  };
  // Read where the assertions live, never from the context off the registry queue.
  std::shared_ptr<ZRActiveDeviceAssertions> assertions = context ? context->seams.assertions : nullptr;
  auto manager = peers_.assertionManager.lock();
  std::shared_ptr<platform::dispatch::Queue> assertionQueue = manager ? manager->queue() : nullptr;
  services.hasActiveAssertion = [assertions, assertionQueue] {
    bool held = false;
    if (assertions) ZRRunOnQueueWithin(assertionQueue, kAssertionReadTimeoutSeconds, [&] { held = assertions->hasActiveAssertion(); });
    return held;
  };
  // A local copy lets the closures below capture the queue itself and not this object.
  auto queue = env_.queue;
  services.beginMigration = [weakEntryPoints = peers_.migrationEntryPoints, queue](
                                const Uuid& pairingID, std::function<void(const std::optional<Error>&)> done) {
    // The hop means `done` does not run inside the trigger's own call. If the entry points are
    // gone it still gets an error, so the attempt can end as a failure.
    queue->async([weakEntryPoints, pairingID, done = std::move(done)] {
      auto entryPoints = weakEntryPoints.lock();
      if (!entryPoints) {
        done(Error::withDescription(kKXKeymasterErrorDomain, 1, "Migration is not available"));
        return;
      }
      entryPoints->hlnBeginMigrationWithDeviceID(pairingID, done);
    });
  };
  services.unpair = [weakEntryPoints = peers_.pairingEntryPoints, weakRunner = peers_.unpairFlowRunner,
                     queue](const Uuid& pairingID) {
    // Nothing comes back to the trigger from an unpair: missing entry points end it silently, and
    // the completion passed below discards the result.
    queue->async([weakEntryPoints, weakRunner, pairingID] {
      auto entryPoints = weakEntryPoints.lock();
      if (!entryPoints) return;
      // As a client's unpair request does: a cached "nothing to unpair" no longer holds.
      if (auto runner = weakRunner.lock()) runner->clearNothingNeedsToBeUnpaired();
      entryPoints->unpairWithDeviceID(pairingID, false, false, false, kTriggerUnpairCaller,
                                      [](const std::optional<Error>&) {});
    });
  };
  services.presentAlert = [weakContext](const std::string& alert) {
    auto context = weakContext.lock();
    if (!context || !context->seams.alertEngine) return;
    // The alert must be reset and enabled before presentDueAlerts, which takes no name and so can
    // only go by the state it finds.
    context->seams.alertEngine->resetState(alert);
    context->seams.alertEngine->setEnabled(true, alert);
    context->seams.alertEngine->presentDueAlerts();
  };
  // The trigger's own client of the initial-sync state service, which also tells it of
  // resets and completions; a given source stands in for it.
  if (env_.initialSyncState) {
    // On this path no sync delegate is made, so resets and completions do not reach the trigger
    // through this object.
    services.requestInitialSyncState = [source = env_.initialSyncState](
                                           const Uuid& pairingID,
                                           std::function<void(bool, const std::optional<Error>&)> completion) {
      source->requestSyncStateForPairingIdentifier(pairingID, std::move(completion));
    };
  } else {
    // The observer needs its delegate at creation and the trigger needs these services at its own,
    // so the delegate is made first with no trigger in it.
    syncDelegate_ = std::make_shared<TriggerSyncDelegate>(queue);
    syncStateObserver_ = platform::pairedsync::PSYInitialSyncStateObserver::create(syncDelegate_);
    services.requestInitialSyncState = [observer = syncStateObserver_](
                                           const Uuid& pairingID,
                                           std::function<void(bool, const std::optional<Error>&)> completion) {
      // Fits the observer's by-value error to the signature the trigger expects. The closure holds
      // a share of the observer, so it lasts as long as the services do.
      observer->requestInitialSyncStateForPairingIdentifier(
          pairingID, [completion = std::move(completion)](bool completed, std::optional<Error> error) {
            completion(completed, error);
          });
    };
  }
  return services;
}

}  // namespace quellind::migration
