/*
 * Supplies the sync daemon's shared groundwork: waiting for the first unlock, preferences with
 * change notifications, the choice of the synced album, and photo export. An export runs in two
 * stages, with zptoPrepareExport() building bytes and metadata in memory and zptoWriteExport()
 * putting them in a file; zptoExportAsset() joins them. fetchJPEGForWatch() is the common source
 * of picture bytes, used by the exports and by the legacy side's direct answers.
 */
#include "daemons/photos-sync/daemon/ZPTOSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "platform/base/Archive.h"
#include "platform/base/Files.h"
#include "platform/base/KeyBag.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/log/Log.h"
#include "platform/notify/Notify.h"

namespace photossync {
namespace {

namespace fs = std::filesystem;
namespace ph = platform::photos;
using platform::Data;
using platform::Dictionary;
using platform::Error;
using platform::Value;

auto& syncLog() { return platform::log::Logger::get("com.orvek.Imagora", "sync"); }

Error imagoraError(std::int64_t code, std::string description) {
  return Error::withDescription(kImagoraErrorDomain, code, std::move(description));
}

// An export is a file of the moment: the message center removes it once sent, and a
// start removes what a killed process left. It is written plainly, with no flush to
// disk, owner-only.
platform::Status writeExport(const fs::path& path, const Data& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Error::withDescription("NSPOSIXErrorDomain", errno, std::strerror(errno));
  std::size_t done = 0;
  // write() may take only part of the data: if 60 of 100 bytes go, the next call starts at offset
  // 60 with 40 left. An interrupted call is repeated from the same offset.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // errno is saved first because close() and unlink() may overwrite it. A write of 0 bytes
      // sets no errno, so EIO stands in and the loop cannot spin forever.
      const int e = n < 0 ? errno : EIO;
      ::close(fd);
      (void)::unlink(path.c_str());
      return Error::withDescription("NSPOSIXErrorDomain", e, std::strerror(e));
    }
    done += static_cast<std::size_t>(n);
  }
  // Closing can still report a failed write, so the file counts as written only after this;
  // otherwise it is removed and the export fails.
  if (::close(fd) != 0) {
    const int e = errno;
    (void)::unlink(path.c_str());
    return Error::withDescription("NSPOSIXErrorDomain", e, std::strerror(e));
  }
  return platform::ok();
}

}  // namespace

// Blocks the calling thread until the device has been unlocked once since boot, and returns at
// once if it has. The state itself is tested again after each signal or 5-second timeout, so an
// unlock that falls between the first test and the registration costs a short delay, not an
// endless wait.
void ZPTOWaitUntilFirstUnlock() {
  if (platform::keybag::hasUnlockedSinceBoot()) return;
  platform::dispatch::Semaphore unlocked(0);
  auto registration = platform::notify::registerDispatch(
      platform::keybag::kLockStatusNotification, platform::dispatch::Queue::global(platform::dispatch::QoS::Default),
      [&unlocked](platform::notify::Token) {
        syncLog().log("Received first unlock notification.");
        unlocked.signal();
      });
  // Without a registration the function returns unwaited, so returning is no proof that the device
  // was unlocked.
  if (!registration.ok()) {
    syncLog().error("Failed to register for first unlock notification.");
    return;
  }
  syncLog().log("Will wait for first unlock...");
  while (!platform::keybag::hasUnlockedSinceBoot()) (void)unlocked.wait(5.0);
  platform::notify::cancel(registration.token);
}

fs::path ZPTOCachesFolder() { return platform::files::devicePath("/var/mobile/Library/Caches/com.orvek.Imagora"); }

// This and the two accessors below each return one shared instance, built at first use. The
// notification name given here is the one setValue() posts and changeObserverInQueue() listens to.
const ZPTOPreference& ZPTOPreference::syncedAlbumIdentifierPreference() {
  static const ZPTOPreference p("SyncAlbum", "com.orvek.imagora.prefs.syncedalbum");
  return p;
}
const ZPTOPreference& ZPTOPreference::syncedPhotosLimitPreference() {
  static const ZPTOPreference p("SyncCount", "com.orvek.imagora.prefs.photoslimit");
  return p;
}
const ZPTOPreference& ZPTOPreference::diskPressureMissingPhotoCountPreference() {
  static const ZPTOPreference p("DiskPressureCount", "com.orvek.imagora.prefs.diskpressure");
  return p;
}

// Synchronizes before each read instead of keeping a copy, so callers should expect two reads to
// differ.
Value ZPTOPreference::value() const {
  auto& defaults = platform::UserDefaults::shared();
  (void)defaults.synchronize(kZPTOPreferencesDomain);
  return defaults.copyAppValue(key_, kZPTOPreferencesDomain);
}

// The value is stored and synchronized before the notification goes out, because observers react
// by reading it. The notification is posted even if storing failed.
void ZPTOPreference::setValue(const Value& value) const {
  auto& defaults = platform::UserDefaults::shared();
  (void)defaults.setAppValue(key_, value, kZPTOPreferencesDomain);
  (void)defaults.synchronize(kZPTOPreferencesDomain);
  platform::notify::post(notification_);
}

// The returned pointer is the registration: the observer lasts as long as someone holds it, and
// releasing the last reference cancels it. Null means that no observer was registered.
std::shared_ptr<void> ZPTOPreference::changeObserverInQueue(std::shared_ptr<platform::dispatch::Queue> queue,
                                                            std::function<void()> block) const {
  auto registration = platform::notify::registerDispatch(notification_, queue, [block](platform::notify::Token) {
    (void)platform::UserDefaults::shared().synchronize(kZPTOPreferencesDomain);
    block();
  });
  if (!registration.ok()) {
    syncLog().error("Falied to register observer for notification: %s with status: %u", notification_,
                    static_cast<unsigned>(registration.status));
    return nullptr;
  }
  const int token = registration.token;
  // The token is kept on the heap so that the type-erased pointer has something to own; the
  // deleter reads it to cancel before freeing it.
  return std::shared_ptr<void>(new int(token), [](void* p) {
    platform::notify::cancel(*static_cast<int*>(p));
    delete static_cast<int*>(p);
  });
}

// Tries the stored album first, then falls back to the favorites album, and gives nothing if that
// is absent too. It can change a preference: a stored album the library no longer has is
// forgotten.
std::optional<ph::PHAssetCollection> currentSyncedAlbum(const ph::PHPhotoLibrary& library) {
  const Value stored = ZPTOPreference::syncedAlbumIdentifierPreference().value();
  if (const std::string* identifier = stored.asString()) {
    if (auto album = library.fetchAssetCollectionWithLocalIdentifier(*identifier)) return album;
    // Generation 0 is taken as a library that is not available. Falling through would erase the
    // chosen album merely because it could not be looked up at that moment.
    if (library.snapshot()->generation == 0) {
      syncLog().error("The photo library is not available; the synced album %s is kept", *identifier);
      return std::nullopt;
    }
    syncLog().log("synced album is missing");
    ZPTOPreference::syncedAlbumIdentifierPreference().removeValue();
  }
  auto favorites = library.fetchAssetCollections(ph::PHAssetCollectionType::SmartAlbum,
                                                 ph::PHAssetCollectionSubtype::SmartAlbumFavorites);
  if (favorites.empty()) return std::nullopt;
  return favorites.front();
}

// The default applies when no usable number is stored. A stored 0 is a number and is returned,
// which makes the legacy list empty, since its loop then starts at the end.
std::uint64_t currentSyncedPhotosLimit() {
  const Value v = ZPTOPreference::syncedPhotosLimitPreference().value();
  auto limit = v.asUInt64();
  return limit ? *limit : kZPTODefaultSyncedPhotosLimit;
}

// Adds face regions only when they were recorded for the picture's present adjustment version,
// since regions from another version may not fit it. Otherwise the bytes come back unchanged.
Data addFaceMetaDataIfNecessary(const Data& data, const ph::PHAsset& asset) {
  if (asset.adjustmentVersion != asset.faceAdjustmentVersion || asset.faces.empty()) return data;
  auto tagged = ph::addFaceRegions(data, asset.faces);
  if (!tagged.ok()) {
    // The picture goes as it is rather than half-made.
    syncLog().error("Cannot add face metadata for asset %s: %s", asset.localIdentifier(), tagged.error().description());
    return data;
  }
  return *tagged;
}

// Loads, shrinks, then tags, in that order, so the face data goes into the very JPEG that is sent.
// A failed load or resize is an error for the caller, while failed tagging is not.
platform::Result<Data> fetchJPEGForWatch(const ph::PHPhotoLibrary& library, const ph::PHAsset& asset) {
  syncLog().log("Will request asset %s", asset.localIdentifier());
  auto bytes = library.requestImageData(asset);
  if (!bytes.ok()) {
    syncLog().error("Failed to get asset %s, error %s", asset.localIdentifier(), bytes.error().description());
    return bytes.error();
  }
  syncLog().log("Done requesting asset %s, image data length: %zu", asset.localIdentifier(), bytes->size());
  // Panoramas have a pixel limit of their own; the subtypes are bit flags, so other flags may be
  // set beside this one.
  const int limit = (asset.mediaSubtypes & ph::PHAssetMediaSubtypePhotoPanorama) ? kZPTOWatchPanoramaPixelSize
                                                                                 : kZPTOWatchPixelSize;
  auto resized = ph::resizedJPEGDataForWatch(*bytes, limit);
  if (!resized.ok()) {
    // The wrist device only takes JPEGs in its sizes: a picture that does not decode fails.
    return imagoraError(1, "Failed to add face metadata for asset " + asset.localIdentifier() + ": " +
                               resized.error().localizedDescription());
  }
  Data out = addFaceMetaDataIfNecessary(*resized, asset);
  syncLog().log("Done adding face metadata, image data length: %zu", out.size());
  return out;
}

// Touches no export folder; the result lives in memory until zptoWriteExport() is given it. A
// still image becomes a .jpg, and a moving photo becomes a .zlp archive holding both picture and
// video.
platform::Result<ZPTOPreparedExport> zptoPrepareExport(const ph::PHPhotoLibrary& library, const ph::PHAsset& asset) {
  if (asset.mediaType != ph::PHAssetMediaType::Image) {
    auto e = imagoraError(0, "Unsupported asset media type " + std::to_string(static_cast<int>(asset.mediaType)) +
                                 " " + asset.localIdentifier());
    syncLog().error("%s", e.localizedDescription());
    return e;
  }
  ZPTOPreparedExport out;
  out.metadata.set("uuid", Value(asset.uuid.string()));
  out.metadata.set("mt", Value(static_cast<std::int64_t>(asset.mediaType)));
  out.metadata.set("ms", Value(asset.mediaSubtypes));
  out.metadata.set("cd", Value(asset.creationDate));
  // The key is left out when the asset has no modification date; the creation date is not put in
  // its place.
  if (asset.modificationDate) out.metadata.set("md", Value(*asset.modificationDate));
  auto jpeg = fetchJPEGForWatch(library, asset);
  if (!jpeg.ok()) {
    syncLog().error("Failed to export photo for asset %s: %s", asset.localIdentifier(), jpeg.error().description());
    return jpeg.error();
  }
  Data bytes = std::move(*jpeg);
  if (asset.isMovingPhoto()) {
    out.metadata.set("ivp", Value(asset.videoPlayable));
    // Unknown times stay out: the wrist device never gets a not-a-number.
    if (asset.stillDisplayTime && std::isfinite(*asset.stillDisplayTime))
      out.metadata.set("sdt", Value(*asset.stillDisplayTime));
    if (asset.videoDuration && std::isfinite(*asset.videoDuration)) out.metadata.set("vd", Value(*asset.videoDuration));
    const fs::path videoPath = library.pathForFile(asset.videoFile);
    // An empty path is turned into an error so that both cases share one failure branch. A moving
    // photo without its video fails as a whole and is not sent as a still.
    auto video = videoPath.empty() ? platform::Result<Data>(imagoraError(2, "no paired video"))
                                   : platform::files::readFile(videoPath);
    if (!video.ok()) {
      syncLog().error("Failed to export paired video for asset %s: %s", asset.localIdentifier(),
                      video.error().description());
      return video.error();
    }
    // Picture and video are moved into the archive, so bytes holds nothing usable until the
    // archive is assigned back to it. Key "1" is the JPEG and "9" the video.
    auto archived = platform::archive::KeyedArchiver::archivedDataWithRootValue(
        Value(Dictionary{{"1", Value(std::move(bytes))}, {"9", Value(std::move(*video))}}));
    if (!archived.ok()) return archived.error();
    bytes = std::move(*archived);
    out.fileName = asset.uuid.string() + ".zlp";
  } else {
    out.fileName = asset.uuid.string() + ".jpg";
  }
  out.bytes = std::move(bytes);
  return out;
}

// Consumes the prepared export. The name comes from the asset's UUID, so exporting the same asset
// again into the same folder overwrites the earlier file.
platform::Result<ZPTOExport> zptoWriteExport(ZPTOPreparedExport prepared, const fs::path& folder) {
  if (auto made = platform::files::createDirectory(folder, platform::files::Intermediates::Create); !made.ok()) {
    syncLog().error("Cannot make the export folder %s: %s", folder.string(), made.error().description());
    return made.error();
  }
  ZPTOExport out;
  out.url = folder / prepared.fileName;
  out.metadata = std::move(prepared.metadata);
  if (auto written = writeExport(out.url, prepared.bytes); !written.ok()) {
    syncLog().error("Failed to write exported photo to URL %s: %s", out.url.string(), written.error().description());
    return written.error();
  }
  return out;
}

platform::Result<ZPTOExport> zptoExportAsset(const ph::PHPhotoLibrary& library, const ph::PHAsset& asset,
                                             const fs::path& folder) {
  // Other media types skip this step, so zptoPrepareExport() rejects them without a folder having
  // been made. For images zptoWriteExport() makes the folder a second time, which relies on an
  // existing one being accepted.
  if (asset.mediaType == ph::PHAssetMediaType::Image) {
    // A folder that cannot be made fails the export before any decoding.
    if (auto made = platform::files::createDirectory(folder, platform::files::Intermediates::Create); !made.ok()) {
      syncLog().error("Cannot make the export folder %s: %s", folder.string(), made.error().description());
      return made.error();
    }
  }
  auto prepared = zptoPrepareExport(library, asset);
  if (!prepared.ok()) return prepared.error();
  return zptoWriteExport(std::move(*prepared), folder);
}

}  // namespace photossync
