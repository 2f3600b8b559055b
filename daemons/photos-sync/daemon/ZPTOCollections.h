// The two collections the photos daemon syncs: the user's synced album (newest photos up
// to the synced-photos limit, hidden ones included) and the best recent memory (its first
// five curated photos), which only a wrist device with the memories capability gets. Each refetches and asks the daemon for a sync when its choice
// changes: the album or limit preference for the album, the hourly re-check for the memory.
#pragma once

#include <memory>
#include <mutex>

#include "daemons/photos-sync/daemon/ZPTOSyncableCollection.h"
#include "platform/dispatch/Queue.h"

namespace photossync {

class ZPTOCompanionSyncDaemon;

class ZPTOSyncedAlbum : public ZPTOSyncableCollection, public std::enable_shared_from_this<ZPTOSyncedAlbum> {
 public:
  static std::shared_ptr<ZPTOSyncedAlbum> initWithSyncDaemon(std::shared_ptr<ZPTOCompanionSyncDaemon> daemon);
  bool updateFetchResultWithChange(const platform::photos::PHChange& change) override;
  std::int64_t collectionTarget() const override { return kZPTOTargetSyncedAlbum; }
  std::optional<platform::photos::PHAssetCollection> assetCollection() const override;
  platform::photos::PHFetchResultRef fetchResult() const override;
  std::optional<platform::Uuid> keyAssetUUID() const override { return std::nullopt; }
  std::string description() const override;

  explicit ZPTOSyncedAlbum(std::shared_ptr<ZPTOCompanionSyncDaemon> daemon);

 private:
  void setAssetCollectionAndFetchResult();

  std::shared_ptr<ZPTOCompanionSyncDaemon> daemon_;
  std::shared_ptr<platform::dispatch::Queue> workQ_;
  mutable std::mutex mutex_;
  std::optional<platform::photos::PHAssetCollection> assetCollection_;
  platform::photos::PHFetchResultRef fetchResult_;
  std::shared_ptr<void> albumObserver_;
  std::shared_ptr<void> limitObserver_;
};

class ZPTOBrightfoldMemories : public ZPTOSyncableCollection,
                               public std::enable_shared_from_this<ZPTOBrightfoldMemories> {
 public:
  static std::shared_ptr<ZPTOBrightfoldMemories> initWithSyncDaemon(std::shared_ptr<ZPTOCompanionSyncDaemon> daemon);
  bool updateFetchResultWithChange(const platform::photos::PHChange& change) override;
  std::int64_t collectionTarget() const override { return kZPTOTargetMemories; }
  std::optional<platform::photos::PHAssetCollection> assetCollection() const override;
  platform::photos::PHFetchResultRef fetchResult() const override;
  std::optional<platform::Uuid> keyAssetUUID() const override;
  std::string description() const override;

  explicit ZPTOBrightfoldMemories(std::shared_ptr<ZPTOCompanionSyncDaemon> daemon);

 private:
  void setAssetCollectionAndFetchResult(const std::optional<platform::photos::PHMemory>& memory);
  void updateMemoryIfNecessary();
  void armHourly();

  std::shared_ptr<ZPTOCompanionSyncDaemon> daemon_;
  std::shared_ptr<platform::dispatch::Queue> workQ_;
  mutable std::mutex mutex_;
  std::optional<platform::photos::PHMemory> assetCollection_;
  platform::photos::PHFetchResultRef fetchResult_;
  std::optional<platform::Uuid> keyAssetUUID_;
};

}  // namespace photossync
