/*
 * Keeps a photo library in one JSON manifest inside a folder and answers queries from an immutable
 * in-memory snapshot of it. Readers take the current snapshot under a mutex and work on it without
 * holding the lock, so a reload never changes data under them. A write goes through
 * performChanges: lock the folder, re-read the manifest, apply the caller's edit, raise the
 * generation, replace the file, then reload and post a notification. Reload compares generations,
 * swaps the snapshot and hands observers a PHChange, which re-runs their old queries to work out
 * what differs.
 */
#include "platform/photos/PHPhotoLibrary.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <thread>

#include "platform/base/Files.h"
#include "platform/base/Json.h"
#include "platform/base/UserDefaults.h"
#include "platform/log/Log.h"
#include "platform/notify/Notify.h"

namespace platform::photos {
namespace {

namespace fs = std::filesystem;

auto& libraryLog() { return log::Logger::get("com.orvek.photos", "library"); }

constexpr const char* kManifest = "manifest.json";
// 30 days, 2,592,000 seconds: the age up to which fetchBestRecentMemory prefers a memory
// regardless of score.
constexpr double kRecentMemorySeconds = 30.0 * 24 * 3600;

Value dateValue(const Date& date) { return Value(date.secondsSinceReferenceDate); }
// Infinite and NaN values are refused along with non-numbers, because dates are sorted with <
// later and a NaN would break the strict ordering std::stable_sort needs.
std::optional<Date> dateFrom(const Value& value) {
  auto seconds = value.asDouble();
  if (!seconds || !std::isfinite(*seconds)) return std::nullopt;
  return Date{*seconds};
}
std::optional<Uuid> uuidFrom(const Value& value) {
  const std::string* text = value.asString();
  return text ? Uuid::parse(*text) : std::nullopt;
}
// A missing or non-string value becomes an empty string, so callers cannot tell absent from empty;
// for file names both mean there is no file.
std::string text(const Value& value) {
  const std::string* s = value.asString();
  return s ? *s : std::string();
}

Value faceValue(const PHFaceRegion& face) {
  return Value(Dictionary{{"x", Value(face.centerX)}, {"y", Value(face.centerY)}, {"w", Value(face.width)},
                          {"h", Value(face.height)}});
}

// Keys written here must match those read in assetFrom. Optional values are left out rather than
// written as null, and the video keys appear only together with a video file, so a still display
// time set on an asset without one is not saved.
Value assetValue(const PHAsset& asset) {
  Dictionary d;
  d.set("uuid", Value(asset.uuid.string()));
  d.set("mediaType", Value(static_cast<std::int64_t>(asset.mediaType)));
  d.set("mediaSubtypes", Value(asset.mediaSubtypes));
  d.set("creationDate", dateValue(asset.creationDate));
  if (asset.modificationDate) d.set("modificationDate", dateValue(*asset.modificationDate));
  d.set("hidden", Value(asset.hidden));
  d.set("favorite", Value(asset.favorite));
  d.set("adjustmentVersion", Value(asset.adjustmentVersion));
  d.set("faceAdjustmentVersion", Value(asset.faceAdjustmentVersion));
  d.set("pixelWidth", Value(asset.pixelWidth));
  d.set("pixelHeight", Value(asset.pixelHeight));
  Array faces;
  for (const auto& face : asset.faces) faces.push_back(faceValue(face));
  d.set("faces", Value(std::move(faces)));
  d.set("imageFile", Value(asset.imageFile));
  if (!asset.videoFile.empty()) {
    d.set("videoFile", Value(asset.videoFile));
    if (asset.stillDisplayTime) d.set("stillDisplayTime", Value(*asset.stillDisplayTime));
    if (asset.videoDuration) d.set("videoDuration", Value(*asset.videoDuration));
    d.set("videoPlayable", Value(asset.videoPlayable));
  }
  return Value(std::move(d));
}

// Only the UUID and the creation date are required; without them the entry is dropped. Other
// fields fall back to defaults, so a manifest lacking newer keys still loads. A dropped entry is
// also gone from the file after the next performChanges, since that writes back just what was
// parsed here.
std::optional<PHAsset> assetFrom(const Value& value) {
  const Dictionary* d = value.asDictionary();
  if (!d) return std::nullopt;
  auto uuid = uuidFrom(d->get("uuid"));
  auto created = dateFrom(d->get("creationDate"));
  if (!uuid || !created) return std::nullopt;
  PHAsset asset;
  asset.uuid = *uuid;
  // The number is cast without a range check. A value outside the known types survives the round
  // trip and ends up as Unsupported in playbackStyle.
  asset.mediaType = static_cast<PHAssetMediaType>(d->get("mediaType").int64Value(1));
  asset.mediaSubtypes = d->get("mediaSubtypes").uint64Value(0);
  asset.creationDate = *created;
  asset.modificationDate = dateFrom(d->get("modificationDate"));
  asset.hidden = d->get("hidden").asBool().value_or(false);
  asset.favorite = d->get("favorite").asBool().value_or(false);
  asset.adjustmentVersion = d->get("adjustmentVersion").int64Value(0);
  asset.faceAdjustmentVersion = d->get("faceAdjustmentVersion").int64Value(0);
  asset.pixelWidth = static_cast<int>(d->get("pixelWidth").int64Value(0));
  asset.pixelHeight = static_cast<int>(d->get("pixelHeight").int64Value(0));
  if (const Array* faces = d->get("faces").asArray()) {
    for (const Value& f : *faces) {
      const Dictionary* face = f.asDictionary();
      if (!face) continue;
      // A face without usable coordinates lands in the middle of the picture with zero size, the
      // same defaults PHFaceRegion has.
      asset.faces.push_back({face->get("x").asDouble().value_or(0.5), face->get("y").asDouble().value_or(0.5),
                             face->get("w").asDouble().value_or(0), face->get("h").asDouble().value_or(0)});
    }
  }
  asset.imageFile = text(d->get("imageFile"));
  asset.videoFile = text(d->get("videoFile"));
  asset.stillDisplayTime = d->get("stillDisplayTime").asDouble();
  asset.videoDuration = d->get("videoDuration").asDouble();
  // Defaults to true because assetValue omits the key for assets without a video file.
  asset.videoPlayable = d->get("videoPlayable").asBool().value_or(true);
  return asset;
}

Value collectionValue(const PHAssetCollection& c) {
  Dictionary d;
  d.set("uuid", Value(c.uuid.string()));
  d.set("type", Value(static_cast<std::int64_t>(c.type)));
  d.set("subtype", Value(static_cast<std::int64_t>(c.subtype)));
  d.set("title", Value(c.title));
  d.set("subtitle", Value(c.subtitle));
  Array assets;
  for (const auto& uuid : c.assetUUIDs) assets.emplace_back(uuid.string());
  d.set("assets", Value(std::move(assets)));
  if (c.keyAssetUUID) d.set("keyAsset", Value(c.keyAssetUUID->string()));
  d.set("creationDate", dateValue(c.creationDate));
  d.set("score", Value(c.score));
  return Value(std::move(d));
}

// More lenient than assetFrom: just the UUID is required, and a missing creation date becomes a
// default Date instead of rejecting the collection. Asset UUIDs that do not parse are skipped;
// those that parse but name no asset are kept and passed over later by PHRunQuery.
std::optional<PHAssetCollection> collectionFrom(const Value& value) {
  const Dictionary* d = value.asDictionary();
  if (!d) return std::nullopt;
  auto uuid = uuidFrom(d->get("uuid"));
  if (!uuid) return std::nullopt;
  PHAssetCollection c;
  c.uuid = *uuid;
  c.type = static_cast<PHAssetCollectionType>(d->get("type").int64Value(1));
  c.subtype = static_cast<PHAssetCollectionSubtype>(d->get("subtype").int64Value(2));
  c.title = text(d->get("title"));
  c.subtitle = text(d->get("subtitle"));
  if (const Array* assets = d->get("assets").asArray()) {
    for (const Value& a : *assets)
      if (auto u = uuidFrom(a)) c.assetUUIDs.push_back(*u);
  }
  c.keyAssetUUID = uuidFrom(d->get("keyAsset"));
  c.creationDate = dateFrom(d->get("creationDate")).value_or(Date{});
  c.score = d->get("score").asDouble().value_or(0.0);
  return c;
}

bool sameFaces(const std::vector<PHFaceRegion>& a, const std::vector<PHFaceRegion>& b) { return a == b; }

}  // namespace

// An image counts as a Live Photo when isMovingPhoto says so; media types other than image and
// video are Unsupported, which keeps them out of queries limited to still and moving images.
PHAssetPlaybackStyle PHAsset::playbackStyle() const {
  switch (mediaType) {
    case PHAssetMediaType::Image:
      return isMovingPhoto() ? PHAssetPlaybackStyle::LivePhoto : PHAssetPlaybackStyle::Image;
    case PHAssetMediaType::Video:
      return PHAssetPlaybackStyle::Video;
    default:
      return PHAssetPlaybackStyle::Unsupported;
  }
}

// The favorite flag is deliberately not compared: changeDetailsForFetchResult tests it separately,
// so that marking a favorite reports a changed object but not changed content. A field added to
// PHAsset that affects what is shown has to be added here too, or observers will not hear of its
// changes. Face coordinates are compared exactly, with no tolerance.
bool PHAsset::contentDiffers(const PHAsset& other) const {
  return adjustmentVersion != other.adjustmentVersion || modificationDate != other.modificationDate ||
         creationDate != other.creationDate || hidden != other.hidden || imageFile != other.imageFile ||
         videoFile != other.videoFile || faceAdjustmentVersion != other.faceAdjustmentVersion ||
         !sameFaces(faces, other.faces) || mediaSubtypes != other.mediaSubtypes;
}

std::string PHAsset::localIdentifierWithUUID(const Uuid& uuid) { return uuid.string() + "/L0/001"; }

// Everything from the first slash on is ignored, so asset identifiers ending in /L0/001 and
// collection identifiers ending in /L0/040 both parse. Without a slash, find returns npos and
// substr takes the whole text, so a bare UUID works as well.
std::optional<Uuid> PHAsset::uuidFromLocalIdentifier(std::string_view localIdentifier) {
  const auto slash = localIdentifier.find('/');
  return Uuid::parse(localIdentifier.substr(0, slash));
}

std::string PHAssetCollection::localIdentifier() const { return uuid.string() + "/L0/040"; }

// Linear search. The pointer refers into this snapshot's vector, so it is valid only while the
// snapshot lives and its assets are not modified.
const PHAsset* PHLibrarySnapshot::asset(const Uuid& uuid) const {
  for (const auto& a : assets)
    if (a.uuid == uuid) return &a;
  return nullptr;
}

const PHAssetCollection* PHLibrarySnapshot::collection(const Uuid& uuid) const {
  for (const auto& c : collections)
    if (c.uuid == uuid) return &c;
  return nullptr;
}

Value PHLibrarySnapshot::toValue() const {
  Array a, c;
  for (const auto& asset : assets) a.push_back(assetValue(asset));
  for (const auto& collection : collections) c.push_back(collectionValue(collection));
  return Value(Dictionary{{"generation", Value(generation)},
                          {"favoritesUUID", Value(favoritesUUID.string())},
                          {"assets", Value(std::move(a))},
                          {"collections", Value(std::move(c))}});
}

// A value that is no dictionary, or one without a valid favorites UUID, fails as a whole, which
// readManifest turns into an unreadable library. Damaged single assets or collections are merely
// skipped.
Result<PHLibrarySnapshot> PHLibrarySnapshot::fromValue(const Value& value) {
  const Dictionary* d = value.asDictionary();
  if (!d) return Error::withDescription("PHPhotosErrorDomain", 1, "the manifest is no dictionary");
  PHLibrarySnapshot library;
  library.generation = d->get("generation").uint64Value(0);
  auto favorites = uuidFrom(d->get("favoritesUUID"));
  if (!favorites) return Error::withDescription("PHPhotosErrorDomain", 1, "the manifest has no favorites album");
  library.favoritesUUID = *favorites;
  std::set<Uuid> seen;
  if (const Array* assets = d->get("assets").asArray()) {
    for (const Value& v : *assets) {
      auto asset = assetFrom(v);
      // insert returns false for a UUID seen before, so of two assets with the same UUID the first
      // is kept. The maps in changeDetailsForFetchResult rely on UUIDs identifying one asset.
      if (asset && seen.insert(asset->uuid).second) library.assets.push_back(std::move(*asset));
    }
  }
  if (const Array* collections = d->get("collections").asArray()) {
    for (const Value& v : *collections)
      if (auto c = collectionFrom(v)) library.collections.push_back(std::move(*c));
  }
  return library;
}

PHFetchResult::PHFetchResult(Query query, std::vector<PHAssetRef> assets)
    : query_(std::move(query)), assets_(std::move(assets)) {}

// The lookup table is built on the first call, and call_once makes that happen once even when
// several threads ask together. An unknown identifier gives null.
PHAssetRef PHFetchResult::assetForLocalIdentifier(const std::string& localIdentifier) const {
  std::call_once(mapOnce_, [this] {
    for (const auto& asset : assets_) byIdentifier_.emplace(asset->localIdentifier(), asset);
  });
  auto it = byIdentifier_.find(localIdentifier);
  return it == byIdentifier_.end() ? nullptr : it->second;
}

// Collects candidates, filters them, sorts if asked and cuts to the limit, in that order. With a
// limit of 10 and newest first, this gives the ten newest visible assets; cutting earlier would
// let hidden ones use up places. A collection UUID that is not in the library gives an empty
// result rather than an error.
PHFetchResultRef PHRunQuery(const PHLibrarySnapshot& library, const PHFetchResult::Query& query) {
  std::vector<const PHAsset*> picked;
  if (!query.collection) {
    for (const auto& a : library.assets) picked.push_back(&a);
  } else if (*query.collection == library.favoritesUUID) {
    // Favorites is not a stored collection: its members come from the favorite flag, and having no
    // order of their own they are sorted oldest first.
    for (const auto& a : library.assets)
      if (a.favorite) picked.push_back(&a);
    std::stable_sort(picked.begin(), picked.end(),
                     [](const PHAsset* x, const PHAsset* y) { return x->creationDate < y->creationDate; });
  } else if (const PHAssetCollection* c = library.collection(*query.collection)) {
    // The album's own order is kept, and UUIDs whose asset is no longer in the library are passed
    // over.
    for (const auto& uuid : c->assetUUIDs)
      if (const PHAsset* a = library.asset(uuid)) picked.push_back(a);
  }
  const PHFetchOptions& o = query.options;
  std::erase_if(picked, [&](const PHAsset* a) {
    if (a->hidden && !o.includeHiddenAssets) return true;
    if (o.stillAndMovingImagesOnly) {
      const auto style = a->playbackStyle();
      if (a->mediaType != PHAssetMediaType::Image ||
          (style != PHAssetPlaybackStyle::Image && style != PHAssetPlaybackStyle::LivePhoto))
        return true;
    }
    return false;
  });
  if (o.sortByCreationDate) {
    // Newest first swaps the operands instead of reversing the result, so assets with equal dates
    // keep their previous order in either direction.
    std::stable_sort(picked.begin(), picked.end(), [&](const PHAsset* x, const PHAsset* y) {
      return o.newestFirst ? y->creationDate < x->creationDate : x->creationDate < y->creationDate;
    });
  }
  if (o.fetchLimit > 0 && picked.size() > o.fetchLimit) picked.resize(o.fetchLimit);
  std::vector<PHAssetRef> assets;
  assets.reserve(picked.size());
  // The pointers in picked refer into the snapshot, so each asset is copied here; the result can
  // then outlive the library it was taken from.
  for (const PHAsset* a : picked) assets.push_back(std::make_shared<const PHAsset>(*a));
  return std::make_shared<const PHFetchResult>(query, std::move(assets));
}

PHChange::PHChange(std::shared_ptr<const PHLibrarySnapshot> before, std::shared_ptr<const PHLibrarySnapshot> after)
    : before_(std::move(before)), after_(std::move(after)) {}

// Diffs the given result's own assets, not the before snapshot, against its query run on the new
// snapshot, so a result that is several generations old still gets a complete difference. Removed
// indexes count in the old list, inserted ones in the new. For A B C becoming C A D, index 1 is
// removed, index 2 inserted, and the survivors A C against C A set hasMoves.
std::shared_ptr<PHFetchResultChangeDetails> PHChange::changeDetailsForFetchResult(
    const PHFetchResultRef& fetchResult) const {
  if (!fetchResult) return nullptr;
  auto details = std::make_shared<PHFetchResultChangeDetails>();
  details->fetchResultBeforeChanges = fetchResult;
  details->fetchResultAfterChanges = PHRunQuery(*after_, fetchResult->query());
  const auto& was = fetchResult->assets();
  const auto& now = details->fetchResultAfterChanges->assets();
  std::map<Uuid, std::size_t> before, after;
  for (std::size_t i = 0; i < was.size(); ++i) before.emplace(was[i]->uuid, i);
  for (std::size_t i = 0; i < now.size(); ++i) after.emplace(now[i]->uuid, i);
  std::vector<Uuid> keptBefore, keptAfter;
  for (std::size_t i = 0; i < was.size(); ++i) {
    if (!after.count(was[i]->uuid)) {
      details->removedIndexes.push_back(i);
    } else {
      keptBefore.push_back(was[i]->uuid);
    }
  }
  for (std::size_t i = 0; i < now.size(); ++i) {
    auto it = before.find(now[i]->uuid);
    if (it == before.end()) {
      details->insertedIndexes.push_back(i);
      continue;
    }
    keptAfter.push_back(now[i]->uuid);
    const PHAsset& old = *was[it->second];
    if (old.contentDiffers(*now[i]) || old.favorite != now[i]->favorite) {
      details->changedObjects.push_back(now[i]);
      // contentChangedObjects is a subset of changedObjects; an asset whose favorite flag alone
      // changed appears just in the latter.
      if (old.contentDiffers(*now[i])) details->contentChangedObjects.push_back(now[i]);
    }
  }
  details->hasMoves = keptBefore != keptAfter;
  return details;
}

fs::path PHPhotoLibrary::defaultFolder() { return files::devicePath("/var/mobile/Media/PhotoLibrary"); }

std::shared_ptr<PHPhotoLibrary> PHPhotoLibrary::sharedPhotoLibrary() {
  static std::mutex mutex;
  static std::shared_ptr<PHPhotoLibrary> shared;
  std::lock_guard lock(mutex);
  if (!shared) shared = openAt(defaultFolder());
  return shared;
}

// Instances must be owned by a shared_ptr, since startWatching calls weak_from_this; the Private
// argument steers creation through here.
std::shared_ptr<PHPhotoLibrary> PHPhotoLibrary::openAt(fs::path folder) {
  return std::make_shared<PHPhotoLibrary>(Private{}, std::move(folder));
}

PHPhotoLibrary::PHPhotoLibrary(Private, fs::path folder)
    : folder_(std::move(folder)), snapshot_(readManifest(folder_)) {}

PHPhotoLibrary::~PHPhotoLibrary() {
  if (token_ >= 0) notify::cancel(token_);
}

// Never returns null. A manifest that does not exist gives an empty library, the normal state
// before the first write. One that exists but cannot be read or parsed also gives an empty
// library, but marked unreadable, so performChanges refuses to overwrite it.
std::shared_ptr<const PHLibrarySnapshot> PHPhotoLibrary::readManifest(const fs::path& folder) {
  auto empty = std::make_shared<PHLibrarySnapshot>();
  auto bytes = files::readFile(folder / kManifest);
  if (!bytes.ok()) {
    std::error_code ec;
    // If the existence check itself fails, ec is set and the manifest counts as unreadable, not as
    // missing, so that a file that may be there is not replaced.
    if (!fs::exists(folder / kManifest, ec) && !ec) return empty;
    libraryLog().error("The photo library's manifest cannot be read: %s", bytes.error().description());
    empty->unreadable = true;
    return empty;
  }
  auto value = json::decode(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  auto library = value.ok() ? PHLibrarySnapshot::fromValue(*value) : Result<PHLibrarySnapshot>(value.error());
  if (!library.ok()) {
    libraryLog().error("The photo library's manifest cannot be read: %s", library.error().description());
    empty->unreadable = true;
    return empty;
  }
  return std::make_shared<PHLibrarySnapshot>(std::move(*library));
}

// The lock covers just the copying of the pointer. The snapshot stays valid for the caller after a
// reload; two calls may return different generations, so take it once for work that must be
// consistent.
std::shared_ptr<const PHLibrarySnapshot> PHPhotoLibrary::snapshot() const {
  std::lock_guard lock(mutex_);
  return snapshot_;
}

// Returns true when the snapshot was replaced. The file is read before mutex_ is taken, so readers
// do not wait on the disk.
bool PHPhotoLibrary::reload() {
  auto fresh = readManifest(folder_);
  std::shared_ptr<const PHLibrarySnapshot> before;
  std::vector<Observer> observers;
  {
    std::lock_guard lock(mutex_);
    // Any difference in generation counts, a lower one included. The unreadable flag is compared
    // too, because an unreadable manifest yields an empty library whose generation may equal the
    // current one.
    if (fresh->generation == snapshot_->generation && fresh->unreadable == snapshot_->unreadable) return false;
    before = std::exchange(snapshot_, fresh);
    // The observers are copied so that their calls are queued after the lock is released. One that
    // unregisters in the meantime can therefore still receive this change.
    observers = observers_;
  }
  auto change = std::make_shared<PHChange>(before, fresh);
  for (const auto& o : observers) {
    // Each call holds the observer weakly, so a queued change does not keep it alive and is
    // dropped if it has gone.
    o.queue->async([weak = o.observer, change] {
      if (auto observer = weak.lock()) observer->photoLibraryDidChange(*change);
    });
  }
  return true;
}

std::vector<PHAssetCollection> PHPhotoLibrary::fetchAssetCollections(PHAssetCollectionType type,
                                                                     PHAssetCollectionSubtype subtype) const {
  auto library = snapshot();
  std::vector<PHAssetCollection> found;
  // The Favorites album is made up on the spot, as it is not in the manifest's collections. It
  // needs a generation above 0, because its UUID is chosen at the first performChanges and means
  // nothing before that.
  if (type == PHAssetCollectionType::SmartAlbum &&
      (subtype == PHAssetCollectionSubtype::SmartAlbumFavorites || subtype == PHAssetCollectionSubtype::Any) &&
      library->generation > 0) {
    PHAssetCollection favorites;
    favorites.uuid = library->favoritesUUID;
    favorites.type = PHAssetCollectionType::SmartAlbum;
    favorites.subtype = PHAssetCollectionSubtype::SmartAlbumFavorites;
    favorites.title = "Favorites";
    found.push_back(favorites);
  }
  for (const auto& c : library->collections) {
    if (c.type == type && (subtype == PHAssetCollectionSubtype::Any || c.subtype == subtype)) found.push_back(c);
  }
  return found;
}

std::optional<PHAssetCollection> PHPhotoLibrary::fetchAssetCollectionWithLocalIdentifier(
    std::string_view localIdentifier) const {
  auto uuid = PHAsset::uuidFromLocalIdentifier(localIdentifier);
  if (!uuid) return std::nullopt;
  auto library = snapshot();
  if (library->generation > 0 && *uuid == library->favoritesUUID) {
    return fetchAssetCollections(PHAssetCollectionType::SmartAlbum, PHAssetCollectionSubtype::SmartAlbumFavorites)
        .front();
  }
  if (const PHAssetCollection* c = library->collection(*uuid)) return *c;
  return std::nullopt;
}

PHFetchResultRef PHPhotoLibrary::fetchAssetsInAssetCollection(const PHAssetCollection& collection,
                                                              const PHFetchOptions& options) const {
  return PHRunQuery(*snapshot(), {collection.uuid, options, false});
}

PHFetchResultRef PHPhotoLibrary::fetchAssets(const PHFetchOptions& options) const {
  return PHRunQuery(*snapshot(), {std::nullopt, options, false});
}

// Results follow the order of the identifiers, repeats included, and those that do not parse or
// match are left out. This bypasses PHRunQuery, so hidden assets are returned too.
PHFetchResultRef PHPhotoLibrary::fetchAssetsWithLocalIdentifiers(const std::vector<std::string>& ids) const {
  auto library = snapshot();
  std::vector<PHAssetRef> assets;
  for (const auto& id : ids) {
    auto uuid = PHAsset::uuidFromLocalIdentifier(id);
    if (const PHAsset* a = uuid ? library->asset(*uuid) : nullptr) assets.push_back(std::make_shared<const PHAsset>(*a));
  }
  return std::make_shared<const PHFetchResult>(PHFetchResult::Query{}, std::move(assets));
}

std::optional<PHMemory> PHPhotoLibrary::fetchBestRecentMemory() const {
  auto library = snapshot();
  const Date now = Date::now();
  const PHAssetCollection* best = nullptr;
  bool bestRecent = false;
  for (const auto& c : library->collections) {
    if (c.type != PHAssetCollectionType::Memory) continue;
    const bool recent = now.secondsSince(c.creationDate) <= kRecentMemorySeconds;
    // Recency outranks score, then a higher score wins, then the newer date; on a complete tie the
    // earlier entry stays. A memory 10 days old with score 0.2 beats one 40 days old with 0.9. A
    // creation date in the future has a negative age and counts as recent.
    const auto better = [&] {
      if (!best) return true;
      if (recent != bestRecent) return recent;
      if (c.score != best->score) return c.score > best->score;
      return best->creationDate < c.creationDate;
    };
    if (better()) {
      best = &c;
      bestRecent = recent;
    }
  }
  if (!best) return std::nullopt;
  return *best;
}

PHFetchResultRef PHPhotoLibrary::fetchReducedCuratedAssetsInMemory(const PHMemory& memory,
                                                                   const PHFetchOptions& options) const {
  return PHRunQuery(*snapshot(), {memory.uuid, options, true});
}

// The key asset is looked up among the memory's visible assets, so a key that is hidden, deleted
// or not in the memory falls back to the first visible one.
PHAssetRef PHPhotoLibrary::fetchKeyCuratedAssetInMemory(const PHMemory& memory) const {
  PHFetchOptions options;
  options.includeHiddenAssets = false;
  auto assets = fetchReducedCuratedAssetsInMemory(memory, options);
  if (memory.keyAssetUUID) {
    for (const auto& a : assets->assets())
      if (a->uuid == *memory.keyAssetUUID) return a;
  }
  return assets->firstObject();
}

fs::path PHPhotoLibrary::pathForFile(const std::string& relative) const {
  // The manifest names files inside the folder only.
  const fs::path path = fs::path(relative).lexically_normal();
  // Normalising first makes the check on the first component enough: a/../../b becomes ../b and is
  // refused, while a/../b becomes b and is accepted. The empty path is the refusal, which callers
  // must test for.
  if (relative.empty() || path.is_absolute() || path.begin()->string() == "..") return {};
  return folder_ / path;
}

Result<Data> PHPhotoLibrary::requestImageData(const PHAsset& asset) const {
  const fs::path path = pathForFile(asset.imageFile);
  if (path.empty()) return Error::withDescription("PHPhotosErrorDomain", 2, "the asset has no image file");
  return files::readFile(path);
}

void PHPhotoLibrary::startWatching() {
  // Called with mutex_ held, once.
  queue_ = dispatch::Queue::serial("com.orvek.photos.library-changes");
  std::weak_ptr<PHPhotoLibrary> weak = weak_from_this();
  // The handler holds the library weakly; a strong reference would keep it alive for as long as
  // the registration exists, and the destructor that cancels it would not run.
  auto registration = notify::registerDispatch(kPHPhotoLibraryDidChangeNotification, queue_, [weak](notify::Token) {
    if (auto library = weak.lock()) library->reload();
  });
  // queue_ stays set on failure, so registration is not tried again. Observers still hear of
  // changes made through this object, because performChanges calls reload itself.
  if (!registration.ok()) {
    libraryLog().error("Cannot watch the photo library for changes");
    return;
  }
  token_ = registration.token;
}

void PHPhotoLibrary::registerChangeObserver(std::weak_ptr<PHPhotoLibraryChangeObserver> observer,
                                            std::shared_ptr<dispatch::Queue> queue) {
  auto strong = observer.lock();
  if (!strong) return;
  std::lock_guard lock(mutex_);
  if (!queue_) startWatching();
  // The raw pointer is kept as a key so that unregistering works when the weak pointer can no
  // longer be locked, for instance from the observer's destructor. Registering twice means being
  // called twice; one unregister removes both entries. Without a queue of its own, an observer
  // shares the library's serial queue.
  observers_.push_back({observer, strong.get(), queue ? queue : queue_});
}

void PHPhotoLibrary::unregisterChangeObserver(const PHPhotoLibraryChangeObserver* observer) {
  std::lock_guard lock(mutex_);
  std::erase_if(observers_, [&](const Observer& o) { return o.key == observer; });
}

// Runs entirely on the calling thread, and changes is called with the folder lock held, so it
// should be short. If it returns an error, nothing is written and the generation stays as it was.
Status PHPhotoLibrary::performChanges(const std::function<Status(PHLibrarySnapshot& library)>& changes) {
  if (auto made = files::createDirectory(folder_, files::Intermediates::Create); !made.ok()) return made;
  // Writers are short (the tool, tests); wait a little for another one to finish.
  Result<std::unique_ptr<files::DirectoryLock>> lock = files::lockDirectory(folder_);
  // Up to 200 further tries 10 ms apart, roughly 2 seconds, before the lock error is returned.
  for (int tries = 0; !lock.ok() && tries < 200; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    lock = files::lockDirectory(folder_);
  }
  if (!lock.ok()) return lock.error();
  // Read again under the lock instead of copied from snapshot_, which may be behind another
  // process's write; editing the older copy would undo that write.
  PHLibrarySnapshot library = *readManifest(folder_);
  if (library.unreadable) {
    // Written from this empty stand-in, the manifest would become a library without the
    // photos the unreadable one may still hold.
    return Error::withDescription("PHPhotosErrorDomain", 3, "The photo library's manifest cannot be read; it is left as it is");
  }
  if (library.generation == 0) library.favoritesUUID = Uuid::random();
  if (auto status = changes(library); !status.ok()) return status;
  // Raised on each write, even if the edit changed nothing, since reload recognises new data by
  // this number.
  library.generation += 1;
  auto text = json::encode(library.toValue(), true);
  if (!text.ok()) return text.error();
  if (auto written = files::writeAtomically(folder_ / kManifest, dataFromString(*text), files::DataProtection::None);
      !written.ok())
    return written;
  // The lock is given up before observers and other processes are told, so a listener that wants
  // to write in response need not wait for this call. Reloading before posting means the snapshot
  // is current on return, and the notification coming back here normally finds the same generation
  // and does nothing.
  lock->reset();
  reload();
  notify::post(kPHPhotoLibraryDidChangeNotification);
  return ok();
}

// The changes are applied synchronously before the settings are looked at; the settings affect
// just the completion. With ChangeAnswer set to never it is not called, with late it is called
// after a delay on a global utility queue, and otherwise directly on the calling thread before
// this returns.
void PHPhotoLibrary::performChanges(const std::function<Status(PHLibrarySnapshot& library)>& changes,
                                    std::function<void(Status)> completion) {
  Status status = performChanges(changes);
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize(kPHPhotoLibrarySettingsDomain);
  const std::string answer = defaults.getAppStringValue("ChangeAnswer", kPHPhotoLibrarySettingsDomain);
  if (answer == "never") return;
  if (answer != "late") {
    if (completion) completion(std::move(status));
    return;
  }
  bool set = false;
  double delay = defaults.getAppDoubleValue("ChangeDelaySeconds", kPHPhotoLibrarySettingsDomain, &set);
  // A delay that is missing, negative or not finite becomes one second.
  if (!set || !std::isfinite(delay) || delay < 0) delay = 1.0;
  dispatch::Queue::global(dispatch::QoS::Utility)
      ->after(delay, [completion = std::move(completion), status = std::move(status)]() mutable {
        if (completion) completion(std::move(status));
      });
}

}  // namespace platform::photos
