// hostrand's central object: the run mode, and the start-up order of the components in
// normal mode. It holds what it starts (the curators, the sync controller, the snapshot
// coordinator) for as long as it lives; main keeps it for the life of the process.
#pragma once

#include <memory>
#include <vector>

#include "platform/dispatch/Queue.h"

namespace platform::ipc {
class Listener;
}

namespace hostrand {

class ZTKDCollectionCoordinator;
class ZTKDCollectionCurator;
class ZTKDCompanionGalleryFacesCurator;
class ZTKDComplicationStoreCoordinator;
class ZTKDFaceSnapshotCoordinator;
class ZTKDSyncController;
class ZTKDActivityTracker;

class ZTKDDaemon : public std::enable_shared_from_this<ZTKDDaemon> {
 public:
  // What the daemon works with.
  struct Environment {
    // Where the mode is chosen and the components are started.
    std::shared_ptr<platform::dispatch::Queue> queue;
    // Seconds between the start and the first snapshot work.
    double snapshotStartDelay = 15;
    // The daemon's own queue, and 15 s after start; a run that walks the daemon through
    // its steps one after another, with the stores already up, may ask for less
    // (HOSTRAND_SNAPSHOT_DELAY, in seconds, at most 15).
    static Environment production();
  };

  static std::shared_ptr<ZTKDDaemon> create(Environment environment);
  // Chooses the mode on the daemon queue and runs the main queue until the daemon ends.
  void run();
  // The same choice, queued, for a main that runs the main queue itself.
  void start();

  struct Private {};
  ZTKDDaemon(Private, Environment environment);

 private:
  void runDaemon();
  void runSnapshotTool();
  void killDaemon();
  // The controller subscribes to the stores before the coordinator can ask it for a full
  // update (a previous process that stopped while drawing), so that the update finds them.
  void makeSnapshotCoordinator(const std::shared_ptr<ZTKDCollectionCoordinator>& collections,
                               const std::shared_ptr<ZTKDComplicationStoreCoordinator>& complications, double startDelay);
  void runPostMigrator();

  const Environment environment_;
  // The one tracker and the two store coordinators of the process, which their shared
  // accessors answer while the daemon lives.
  const std::shared_ptr<ZTKDActivityTracker> activityTracker_;
  const std::shared_ptr<ZTKDCollectionCoordinator> collections_;
  const std::shared_ptr<ZTKDComplicationStoreCoordinator> complications_;
  // All on the daemon queue.
  std::vector<std::shared_ptr<ZTKDCompanionGalleryFacesCurator>> galleryCurators_;
  std::vector<std::shared_ptr<ZTKDCollectionCurator>> pictureCurators_;
  std::shared_ptr<ZTKDSyncController> syncController_;
  std::shared_ptr<ZTKDFaceSnapshotCoordinator> snapshotCoordinator_;
  // The names held while a daemon without its companion app waits to end.
  std::vector<std::shared_ptr<platform::ipc::Listener>> heldNames_;
};

}  // namespace hostrand
