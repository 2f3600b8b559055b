// What the photos daemon needs around its sync: the first-unlock wait, its preferences,
// and the export of photo library assets in the wrist device's sizes.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/photos/PHPhotoLibrary.h"

namespace photossync {

inline constexpr const char* kImagoraErrorDomain = "ImagoraErrorDomain";
inline constexpr const char* kZPTOPreferencesDomain = "com.orvek.imagora";
inline constexpr std::uint64_t kZPTODefaultSyncedPhotosLimit = 100;
inline constexpr int kZPTOWatchPixelSize = 768;
inline constexpr int kZPTOWatchPanoramaPixelSize = 1536;

// Blocks until the phone has been unlocked once since boot (logs while it waits).
void ZPTOWaitUntilFirstUnlock();

// <device root>/var/mobile/Library/Caches/com.orvek.Imagora: the pending store and exports.
std::filesystem::path ZPTOCachesFolder();

// One key of the photos preferences domain, with the notification posted on its change.
class ZPTOPreference {
 public:
  static const ZPTOPreference& syncedAlbumIdentifierPreference();
  static const ZPTOPreference& syncedPhotosLimitPreference();
  static const ZPTOPreference& diskPressureMissingPhotoCountPreference();

  ZPTOPreference(std::string key, std::string notification) : key_(std::move(key)), notification_(std::move(notification)) {}
  platform::Value value() const;
  void setValue(const platform::Value& value) const;
  void removeValue() const { setValue(platform::Value()); }
  // The block runs on the queue at each change; the token keeps the registration.
  std::shared_ptr<void> changeObserverInQueue(std::shared_ptr<platform::dispatch::Queue> queue,
                                              std::function<void()> block) const;
  const std::string& key() const { return key_; }

 private:
  std::string key_;
  std::string notification_;
};

// The synced album: the one the preference names or, when none is named, the favorites.
// A named album that is missing from a library that did load is forgotten (the
// preference removed) and the favorites taken; a library that did not load keeps the
// choice and answers none.
std::optional<platform::photos::PHAssetCollection> currentSyncedAlbum(const platform::photos::PHPhotoLibrary& library);
std::uint64_t currentSyncedPhotosLimit();

// The JPEG of the asset for the wrist device: long side 768 (1536 for a panorama),
// quality 0.8, with its faces as XMP regions when they were found on this version.
platform::Result<platform::Data> fetchJPEGForWatch(const platform::photos::PHPhotoLibrary& library,
                                                   const platform::photos::PHAsset& asset);
// The data with the asset's face regions, or the data unchanged when there is nothing to
// add or the copy fails.
platform::Data addFaceMetaDataIfNecessary(const platform::Data& data, const platform::photos::PHAsset& asset);

struct ZPTOExport {
  std::filesystem::path url;
  platform::Dictionary metadata;
};
// An export made in memory, before it has a file: the bytes the file will hold, its name
// in the export folder and its metadata. Making one touches no file of the export folder,
// so several can be made at once.
struct ZPTOPreparedExport {
  std::string fileName;
  platform::Data bytes;
  platform::Dictionary metadata;
};
platform::Result<ZPTOPreparedExport> zptoPrepareExport(const platform::photos::PHPhotoLibrary& library,
                                                       const platform::photos::PHAsset& asset);
// Writes a prepared export into `folder` (made when missing), owner-only.
platform::Result<ZPTOExport> zptoWriteExport(ZPTOPreparedExport prepared, const std::filesystem::path& folder);
// Exports into `folder`: "<UUID>.jpg" for a still, "<UUID>.zlp" (a keyed archive of the
// JPEG under "1" and the paired video under "9") for a moving photo. Metadata: "uuid",
// "mt", "ms", "cd", "md" and, for a moving photo, "ivp" and, when known, "sdt" and "vd".
platform::Result<ZPTOExport> zptoExportAsset(const platform::photos::PHPhotoLibrary& library,
                                             const platform::photos::PHAsset& asset,
                                             const std::filesystem::path& folder);

}  // namespace photossync
