// A collection of the photo library that the photos daemon keeps on the wrist device.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/photos/PHPhotoLibrary.h"

namespace photossync {

enum ZPTOCollectionTarget : std::int64_t { kZPTOTargetSyncedAlbum = 1, kZPTOTargetMemories = 2 };

class ZPTOSyncableCollection {
 public:
  virtual ~ZPTOSyncableCollection() = default;
  // Brings the assets up to date with the change; true when they changed in a way that
  // matters to the wrist device.
  virtual bool updateFetchResultWithChange(const platform::photos::PHChange& change) = 0;
  virtual std::int64_t collectionTarget() const = 0;
  virtual std::optional<platform::photos::PHAssetCollection> assetCollection() const = 0;
  virtual platform::photos::PHFetchResultRef fetchResult() const = 0;
  virtual std::optional<platform::Uuid> keyAssetUUID() const = 0;
  virtual std::string description() const = 0;
};

// The details of the change that matter for the fetch result: insertions, removals, moves
// or a content change of one of its assets; none otherwise.
std::shared_ptr<platform::photos::PHFetchResultChangeDetails> zptoRelevantChangeDetailsForFetchResult(
    const platform::photos::PHChange& change, const platform::photos::PHFetchResultRef& fetchResult);

}  // namespace photossync
