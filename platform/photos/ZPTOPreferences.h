// The photo sync's preferences shared by its daemon and the companion's photos pane: the
// album synced to the wrist device ("SyncAlbum", a collection's local identifier) and how
// many of its photos go ("SyncCount"), each with the system notification posted when it
// changes.
//
// The values live in the phone's preferences domain "com.orvek.imagora", where the photo
// sync daemon reads them; a change is also sent to the active wrist device as that one
// key, so both sides hold the same choice.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/photos/PHPhotoLibrary.h"

namespace platform::photos {

inline constexpr const char* kZPTOPreferencesDomain = "com.orvek.imagora";
inline constexpr std::uint64_t kZPTODefaultSyncCount = 100;

// Holds a notification registration; releasing it cancels the registration.
class ZPTONotificationObserver {
 public:
  explicit ZPTONotificationObserver(int token) : token_(token) {}
  ~ZPTONotificationObserver();
  ZPTONotificationObserver(const ZPTONotificationObserver&) = delete;
  ZPTONotificationObserver& operator=(const ZPTONotificationObserver&) = delete;

 private:
  int token_;
};

class ZPTOPreference {
 public:
  ZPTOPreference(std::string key, std::string notificationName)
      : key_(std::move(key)), notificationName_(std::move(notificationName)) {}
  static ZPTOPreference syncedAlbumIdentifierPreference();
  static ZPTOPreference syncedPhotosLimitPreference();

  const std::string& preferenceKey() const { return key_; }
  const std::string& notificationName() const { return notificationName_; }

  // None when the key is absent.
  Value value() const;
  // Writes, synchronizes, sends the key to the wrist device and posts the notification.
  void setValue(Value value) const;
  void removeValue() const { setValue(Value()); }
  // At each notification: synchronize, then the block on the queue. None when the
  // registration fails (logged).
  std::shared_ptr<ZPTONotificationObserver> changeObserverInQueue(std::shared_ptr<dispatch::Queue> queue,
                                                                  std::function<void()> block) const;

 private:
  std::string key_;
  std::string notificationName_;
};

// The "SyncAlbum" value, else the library's Favorites album; none without either.
std::optional<std::string> ZPTOPrefsIdentifierForSyncedAlbum(const PHPhotoLibrary& library);
// The album of that identifier. A stored album the library does not have is logged and
// the Favorites album stands in, but the stored choice is kept: a library that is being
// restored or not yet loaded would otherwise lose the user's album for good.
std::optional<PHAssetCollection> ZPTOPrefsSyncedAlbum(const PHPhotoLibrary& library);
// "SyncCount", 100 when absent (or not a number).
std::uint64_t ZPTOPrefsSyncCount();

}  // namespace platform::photos
