// What the picture faces are made of: the album the user syncs to the wrist device and the
// pictures in it (a locket), a face's single prepared picture (a sidecar), the picture
// list of a Snapface face's resource directory (its reader), and the work queue that runs
// only once the phone has been unlocked after boot. All of it reads the phone's photo
// library.
//
//   auto locket = ZPTOLocket::initWithAssetCollection(ZTKAlbumForDeviceUUID(device));
//   locket->reader().loadPhotoAtIndex(0, [&](std::optional<ZPTOLocketPhoto> photo) { ... });
//   auto sidecar = ZTKCreateSidecarFor(*photo);             // a folder of its own, to copy
//   auto reader = ZTKSnapfaceReader::readerForResourceDirectory(dir);
//
// Folders on disk (made below <home>/tmp, handed to a store, which copies them):
// - a sidecar: "photo.jpg" and "sidecar.json" ({"identifier", "modificationDate"});
// - a Snapface resource directory: one JPEG per picture and "images.json"
//   ({"assetCollection": local identifier or absent, "images": [{"localIdentifier",
//   "modificationDate", "adjustmentVersion", "file", "crop": [x, y, w, h]}]}).
// Anything unreadable in them reads as no picture; a file name in a list that is not
// one safe path component is no picture either.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/watchface/ZTKFace.h"

namespace platform::watchface {

// The styles of the picture faces, as both devices store them.
inline constexpr std::int64_t kZTKUserPhotoFaceStyle = 5;
inline constexpr std::int64_t kZTKAlbumFaceStyle = 13;
inline constexpr std::int64_t kZTKSnapfaceFaceStyle = 22;
// The complication type the album faces show at even positions, and none.
inline constexpr std::int64_t kZTKPictureFaceComplicationType = 12;
inline constexpr std::int64_t kZTKNoComplicationType = 0;
// A Snapface face's content: the synced album, or pictures of a memory of the user's.
inline constexpr std::int64_t kZTKSnapfaceContentEditMode = 12;
inline constexpr std::int64_t kZTKSnapfaceContentSyncedAlbum = 0;
inline constexpr std::int64_t kZTKSnapfaceContentCustom = 1;

// A wrist device that makes its own Snapface faces says so among its capabilities.
inline constexpr const char* kZTKSnapfaceFaceCapability = "5A3F0C21-7E44-4B1A-9C2D-6B1E0F5A7C33";

// The photos daemon's preference of the album to sync: key, domain and change notification.
inline constexpr const char* kZTKPhotosPreferencesDomain = "com.orvek.imagora";
inline constexpr const char* kZTKSyncedAlbumPreferenceKey = "SyncAlbum";
inline constexpr const char* kZTKSyncedAlbumPreferenceNotification = "com.orvek.imagora.prefs.syncedalbum";

// Runs blocks in order, each only once the phone has been unlocked after boot.
class ZTKFirstUnlockQueue {
 public:
  explicit ZTKFirstUnlockQueue(const std::string& name);
  static std::shared_ptr<ZTKFirstUnlockQueue> oldAlbumFacesCuratorQueue();
  static std::shared_ptr<ZTKFirstUnlockQueue> snapfaceFacesCuratorQueue();
  void dispatch(std::function<void()> block);
  // Waits until every block dispatched before has run.
  void drain();

 private:
  std::shared_ptr<dispatch::Queue> queue_;
};

// The user's choice of synced album (written by the photos daemon's settings).
class ZPTOPreference {
 public:
  static const ZPTOPreference& syncedAlbumIdentifierPreference();
  ZPTOPreference(std::string key, std::string notification) : key_(std::move(key)), notification_(std::move(notification)) {}
  Value value() const;
  // The block runs on the queue after each change while the returned token is held.
  std::shared_ptr<void> changeObserverInQueue(std::shared_ptr<dispatch::Queue> queue, std::function<void()> block) const;

 private:
  std::string key_;
  std::string notification_;
};

// The album a local identifier names, else the favorites; none when the library has neither.
std::optional<photos::PHAssetCollection> ZTKAlbumForAlbumIdentifier(const std::optional<std::string>& identifier);
// The album synced to the device: the one the preference names (the favorites by default).
std::optional<photos::PHAssetCollection> ZTKAlbumForDeviceUUID(const std::optional<Uuid>& device);
std::string ZTKAlbumNameForDeviceUUID(const std::optional<Uuid>& device);

// A picture of a locket: an asset of the album.
struct ZPTOLocketPhoto {
  photos::PHAssetRef asset;
  std::string identifier() const { return asset ? asset->localIdentifier() : std::string(); }
  // The last edit's date, else the creation date.
  Date modificationDate() const;
};

// The pictures of one album, followed as the library changes.
class ZPTOLocket : public photos::PHPhotoLibraryChangeObserver, public std::enable_shared_from_this<ZPTOLocket> {
 public:
  // A missing album is a locket of no pictures.
  static std::shared_ptr<ZPTOLocket> initWithAssetCollection(std::optional<photos::PHAssetCollection> album);
  ~ZPTOLocket() override;

  class Reader {
   public:
    explicit Reader(photos::PHFetchResultRef assets) : assets_(std::move(assets)) {}
    std::size_t numberOfTotalPhotos() const { return assets_ ? assets_->count() : 0; }
    // The handler runs before this returns, with the picture or none.
    void loadPhotoAtIndex(std::size_t index, const std::function<void(std::optional<ZPTOLocketPhoto>)>& handler) const;

   private:
    photos::PHFetchResultRef assets_;
  };
  Reader reader() const;
  const std::optional<photos::PHAssetCollection>& album() const { return album_; }

  // The locket's change notice: called, from any thread, with the locket, each time its
  // pictures change.
  using ChangeHandler = std::function<void(const std::shared_ptr<ZPTOLocket>&)>;
  void setChangeHandler(ChangeHandler handler);

  void photoLibraryDidChange(const photos::PHChange& change) override;

  struct Private {};
  ZPTOLocket(Private, std::optional<photos::PHAssetCollection> album);

 private:
  const std::optional<photos::PHAssetCollection> album_;
  // Held, so that a locket let go of late (at the process's end) needs no shared instance.
  std::shared_ptr<photos::PHPhotoLibrary> library_;
  mutable std::mutex mutex_;
  photos::PHFetchResultRef assets_;
  ChangeHandler handler_;
};

// A picture prepared for a face, in a folder of its own.
struct ZPTOSidecarPhoto {
  std::filesystem::path path;
  std::string identifier;
  std::optional<Date> modificationDate;
  // Reads the folder; a folder without a readable sidecar gives an invalid one.
  static ZPTOSidecarPhoto initWithPath(const std::filesystem::path& path);
  bool isValid() const { return !identifier.empty() && modificationDate.has_value(); }
};

// A new folder below <home>/tmp with the picture's sidecar; an invalid sidecar (its folder
// made or not) when the picture cannot be read.
ZPTOSidecarPhoto ZTKCreateSidecarFor(const ZPTOLocketPhoto& photo);
// True when the sidecar shows another picture, or the picture was edited since.
bool LegacyZTKSnapfaceNewPhotoHasChanged(const ZPTOLocketPhoto& photo, const ZPTOSidecarPhoto& sidecar);

// A Snapface face shows the synced album unless its content says custom pictures.
bool ZTKSnapfaceIsSyncedAlbumSnapfaceFace(const ZTKFace& face);

struct ZTKSnapfaceCrop {
  double x = 0, y = 0, width = 0, height = 0;
};
// The largest centred square of the picture as shown.
ZTKSnapfaceCrop ZTKSnapfaceDefaultCropForAsset(const photos::PHAsset& asset);

struct ZTKSnapfaceReaderEntry {
  std::string localIdentifier;
  std::optional<Date> modificationDate;
  std::int64_t adjustmentVersion = 0;
  std::string file;
  // The same asset in the same state: identifier, last edit and edit count.
  bool isEqualToAsset(const photos::PHAsset& asset) const;
};

class ZTKSnapfaceReader {
 public:
  // None for a folder without a readable picture list.
  static std::optional<ZTKSnapfaceReader> readerForResourceDirectory(const std::optional<std::filesystem::path>& directory);
  std::size_t count() const { return entries_.size(); }
  const ZTKSnapfaceReaderEntry* firstObject() const { return entries_.empty() ? nullptr : &entries_.front(); }
  const ZTKSnapfaceReaderEntry& operator[](std::size_t index) const { return entries_.at(index); }
  // The asset collection the list was written for.
  const std::optional<std::string>& assetCollection() const { return assetCollection_; }

 private:
  std::vector<ZTKSnapfaceReaderEntry> entries_;
  std::optional<std::string> assetCollection_;
};

// Removes the picture folders a killed process left below <home>/tmp (none is in use then).
void ZTKRemovePictureTemporaries();
// A new, empty folder below <home>/tmp, or none when it cannot be made.
std::optional<std::filesystem::path> ZTKSnapfaceCreateResourceDirectory();
// Writes the picture list; false when it cannot.
bool ZTKSnapfaceWriteImageListForAssetCollection(const Array& imageList, const std::optional<std::string>& assetCollection,
                                                 const std::filesystem::path& directory);

struct ZTKTranscodedPhoto {
  std::string localIdentifier;
  Dictionary entry;  // its line of the picture list
  Dictionary encodeAsDictionary() const { return entry; }
};

// Pictures of the photo library made fit for the wrist device's faces.
class ZTKCompanionResourceDirectoryEditor {
 public:
  explicit ZTKCompanionResourceDirectoryEditor(std::shared_ptr<photos::PHPhotoLibrary> library = nullptr);
  // A new folder with the asset's picture and a list of it; none when it cannot be made.
  std::optional<std::filesystem::path> createResourceDirectoryWithAsset(const photos::PHAsset& asset, bool previewOnly);
  // The asset's picture written into the folder; none when it cannot be read or written.
  std::optional<ZTKTranscodedPhoto> transcodeAsset(const photos::PHAsset& asset, const ZTKSnapfaceCrop& crop,
                                                   const std::filesystem::path& directory, bool previewOnly);

 private:
  std::shared_ptr<photos::PHPhotoLibrary> library_;
};

// The long side of a picture made for a face.
inline constexpr int kZTKPictureFacePixelSize = 768;

}  // namespace platform::watchface
