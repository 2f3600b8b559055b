// Keeps a picture of every face of every store in the snapshot image cache: a daily and an
// unadorned picture per face, made when a store is first seen and whenever a face is
// added, upgraded or changes its configuration. Pictures are keyed by content, so a face
// that looks like one already drawn costs nothing. Its observers hear of every key that
// got a new picture; a full update draws every face it has seen again.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "daemons/watch-faces/coordinator/ZTKDCollectionCoordinator.h"
#include "daemons/watch-faces/store/ZTKDCollectionStore.h"
#include "platform/dispatch/Queue.h"
#include "platform/watchface/ZTKFaceSnapshotter.h"

namespace hostrand {

class ZTKDFaceSnapshotControllerObserver {
 public:
  virtual ~ZTKDFaceSnapshotControllerObserver() = default;
  // On the controller's observer queue.
  virtual void faceSnapshotChangedForKey(const std::string& key) = 0;
};

class ZTKDFaceSnapshotController : public ZTKDCollectionLifecycleObserver,
                                   public ZTKDCollectionStoreObserver,
                                   public std::enable_shared_from_this<ZTKDFaceSnapshotController> {
 public:
  static std::shared_ptr<ZTKDFaceSnapshotController> create(std::filesystem::path cacheDirectory);
  void start(const std::shared_ptr<ZTKDCollectionCoordinator>& coordinator);
  void synchronize();

  // Held weakly.
  void addObserver(const std::shared_ptr<ZTKDFaceSnapshotControllerObserver>& observer);
  void removeObserver(const std::shared_ptr<ZTKDFaceSnapshotControllerObserver>& observer);
  // Draws every face seen so far again, replacing its pictures.
  void updateAllSnapshots();
  // Draws this face (one of a peer's, or of a store) now, replacing its pictures.
  void updateSnapshotForFace(ZTKFace face);
  // The block runs once the snapshot work queued before it has been done.
  void performAfterCompletingCurrentlyPendingSnapshots(std::function<void()> block);

  void collectionStoreHasBeenCreated(const std::shared_ptr<ZTKDCollectionStore>& store) override;
  void collectionStoreLoad(const Store& store, const std::vector<Uuid>& orderedUUIDs,
                           const std::optional<Uuid>& selectedUUID, const std::map<Uuid, ZTKFace>& facesByUUID,
                           std::uint64_t seqId, ZTKDAcknowledge acknowledge) override;
  void collectionStoreDidUpdateSelectedUUID(const Store&, const std::optional<Uuid>&, std::uint64_t) override {}
  void collectionStoreDidUpdateOrderedUUIDs(const Store&, const std::vector<Uuid>&, std::uint64_t) override {}
  void collectionStoreDidUpdateFaceConfiguration(const Store& store, const Uuid& uuid, const ZTKFaceConfiguration&,
                                                 std::uint64_t seqId) override;
  void collectionStoreDidUpdateFaceResourceDirectory(const Store& store, const Uuid& uuid,
                                                     const std::optional<std::filesystem::path>& directory,
                                                     std::uint64_t seqId, ZTKDAcknowledge acknowledge) override;
  void collectionStoreDidAddFace(const Store& store, const ZTKFace& face, const Uuid& uuid, std::uint64_t seqId) override;
  void collectionStoreDidRemoveFace(const Store&, std::int64_t, const Uuid&, std::uint64_t,
                                    ZTKDAcknowledge acknowledge) override {
    acknowledge();
  }
  void collectionStoreDidUpgradeFace(const Store& store, const ZTKFace& face, const Uuid& uuid, std::uint64_t seqId) override;

  struct Private {};
  ZTKDFaceSnapshotController(Private, std::filesystem::path cacheDirectory);

 private:
  void snapshot(const ZTKFace& face, bool replace = false);
  // Draws the faces again, replacing their pictures, under the dirty mark.
  void redraw(const std::map<std::string, ZTKFace>& faces);
  void tellObservers(const std::string& key);
  void snapshotFromStore(const Store& store, const Uuid& uuid);

  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<platform::dispatch::Queue> observerQueue_;
  platform::watchface::ZTKSnapshotMappedImageCache cache_;
  // On the queue: every face drawn, by its daily key.
  std::map<std::string, ZTKFace> seen_;
  // On the queue: a full pass was asked for, so each store's load replaces its pictures.
  bool fullPassOwed_ = false;
  // On the observer queue.
  std::vector<std::weak_ptr<ZTKDFaceSnapshotControllerObserver>> observers_;
};

}  // namespace hostrand
