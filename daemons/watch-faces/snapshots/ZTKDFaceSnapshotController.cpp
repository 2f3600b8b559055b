#include "daemons/watch-faces/snapshots/ZTKDFaceSnapshotController.h"

#include "daemons/watch-faces/support/ZTKDActivityTracker.h"
#include "daemons/watch-faces/support/ZTKDTransactions.h"
#include "platform/base/UserDefaults.h"
#include "platform/log/Log.h"
#include "platform/watchface/ZTKNames.h"

namespace hostrand {
namespace {
auto& snapshotLog() { return platform::watchface::ZTKLoggingObjectForDomain(4); }
}  // namespace

std::shared_ptr<ZTKDFaceSnapshotController> ZTKDFaceSnapshotController::create(std::filesystem::path cacheDirectory) {
  return std::make_shared<ZTKDFaceSnapshotController>(Private{}, std::move(cacheDirectory));
}

ZTKDFaceSnapshotController::ZTKDFaceSnapshotController(Private, std::filesystem::path cacheDirectory)
    : queue_(platform::dispatch::Queue::serial("com.orvek.ztkd.facesnapshotcontroller")),
      observerQueue_(platform::dispatch::Queue::serial("com.orvek.ztkd.facesnapshotcontroller.observers")),
      cache_(std::move(cacheDirectory)) {}

void ZTKDFaceSnapshotController::addObserver(const std::shared_ptr<ZTKDFaceSnapshotControllerObserver>& observer) {
  observerQueue_->sync([&] { observers_.push_back(observer); });
}

void ZTKDFaceSnapshotController::removeObserver(const std::shared_ptr<ZTKDFaceSnapshotControllerObserver>& observer) {
  observerQueue_->sync([&] {
    std::erase_if(observers_, [&](const std::weak_ptr<ZTKDFaceSnapshotControllerObserver>& weak) {
      auto o = weak.lock();
      return !o || o == observer;
    });
  });
}

void ZTKDFaceSnapshotController::tellObservers(const std::string& key) {
  auto self = shared_from_this();
  observerQueue_->async(ZTKDInTransaction("com.orvek.ztkd.facesnapshotcontroller.observers", [self, key] {
    for (const auto& weak : self->observers_) {
      if (auto observer = weak.lock()) observer->faceSnapshotChangedForKey(key);
    }
  }));
}

void ZTKDFaceSnapshotController::updateAllSnapshots() {
  auto self = shared_from_this();
  queue_->async(ZTKDInTransaction("com.orvek.ztkd.facesnapshotcontroller.render", [self] {
    snapshotLog().log("updating all %zu snapshots", self->seen_.size());
    // Stores loaded from now on in this run are part of the pass too: at start-up, when
    // an interrupted pass is made up for, no face has been seen yet.
    self->fullPassOwed_ = true;
    auto faces = self->seen_;
    self->redraw(faces);
  }));
}

void ZTKDFaceSnapshotController::redraw(const std::map<std::string, ZTKFace>& faces) {
  // A process stopped in the middle of a full pass leaves the mark, and the next one
  // starts with a full pass of its own.
  ZTKDActivityTracker::sharedInstance().beginActivity("snapshotting-session-activity");
  auto& defaults = platform::UserDefaults::shared();
  (void)defaults.setAppValue("ZTKFaceSnapshotsAreDirtyKey", platform::Value(true),
                             platform::watchface::ZTKDaemonPreferencesDomain);
  for (const auto& [key, face] : faces) snapshot(face, true);
  (void)defaults.setAppValue("ZTKFaceSnapshotsAreDirtyKey", platform::Value(false),
                             platform::watchface::ZTKDaemonPreferencesDomain);
  ZTKDActivityTracker::sharedInstance().endActivity("snapshotting-session-activity");
}

void ZTKDFaceSnapshotController::updateSnapshotForFace(ZTKFace face) {
  auto self = shared_from_this();
  queue_->async(ZTKDInTransaction("com.orvek.ztkd.facesnapshotcontroller.render",
                                  [self, face = std::move(face)] { self->snapshot(face, true); }));
}

void ZTKDFaceSnapshotController::performAfterCompletingCurrentlyPendingSnapshots(std::function<void()> block) {
  auto self = shared_from_this();
  // After the pictures, and after their keys were told.
  queue_->async(ZTKDInTransaction("com.orvek.ztkd.facesnapshotcontroller.render", [self, block = std::move(block)] {
    self->observerQueue_->async(block);
  }));
}

void ZTKDFaceSnapshotController::start(const std::shared_ptr<ZTKDCollectionCoordinator>& coordinator) {
  coordinator->addCollectionLifecycleObserver(shared_from_this());
}

void ZTKDFaceSnapshotController::synchronize() {
  queue_->sync([] {});
}

void ZTKDFaceSnapshotController::collectionStoreHasBeenCreated(const std::shared_ptr<ZTKDCollectionStore>& store) {
  store->addObserver(shared_from_this(), std::nullopt);  // a full load: every face it holds
}

void ZTKDFaceSnapshotController::snapshot(const ZTKFace& face, bool replace) {
  using platform::watchface::ZTKFaceSnapshotter;
  seen_.insert_or_assign(face.dailySnapshotKey(), face);
  for (const bool unadorned : {false, true}) {
    const std::string key = unadorned ? face.unadornedSnapshotKey() : face.dailySnapshotKey();
    if (!replace && cache_.hasImageForKey(key)) continue;
    auto image = ZTKFaceSnapshotter::takeSnapshotOfFace(face, unadorned);
    if (auto stored = cache_.setImage(*image, key); !stored.ok()) {
      snapshotLog().error("Could not keep the snapshot %{public}@: %@", key, stored.error());
    } else {
      snapshotLog().log("rendered snapshot %{public}@ of a %{public}@ face", key,
                        platform::watchface::ZTKFaceStyleDescription(face.faceStyle()));
      tellObservers(key);
    }
  }
}

void ZTKDFaceSnapshotController::snapshotFromStore(const Store& store, const Uuid& uuid) {
  auto self = shared_from_this();
  queue_->async(ZTKDInTransaction("com.orvek.ztkd.facesnapshotcontroller.render", [self, store, uuid] {
    if (auto face = store->faceForUUID(uuid)) self->snapshot(*face);
  }));
}

void ZTKDFaceSnapshotController::collectionStoreLoad(const Store&, const std::vector<Uuid>&, const std::optional<Uuid>& selected,
                                                     const std::map<Uuid, ZTKFace>& faces, std::uint64_t,
                                                     ZTKDAcknowledge acknowledge) {
  auto self = shared_from_this();
  queue_->async(ZTKDInTransaction("com.orvek.ztkd.facesnapshotcontroller.render", [self, faces, selected] {
    if (self->fullPassOwed_) {
      std::map<std::string, ZTKFace> byKey;
      for (const auto& [uuid, face] : faces) byKey.insert_or_assign(face.dailySnapshotKey(), face);
      self->redraw(byKey);
      return;
    }
    // The selected face first: it is the one shown.
    if (selected && faces.count(*selected)) self->snapshot(faces.at(*selected));
    for (const auto& [uuid, face] : faces) self->snapshot(face);
  }));
  acknowledge();
}

void ZTKDFaceSnapshotController::collectionStoreDidUpdateFaceConfiguration(const Store& store, const Uuid& uuid,
                                                                           const ZTKFaceConfiguration&, std::uint64_t) {
  snapshotFromStore(store, uuid);
}

void ZTKDFaceSnapshotController::collectionStoreDidUpdateFaceResourceDirectory(const Store& store, const Uuid& uuid,
                                                                               const std::optional<std::filesystem::path>&,
                                                                               std::uint64_t, ZTKDAcknowledge acknowledge) {
  snapshotFromStore(store, uuid);
  acknowledge();
}

void ZTKDFaceSnapshotController::collectionStoreDidAddFace(const Store&, const ZTKFace& face, const Uuid&, std::uint64_t) {
  auto self = shared_from_this();
  queue_->async(ZTKDInTransaction("com.orvek.ztkd.facesnapshotcontroller.render", [self, face] { self->snapshot(face); }));
}

void ZTKDFaceSnapshotController::collectionStoreDidUpgradeFace(const Store&, const ZTKFace& face, const Uuid&, std::uint64_t) {
  auto self = shared_from_this();
  queue_->async(ZTKDInTransaction("com.orvek.ztkd.facesnapshotcontroller.render", [self, face] { self->snapshot(face); }));
}

}  // namespace hostrand
