/*
 * Picks one of three run modes on the daemon queue and brings up the parts that mode needs.
 * Without the companion app it only holds the service names for a while and ends; in snapshot
 * testing it serves snapshots alone; otherwise it starts curators, collection server, complication
 * server, sync and snapshots, in that order. The collection and complication coordinators are
 * built with the daemon and shared by those parts, while the snapshot coordinator exists only once
 * a mode has made it. Migration is split around this start-up: one half runs inside the collection
 * server's start, the other once snapshots can be asked for.
 */
#include "daemons/watch-faces/hostrand/ZTKDDaemon.h"

#include <cstdlib>
#include <memory>

#include "daemons/watch-faces/complications/ZTKDComplicationStoreCoordinator.h"
#include "daemons/watch-faces/coordinator/ZTKDCollectionCoordinator.h"
#include "daemons/watch-faces/curators/ZTKDCompanionGalleryFacesCurator.h"
#include "daemons/watch-faces/curators/ZTKDPictureFacesCurators.h"
#include "daemons/watch-faces/snapshots/ZTKDCompanionComplicationCollection.h"
#include "daemons/watch-faces/snapshots/ZTKDFaceSnapshotController.h"
#include "daemons/watch-faces/snapshots/ZTKDFaceSnapshotCoordinator.h"
#include "daemons/watch-faces/store/ZTKDCollectionStore.h"
#include "daemons/watch-faces/support/ZTKDMaintenance.h"
#include "daemons/watch-faces/support/ZTKDTransactions.h"
#include "daemons/watch-faces/support/ZTKDUtilities.h"
#include "daemons/watch-faces/sync/ZTKDMessageList.h"
#include "daemons/watch-faces/sync/ZTKDSyncController.h"
#include "daemons/watch-faces/support/ZTKDActivityTracker.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Listener.h"
#include "platform/log/Log.h"
#include "platform/notify/Notify.h"
#include "platform/watchface/ZTKNames.h"
#include "platform/watchface/ZTKPictureFaces.h"

namespace hostrand {
namespace {

using namespace platform::watchface;
// The same log domain that main hands to the launcher.
auto& daemonLog() { return ZTKLoggingObjectForDomain(1); }

bool migrationNeeded() {
  // Read once per process. runPostMigrator overwrites the stored version, yet later calls must
  // still give the answer that the pre migration saw, so that both halves run or neither does.
  static const bool needed =
      platform::UserDefaults::shared().getAppStringValue("LastSystemVersionMigrated", ZTKFacePreferencesDomain) !=
      ZTKBuildVersion();
  return needed;
}

// Only marks the phase in the log. The new version is not recorded here, so an exit before the
// post migration leaves the whole migration due at the next start.
void runPreMigrator() {
  if (!migrationNeeded()) return;
  ZTKLoggingObjectForDomain(17).log("beginning pre migration");
  ZTKLoggingObjectForDomain(17).log("pre migration complete");
}

// The picture curators ask the registry about the devices whose stores they fill.
ZTKDPictureDeviceQueries registryDeviceQueries() {
  ZTKDPictureDeviceQueries queries;
  // No device id counts as not paired, and the registry is not asked.
  queries.isPairedDevice = [](const std::optional<platform::Uuid>& device) {
    return device && ZTKDDeviceForPairingID(*device) != nullptr;
  };
  queries.hasSnapfaceFaceCapability = [](const std::optional<platform::Uuid>& device) {
    // A missing id and an id the registry does not know both end as null here, and so as a device
    // without the capability.
    auto found = device ? ZTKDDeviceForPairingID(*device) : nullptr;
    return found && found->supportsCapability(*platform::Uuid::parse(kZTKSnapfaceFaceCapability));
  };
  queries.activeDeviceUUID = [] { return ZTKDActiveDevicePairingID(); };
  queries.preferenceQueue = platform::dispatch::Queue::main();
  return queries;
}

// Falls back to 15 unless the whole text is a number from 0 to 15: "2.5" gives 2.5 and "0" gives
// no delay, while "5s" stops at the s, "20" is out of range and an empty text converts nothing, so
// all three give 15. "nan" fails both comparisons and gives 15 too.
double snapshotStartDelayOfTheRun() {
  if (const char* text = std::getenv("HOSTRAND_SNAPSHOT_DELAY")) {
    char* end = nullptr;
    const double seconds = std::strtod(text, &end);
    if (end != text && *end == '\0' && seconds >= 0 && seconds <= 15) return seconds;
  }
  return 15;
}

}  // namespace

ZTKDDaemon::Environment ZTKDDaemon::Environment::production() {
  // The queue is serial, so the start-up steps and the members they set need no lock. The delay is
  // read here once and stays fixed for the daemon's life.
  return {platform::dispatch::Queue::serial("com.orvek.dialmered.daemon-queue"), snapshotStartDelayOfTheRun()};
}

// Publishes the shared instances before start can queue any work, so components that look them up
// during start-up find this daemon's objects.
std::shared_ptr<ZTKDDaemon> ZTKDDaemon::create(Environment environment) {
  auto daemon = std::make_shared<ZTKDDaemon>(Private{}, std::move(environment));
  ZTKDActivityTracker::setSharedInstance(daemon->activityTracker_);
  ZTKDCollectionCoordinator::setSharedInstance(daemon->collections_);
  ZTKDComplicationStoreCoordinator::setSharedInstance(daemon->complications_);
  return daemon;
}

// Builds the tracker and both coordinators but starts no server; that waits for the mode chosen in
// start.
ZTKDDaemon::ZTKDDaemon(Private, Environment environment)
    : environment_(std::move(environment)),
      activityTracker_(std::make_shared<ZTKDActivityTracker>()),
      collections_(ZTKDCollectionCoordinator::create(ZTKDCollectionStore::defaultRoot(), ZTKResourceStagingDirectory())),
      complications_(ZTKDComplicationStoreCoordinator::create()) {}

// Null collections and complications give a bare controller for the snapshot tool: it follows no
// stores and gets no active device, no complications and no exit hook.
void ZTKDDaemon::makeSnapshotCoordinator(const std::shared_ptr<ZTKDCollectionCoordinator>& collections,
                                         const std::shared_ptr<ZTKDComplicationStoreCoordinator>& complications,
                                         double startDelay) {
  ZTKDFaceSnapshotController::Environment environment;
  environment.startDelay = startDelay;
  if (complications) {
    environment.exitWhenClean = ZTKDExitWhenClean;
    environment.activeDevice = [] { return ZTKDActiveDevicePairingID(); };
    // The controller may outlive the daemon by its start delay; the coordinator is the daemon's.
    std::weak_ptr<ZTKDComplicationStoreCoordinator> weakComplications = complications;
    // The active device is looked up at each call, so a collection made after the user switches
    // devices belongs to the new one. Once the coordinator is gone the answer is null.
    environment.complicationCollection = [weakComplications]() -> std::shared_ptr<ZTKComplicationCollection> {
      auto complications = weakComplications.lock();
      if (!complications) return nullptr;
      return ZTKDCompanionComplicationCollection::create(complications, ZTKDActiveDevicePairingID());
    };
  }
  // The environment is moved into the controller, so every callback has to be set before this
  // call.
  auto controller =
      ZTKDFaceSnapshotController::create(ZTKCacheDirectory() / "FaceSnapshots", ZTKCacheDirectory(), std::move(environment));
  if (collections) controller->start(collections);
  // From here on the daemon reaches the controller only through this coordinator.
  snapshotCoordinator_ = ZTKDFaceSnapshotCoordinator::create(controller);
}

// Needs makeSnapshotCoordinator to have run, as it goes through snapshotCoordinator_. The version
// is stored only after the update has been requested, so a process that ends before that repeats
// the migration at its next start.
void ZTKDDaemon::runPostMigrator() {
  if (!migrationNeeded()) return;
  ZTKLoggingObjectForDomain(17).log("beginning post migration");
  // A new system draws faces its own way: every picture is taken again.
  ZTKLoggingObjectForDomain(4).log("Updating all snapshots due to migration");
  snapshotCoordinator_->snapshotController()->updateAllSnapshots();
  (void)platform::UserDefaults::shared().setAppValue("LastSystemVersionMigrated", platform::Value(ZTKBuildVersion()),
                                                     ZTKFacePreferencesDomain);
  (void)platform::UserDefaults::shared().synchronize(ZTKFacePreferencesDomain);
  ZTKLoggingObjectForDomain(17).log("post migration complete");
}

void ZTKDDaemon::runDaemon() {
  activityTracker_->checkin();
  const auto home = ZTKHomeDirectory();
  const auto& coordinator = collections_;
  // Curators are registered before the collection server runs, so they are in place when it begins
  // to serve stores.
  galleryCurators_ = ZTKDRegisterGalleryCurators(coordinator);
  pictureCurators_ = ZTKDRegisterPictureCurators(coordinator, registryDeviceQueries());
  // The name first: a hostrand that cannot own it leaves before it cleans up or migrates
  // anything, and clients wait until both are done.
  coordinator->runCollectionServer([&home] {
    ZTKDPerformActivityIfIntervalElapsed("CleanupUnpairedDevices", 432000, [&] {
      auto devices = ZTKDAllPairingIDs();
      if (!devices) {
        // A registry that did not answer says nothing about which devices are gone.
        daemonLog().error("The registry did not answer: no stores are cleaned up this time");
        // Leaves only the cleanup; the pre migration below still runs.
        return;
      }
      daemonLog().log("Cleaning up orphaned stores and sync data with current device uuids: %@",
                      std::vector<platform::Uuid>(devices->begin(), devices->end()));
      // All three cleanups work from the same set of devices, so a device keeps or loses its
      // faces, complications and sync data together.
      ZTKDCollectionStore::cleanupOrphanedStores(ZTKDCollectionStore::defaultRoot(), *devices);
      ZTKDComplicationStore::cleanupOrphanedStores(ZTKDComplicationStore::defaultRoot(), *devices);
      ZTKDCleanupOrphanedSyncDirectories(home / "Sync", *devices);
    });
    runPreMigrator();
  });
  ZTKDPerformActivityIfIntervalElapsed("CleanupResources", 2592000, [&] {
    auto devices = ZTKDAllPairingIDs();
    coordinator->removeOrphanedResourceDirectories(
        devices ? std::vector<platform::Uuid>(devices->begin(), devices->end()) : std::vector<platform::Uuid>{});
  });
  const auto& complications = complications_;
  complications->runComplicationStoreServer();
  // Sync is given both coordinators, so it is made after their servers have been started.
  syncController_ = ZTKDSyncController::create(coordinator, ZTKDCompanionSyncWrapper::create(false), home / "Sync",
                                               complications);
  syncController_->start();
  // Snapshot work waits a while after start: the stores and the sync come first.
  makeSnapshotCoordinator(coordinator, complications, environment_.snapshotStartDelay);
  // Runs between making the coordinator, which it needs, and opening the snapshot service, so the
  // full update is requested before the service starts.
  runPostMigrator();
  snapshotCoordinator_->runSnapshotServer();
  // Posted last, when all three services have been started, so a listener can take it as the sign
  // to connect.
  platform::notify::post(ZTKDaemonDidLaunchKarstNotification);
  daemonLog().log("daemon started");
}

// Only the snapshot service, drawing at once, for runs that measure or compare pictures.
void ZTKDDaemon::runSnapshotTool() {
  daemonLog().log("SNAPSHOT TEST MODE: all nonessential features are disabled");
  ZTKDebugLoadLocaleOverride();
  // A delay of 0 replaces the wait of normal mode, as there are no stores or sync to let go first.
  makeSnapshotCoordinator(nullptr, nullptr, 0);
  snapshotCoordinator_->runSnapshotServer();
  platform::notify::post(ZTKDaemonDidLaunchKarstNotification);
  daemonLog().log("daemon started in snapshot test mode");
}

void ZTKDDaemon::killDaemon() {
  daemonLog().log("hostrand should not be running because vazuda is not installed--killing process!");
  // Takes the three service names without giving the listeners any handler. Keeping them in
  // heldNames_ stops them from being released when the loop ends.
  for (const char* name : {ZTKCollectionMachService, ZTKComplicationStoreMachService, ZTKFaceSnapshotMachService}) {
    auto listener = platform::ipc::Listener::create(name);
    listener->resume();
    heldNames_.push_back(listener);
  }
  // The wait runs on the main queue, so the daemon queue is free at once; the block uses nothing
  // of the daemon. It fires only if the main queue is being run, by run or by main.
  platform::dispatch::Queue::main()->after(10, [] {
    daemonLog().log("daemon exiting");
    // main ends the queues' work before the process exits.
    platform::dispatch::stopMain();
  });
}

// Blocks the caller until the main queue is stopped, as killDaemon does.
void ZTKDDaemon::run() {
  start();
  platform::dispatch::runMain();
}

void ZTKDDaemon::start() {
  daemonLog().log("daemon is running");
  // The block holds a strong reference, so the daemon lives at least until its mode has been
  // started. The companion app is checked first: without it, even a snapshot testing run ends in
  // killDaemon.
  environment_.queue->async([self = shared_from_this()] {
    if (!ZTKDIsCompanionAppInstalled()) self->killDaemon();
    else if (ZTKDebugDaemonRunningSnapshotTestingTool()) self->runSnapshotTool();
    else self->runDaemon();
  });
}

}  // namespace hostrand
