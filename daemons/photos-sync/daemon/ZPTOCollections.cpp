#include "daemons/photos-sync/daemon/ZPTOCollections.h"

#include "daemons/photos-sync/daemon/ZPTOCompanionSyncDaemon.h"
#include "daemons/photos-sync/daemon/ZPTOSupport.h"
#include "platform/log/Log.h"

namespace photossync {
namespace {

namespace ph = platform::photos;

auto& collectionsLog() { return platform::log::Logger::get("com.orvek.Imagora", "sync"); }

constexpr std::size_t kMemoryPhotos = 5;
constexpr double kMemoryRecheckSeconds = 3600;

ph::PHFetchOptions albumOptions() {
  ph::PHFetchOptions options;
  options.stillAndMovingImagesOnly = true;
  options.sortByCreationDate = true;
  options.newestFirst = true;
  options.includeHiddenAssets = true;
  options.fetchLimit = static_cast<std::size_t>(currentSyncedPhotosLimit());
  return options;
}

ph::PHFetchOptions memoryOptions() {
  ph::PHFetchOptions options;
  options.stillAndMovingImagesOnly = true;
  options.sortByCreationDate = true;
  options.fetchLimit = kMemoryPhotos;
  return options;
}

std::string describe(const char* kind, const std::optional<ph::PHAssetCollection>& c) {
  return std::string("[") + kind + " alb=" + (c ? c->localIdentifier() : "(null)") + " ttl=" + (c ? c->title : "") + "]";
}

}  // namespace

std::shared_ptr<ZPTOSyncedAlbum> ZPTOSyncedAlbum::initWithSyncDaemon(std::shared_ptr<ZPTOCompanionSyncDaemon> daemon) {
  auto album = std::make_shared<ZPTOSyncedAlbum>(std::move(daemon));
  album->setAssetCollectionAndFetchResult();
  std::weak_ptr<ZPTOSyncedAlbum> weak = album;
  const auto changed = [weak] {
    if (auto self = weak.lock()) {
      self->setAssetCollectionAndFetchResult();
      self->daemon_->startSync();
    }
  };
  album->albumObserver_ = ZPTOPreference::syncedAlbumIdentifierPreference().changeObserverInQueue(album->workQ_, changed);
  album->limitObserver_ = ZPTOPreference::syncedPhotosLimitPreference().changeObserverInQueue(album->workQ_, changed);
  return album;
}

ZPTOSyncedAlbum::ZPTOSyncedAlbum(std::shared_ptr<ZPTOCompanionSyncDaemon> daemon)
    : daemon_(std::move(daemon)), workQ_(platform::dispatch::Queue::serial("com.orvek.imagora.syncedAlbum")) {}

void ZPTOSyncedAlbum::setAssetCollectionAndFetchResult() {
  const auto& library = *daemon_->library();
  auto album = currentSyncedAlbum(library);
  ph::PHFetchResultRef assets;
  if (album) {
    assets = library.fetchAssetsInAssetCollection(*album, albumOptions());
  } else {
    collectionsLog().error("assetCollection for synced album %s is nil!",
                    ZPTOPreference::syncedAlbumIdentifierPreference().value().asString()
                        ? *ZPTOPreference::syncedAlbumIdentifierPreference().value().asString()
                        : std::string("(favorites)"));
  }
  std::lock_guard lock(mutex_);
  assetCollection_ = album;
  fetchResult_ = assets;
}

bool ZPTOSyncedAlbum::updateFetchResultWithChange(const ph::PHChange& change) {
  std::unique_lock lock(mutex_);
  if (!fetchResult_) {
    lock.unlock();
    // The library may have come into being with this change (its first photo, say).
    setAssetCollectionAndFetchResult();
    lock.lock();
    if (!fetchResult_) {
      collectionsLog().error("Photo library did change, but there are no assets for the synced album: %s",
                      describe("ZPTOSyncedAlbum", assetCollection_));
      return false;
    }
    return true;
  }
  auto details = zptoRelevantChangeDetailsForFetchResult(change, fetchResult_);
  if (!details) return false;
  fetchResult_ = details->fetchResultAfterChanges;
  return true;
}

std::optional<ph::PHAssetCollection> ZPTOSyncedAlbum::assetCollection() const {
  std::lock_guard lock(mutex_);
  return assetCollection_;
}

ph::PHFetchResultRef ZPTOSyncedAlbum::fetchResult() const {
  std::lock_guard lock(mutex_);
  return fetchResult_;
}

std::string ZPTOSyncedAlbum::description() const { return describe("ZPTOSyncedAlbum", assetCollection()); }

std::shared_ptr<ZPTOBrightfoldMemories> ZPTOBrightfoldMemories::initWithSyncDaemon(
    std::shared_ptr<ZPTOCompanionSyncDaemon> daemon) {
  auto memories = std::make_shared<ZPTOBrightfoldMemories>(std::move(daemon));
  auto best = memories->daemon_->library()->fetchBestRecentMemory();
  if (best) {
    collectionsLog().log("Best recent memory: title: %s, subtitle: %s, local id: %s", best->title, best->subtitle,
                  best->localIdentifier());
  } else {
    collectionsLog().log("There were no best recent memories");
  }
  memories->setAssetCollectionAndFetchResult(best);
  memories->armHourly();
  return memories;
}

ZPTOBrightfoldMemories::ZPTOBrightfoldMemories(std::shared_ptr<ZPTOCompanionSyncDaemon> daemon)
    : daemon_(std::move(daemon)), workQ_(platform::dispatch::Queue::serial("com.orvek.imagora.brightfoldMemories")) {}

void ZPTOBrightfoldMemories::armHourly() {
  std::weak_ptr<ZPTOBrightfoldMemories> weak = weak_from_this();
  workQ_->after(kMemoryRecheckSeconds, [weak] {
    if (auto self = weak.lock()) {
      self->updateMemoryIfNecessary();
      self->armHourly();
    }
  });
}

void ZPTOBrightfoldMemories::setAssetCollectionAndFetchResult(const std::optional<ph::PHMemory>& memory) {
  const auto& library = *daemon_->library();
  ph::PHFetchResultRef assets;
  std::optional<platform::Uuid> key;
  if (memory) {
    assets = library.fetchReducedCuratedAssetsInMemory(*memory, memoryOptions());
    if (auto keyAsset = library.fetchKeyCuratedAssetInMemory(*memory)) key = keyAsset->uuid;
    collectionsLog().log("Found %zu assets in memory %s (%s)", assets->count(), memory->title, memory->localIdentifier());
  }
  std::lock_guard lock(mutex_);
  assetCollection_ = memory;
  fetchResult_ = assets;
  if (memory) keyAssetUUID_ = key;
}

void ZPTOBrightfoldMemories::updateMemoryIfNecessary() {
  collectionsLog().debug("trace");
  auto best = daemon_->library()->fetchBestRecentMemory();
  {
    std::lock_guard lock(mutex_);
    if (best && assetCollection_ && best->localIdentifier() == assetCollection_->localIdentifier()) return;
  }
  setAssetCollectionAndFetchResult(best);
  if (daemon_->activeDeviceSupportsMemories()) daemon_->startSync();
}

bool ZPTOBrightfoldMemories::updateFetchResultWithChange(const ph::PHChange& change) {
  std::unique_lock lock(mutex_);
  if (!assetCollection_ || !fetchResult_) {
    lock.unlock();
    // A memory may have been made by this change.
    auto best = daemon_->library()->fetchBestRecentMemory();
    if (!best) return false;
    setAssetCollectionAndFetchResult(best);
    return daemon_->activeDeviceSupportsMemories();
  }
  auto details = zptoRelevantChangeDetailsForFetchResult(change, fetchResult_);
  if (!details) return false;
  fetchResult_ = details->fetchResultAfterChanges;
  const auto memory = *assetCollection_;
  lock.unlock();
  auto key = daemon_->library()->fetchKeyCuratedAssetInMemory(memory);
  lock.lock();
  keyAssetUUID_ = key ? std::optional<platform::Uuid>(key->uuid) : std::nullopt;
  lock.unlock();
  return daemon_->activeDeviceSupportsMemories();
}

std::optional<ph::PHAssetCollection> ZPTOBrightfoldMemories::assetCollection() const {
  if (!daemon_->activeDeviceSupportsMemories()) return std::nullopt;
  std::lock_guard lock(mutex_);
  return assetCollection_;
}

ph::PHFetchResultRef ZPTOBrightfoldMemories::fetchResult() const {
  if (!daemon_->activeDeviceSupportsMemories()) return nullptr;
  std::lock_guard lock(mutex_);
  return fetchResult_ && fetchResult_->count() > 0 ? fetchResult_ : nullptr;
}

std::optional<platform::Uuid> ZPTOBrightfoldMemories::keyAssetUUID() const {
  if (!daemon_->activeDeviceSupportsMemories()) return std::nullopt;
  std::lock_guard lock(mutex_);
  return keyAssetUUID_;
}

std::string ZPTOBrightfoldMemories::description() const {
  return describe("ZPTOBrightfoldMemories", assetCollection());
}

}  // namespace photossync
