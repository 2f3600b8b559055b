/*
 * Builds the registry daemon over an environment of queues, seams and services, loads its device
 * history and secure properties, and then answers clients and follows up changes. Control starts
 * in production(), passes through create() and runs on in init(), whose order of steps matters.
 * Afterwards changes enter the history held by context_, and the observers on it and on its
 * collection have it saved, publish notifications and pass follow-up work to the components.
 * Blocks queued for later hold the daemon weakly and do nothing once it is gone. The flags about
 * an unreadable or unsavable history decide which clean-up, import and save steps may run.
 */
#include "daemons/registry/daemon/ZRRegistryDaemon.h"
#include "daemons/registry/core/records/ZRDeviceRecords.h"
#include "daemons/registry/core/records/ZRRVXPairedDeviceUpkeep.h"
#include "daemons/registry/core/sync-status/ZRCoordinatorSyncState.h"
#include "daemons/registry/core/sync-status/ZRRVXLocalSyncNotices.h"
#include "daemons/registry/core/pairing-activity/ZRUlmaroPairingReporter.h"
#include "daemons/registry/foundation/state/ZRDataFileHelpers.h"
#include "daemons/registry/foundation/state/ZRDataFilePaths.h"
#include "daemons/registry/core/switching/ZRActiveDeviceAssertionManager.h"
#include "daemons/registry/core/switching/ZRRVXLocalPairingSwitching.h"
#include "daemons/registry/core/paired-sync-advice/ZRPairedSyncAdvisor.h"

#include <algorithm>
#include <cstdlib>
#include <type_traits>
#include <utility>

#include "daemons/registry/coordinator/ZRPairingCoordinatorFactory.h"
#include "daemons/registry/core/bluetooth/ZRBluetoothCentral.h"
#include "daemons/registry/core/history/ZRHistoryDates.h"
#include "daemons/registry/core/history/ZRPreFlitoverImport.h"
#include "daemons/registry/core/monitor/ZRLocalPropertyMonitor.h"
#include "daemons/registry/pairing/ZRStateMachine.h"
#include "daemons/registry/daemon/ZRNotifyState.h"
#include "daemons/registry/core/discovery/ZRDiscovery.h"
#include "daemons/registry/core/pairing/ZRPairingEntryPoints.h"
#include "daemons/registry/core/push/ZRWatchSetupPusher.h"
#include "daemons/registry/core/records/ZRDeviceRecords.h"
#include "daemons/registry/seams/ZRPlatformKeyBag.h"
#include "daemons/registry/core/switching/ZRActiveDeviceAssertionManager.h"
#include "daemons/registry/core/switching/ZRDeviceSwitcher.h"
#include "daemons/registry/core/switching/ZRRVXLocalPairingSwitching.h"
#include "daemons/registry/daemon/wiring/ZRBadgePlatform.h"
#include "daemons/registry/daemon/wiring/ZRRootCommanderClient.h"
#include "daemons/registry/daemon/wiring/ZRStandInSlotObjects.h"
#include "daemons/registry/foundation/process/ZRLog.h"
#include "daemons/registry/foundation/queues/ZRQueue.h"
#include "daemons/registry/migration/daemon/KXDaemonMigrationKeys.h"
#include "daemons/registry/migrator/KXDaemonMigration.h"
#include "platform/base/Files.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"
#include "platform/registry/Support.h"

namespace quellind {

using platform::Array;
using platform::Uuid;
using platform::Value;
namespace reg = platform::registry;

namespace {
// Both loadSecureProperties() and historySaver() build their path from this name, so what one run
// saves is what the next one loads.
constexpr const char* kSecurePropertiesFileName = "historySecureProperties.plist";

// What `read` gives of the daemon in `made`, or nothing before it is made (or once it is gone).
template <class Read>
auto withMadeDaemon(const std::shared_ptr<std::weak_ptr<ZRRegistryDaemon>>& made, Read read)
    -> std::decay_t<decltype(read(std::declval<ZRRegistryDaemon&>()))> {
  // The lock keeps the daemon alive while `read` runs. The decayed return type makes the result a
  // copy, so a `read` that hands out a reference into the daemon leaves nothing dangling when the
  // lock is dropped.
  if (auto daemon = made->lock()) return read(*daemon);
  return {};
}
}  // namespace

// The queue is set before everything else because the key bag, Bluetooth, coordinator, migrator
// and migration keys below are all handed env.queue as they are made. The same holds for
// rvxLocalPairing, which must exist before the coordinator that takes it.
ZRRegistryDaemonEnvironment ZRRegistryDaemonEnvironment::production() {
  ZRRegistryDaemonEnvironment env;
  env.queue = ZRQueue::registryDaemonQueue()->queue();
  env.firstUnlockQueue = ZRQueue::firstUnlockQueue()->queue();
  env.delayPairingRequestQueue = ZRQueue::delayPairingRequestQueue()->queue();
  env.stateDirectory = platform::files::devicePath(ZRRegistryDaemon::kStateDirectory);
  env.seams = ZRLeastSeams();
  env.seams.keyBag = std::make_shared<ZRPlatformKeyBag>(env.queue);
  env.seams.bluetooth = ZRBluetoothCentral::create(env.queue);
  env.seams.rootCommander = std::make_shared<ZRRootCommanderClient>(std::make_shared<ZRRootCommander>(), env.queue);
  env.slotStore = ZRRegistryDaemon::ZRStepSlotStore();
  env.seams.links = nullptr;  // the daemon's own, over the messaging link service
  env.seams.operations = nullptr;  // the daemon's own, over its components
  env.assertionQueue = platform::dispatch::Queue::main();
  env.rvxLocalPairing = std::make_shared<ZRPlatformRVXLocalPairingService>();
  env.rvxSwitching = std::make_shared<ZRRVXLocalPairingSwitching>(env.queue);
  env.switchCompletionQueue = ZRQueue::switchCompletionBlockQueue()->queue();
  env.assertionManager = ZRActiveDeviceAssertionManager::sharedInstance();
  // One manager serves in both places, so an assertion taken through the seams and one taken
  // through the daemon's own components meet in the same object.
  env.seams.assertions = env.assertionManager;
  env.badgePlatform = std::make_shared<ZRBadgePlatform>();
  env.seams.syncAdvisor = ZRPairedSyncAdvisor::sharedInstance();
  // Made here, on the registry daemon queue, which becomes the Bluetooth factory's queue.
  env.seams.coordinator = ZRMakePairingCoordinator(env.queue, env.rvxLocalPairing);
  env.initialSyncState = ZRCoordinatorSyncState::create();
  env.localSyncNotices = std::make_shared<ZRRVXLocalSyncNotices>(platform::dispatch::Queue::main());
  // A fresh phone makes its own identity, so that it reports its pairings signed.
  env.deviceIdentity = std::make_shared<ZRPemFileDeviceIdentity>(platform::files::devicePath(kZRDeviceIdentityPhonePath),
                                                                 /*makeWhenMissing=*/true);
  // The phone migrator and the repeating alerts read the daemon when they act, which is
  // only once the daemon exists (a migration begins or resumes after the launch): they are
  // handed the slot that create() fills with the daemon made over this environment.
  auto made = std::make_shared<std::weak_ptr<ZRRegistryDaemon>>();
  // The environment and the closures below share one slot, so filling it once in create() reaches
  // all of them. The slot holds the daemon weakly: the daemon owns this environment, and a strong
  // pointer here would make a cycle that never frees it.
  env.madeDaemon = made;
  auto migrator = migrator::KXDaemonPhoneMigrator::create(
      env.queue, env.stateDirectory, std::make_shared<ZRRootCommander>(),
      {[made] { return withMadeDaemon(made, [](ZRRegistryDaemon& d) { return d.context(); }); },
       [made] { return withMadeDaemon(made, [](ZRRegistryDaemon& d) { return d.secureProperties(); }); },
       [made](const std::string& key) {
         auto dialogs = withMadeDaemon(made, [](ZRRegistryDaemon& d) { return d.dialogs(); });
         // Without a daemon, or before its dialogs are made, the caller gets an empty string
         // instead of a localized one.
         return dialogs ? dialogs->localizedString(key) : std::string();
       },
       [made] { return withMadeDaemon(made, [](ZRRegistryDaemon& d) { return d.dialogs(); }); },
       [made] { return withMadeDaemon(made, [](ZRRegistryDaemon& d) { return d.propertyExchange(); }); },
       [made] { return withMadeDaemon(made, [](ZRRegistryDaemon& d) { return d.readiness(); }); }});
  env.phoneMigrator = migrator;
  env.seams.migration = migrator;
  env.seams.migrationMessages = migrator;
  env.seams.alertEngine = migrator->alertEngine();
  // The migration key's components share the migrator's keymaster; the pusher and the
  // auto-trigger are made once the daemon (and its history) exists.
  migration::KXDaemonMigrationKeysEnvironment keys;
  keys.queue = env.queue;
  keys.firstUnlockQueue = env.firstUnlockQueue;
  keys.context = [made] { return withMadeDaemon(made, [](ZRRegistryDaemon& d) { return d.context(); }); };
  // The peers are read from the components at each call, not captured here, since none of them
  // exists while the environment is being put together. Before the daemon is made the answer is a
  // set of empty pointers.
  keys.peers = [made] {
    return withMadeDaemon(made, [](ZRRegistryDaemon& d) {
      const auto& parts = d.components();
      return migration::KXDaemonMigrationKeysPeers{parts.readiness, parts.assertionManager, parts.migrationEntryPoints,
                                                   parts.pairingEntryPoints, parts.unpairFlowRunner};
    });
  };
  keys.migrator = [migrator] { return migrator->migrator(); };
  keys.keychainSyncStatusDidChange = [made](bool on) {
    if (auto daemon = made->lock()) daemon->keychainSyncStatusDidChange(on);
  };
  auto migrationKeys = migration::KXDaemonMigrationKeys::create(std::move(keys));
  env.seams.keychainSync = migrationKeys->keychainSyncSeam();
  env.seams.udidTracker = migrationKeys->udidTrackerSeam();
  env.migrationKeys = migrationKeys;
  // Queued, so the environment is returned without waiting for start(). The block holds the keys
  // strongly, which keeps them alive until it has run even if the environment is dropped first.
  env.queue->async([migrationKeys] { migrationKeys->start(); });
  return env;
}

// Construction and init() are separate because init() hands out weak and shared pointers to the
// daemon, and those work only once make_shared has returned. The slot is filled between the two,
// so a closure that asks for the daemon during init() already finds it.
std::shared_ptr<ZRRegistryDaemon> ZRRegistryDaemon::create(ZRRegistryDaemonEnvironment env) {
  // Copied out first, since the next line moves the environment into the daemon and leaves this
  // one without its slot.
  auto made = env.madeDaemon;
  auto daemon = std::make_shared<ZRRegistryDaemon>(Private{}, std::move(env));
  if (made) *made = daemon;
  daemon->init();
  return daemon;
}

// store_ is built from env_.stateDirectory, so env_ has to stay declared ahead of store_ in the
// class: members are initialised in declaration order, whatever the order written here.
ZRRegistryDaemon::ZRRegistryDaemon(Private, ZRRegistryDaemonEnvironment env)
    : env_(std::move(env)), context_(std::make_shared<ZRDaemonContext>()), store_(env_.stateDirectory) {
  context_->queue = env_.queue;
  context_->seams = env_.seams;
  context_->assertionQueue = env_.assertionQueue;
  components_.migrationKeys = env_.migrationKeys;
}

ZRRegistryDaemon::~ZRRegistryDaemon() {
  // Tests the member and does not call historySaver(), which would make a saver just to tear it
  // down. A blocked history is left alone here as well, so the fresh one does not replace the
  // damaged file on the way out.
  if (historySaver_ && !historySavesBlocked_) historySaver_->saveNow();
  if (notifyEventSubscription_ != 0) platform::notify::currentCenter()->unsubscribeEvents(notifyEventSubscription_);
  if (policyRegistered_ && context_->seams.policy) context_->seams.policy->unregisterPolicySettingsChanged();
  if (firstUnlockEnqueued_ && context_->seams.keyBag) context_->seams.keyBag->removeLockStatusObserver();
  if (hlnListener_) hlnListener_->invalidate();
  if (privateHLNListener_) privateHLNListener_->invalidate();
  for (auto& proxy : hlnClients_) proxy->invalidate();
  for (auto& proxy : privateHLNClients_) proxy->invalidate();
  // The queues come from the environment and can outlive the daemon, so a suspension left behind
  // would hold back their blocks for good. The flags match each resume to a suspend that is still
  // outstanding.
  if (delayPairingRequestQueueSuspended_) env_.delayPairingRequestQueue->resume();
  if (firstUnlockQueueSuspended_) env_.firstUnlockQueue->resume();
}

void ZRRegistryDaemon::init() {
  ZRDaemonLog().log("ZRRegistryDaemon init");
  // The names are taken ahead of any work on the state directory. If another instance holds them
  // the process ends here, before it could move, import or overwrite files that the other one is
  // using.
  if (env_.startListeners) hlnOwnServiceNames();
  context_->election = KXVeskRegistryStatusCodeElection::create(env_.queue, weak_from_this());
  transactionForInit_ = platform::launch::createTransaction("init");

  // Pairing, advertising, migration and set-up push requests wait until the first idle
  // settle; first-unlock work waits for the first unlock.
  if (!delayPairingRequestQueueSuspended_) {
    env_.delayPairingRequestQueue->suspend();
    delayPairingRequestQueueSuspended_ = true;
  }
  env_.firstUnlockQueue->suspend();
  firstUnlockQueueSuspended_ = true;

  auto made = platform::files::createDirectory(env_.stateDirectory, platform::files::Intermediates::Create);
  if (!made.ok()) {
    ZRDaemonLog().error("Can't create path %{public}@! error=%{public}@", env_.stateDirectory.string(), made.error());
  }

  std::weak_ptr<ZRRegistryDaemon> weakSelf = weak_from_this();
  // services_ belongs to the daemon, so the callback it keeps holds the daemon weakly. Once the
  // daemon is gone the answer is that no pairing is under way.
  services_.setPairingUnderWay([weakSelf] {
    auto self = weakSelf.lock();
    return self && self->pairing();
  });
  bindOwnRequests();
  makeOperations();
  makeComponents();
  makeDialogsAndReports();
  makeMessaging();
  if (components_.readiness && components_.migrationKeys) {
    std::weak_ptr<migration::KXDaemonMigrationKeys> keys = components_.migrationKeys;
    components_.readiness->setLinksStoredHandler([keys] {
      if (auto found = keys.lock()) found->linksChanged();
    });
  }
  if (context_->seams.links) {
    std::weak_ptr<ZRRegistryDaemon> reportedTo = weak_from_this();
    context_->seams.links->setActivePairedDeviceReportedHandler([reportedTo] {
      if (auto self = reportedTo.lock()) self->linkServiceReportedItsDevice();
    });
  }
  makeRecords();
  makeSwitching();
  makePairing();
  makeRecovery();
  makeDiscovery();
  makePush();
  // Runs here for the components made so far and again after makeStatus(), so whatever wirePeers()
  // does has to give the same wiring when it is repeated.
  wirePeers();
  // What interrupted atomic writes of an earlier run left behind (no writer of this run has
  // started yet).
  for (const auto& directory : {env_.stateDirectory, ZRDataFilePaths::_pathToVeskRegistryUnpairTriggerFileDirectory()}) {
    if (auto swept = platform::files::removeAtomicWriteTemporaries(directory)) {
      ZRDaemonLog().log("Removed %zu temporaries of interrupted writes in %{public}@", swept, directory.string());
    }
  }
  // Comes before the history load because the import works in the same state directory that
  // unarchiveDeviceHistory() reads. With the order reversed, the history would already be in
  // memory when the earlier layout was brought over.
  importEarlierLayout();
  unarchiveDeviceHistory();
  {
    // Behind the secure-property load the history load queued, so the values land in the
    // store that is kept.
    std::weak_ptr<ZRRegistryDaemon> weakSelf = weak_from_this();
    env_.firstUnlockQueue->async([weakSelf] {
      if (auto self = weakSelf.lock()) self->importEarlierSecureProperties();
    });
  }
  // Records written before their pairing date was kept get it from the history; a history
  // that could not be read has nothing to give.
  if (!historyUnreadable_ && context_->history && createMissingDates(*context_->history)) {
    ZRDaemonLog().log("Filled in missing pairing dates from the history");
    // Saved explicitly because the observer that reports changes to the saver is registered only
    // further down, in setUpHistoryCompletionBlocks(). The dates filled in here would otherwise
    // wait for some later change to reach the disk.
    saveHistory();
  }
  settleInterruptedSwitch();
  wireLocalPropertyMonitorSources();
  makeStatus();
  wirePeers();
  // A history that could not be read says nothing about the devices: nothing is cleaned
  // up on its word until a good history exists.
  if (historyUnreadable_ && components_.rvxUpkeep) components_.rvxUpkeep->holdBackPurges();
  cleanupPairingStore();
  scanHistoryForUpdateModeDevices();
  setWatchRelatedAppRemovalAllowed(!deviceCollection()->paired());
  // Registered after the load, the date repair and the settling of a switch, so those start-up
  // changes do not run through historyDidChange() and collectionDidChange(). The steps above do
  // their share directly, such as the alert scan.
  setUpHistoryCompletionBlocks();
  if (env_.startListeners) hlnStartListener();

  std::weak_ptr<ZRRegistryDaemon> weak = weak_from_this();
  auto queue = env_.queue;
  // The launch sequence continues only when Bluetooth calls back. The block may arrive on another
  // queue, so it hops to the registry queue before touching the daemon's state.
  context_->seams.bluetooth->initBluetoothWithBlock([weak, queue] {
    queue->async([weak] {
      if (auto self = weak.lock()) self->onLaunchContinueUntilIdle();
    });
  });
}

// ---- Device history ----------------------------------------------------------------------

// The records' map (made with the pairing components) and the daemon's own learn every
// identifier together, so lookups agree whichever exists.
void ZRRegistryDaemon::setPairingIDForBluetoothID(const Uuid& pairingID, const Uuid& bluetoothID) {
  bluetoothIDToPairingID_[bluetoothID] = pairingID;
  if (components_.records) components_.records->setPairingIDForBluetoothID(pairingID, bluetoothID);
}

std::optional<Uuid> ZRRegistryDaemon::pairingIDForBluetoothID(const Uuid& bluetoothID) const {
  if (components_.records) {
    if (auto pairingID = components_.records->pairingIDForBluetoothID(bluetoothID)) return pairingID;
  }
  auto found = bluetoothIDToPairingID_.find(bluetoothID);
  if (found == bluetoothIDToPairingID_.end()) return std::nullopt;
  return found->second;
}

void ZRRegistryDaemon::forgetBluetoothIDsOfPairingID(const Uuid& pairingID) {
  // Searches by value, because the map is keyed by Bluetooth identifier and several of those can
  // lead to one pairing ID. With entries B1 to P, B2 to P and B3 to Q, forgetting P leaves just
  // B3.
  std::erase_if(bluetoothIDToPairingID_, [&](const auto& entry) { return entry.second == pairingID; });
  if (components_.records) components_.records->forgetPairingID(pairingID);
}

// Dereferences the history without a test, so it may be called only after unarchiveDeviceHistory()
// has put one into context_. That function makes a fresh history when none can be loaded, so from
// then on there is one.
std::shared_ptr<reg::ZRMutableDeviceCollection> ZRRegistryDaemon::deviceCollection() const {
  return context_->history->deviceCollection();
}

// Returns false only when this call had to start a fresh history. A second call leaves the history
// in memory as it is and returns true, but still queues another load of the secure properties.
bool ZRRegistryDaemon::unarchiveDeviceHistory() {
  bool loaded = true;
  if (!context_->history) {
    auto load = store_.load();
    historyLoadOutcome_ = load.outcome;
    // Two flags come out of a load. This one says the history cannot vouch for the devices, and it
    // can be set by the held mark even if the load itself succeeded. It holds back store clean-up,
    // purges, date repair and the secure import.
    historyUnreadable_ = load.outcome == ZRHistoryLoadOutcome::Damaged || load.unreadableMarkHeld;
    if (load.outcome == ZRHistoryLoadOutcome::Loaded) {
      context_->history = load.history;
      auto collection = context_->history->deviceCollection();
      for (const Uuid& pairingID : *collection) {
        auto device = (*collection)[pairingID];
        auto bluetoothID = device->property(reg::ZRDevicePropertyBluetoothIdentifier).valueOrNull().asUuid();
        // Refills the Bluetooth lookup, which is not read from a file of its own. A record without
        // a Bluetooth identifier is passed over and enters the lookup when collectionDidChange()
        // sees it get one.
        if (bluetoothID) setPairingIDForBluetoothID(pairingID, *bluetoothID);
      }
    } else {
      // Saves are blocked only while the damaged file is still in place. Damaged and moved aside
      // gives unreadable but savable; damaged with an empty setAsidePath gives both unreadable and
      // blocked, since a save would then overwrite the only copy.
      historySavesBlocked_ = load.outcome == ZRHistoryLoadOutcome::Damaged && load.setAsidePath.empty();
      ZRDaemonLog().log("Initializing with fresh device history");
      context_->history = reg::ZRDeviceCollectionHistory::create();
      loaded = false;
    }
    if (devicesUpdateCounterNotifyToken_ == platform::notify::kInvalidToken) {
      auto registration = platform::notify::registerCheck(reg::ZRDevicesUpdateCounterNotifyNotification);
      if (registration.ok()) {
        devicesUpdateCounterNotifyToken_ = registration.token;
      } else {
        ZRDaemonLog().error("Cannot register %{public}@: %{public}s",
                            std::string(reg::ZRDevicesUpdateCounterNotifyNotification),
                            platform::notify::statusCodeName(registration.status));
      }
    }
    // Published as soon as there is a history, loaded or fresh, so the idle state and the counter
    // left by an earlier run are replaced before the observers exist to do it.
    broadcastIfDaemonIsIdle();
    updateDevicesUpdateCounter();
  }
  std::weak_ptr<ZRRegistryDaemon> weak = weak_from_this();
  // The first-unlock queue is suspended in init(), so on a normal start this load waits for the
  // first unlock. Until it has run context_->secureProperties is null, which its readers have to
  // allow for.
  env_.firstUnlockQueue->async([weak] {
    if (auto self = weak.lock()) self->loadSecureProperties();
  });
  return loaded;
}

void ZRRegistryDaemon::loadSecureProperties() {
  auto path = env_.stateDirectory / kSecurePropertiesFileName;
  auto load = ZRDataFileHelpers::unarchiveRootObjectFromFile<reg::ZRSecureDevicePropertyStore>(
      path, platform::archive::ClassSet::of<reg::ZRSecureDevicePropertyStore>(), ZRLogLevelOnFailure::Error);
  if (load.loaded() && load.object) {
    ZRDaemonLog().log("Secure properties loaded");
    context_->secureProperties = load.object;
    // The store now matches its file, so it starts out clean and is not taken for one with changes
    // to write.
    context_->secureProperties->setDirty(false);
    return;
  }
  // A file that is there but cannot be used is kept aside, as the history's is: the empty
  // store saved in its place must not be the end of the values it held.
  if (load.status == ZRLoadStatus::Unreadable) load.setAsidePath = ZRDataFileHelpers::setAsideDamagedFile(path);
  if (load.status != ZRLoadStatus::Missing) {
    ZRDaemonLog().error("Secure properties %{public}@ cannot be read (%@); set aside as %{public}@",
                        path.string(), load.error ? load.error->description() : std::string("no object"),
                        load.setAsidePath ? load.setAsidePath->string() : std::string("(not moved)"));
  }
  ZRDaemonLog().log("Initializing with fresh secure properties store");
  context_->secureProperties = std::make_shared<reg::ZRSecureDevicePropertyStore>();
}

void ZRRegistryDaemon::importEarlierLayout() {
  // The earlier record names its state machine and its monitor by class.
  platform::archive::ClassSet::of<pairing::ZRStateMachine, ZRArchivedLocalPropertyMonitor>();
  auto imported = ZRPreFlitoverImport::migrateFromPreFlitover(env_.stateDirectory, env_.slotStore.get());
  // The monitor found in the earlier layout is kept in a member, as its sources are wired only
  // later in init().
  earlierLocalPropertyMonitor_ = imported.localPropertyMonitor;
}

void ZRRegistryDaemon::importEarlierSecureProperties() {
  if (!ZRPreFlitoverImport::isWaitingForSecureMigration(env_.stateDirectory)) return;
  // The values go to the records the history names: a history that could not be read names
  // none of them, and the earlier file would be removed with its values unused.
  if (historyUnreadable_ || historySavesBlocked_) {
    ZRDaemonLog().error("Not importing the earlier layout's secure properties: the device history could not be read");
    return;
  }
  // Imported values are added to the store already loaded, if there is one. A newly made store
  // becomes the daemon's only after the import has succeeded, so a failed import does not put an
  // empty store into context_.
  auto secure = context_->secureProperties ? context_->secureProperties
                                           : std::make_shared<reg::ZRSecureDevicePropertyStore>();
  if (ZRPreFlitoverImport::migrateFromPreFlitoverSecure(env_.stateDirectory, *context_->history, *secure) !=
      ZRSecureImportOutcome::Imported) {
    return;
  }
  context_->secureProperties = secure;
  historySaver()->changed();
  // The earlier file goes only once what it held is on disk; a failed save keeps it, and the
  // next start imports it again.
  auto directory = env_.stateDirectory;
  whenHistorySaved([directory] {
    if (ZRPreFlitoverImport::removeSecurePropertiesFile(directory)) {
      ZRDaemonLog().log("Imported the earlier layout's secure properties");
    }
  });
}

void ZRRegistryDaemon::updateDevicesUpdateCounter() {
  if (devicesUpdateCounterNotifyToken_ == platform::notify::kInvalidToken) {
    ZRDaemonLog().error("No token for %{public}@; the update counter is not published",
                        std::string(reg::ZRDevicesUpdateCounterNotifyNotification));
    return;
  }
  // Passing false for alwaysPost wakes observers only when the index has moved. If the state holds
  // 42 and nextIndex() is still 42, nothing is posted; at 43 the state is set and then posted.
  updateNotifyToken(devicesUpdateCounterNotifyToken_, context_->history->nextIndex(),
                    reg::ZRDevicesUpdateCounterNotifyNotification, false);
}

// The state is 1 when the collection is empty and 0 as soon as it holds a record, paired or not.
// It is set without a post, so a client has to read it. A failed registration is tried again at
// the next call.
void ZRRegistryDaemon::broadcastIfDaemonIsIdle() {
  if (daemonIdleNotifyToken_ == platform::notify::kInvalidToken) {
    auto registration = platform::notify::registerCheck(reg::ZRIdleNotification);
    if (registration.ok()) daemonIdleNotifyToken_ = registration.token;
  }
  if (daemonIdleNotifyToken_ == platform::notify::kInvalidToken) return;
  platform::notify::setState(daemonIdleNotifyToken_, deviceCollection()->count() == 0 ? 1 : 0);
}

// Runs after each history change and each diff query, so the working set is purged only once
// kHistoryPurgeDelaySeconds have passed without either. If generation 4 is waiting when a call
// makes it 5, the block for 4 finds 5 and returns, and only the later one purges.
void ZRRegistryDaemon::rearmHistoryPurgeWorkingSetTimer() {
  // A later arming supersedes an earlier one: only the newest generation purges.
  std::uint64_t generation = ++purgeGeneration_;
  purgeArmed_ = true;
  std::weak_ptr<ZRRegistryDaemon> weak = weak_from_this();
  env_.queue->after(kHistoryPurgeDelaySeconds, [weak, generation] {
    auto self = weak.lock();
    if (!self || generation != self->purgeGeneration_) return;
    self->purgeArmed_ = false;
    self->context_->history->purgeWorkingSet();
  });
}

void ZRRegistryDaemon::cleanupPairingStore() {
  // A fresh history made because the archived one could not be read describes no device:
  // its keep list would be empty and every paired store would go.
  if (historyUnreadable_) {
    ZRDaemonLog().error("Not cleaning up paired stores: the device history could not be read");
    return;
  }
  std::vector<Uuid> keep;
  auto collection = deviceCollection();
  for (const Uuid& pairingID : *collection) {
    auto device = (*collection)[pairingID];
    // Archived records keep their stores along with the active and paired ones. Only the stores of
    // records that are none of the three are left off the list and so given up to the clean-up.
    if (device->isActive() || device->isPaired() || device->isArchived()) keep.push_back(pairingID);
  }
  context_->seams.rootCommander->cleanupPairedStoreWithUUIDs(keep, context_->history->nextIndex());
}

// Runs at start and after every collection change, and sets the alert either way: one paired
// device in the update state turns it on, and it goes off when the last such device is unpaired or
// leaves that state. A record without a compatibility state reads as 0.
void ZRRegistryDaemon::scanHistoryForUpdateModeDevices() {
  bool incompatible = false;
  auto collection = deviceCollection();
  for (const Uuid& pairingID : *collection) {
    auto device = (*collection)[pairingID];
    if (device->isPaired() &&
        device->property(reg::ZRDevicePropertyCompatibilityState).valueOrNull().uint64Value(0) ==
            reg::ZRCompatibilityStateUpdate) {
      incompatible = true;
      break;
    }
  }
  context_->seams.alertEngine->setEnabled(incompatible, "PairedWatchIsIncompatible");
}

void ZRRegistryDaemon::setWatchRelatedAppRemovalAllowed(bool allowed) {
  ZRDaemonLog().log("Watch related app removal allowed: %d", allowed);
  context_->seams.appService->setRemovalAllowed("com.orvek.Vazuda", allowed);
  context_->seams.appService->setRemovalAllowed("com.orvek.Fitness", allowed);
}

void ZRRegistryDaemon::setUpHistoryCompletionBlocks() {
  // A second registration would run every observer twice, saving and posting twice for each
  // change.
  if (observersRegistered_) return;
  observersRegistered_ = true;
  std::weak_ptr<ZRRegistryDaemon> weak = weak_from_this();
  context_->history->addObserverQueue(nullptr, [weak](const std::shared_ptr<const reg::ZRDeviceCollectionHistoryEntry>& entry) {
    if (auto self = weak.lock()) self->historyDidChange(entry);
  });
  deviceCollection()->addObserverQueue(nullptr, [weak](const std::shared_ptr<const reg::ZRDeviceCollectionDiff>& diff) {
    if (auto self = weak.lock()) self->collectionDidChange(diff);
  });
}

// Made at first use, and given the history that context_ holds at that moment, so it must not be
// called before unarchiveDeviceHistory(). The secure store is fetched through a callback instead,
// because loading or importing it replaces the pointer later on.
const std::shared_ptr<ZRHistorySaver>& ZRRegistryDaemon::historySaver() {
  if (!historySaver_) {
    // The daemon owns the saver, and the saver asks for the store only while it runs.
    historySaver_ = ZRHistorySaver::create(
        env_.queue, store_, context_->history, [this] { return context_->secureProperties; },
        env_.stateDirectory / kSecurePropertiesFileName);
  }
  return historySaver_;
}

void ZRRegistryDaemon::whenHistorySaved(std::function<void()> block) { historySaver()->whenSaved(std::move(block)); }

void ZRRegistryDaemon::saveHistory() {
  // A damaged file that could not be set aside is not overwritten by the fresh history.
  if (historySavesBlocked_) return;
  historySaver()->saveNow();
}

void ZRRegistryDaemon::historyDidChange(const std::shared_ptr<const reg::ZRDeviceCollectionHistoryEntry>& entry) {
  if (!historySavesBlocked_) historySaver()->changed();
  std::weak_ptr<ZRRegistryDaemon> weak = weak_from_this();
  // Rearming changes purgeGeneration_, which the timer's block compares on the registry queue, so
  // the change is made on that queue too and not wherever the observer happens to be called.
  env_.queue->async([weak] {
    if (auto self = weak.lock()) self->rearmHistoryPurgeWorkingSetTimer();
  });
  ZRDaemonLog().log("State change: %@", entry ? entry->description() : std::string("(null)"));
}

// Turns one collection diff into notifications and follow-up work, one property at a time. The
// parse blocks capture locals by reference because they run before parseDiff() returns; the blocks
// queued from them outlive this call, so they copy the ID and hold the daemon weakly.
void ZRRegistryDaemon::collectionDidChange(const std::shared_ptr<const reg::ZRDeviceCollectionDiff>& diff) {
  auto diffProcessing = platform::launch::createTransaction("diffProcessing");
  broadcastIfDaemonIsIdle();
  updateDevicesUpdateCounter();

  auto collection = deviceCollection();
  std::optional<Uuid> activeID;
  // An active record that is neither paired nor archived, such as one still being paired, does not
  // count: the sync advisor is then told that there is no active device.
  if (auto active = collection->activeDevice(); active && (active->isPaired() || active->isArchived())) {
    activeID = collection->activeDeviceID();
  }
  context_->seams.syncAdvisor->setActiveDeviceID(activeID);

  const auto& d = *diff;
  std::weak_ptr<ZRRegistryDaemon> weak = weak_from_this();
  auto queue = env_.queue;
  using Parse = reg::ZRMutableDeviceCollection;

  Parse::parseDiff(d, reg::ZRDevicePropertyBluetoothIdentifier, [this](const Uuid& id, const std::optional<Value>& v) {
    if (v && v->asUuid()) setPairingIDForBluetoothID(id, *v->asUuid());
  });
  Parse::parseDiff(d, reg::ZRDevicePropertyIsPaired, [&](const Uuid& id, const std::optional<Value>& v) {
    if (!v) return;
    if (v->boolValue()) {
      platform::notify::post(reg::ZRPairedDeviceRegistryDeviceDidPairKarstNotification);
      // A completed pairing ends what was held for its duration: the status vote is withdrawn and
      // the pairing transaction released. Both may already be empty when the pairing came from an
      // applied diff.
      if (pairingStatusCodeVote_) pairingStatusCodeVote_->invalidate();
      pairingStatusCodeVote_.reset();
      pairingTransaction_.reset();
    } else {
      auto device = (*collection)[id];
      // A record that carries a pairing error never finished pairing, so its fall back to unpaired
      // is not announced as an unpairing. A record that is already gone from the collection is
      // announced.
      if (!device || !device->property(reg::ZRDevicePropertyLastPairingError).hasValue()) {
        platform::notify::post(reg::ZRPairedDeviceRegistryDeviceDidUnpairKarstNotification);
      }
    }
    // Applies to both directions, paired and unpaired, but only for the active device, so a change
    // to another record does not clear the pairing mark on the clients.
    if (collection->activeDeviceID() == id) {
      queue->async([weak] {
        if (auto self = weak.lock()) {
          for (auto& proxy : self->hlnClients_) proxy->setPairing(false);
        }
      });
    }
  });
  Parse::parseDiff(d, reg::ZRDevicePropertyIsActive, [&](const Uuid& id, const std::optional<Value>&) {
    queue->async([weak, id] {
      auto self = weak.lock();
      if (!self) return;
      auto device = (*self->deviceCollection())[id];
      // The state is read when the block runs, not when the diff arrived, so a record removed in
      // between is skipped. A missing compatibility state reads as 0 and reports nothing to the
      // switch tracker.
      if (device && device->property(reg::ZRDevicePropertyCompatibilityState).valueOrNull().uint64Value(0) != 0) {
        self->components_.switchProgress->receivedCompatibilityStateNormalNotification(id);
      }
    });
  });
  Parse::parseDiff(d, reg::ZRDevicePropertyIsActive, [&](const Uuid& id, const std::optional<Value>& v) {
    if (!v || !v->boolValue()) return;
    queue->async([weak, id] {
      auto self = weak.lock();
      if (!self || !self->context_->seams.activeRecoveryManager) return;
      auto& recovery = *self->context_->seams.activeRecoveryManager;
      // The recovery database is written only when the active device really differs from the one
      // it names, so a repeated activation of the same device costs no write.
      if (recovery.deviceID() != id) {
        recovery.setDeviceID(id);
        recovery.writeRecoveryDatabase();
      }
    });
  });
  Parse::parseDiff(d, reg::ZRDevicePropertySystemBuildVersion, [](const Uuid&, const std::optional<Value>&) {
    platform::notify::post(reg::ZRPairedDeviceRegistryPairedDeviceDidChangeVersionKarstNotification);
  });
  Parse::parseDiff(d, reg::ZRDevicePropertyCapabilities, [](const Uuid&, const std::optional<Value>&) {
    platform::notify::post(reg::ZRPairedDeviceRegistryPairedDeviceDidChangeCapabilitiesKarstNotification);
  });
  Parse::parseDiff(d, reg::ZRDevicePropertyCompatibilityState, [&](const Uuid& id, const std::optional<Value>& v) {
    if (!v) return;
    auto state = v->uint64Value(0);
    auto device = (*collection)[id];
    // The link-up notice is meant for a device on its way to being paired, so one that is already
    // paired and returns to the configure state posts nothing. The normal state matters only for
    // the active device, whose switch may be waiting for it.
    if (state == reg::ZRCompatibilityStateConfigure && !(device && device->isPaired())) {
      platform::notify::post(reg::ZRPairedDeviceRegistryDeviceIsPairingLinkIsUpKarstNotification);
    } else if (state == reg::ZRCompatibilityStateNormal && collection->activeDeviceID() == id) {
      queue->async([weak, id] {
        if (auto self = weak.lock()) self->components_.switchProgress->receivedCompatibilityStateNormalNotification(id);
      });
    }
  });
  Parse::parseDiff(d, reg::ZRDevicePropertyRemoteUnpairingStarted, [](const Uuid&, const std::optional<Value>& v) {
    if (v && v->boolValue()) platform::notify::post(reg::ZRPairedDeviceRegistryRemoteUnpairingBeginningKarstNotification);
  });

  scanHistoryForUpdateModeDevices();
  // Queued behind the follow-up blocks above, so the process keeps its transaction until they have
  // had their turn. Resetting it directly here would let go of it while they were still waiting.
  queue->async([diffProcessing]() mutable { diffProcessing.reset(); });

  // A Bluetooth address belongs to one record at a time. If record A holds address M and the diff
  // gives M to record B, A is unpaired as the stale one; B itself is skipped, and so are records
  // without an address.
  Parse::parseDiff(d, reg::ZRDevicePropertyBluetoothMACAddress, [&](const Uuid& id, const std::optional<Value>& v) {
    if (!v) return;
    for (const Uuid& other : *collection) {
      if (other == id) continue;
      auto record = (*collection)[other];
      auto mac = record->property(reg::ZRDevicePropertyBluetoothMACAddress);
      if (mac.hasValue() && *mac.value() == *v) context_->seams.unpairFlows->unpairDevices({other}, 0, true);
    }
  });
}

// ---- Queries ------------------------------------------------------------------------------

void ZRRegistryDaemon::hlnGetDeviceCollectionWithNoEntitlementBlock(const CollectionBlock& block) {
  // The collection and the index are given together, so the client can pass this index to the diff
  // query below and receive just what came after it.
  block(*deviceCollection(), context_->history->nextIndex());
}

// The client names the next index it expects. With nextIndex() at 8, asking from 8 gives no diff,
// asking from 7 gives entry 7's own diff, and asking from 5 gives the difference between the state
// after entry 4 and the present. Asking from 0 has no base and gives everything.
void ZRRegistryDaemon::hlnGetDiffSinceIndexWithNoEntitlementBlock(std::uint64_t i, const DiffBlock& block) {
  rearmHistoryPurgeWorkingSetTimer();
  std::uint64_t n = context_->history->nextIndex();
  if (n <= i) {
    block(nullptr, false, n);
    return;
  }
  // An entry trimmed from the history is answered with the whole collection below.
  if (n == i + 1) {
    if (auto entry = (*context_->history)[i]) {
      block(entry->diff(), false, n);
      return;
    }
  }
  std::shared_ptr<const reg::ZRMutableDeviceCollection> base;
  if (i > 0) {
    if (auto entry = (*context_->history)[i - 1]) base = entry->state();
  }
  // The second argument tells the client that the diff starts from nothing, so it must replace
  // what it holds and not add to it. This happens at index 0 and when the base entry has been
  // trimmed away.
  block(reg::ZRMutableDeviceCollection::diffFrom(base.get(), *deviceCollection()), base == nullptr, n);
}

// Identifiers that do not parse or have no stored value are left out, and the rest are keyed by
// the text the client sent. No store yet and no value found give the same empty answer, so a
// caller cannot tell the two apart.
std::optional<platform::Dictionary> ZRRegistryDaemon::hlnRetrieveSecureProperties(const std::vector<std::string>& ids) {
  if (!context_->secureProperties) return std::nullopt;
  platform::Dictionary values;
  for (const auto& text : ids) {
    auto uuid = Uuid::parse(text);
    if (!uuid) continue;
    if (auto value = context_->secureProperties->securePropertyForID(reg::ZRSecureDevicePropertyID(*uuid))) {
      values.set(text, *value);
    }
  }
  if (values.empty()) return std::nullopt;
  return values;
}

// Lists the clients of the public service only; those connected to the private one are kept in
// privateHLNClients_ and do not appear.
Array ZRRegistryDaemon::hlnClientInfo() {
  Array records;
  for (const auto& proxy : hlnClients_) {
    const auto& info = proxy->clientInfo();
    Array entitlements;
    for (const auto& key : info.entitlements()) entitlements.push_back(Value(key));
    records.push_back(Value(platform::Dictionary{{"processName", Value(info.processName())},
                                                 {"entitlements", Value(std::move(entitlements))},
                                                 {"lastIndexCheckin", Value(info.lastIndexCheckin())}}));
  }
  return records;
}

// A store that is not loaded yet and one that fails to archive both go out as null, so the
// receiver has a single case to handle.
Value ZRRegistryDaemon::securePropertiesWire() const {
  if (!context_->secureProperties) return Value::null();
  auto data = platform::archive::KeyedArchiver::archivedData(*context_->secureProperties);
  return data.ok() ? Value(std::move(data.value())) : Value::null();
}

void ZRRegistryDaemon::hlnEndDiscovery() {
  if (components_.discovery) components_.discovery->forceEndDiscovery();
}

std::optional<platform::Error> ZRRegistryDaemon::hlnApplyDiff(const std::shared_ptr<const reg::ZRDeviceCollectionDiff>& diff) {
  ZRDaemonLog().log("Applying diff %@", diff ? diff->description() : std::string("(null)"));
  // A record paired by a tool gets the trigger file a pairing writes, and before the
  // paired record reaches the disk: a history saved with a paired record but without the
  // file is what a restore from backup looks like, and the next start would unpair it.
  bool pairsADevice = false;
  // Looked at only while nothing is paired, since a device paired earlier had its trigger file
  // written then. One record turning paired in the diff is enough, whatever the others do.
  if (diff && !deviceCollection()->paired()) {
    reg::ZRMutableDeviceCollection::parseDiff(*diff, reg::ZRDevicePropertyIsPaired,
                                              [&](const Uuid&, const std::optional<Value>& v) {
                                                pairsADevice = pairsADevice || (v && v->boolValue());
                                              });
  }
  if (pairsADevice) context_->seams.unpairTriggerFile->createUnpairTriggerFile(true);
  // A record renamed here is renamed on its wrist device later: the name waits on disk
  // first, or the device's own older name would win at its next full send.
  if (diff && components_.propertyExchange) {
    if (auto failed = components_.propertyExchange->notePhoneSideNames(*diff)) return failed;
  }
  context_->history->applyDiff(diff);
  // Saved already when the history observer could; otherwise this is the one chance to
  // tell the client that its change is not on disk.
  if (historySavesBlocked_) {
    // The diff has been applied in memory by now, and its observers have been told. The error
    // means that the change will not survive a restart, not that it was turned down.
    return platform::Error::withDescription(platform::files::kErrorDomain, platform::files::kErrorIO,
                                            "The device history cannot be saved: its damaged file is still in place");
  }
  // Saves through the store itself and not through the saver, because the outcome is needed at
  // once for the client's answer.
  auto saved = store_.save(*context_->history);
  if (!saved.ok()) return saved.error();
  // After the client has its answer: the rename is acknowledged once it is on disk, not once
  // the device took it.
  if (std::weak_ptr<ZRPropertyExchange> exchange = components_.propertyExchange; !exchange.expired()) {
    env_.queue->async([exchange] {
      if (auto held = exchange.lock()) held->deliverPendingName();
    });
  }
  return std::nullopt;
}

// Pairing is under way exactly while there is an active state machine and it is busy; without a
// machine the answer is false.
bool ZRRegistryDaemon::pairing() const { return context_->seams.activeMachine && context_->seams.activeMachine->isBusy(); }

void ZRRegistryDaemon::startRecovery() {
  ++recoveryStarts_;
  if (components_.unpairFlowRunner) components_.unpairFlowRunner->clearNothingNeedsToBeUnpaired();
  if (components_.discovery) components_.discovery->startRecovery();
}

// Like the other calls that pass straight to a component, this does nothing while the component
// has not been made, so a request that comes early in the start is dropped without an error.
void ZRRegistryDaemon::handleDeadPairingClientWithName(const std::string& path) {
  if (components_.pairingEntryPoints) components_.pairingEntryPoints->handleDeadPairingClientWithName(path);
}

void ZRRegistryDaemon::hlnInvalidateSwitchAssertionWithIdentifier(const std::string& identifier) {
  if (components_.switcher) components_.switcher->hlnInvalidateSwitchAssertionWithIdentifier(identifier);
}

void ZRRegistryDaemon::stopWatchSetupPush() {
  if (components_.watchPusher) components_.watchPusher->stopPushing();
}

void ZRRegistryDaemon::serve(const std::string& method, const Array& arguments, ZRValuesSink sink) {
  services_.serve(method, arguments, nullptr, std::move(sink));
}

// ---- Services -----------------------------------------------------------------------------

void ZRRegistryDaemon::hlnOwnServiceNames() {
  // Connections are accepted on a queue that targets the registry queue, so no request is
  // handled before the constructor returns, however early the names are taken.
  auto listenerQueue = platform::dispatch::Queue::serial("com.orvek.quellind.hlnListener.userQueue",
                                                         platform::dispatch::QoS::UserInteractive, env_.queue);
  // The listeners are members of the daemon, so they get it as a weak delegate; a strong one would
  // keep the daemon from ever being destroyed. Taking shared_from_this() also means this cannot be
  // called from the constructor.
  std::weak_ptr<platform::ipc::ListenerDelegate> delegate =
      std::static_pointer_cast<platform::ipc::ListenerDelegate>(shared_from_this());
  auto own = [&](const char* name) {
    auto listener = platform::ipc::Listener::create(name);
    listener->setQueue(listenerQueue);
    listener->setDelegate(delegate);
    if (auto owned = listener->resumeOwningName(); !owned.ok()) {
      ZRDaemonLog().error("quellind cannot own the name %{public}@ (%{public}@): another quellind serves this bus; exiting "
                          "without touching the device root",
                          std::string(name), owned.error());
      // Ends the process without running destructors or exit handlers, so the daemon's destructor
      // gets no chance to save a history over the files of the instance that holds the name.
      std::_Exit(EXIT_FAILURE);
    }
    return listener;
  };
  hlnListener_ = own(reg::kZRPublicServiceName);
  privateHLNListener_ = own(reg::kZRPrivateServiceName);
}

void ZRRegistryDaemon::hlnStartListener() {
  if (!hlnListener_) hlnOwnServiceNames();
  // Posted near the end of init(), when the history is loaded and the observers are in place, so a
  // client that asks again on this notice meets the new state and not an empty daemon.
  platform::notify::post(reg::ZRRestartedKarstNotification);
}

bool ZRRegistryDaemon::shouldAcceptNewConnection(platform::ipc::Listener& listener,
                                                 const std::shared_ptr<platform::ipc::Connection>& connection) {
  auto identity = ZRClientIdentity::ofConnection(*connection);
  // The listener's address tells the two services apart, and with it which kind of proxy the
  // client gets. Both kinds receive their requests on the registry queue, the one on which the
  // daemon's state is used.
  if (&listener == hlnListener_.get()) {
    addRegistryClient(identity)->attachConnection(connection, env_.queue);
  } else {
    addPrivateClient(identity)->attachConnection(connection, env_.queue);
  }
  // Missing entitlements never refuse a connection: each request is checked.
  return true;
}

std::shared_ptr<ZRRegistryProxy> ZRRegistryDaemon::addRegistryClient(const ZRClientIdentity& identity) {
  auto proxy = ZRRegistryProxy::create(identity, std::static_pointer_cast<ZRHLNProxyTarget>(shared_from_this()));
  // This list keeps the proxy alive for as long as its connection lasts; hlnProxyLostConnection()
  // takes it out again.
  hlnClients_.push_back(proxy);
  return proxy;
}

std::shared_ptr<ZRPrivateProxy> ZRRegistryDaemon::addPrivateClient(const ZRClientIdentity& identity) {
  auto proxy = ZRPrivateProxy::create(identity, std::static_pointer_cast<ZRHLNProxyTarget>(shared_from_this()));
  privateHLNClients_.push_back(proxy);
  return proxy;
}

// The proxy is found by address and may be destroyed by the erase, when the list held its last
// reference. It is therefore invalidated first, and nothing here may use it after the erase.
void ZRRegistryDaemon::hlnProxyLostConnection(ZRRegistryProxy& proxy) {
  proxy.invalidate();
  std::erase_if(hlnClients_, [&](const auto& p) { return p.get() == &proxy; });
}

void ZRRegistryDaemon::hlnPrivateProxyLostConnection(ZRPrivateProxy& proxy) {
  proxy.invalidate();
  std::erase_if(privateHLNClients_, [&](const auto& p) { return p.get() == &proxy; });
}

// ---- Status ------------------------------------------------------------------------------

void ZRRegistryDaemon::statusCodeManagerElectionOutcomeChanged(KXVeskRegistryStatusCodeElection&,
                                                                std::uint64_t statusCode) {
  // The keeper publishes the state into the history, so it takes over once there is one.
  if (components_.compatibilityKeeper && context_->history) {
    components_.compatibilityKeeper->statusCodeManagerElectionOutcomeChanged(statusCode);
    return;
  }
  // Reached only before there is a keeper and a history. A ready outcome settles in a later block
  // on the registry queue, outside the election's own callback; any other outcome takes the
  // notIdle transaction once, and repeated ones keep the transaction already held.
  if (statusCode == ZRPairedDeviceRegistryStatusCodeReady) {
    std::weak_ptr<ZRRegistryDaemon> weak = weak_from_this();
    env_.queue->async([weak] {
      if (auto self = weak.lock()) self->onIdleSettleState();
    });
  } else if (!notIdleTransaction_) {
    notIdleTransaction_ = platform::launch::createTransaction("notIdle");
  }
}

}  // namespace quellind
