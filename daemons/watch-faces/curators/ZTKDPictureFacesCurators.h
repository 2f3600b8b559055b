// The two picture collections' curators. Each keeps, for every paired device's store of its
// collection, a worker that reads and cleans the faces already there, then follows the
// album the user syncs to the wrist device for as long as the daemon runs:
// - OldAlbum (devices without the Snapface face capability): an album face first, then a
//   user picture face for each of the album's last eight pictures, faces whose picture left
//   reused for new pictures, complications on every other face;
// - Snapface (every paired device): a synced-album face first, then a face for each of the
//   user's five newest great memories, made from up to five of its pictures, curated once
//   per start.
// All workers of a curator share one work queue that runs only after the first unlock.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "daemons/watch-faces/coordinator/ZTKDCollectionCoordinator.h"
#include "daemons/watch-faces/curators/ZTKDCompanionGalleryFacesCurator.h"
#include "platform/watchface/ZTKPictureFaces.h"

namespace hostrand {

// What the picture curators ask about devices (the registry, in the daemon).
struct ZTKDPictureDeviceQueries {
  std::function<bool(const std::optional<Uuid>&)> isPairedDevice;
  std::function<bool(const std::optional<Uuid>&)> hasSnapfaceFaceCapability;
  std::function<std::optional<Uuid>()> activeDeviceUUID;
  // Where the album preference's changes are heard (the main queue in the daemon).
  std::shared_ptr<platform::dispatch::Queue> preferenceQueue;
};

class ZTKDOldAlbumFacesCuratorStore;
class ZTKDSnapfaceFacesCuratorStore;

class ZTKDCompanionGalleryOldAlbumFacesCurator : public ZTKDCollectionCurator {
 public:
  static constexpr std::size_t kMaxUserPhotoFaces = 8;
  ZTKDCompanionGalleryOldAlbumFacesCurator(ZTKDPictureDeviceQueries devices,
                                           std::shared_ptr<platform::watchface::ZTKFirstUnlockQueue> workQ);
  void curateCollectionStore(const std::shared_ptr<ZTKDCollectionStore>& store, std::function<void()> completion) override;

 private:
  ZTKDPictureDeviceQueries devices_;
  std::shared_ptr<platform::watchface::ZTKFirstUnlockQueue> workQ_;
  // On the coordinator's callout queue.
  std::map<ZTKDCollectionStoreKey, std::shared_ptr<ZTKDOldAlbumFacesCuratorStore>> stores_;
};

class ZTKDCompanionGallerySnapfaceFacesCurator : public ZTKDCollectionCurator {
 public:
  static constexpr std::size_t kMaxCustomFaces = 5;
  static constexpr std::size_t kMaxPhotosPerFace = 5;
  // Slot -> the types it prefers, set on every face made.
  static const ZTKDComplicationsTable& complications();

  ZTKDCompanionGallerySnapfaceFacesCurator(ZTKDPictureDeviceQueries devices,
                                           std::shared_ptr<platform::watchface::ZTKFirstUnlockQueue> workQ);
  void curateCollectionStore(const std::shared_ptr<ZTKDCollectionStore>& store, std::function<void()> completion) override;

 private:
  ZTKDPictureDeviceQueries devices_;
  std::shared_ptr<platform::watchface::ZTKFirstUnlockQueue> workQ_;
  std::map<ZTKDCollectionStoreKey, std::shared_ptr<ZTKDSnapfaceFacesCuratorStore>> stores_;
};

// Both curators on their shared work queues, registered with the coordinator; the picture
// folders an earlier process left are removed first.
std::vector<std::shared_ptr<ZTKDCollectionCurator>> ZTKDRegisterPictureCurators(
    const std::shared_ptr<ZTKDCollectionCoordinator>& coordinator, ZTKDPictureDeviceQueries devices);

}  // namespace hostrand
