/*
 * Supplies picture faces with photos: it finds the chosen album, follows its changes, and writes
 * fitted JPEGs with JSON descriptions into folders below the home's tmp/Pictures. The synced album
 * preference leads to an album, with Favorites as the fallback, and a ZPTOLocket hands out that
 * album's assets. Single assets then become sidecars or resource directories. In both, the picture
 * is written before the JSON that describes it, and reading checks that both are there. Blocks put
 * on a ZTKFirstUnlockQueue start only once the device has been unlocked since boot.
 */
#include "platform/watchface/ZTKPictureFaces.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "platform/base/Files.h"
#include "platform/base/Json.h"
#include "platform/base/KeyBag.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/log/Log.h"
#include "platform/notify/Notify.h"
#include "platform/photos/PHJpeg.h"
#include "platform/watchface/ZTKNames.h"

namespace platform::watchface {
namespace {

namespace fs = std::filesystem;
namespace ph = platform::photos;

auto& pictureLog() { return ZTKLoggingObjectForDomain(6); }

constexpr const char* kSidecarFile = "sidecar.json";
constexpr const char* kSidecarPicture = "photo.jpg";
constexpr const char* kImageListFile = "images.json";
// Bigger picture lists and sidecars than this are not ours.
constexpr std::size_t kMaxListBytes = 1 << 20;

std::shared_ptr<ph::PHPhotoLibrary> library() { return ph::PHPhotoLibrary::sharedPhotoLibrary(); }

void waitUntilFirstUnlock() {
  if (keybag::hasUnlockedSinceBoot()) return;
  dispatch::Semaphore unlocked(0);
  // Registered before the state is tested again below, so an unlock that falls between the first
  // test and the registration is still noticed.
  auto registration = notify::registerDispatch(keybag::kLockStatusNotification,
                                               dispatch::Queue::global(dispatch::QoS::Default),
                                               [&unlocked](notify::Token) { unlocked.signal(); });
  // Without the notice the state is looked at every few seconds all the same.
  while (!keybag::hasUnlockedSinceBoot()) (void)unlocked.wait(2.0);
  if (registration.ok()) notify::cancel(registration.token);
}

fs::path temporariesFolder() { return ZTKHomeDirectory() / "tmp" / "Pictures"; }

// A new folder of its own below <home>/tmp/Pictures.
std::optional<fs::path> newTemporaryFolder() {
  // The random name gives each call a folder of its own, so work going on side by side does not
  // mix its files.
  const fs::path folder = temporariesFolder() / Uuid::random().string();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    pictureLog().error("Cannot make the folder %{public}@: %{public}@", folder.string(), ec.message());
    return std::nullopt;
  }
  return folder;
}

std::optional<Value> readJson(const fs::path& file) {
  std::error_code ec;
  // symlink_status does not follow links, so a symbolic link in the file's place is refused.
  // file_size gives the largest possible number on failure, which exceeds the limit and is refused
  // too. A file of exactly 1,048,576 bytes still passes.
  if (!fs::is_regular_file(fs::symlink_status(file, ec)) || fs::file_size(file, ec) > kMaxListBytes) return std::nullopt;
  auto data = files::readFile(file);
  if (!data.ok()) return std::nullopt;
  auto value = json::decode(stringFromData(data.value()));
  // Only dictionaries get through; the callers rely on it and use asDictionary() without a null
  // check.
  if (!value.ok() || !value.value().isDictionary()) return std::nullopt;
  return value.value();
}

bool writeJson(const fs::path& file, const Value& value) {
  auto text = json::encode(value);
  if (!text.ok()) return false;
  return files::writeAtomically(file, dataFromString(text.value()), files::DataProtection::None,
                                files::Durability::Deferred)
      .ok();
}

std::optional<Date> dateOf(const Value& value) {
  // Anything but a number gives no date, rather than a date of zero seconds that would look like a
  // real one.
  if (!value.isNumber()) return std::nullopt;
  return Date{value.doubleValue()};
}

// The asset's picture for a face, written as `file` into the folder.
bool writePicture(const ph::PHPhotoLibrary& photos, const ph::PHAsset& asset, const fs::path& file) {
  auto bytes = photos.requestImageData(asset);
  if (!bytes.ok()) {
    pictureLog().error("Cannot read the picture of %{public}@: %{public}@", asset.localIdentifier(),
                       bytes.error().description());
    return false;
  }
  // The picture is fitted in memory first, so the full-size original is not written to the folder.
  auto fitted = ph::resizedJPEGDataForWatch(bytes.value(), kZTKPictureFacePixelSize);
  if (!fitted.ok()) {
    pictureLog().error("Cannot make a face picture of %{public}@: %{public}@", asset.localIdentifier(),
                       fitted.error().description());
    return false;
  }
  return files::writeAtomically(file, fitted.value(), files::DataProtection::None, files::Durability::Deferred).ok();
}

}  // namespace

// The queue must be serial: order and drain both depend on blocks running one at a time.
ZTKFirstUnlockQueue::ZTKFirstUnlockQueue(const std::string& name) : queue_(dispatch::Queue::serial(name)) {}

std::shared_ptr<ZTKFirstUnlockQueue> ZTKFirstUnlockQueue::oldAlbumFacesCuratorQueue() {
  // Made at the first call and never freed, so the queue lasts as long as the process. Later calls
  // share it.
  static auto* queue = new std::shared_ptr<ZTKFirstUnlockQueue>(
      std::make_shared<ZTKFirstUnlockQueue>("com.orvek.ztkd.galleryphotofacescurator"));
  return *queue;
}

std::shared_ptr<ZTKFirstUnlockQueue> ZTKFirstUnlockQueue::snapfaceFacesCuratorQueue() {
  // A queue separate from the old album curator's, so a long block of one curator does not hold up
  // the other.
  static auto* queue = new std::shared_ptr<ZTKFirstUnlockQueue>(
      std::make_shared<ZTKFirstUnlockQueue>("com.orvek.ztkd.gallerysnapfacefacescurator"));
  return *queue;
}

void ZTKFirstUnlockQueue::dispatch(std::function<void()> block) {
  // Waiting on the queue itself keeps the order: nothing behind a waiting block runs first.
  queue_->async([block = std::move(block)] {
    // Tested for each block; after the first unlock it returns at once.
    waitUntilFirstUnlock();
    block();
  });
}

void ZTKFirstUnlockQueue::drain() {
  // An empty synchronous block on a serial queue returns once everything queued earlier has run.
  // Before the first unlock that means waiting for the unlock if blocks are pending. It must not
  // be called from a block on this same queue, which would wait for itself.
  queue_->sync([] {});
}

const ZPTOPreference& ZPTOPreference::syncedAlbumIdentifierPreference() {
  static const ZPTOPreference preference(kZTKSyncedAlbumPreferenceKey, kZTKSyncedAlbumPreferenceNotification);
  return preference;
}

// The preferences are synchronised before each read, so that a choice another process has stored
// is picked up here.
Value ZPTOPreference::value() const {
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize(kZTKPhotosPreferencesDomain);
  return defaults.copyAppValue(key_, kZTKPhotosPreferencesDomain);
}

std::shared_ptr<void> ZPTOPreference::changeObserverInQueue(std::shared_ptr<dispatch::Queue> queue,
                                                            std::function<void()> block) const {
  // The handler synchronises before it calls the block, so a block that reads the preference sees
  // the new value. It captures the block but not this object.
  auto registration = notify::registerDispatch(notification_, std::move(queue), [block](notify::Token) {
    (void)UserDefaults::shared().synchronize(kZTKPhotosPreferencesDomain);
    block();
  });
  if (!registration.ok()) {
    pictureLog().error("Cannot observe %{public}@", notification_);
    return nullptr;
  }
  // The returned pointer stands for the registration: releasing its last copy cancels it, so the
  // caller must keep it for as long as it wants notices. The token is cancelled before it is
  // deleted, because cancelling reads it.
  return std::shared_ptr<void>(new int(registration.token), [](void* token) {
    notify::cancel(*static_cast<int*>(token));
    delete static_cast<int*>(token);
  });
}

std::optional<ph::PHAssetCollection> ZTKAlbumForAlbumIdentifier(const std::optional<std::string>& identifier) {
  auto photos = library();
  // An identifier the library no longer knows is treated like none at all and falls through to
  // Favorites.
  if (identifier) {
    if (auto album = photos->fetchAssetCollectionWithLocalIdentifier(*identifier)) return album;
  }
  auto favorites = photos->fetchAssetCollections(ph::PHAssetCollectionType::SmartAlbum,
                                                 ph::PHAssetCollectionSubtype::SmartAlbumFavorites);
  // No album comes back only when the library has no Favorites album either.
  if (favorites.empty()) return std::nullopt;
  return favorites.front();
}

std::optional<ph::PHAssetCollection> ZTKAlbumForDeviceUUID(const std::optional<Uuid>&) {
  // One choice serves every paired device.
  const Value chosen = ZPTOPreference::syncedAlbumIdentifierPreference().value();
  // A preference that is unset or not a string becomes no identifier, which selects Favorites.
  return ZTKAlbumForAlbumIdentifier(chosen.asString() ? std::optional<std::string>(*chosen.asString()) : std::nullopt);
}

std::string ZTKAlbumNameForDeviceUUID(const std::optional<Uuid>& device) {
  auto album = ZTKAlbumForDeviceUUID(device);
  return album ? album->title : std::string("(none)");
}

Date ZPTOLocketPhoto::modificationDate() const {
  if (!asset) return Date{};
  // An asset without a modification date counts as last changed when it was created.
  return asset->modificationDate.value_or(asset->creationDate);
}

std::shared_ptr<ZPTOLocket> ZPTOLocket::initWithAssetCollection(std::optional<ph::PHAssetCollection> album) {
  auto locket = std::make_shared<ZPTOLocket>(Private{}, std::move(album));
  // Without an album the locket gets no library and no assets: it observes nothing and its reader
  // gives out no photos.
  if (locket->album_) {
    locket->library_ = library();
    locket->assets_ = locket->library_->fetchAssetsInAssetCollection(*locket->album_, ph::PHFetchOptions{});
    // Done here and not in the constructor, because the observer is passed as a shared pointer,
    // which exists only once make_shared has returned.
    locket->library_->registerChangeObserver(locket, dispatch::Queue::serial("com.orvek.ztkd.locket"));
  }
  return locket;
}

ZPTOLocket::ZPTOLocket(Private, std::optional<ph::PHAssetCollection> album) : album_(std::move(album)) {}

ZPTOLocket::~ZPTOLocket() {
  // The library is null for a locket made without an album, which never registered.
  if (library_) library_->unregisterChangeObserver(this);
}

void ZPTOLocket::Reader::loadPhotoAtIndex(std::size_t index,
                                          const std::function<void(std::optional<ZPTOLocketPhoto>)>& handler) const {
  // The handler is called once, before this method returns, and gets no photo when there are no
  // assets or none at this index.
  ph::PHAssetRef asset = assets_ ? assets_->objectAtIndex(index) : nullptr;
  handler(asset ? std::optional<ZPTOLocketPhoto>(ZPTOLocketPhoto{asset}) : std::nullopt);
}

ZPTOLocket::Reader ZPTOLocket::reader() const {
  // The lock keeps this apart from photoLibraryDidChange, which puts a new fetch result into
  // assets_ when the album changes.
  std::lock_guard lock(mutex_);
  return Reader(assets_);
}

void ZPTOLocket::setChangeHandler(ChangeHandler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void ZPTOLocket::photoLibraryDidChange(const ph::PHChange& change) {
  ChangeHandler handler;
  {
    std::lock_guard lock(mutex_);
    if (!assets_) return;
    auto details = change.changeDetailsForFetchResult(assets_);
    // Changes in the library that touch neither the list of assets nor the content of one in it
    // end here, without a call to the handler.
    if (!details || (details->empty() && details->contentChangedObjects.empty())) return;
    // The next change is worked out against this result, so it has to move on even when no handler
    // is set.
    assets_ = details->fetchResultAfterChanges;
    handler = handler_;
  }
  // Called after the lock is released, because a handler may well call reader() or
  // setChangeHandler(), which take the same mutex.
  if (handler) handler(shared_from_this());
}

ZPTOSidecarPhoto ZPTOSidecarPhoto::initWithPath(const fs::path& path) {
  ZPTOSidecarPhoto sidecar;
  sidecar.path = path;
  auto value = readJson(path / kSidecarFile);
  std::error_code ec;
  // If either file is missing or unreadable, the sidecar comes back with its path only. Having no
  // modification date, it then counts as changed in LegacyZTKSnapfaceNewPhotoHasChanged.
  if (!value || !fs::is_regular_file(fs::symlink_status(path / kSidecarPicture, ec))) return sidecar;
  sidecar.identifier = value->asDictionary()->get("identifier").stringValue();
  sidecar.modificationDate = dateOf(value->asDictionary()->get("modificationDate"));
  return sidecar;
}

ZPTOSidecarPhoto ZTKCreateSidecarFor(const ZPTOLocketPhoto& photo) {
  ZPTOSidecarPhoto sidecar;
  auto folder = newTemporaryFolder();
  if (!folder || !photo.asset) return sidecar;
  sidecar.path = *folder;
  // The picture goes first, so a folder that has a sidecar.json also had its picture written.
  if (!writePicture(*library(), *photo.asset, *folder / kSidecarPicture)) return sidecar;
  const Date date = photo.modificationDate();
  if (!writeJson(*folder / kSidecarFile, Value(Dictionary{{"identifier", Value(photo.identifier())},
                                                          {"modificationDate", Value(date.secondsSinceReferenceDate)}}))) {
    return sidecar;
  }
  // Identifier and date are filled in only after both files are written; a sidecar from an earlier
  // return has neither.
  sidecar.identifier = photo.identifier();
  sidecar.modificationDate = date;
  return sidecar;
}

bool LegacyZTKSnapfaceNewPhotoHasChanged(const ZPTOLocketPhoto& photo, const ZPTOSidecarPhoto& sidecar) {
  // A sidecar without a date cannot show that it is current, so the photo counts as changed.
  if (photo.identifier() != sidecar.identifier || !sidecar.modificationDate) return true;
  // Dates go through text; a millisecond apart is the same edit.
  return std::fabs(photo.modificationDate().secondsSince(*sidecar.modificationDate)) > 0.001;
}

bool ZTKSnapfaceIsSyncedAlbumSnapfaceFace(const ZTKFace& face) {
  if (face.faceStyle() != kZTKSnapfaceFaceStyle) return false;
  auto content = face.configuration().options.find(kZTKSnapfaceContentEditMode);
  // A face without a content option counts as showing the synced album; only the custom choice
  // rules it out.
  return content == face.configuration().options.end() || content->second != kZTKSnapfaceContentCustom;
}

ZTKSnapfaceCrop ZTKSnapfaceDefaultCropForAsset(const ph::PHAsset& asset) {
  // The largest centred square, in the asset's pixels: 4000 by 3000 gives a side of 3000 at x 500,
  // y 0.
  const double w = asset.pixelWidth, h = asset.pixelHeight;
  const double side = std::min(w, h);
  return {(w - side) / 2, (h - side) / 2, side, side};
}

bool ZTKSnapfaceReaderEntry::isEqualToAsset(const ph::PHAsset& asset) const {
  if (localIdentifier != asset.localIdentifier() || adjustmentVersion != asset.adjustmentVersion) return false;
  // A date on one side only is a difference, while two missing dates agree. After this test both
  // are present or both absent, so the line below may read the asset's date whenever the entry has
  // one.
  if (modificationDate.has_value() != asset.modificationDate.has_value()) return false;
  return !modificationDate || std::fabs(modificationDate->secondsSince(*asset.modificationDate)) <= 0.001;
}

std::optional<ZTKSnapfaceReader> ZTKSnapfaceReader::readerForResourceDirectory(
    const std::optional<fs::path>& directory) {
  if (!directory) return std::nullopt;
  // The list is taken whole or not at all: one entry that is no dictionary or fails a check below
  // refuses the entire directory. An empty image list is still valid and gives a reader without
  // entries.
  auto value = readJson(*directory / kImageListFile);
  if (!value) return std::nullopt;
  const Dictionary& list = *value->asDictionary();
  const Array* images = list.get("images").asArray();
  if (!images) return std::nullopt;
  ZTKSnapfaceReader reader;
  if (const std::string* collection = list.get("assetCollection").asString()) reader.assetCollection_ = *collection;
  for (const Value& image : *images) {
    const Dictionary* d = image.asDictionary();
    if (!d) return std::nullopt;
    ZTKSnapfaceReaderEntry entry;
    entry.localIdentifier = d->get("localIdentifier").stringValue();
    entry.modificationDate = dateOf(d->get("modificationDate"));
    entry.adjustmentVersion = d->get("adjustmentVersion").int64Value();
    entry.file = d->get("file").stringValue();
    std::error_code ec;
    // The file name comes from the JSON, so it must be a single path component before it is joined
    // to the directory; "../x.jpg" is refused without touching the disk. A symbolic link in the
    // picture's place is refused as well.
    if (entry.localIdentifier.empty() || !ZTKIsSafePathComponent(entry.file) ||
        !fs::is_regular_file(fs::symlink_status(*directory / entry.file, ec))) {
      return std::nullopt;
    }
    reader.entries_.push_back(std::move(entry));
  }
  return reader;
}

std::optional<fs::path> ZTKSnapfaceCreateResourceDirectory() { return newTemporaryFolder(); }

void ZTKRemovePictureTemporaries() {
  std::error_code ec;
  // This takes every folder newTemporaryFolder has handed out, including ones still being filled,
  // so it belongs where no sidecar or resource directory is in use. The parent folder is made
  // again on the next request.
  fs::remove_all(temporariesFolder(), ec);
}

bool ZTKSnapfaceWriteImageListForAssetCollection(const Array& imageList, const std::optional<std::string>& assetCollection,
                                                 const fs::path& directory) {
  Dictionary list{{"images", Value(imageList)}};
  // The key is left out when there is no collection, and the reader then leaves its own collection
  // unset.
  if (assetCollection) list.set("assetCollection", Value(*assetCollection));
  return writeJson(directory / kImageListFile, Value(std::move(list)));
}

ZTKCompanionResourceDirectoryEditor::ZTKCompanionResourceDirectoryEditor(std::shared_ptr<ph::PHPhotoLibrary> library)
    : library_(library ? std::move(library) : ph::PHPhotoLibrary::sharedPhotoLibrary()) {}

std::optional<fs::path> ZTKCompanionResourceDirectoryEditor::createResourceDirectoryWithAsset(const ph::PHAsset& asset,
                                                                                             bool previewOnly) {
  auto folder = newTemporaryFolder();
  if (!folder) return std::nullopt;
  auto picture = transcodeAsset(asset, ZTKSnapfaceDefaultCropForAsset(asset), *folder, previewOnly);
  // The list is written only after the picture exists. If either step fails, the folder is
  // removed, so the caller gets a complete directory or none.
  if (!picture || !ZTKSnapfaceWriteImageListForAssetCollection(Array{Value(picture->encodeAsDictionary())}, std::nullopt,
                                                               *folder)) {
    (void)files::removeItem(*folder);
    return std::nullopt;
  }
  return folder;
}

std::optional<ZTKTranscodedPhoto> ZTKCompanionResourceDirectoryEditor::transcodeAsset(const ph::PHAsset& asset,
                                                                                     const ZTKSnapfaceCrop& crop,
                                                                                     const fs::path& directory, bool) {
  // Named after the asset's UUID, so pictures of different assets can share a directory, and
  // transcoding an asset again replaces its earlier file.
  const std::string file = asset.uuid.string() + ".jpg";
  if (!writePicture(*library_, asset, directory / file)) return std::nullopt;
  // The crop is recorded as x, y, width and height; the picture written above is not cut to it.
  Dictionary entry{{"localIdentifier", Value(asset.localIdentifier())},
                   {"adjustmentVersion", Value(asset.adjustmentVersion)},
                   {"file", Value(file)},
                   {"crop", Value(Array{Value(crop.x), Value(crop.y), Value(crop.width), Value(crop.height)})}};
  // Left out rather than stored as zero, because isEqualToAsset tells a missing date from a real
  // one.
  if (asset.modificationDate) entry.set("modificationDate", Value(asset.modificationDate->secondsSinceReferenceDate));
  return ZTKTranscodedPhoto{asset.localIdentifier(), std::move(entry)};
}

}  // namespace platform::watchface
