/*
 * Stores and reads the synced album and the photo count in one preferences domain, and resolves
 * the stored album against a library. No value is cached here: each read synchronizes the domain
 * first. A write runs in a fixed order (store, synchronize, send to the wrist device, post), and
 * observers synchronize again before their block runs.
 */
#include "platform/photos/ZPTOPreferences.h"

#include "platform/base/UserDefaults.h"
#include "platform/log/Log.h"
#include "platform/notify/Notify.h"
#include "platform/settings/ZPSDomainAccessor.h"

namespace platform::photos {

namespace {

log::Logger& syncLog() { return log::Logger::get("com.orvek.Imagora", "sync"); }

}  // namespace

ZPTONotificationObserver::~ZPTONotificationObserver() { (void)notify::cancel(token_); }

ZPTOPreference ZPTOPreference::syncedAlbumIdentifierPreference() {
  return ZPTOPreference("SyncAlbum", "com.orvek.imagora.prefs.syncedalbum");
}

ZPTOPreference ZPTOPreference::syncedPhotosLimitPreference() {
  return ZPTOPreference("SyncCount", "com.orvek.imagora.prefs.photoslimit");
}

Value ZPTOPreference::value() const {
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize(kZPTOPreferencesDomain);
  return defaults.copyAppValue(key_, kZPTOPreferencesDomain);
}

void ZPTOPreference::setValue(Value value) const {
  auto& defaults = UserDefaults::shared();
  // A failed store ends here: nothing is sent to the wrist device and no notification goes out for
  // a value that was not written.
  if (Status written = defaults.setAppValue(key_, std::move(value), kZPTOPreferencesDomain); !written) {
    syncLog().error("Cannot store %{public}@: %{public}@", key_, written.error().description());
    return;
  }
  (void)defaults.synchronize(kZPTOPreferencesDomain);
  // The post comes after this, last of all, so that an observer it wakes reads the domain once the
  // new value is stored and synchronized.
  settings::ZPSManager().synchronizeUserDefaultsDomain(kZPTOPreferencesDomain, {key_});
  (void)notify::post(notificationName_);
}

std::shared_ptr<ZPTONotificationObserver> ZPTOPreference::changeObserverInQueue(std::shared_ptr<dispatch::Queue> queue,
                                                                               std::function<void()> block) const {
  // The handler holds its own copy of the block and nothing of this preference, so a temporary
  // such as syncedPhotosLimitPreference() may go away while the registration lives on.
  auto registration = notify::registerDispatch(notificationName_, std::move(queue), [block](notify::Token) {
    (void)UserDefaults::shared().synchronize(kZPTOPreferencesDomain);
    if (block) block();
  });
  if (!registration.ok()) {
    syncLog().error("Falied to register observer for notification: %{public}@ with status: %u", notificationName_,
                    static_cast<unsigned>(registration.status));
    return nullptr;
  }
  return std::make_shared<ZPTONotificationObserver>(registration.token);
}

namespace {

std::optional<PHAssetCollection> favorites(const PHPhotoLibrary& library) {
  auto found = library.fetchAssetCollections(PHAssetCollectionType::SmartAlbum, PHAssetCollectionSubtype::SmartAlbumFavorites);
  if (found.empty()) return std::nullopt;
  return found.front();
}

}  // namespace

std::optional<std::string> ZPTOPrefsIdentifierForSyncedAlbum(const PHPhotoLibrary& library) {
  const Value stored = ZPTOPreference::syncedAlbumIdentifierPreference().value();
  // An empty string counts as no choice, as does a value that is not a string; both fall through
  // to the Favorites album.
  if (const std::string* identifier = stored.asString(); identifier && !identifier->empty()) return *identifier;
  if (auto album = favorites(library)) return album->localIdentifier();
  return std::nullopt;
}

std::optional<PHAssetCollection> ZPTOPrefsSyncedAlbum(const PHPhotoLibrary& library) {
  auto identifier = ZPTOPrefsIdentifierForSyncedAlbum(library);
  if (!identifier) return std::nullopt;
  if (auto album = library.fetchAssetCollectionWithLocalIdentifier(*identifier)) return album;
  syncLog().log("synced album is missing");
  return favorites(library);
}

std::uint64_t ZPTOPrefsSyncCount() {
  const Value stored = ZPTOPreference::syncedPhotosLimitPreference().value();
  if (!stored.isNumber()) return kZPTODefaultSyncCount;
  // A stored number that does not convert to an unsigned 64-bit value also ends as the default of
  // 100.
  return stored.asUInt64().value_or(kZPTODefaultSyncCount);
}

}  // namespace platform::photos
