// The phone's photo library: JPEG files with a JSON manifest in one folder, the fetches
// the sync and watch-face daemons make of it, and change observers with change details.
//
//   auto library = PHPhotoLibrary::sharedPhotoLibrary();
//   auto favorites = library->fetchAssetCollections(PHAssetCollectionType::SmartAlbum,
//                                                   PHAssetCollectionSubtype::SmartAlbumFavorites);
//   PHFetchOptions options;
//   options.newestFirst = true;
//   options.fetchLimit = 100;
//   auto assets = library->fetchAssetsInAssetCollection(favorites.front(), options);
//   library->registerChangeObserver(observer, queue);   // photoLibraryDidChange(change)
//   ... auto details = change.changeDetailsForFetchResult(assets); ...
//
// The folder (sharedPhotoLibrary(): <device root>/var/mobile/Media/PhotoLibrary) holds
// "manifest.json" and the photos' files under "Photos/". The manifest lists:
// - assets: UUID, media type and subtypes (1 panorama, 8 moving photo), creation date,
//   modification date (set once edited), hidden, favorite, adjustment version (counts the
//   edits) and the version the faces were found on, pixel size (as shown), faces
//   (normalised regions of the picture as shown), the JPEG file (its EXIF orientation,
//   any of 1 to 8, says how its pixels are turned to be shown) and, for a moving photo, its paired video with its still display time,
//   duration and whether it is playable;
// - collections: user albums (type Album) and memories (type Memory, with a score and a
//   key asset), each listing its assets in order. The favorites album (type SmartAlbum,
//   subtype SmartAlbumFavorites) has a UUID of its own in the manifest and holds the
//   favorite assets, oldest first.
//
// Contract:
// - Local identifiers: an asset's is "<UUID>/L0/001", a collection's "<UUID>/L0/040"
//   (the UUID in upper-case canonical form); uuidFromLocalIdentifier() reads both back.
// - Fetches read the snapshot the library holds (reloaded when a change arrives) and
//   answer copies: a fetch result never changes once made. Assets in a fetch result are
//   in the collection's order, or by creation date when options ask for a sort; hidden
//   assets are left out unless the options include them.
// - Writers (performChanges, used by the `photos` tool) lock the folder, rewrite the
//   manifest atomically, raise its generation and post kPHPhotoLibraryDidChangeNotification.
//   Every process with observers then reloads and calls each observer once per new
//   generation, on the observer's queue, with a PHChange from the snapshot before to the
//   one after. Observers are held weakly.
// - The completion form of performChanges makes the change the same way before it returns
//   and tells its outcome as the device setting kPHPhotoLibrarySettingsDomain /
//   "ChangeAnswer" says, so that its callers can be run against a library that answers
//   late or not at all: "inline" (also when unset; the completion runs before the call
//   returns, on the caller's thread), "late" (on a global queue after "ChangeDelaySeconds",
//   1 s unless set) or "never" (the completion is released uncalled). The setting changes
//   only the answer: the change itself is made in every case.
// - A manifest that cannot be read is a library without assets (logged) marked unreadable,
//   so that no caller takes it for an empty library; it is never overwritten, by a reader
//   or by performChanges, which fails instead.
// - Thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/photos/PHJpeg.h"

namespace platform::photos {

inline constexpr const char* kPHPhotoLibraryDidChangeNotification = "com.orvek.photos.librarydidchange";
inline constexpr const char* kPHPhotoLibrarySettingsDomain = "com.orvek.photos.library";

enum class PHAssetMediaType : std::int64_t { Unknown = 0, Image = 1, Video = 2, Audio = 3 };
inline constexpr std::uint64_t PHAssetMediaSubtypePhotoPanorama = 1;
inline constexpr std::uint64_t PHAssetMediaSubtypePhotoLive = 8;

enum class PHAssetPlaybackStyle : std::int64_t { Unsupported = 0, Image = 1, ImageAnimated = 2, LivePhoto = 3, Video = 4 };

enum class PHAssetCollectionType : std::int64_t { Album = 1, SmartAlbum = 2, Memory = 4 };
enum class PHAssetCollectionSubtype : std::int64_t {
  AlbumRegular = 2,
  SmartAlbumFavorites = 203,
  Memory = 1000,
  Any = 0x7FFFFFFFFFFFFFFF,
};

struct PHAsset {
  Uuid uuid;
  PHAssetMediaType mediaType = PHAssetMediaType::Image;
  std::uint64_t mediaSubtypes = 0;
  Date creationDate;
  std::optional<Date> modificationDate;
  bool hidden = false;
  bool favorite = false;
  std::int64_t adjustmentVersion = 0;      // 0: never edited
  std::int64_t faceAdjustmentVersion = 0;  // the version the faces were found on
  int pixelWidth = 0;
  int pixelHeight = 0;
  std::vector<PHFaceRegion> faces;
  std::string imageFile;  // relative to the library folder
  std::string videoFile;  // a moving photo's paired video, relative; empty otherwise
  std::optional<double> stillDisplayTime;  // seconds into the video
  std::optional<double> videoDuration;     // seconds
  bool videoPlayable = true;

  std::string localIdentifier() const { return localIdentifierWithUUID(uuid); }
  bool hasAdjustments() const { return adjustmentVersion > 0; }
  bool isMovingPhoto() const { return (mediaSubtypes & PHAssetMediaSubtypePhotoLive) != 0; }
  PHAssetPlaybackStyle playbackStyle() const;
  // Whether what the wrist device shows of it differs: edits, dates, hidden, faces, files.
  bool contentDiffers(const PHAsset& other) const;

  static std::string localIdentifierWithUUID(const Uuid& uuid);
  static std::optional<Uuid> uuidFromLocalIdentifier(std::string_view localIdentifier);
};
using PHAssetRef = std::shared_ptr<const PHAsset>;

struct PHAssetCollection {
  Uuid uuid;
  PHAssetCollectionType type = PHAssetCollectionType::Album;
  PHAssetCollectionSubtype subtype = PHAssetCollectionSubtype::AlbumRegular;
  std::string title;
  std::string subtitle;
  std::vector<Uuid> assetUUIDs;  // albums and memories; the favorites album is computed
  std::optional<Uuid> keyAssetUUID;
  Date creationDate;
  double score = 0.0;  // memories: how good the library thinks it is

  std::string localIdentifier() const;
};
// A memory is a collection of type Memory.
using PHMemory = PHAssetCollection;
// The score from which the library counts a memory as great.
inline constexpr double PHMemoryGreatScoreThreshold = 0.5;

struct PHFetchOptions {
  bool sortByCreationDate = false;  // else the collection's order
  bool newestFirst = false;         // with sortByCreationDate
  std::size_t fetchLimit = 0;       // 0: all
  bool includeHiddenAssets = false;
  // Only images shown as a still or as a moving photo.
  bool stillAndMovingImagesOnly = false;
};

// The whole library at one generation.
struct PHLibrarySnapshot {
  std::uint64_t generation = 0;
  Uuid favoritesUUID;
  std::vector<PHAsset> assets;
  std::vector<PHAssetCollection> collections;
  // The manifest is there but does not read: this empty snapshot stands for a library that
  // is not known, never for one without photos.
  bool unreadable = false;

  const PHAsset* asset(const Uuid& uuid) const;
  const PHAssetCollection* collection(const Uuid& uuid) const;
  Value toValue() const;
  static Result<PHLibrarySnapshot> fromValue(const Value& value);
};

class PHFetchResult {
 public:
  struct Query {
    std::optional<Uuid> collection;  // none: every asset of the library
    PHFetchOptions options;
    bool curated = false;  // a memory's curated assets
  };
  PHFetchResult(Query query, std::vector<PHAssetRef> assets);

  const std::vector<PHAssetRef>& assets() const { return assets_; }
  std::size_t count() const { return assets_.size(); }
  PHAssetRef objectAtIndex(std::size_t index) const { return index < assets_.size() ? assets_[index] : nullptr; }
  PHAssetRef firstObject() const { return objectAtIndex(0); }
  // The map is built on first use and kept.
  PHAssetRef assetForLocalIdentifier(const std::string& localIdentifier) const;
  const Query& query() const { return query_; }

 private:
  Query query_;
  std::vector<PHAssetRef> assets_;
  mutable std::once_flag mapOnce_;
  mutable std::map<std::string, PHAssetRef> byIdentifier_;
};
using PHFetchResultRef = std::shared_ptr<const PHFetchResult>;

struct PHFetchResultChangeDetails {
  PHFetchResultRef fetchResultBeforeChanges;
  PHFetchResultRef fetchResultAfterChanges;
  bool hasIncrementalChanges = true;
  std::vector<std::size_t> removedIndexes;   // in the result before
  std::vector<std::size_t> insertedIndexes;  // in the result after
  std::vector<PHAssetRef> changedObjects;    // kept, with a new state (after)
  bool hasMoves = false;
  // Of changedObjects, those whose content (what the wrist device shows) changed.
  std::vector<PHAssetRef> contentChangedObjects;
  bool empty() const {
    return removedIndexes.empty() && insertedIndexes.empty() && changedObjects.empty() && !hasMoves;
  }
};

class PHChange {
 public:
  PHChange(std::shared_ptr<const PHLibrarySnapshot> before, std::shared_ptr<const PHLibrarySnapshot> after);
  // The fetch result's query run again after the change, compared with it.
  std::shared_ptr<PHFetchResultChangeDetails> changeDetailsForFetchResult(const PHFetchResultRef& fetchResult) const;
  const PHLibrarySnapshot& before() const { return *before_; }
  const PHLibrarySnapshot& after() const { return *after_; }

 private:
  std::shared_ptr<const PHLibrarySnapshot> before_;
  std::shared_ptr<const PHLibrarySnapshot> after_;
};

class PHPhotoLibraryChangeObserver {
 public:
  virtual ~PHPhotoLibraryChangeObserver() = default;
  virtual void photoLibraryDidChange(const PHChange& change) = 0;
};

class PHPhotoLibrary : public std::enable_shared_from_this<PHPhotoLibrary> {
 public:
  static std::shared_ptr<PHPhotoLibrary> sharedPhotoLibrary();
  static std::filesystem::path defaultFolder();
  static std::shared_ptr<PHPhotoLibrary> openAt(std::filesystem::path folder);
  ~PHPhotoLibrary();

  const std::filesystem::path& folder() const { return folder_; }
  std::shared_ptr<const PHLibrarySnapshot> snapshot() const;
  // Reads the manifest again; true when its generation changed (observers are told).
  bool reload();
  // Whether the manifest read when last loaded (a missing one reads as an empty library).
  bool isReadable() const { return !snapshot()->unreadable; }

  std::vector<PHAssetCollection> fetchAssetCollections(PHAssetCollectionType type,
                                                       PHAssetCollectionSubtype subtype) const;
  std::optional<PHAssetCollection> fetchAssetCollectionWithLocalIdentifier(std::string_view localIdentifier) const;
  PHFetchResultRef fetchAssetsInAssetCollection(const PHAssetCollection& collection,
                                                const PHFetchOptions& options) const;
  PHFetchResultRef fetchAssets(const PHFetchOptions& options) const;
  PHFetchResultRef fetchAssetsWithLocalIdentifiers(const std::vector<std::string>& localIdentifiers) const;
  // The memory of the best score among those of the last 30 days (else of all), newest
  // first on equal scores; none without memories.
  std::optional<PHMemory> fetchBestRecentMemory() const;
  // The memory's assets, in its order, at most options.fetchLimit.
  PHFetchResultRef fetchReducedCuratedAssetsInMemory(const PHMemory& memory, const PHFetchOptions& options) const;
  // Its key asset when it is among its assets, else its first.
  PHAssetRef fetchKeyCuratedAssetInMemory(const PHMemory& memory) const;

  // The stored bytes of the asset's photo, and the path of its paired video.
  Result<Data> requestImageData(const PHAsset& asset) const;
  std::filesystem::path pathForFile(const std::string& relative) const;

  void registerChangeObserver(std::weak_ptr<PHPhotoLibraryChangeObserver> observer,
                              std::shared_ptr<dispatch::Queue> queue);
  void unregisterChangeObserver(const PHPhotoLibraryChangeObserver* observer);

  // Edits the manifest under the folder's lock from its current state on disk; the
  // block may also write files under the folder. Nothing is written when it fails.
  Status performChanges(const std::function<Status(PHLibrarySnapshot& library)>& changes);
  // The same change; its outcome goes to the completion at once, later or never, as the
  // device setting says (see above). The block runs before this returns.
  void performChanges(const std::function<Status(PHLibrarySnapshot& library)>& changes,
                      std::function<void(Status)> completion);

  struct Private {};
  PHPhotoLibrary(Private, std::filesystem::path folder);

 private:
  static std::shared_ptr<const PHLibrarySnapshot> readManifest(const std::filesystem::path& folder);
  PHFetchResultRef run(const PHLibrarySnapshot& library, const PHFetchResult::Query& query) const;
  void startWatching();

  friend class PHChange;
  const std::filesystem::path folder_;
  mutable std::mutex mutex_;
  std::shared_ptr<const PHLibrarySnapshot> snapshot_;
  struct Observer {
    std::weak_ptr<PHPhotoLibraryChangeObserver> observer;
    const PHPhotoLibraryChangeObserver* key = nullptr;
    std::shared_ptr<dispatch::Queue> queue;
  };
  std::vector<Observer> observers_;
  std::shared_ptr<dispatch::Queue> queue_;
  int token_ = -1;
};

// The fetch behind the query, on any snapshot (PHChange runs it on the one after).
PHFetchResultRef PHRunQuery(const PHLibrarySnapshot& library, const PHFetchResult::Query& query);

}  // namespace platform::photos
