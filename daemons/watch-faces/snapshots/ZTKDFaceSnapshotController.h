// Keeps a picture of every face of every store in the snapshot image cache: a daily and an
// unadorned picture per face, made when a store is first seen and whenever a face is
// added, upgraded or changes its configuration. Pictures are keyed by content, so a face
// that looks like one already drawn costs nothing.
#pragma once

#include <filesystem>
#include <memory>

#include "daemons/watch-faces/coordinator/ZTKDCollectionCoordinator.h"
#include "daemons/watch-faces/store/ZTKDCollectionStore.h"
#include "platform/dispatch/Queue.h"
#include "platform/watchface/ZTKFaceSnapshotter.h"

namespace hostrand {

class ZTKDFaceSnapshotController : public ZTKDCollectionLifecycleObserver,
                                   public ZTKDCollectionStoreObserver,
                                   public std::enable_shared_from_this<ZTKDFaceSnapshotController> {
 public:
  static std::shared_ptr<ZTKDFaceSnapshotController> create(std::filesystem::path cacheDirectory);
  void start(const std::shared_ptr<ZTKDCollectionCoordinator>& coordinator);
  void synchronize();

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
  void snapshot(const ZTKFace& face);
  void snapshotFromStore(const Store& store, const Uuid& uuid);

  std::shared_ptr<platform::dispatch::Queue> queue_;
  platform::watchface::ZTKSnapshotMappedImageCache cache_;
};

}  // namespace hostrand
