// The internal data-collection consent: one boolean in the preference domain the phone
// shares with the wrist device, asked once on internal installations.
//
// Contract:
// - `preference()` is the key's value in the shared domain (other processes' writes taken in
//   first), or nothing when the user was not asked. Its first call on an object carries an
//   old standard-defaults copy into the domain when the domain has none, and removes the old
//   key either way; later calls never migrate again.
// - `set(value)` marks the key pending in the app's defaults, writes the domain (a whole new
//   file: a process ended meanwhile leaves the old domain or the new one), hands the key to
//   the synced-preferences service for the active wrist device and posts the change
//   notification. The mark is cleared only once the service answered that it holds the key,
//   so `resendIfPending()` at the next start sends a key whose process ended first, once.
// - A domain that cannot be written reports the error and sends nothing.
#pragma once

#include <functional>
#include <optional>

#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace fitness {

inline constexpr const char* kFWVeskLifestyleDomain = "com.orvek.vesklifestyle";
inline constexpr const char* kFWDataCollectionEnabledKey = "OrvekInternalDataCollectionEnabled";
inline constexpr const char* kFWOldDataCollectionKey = "SDCoachingDataCollectionEnabled";
inline constexpr const char* kFWDataCollectionSettingDidChangeNotification =
    "VeskLifestyleEnableFitnessDataCollectionSettingDidChangeNotification";
// The app's own mark of a consent written but not yet taken by the sync service.
inline constexpr const char* kFWDataCollectionSyncPendingKey = "FWDataCollectionSyncPending";
// Where the platform tells an internal installation (a boolean device property).
inline constexpr const char* kFWDevicePropertiesDomain = "com.orvek.deviceproperties";
inline constexpr const char* kFWInternalInstallKey = "InternalInstall";

bool FWIsInternalInstall();

class FWDataCollectionConsent {
 public:
  // Hands the key's value to the wrist device; `done` gets the service's answer, on any queue.
  using Sender = std::function<void(bool value, std::function<void(platform::Status)> done)>;
  // The default sender: the synced-preferences service, for the registry's active device.
  FWDataCollectionConsent();
  explicit FWDataCollectionConsent(Sender sender) : sender_(std::move(sender)) {}

  std::optional<bool> preference();
  platform::Status set(bool value);
  // Sends the stored value again when an earlier process wrote it and ended before the
  // service took it.
  void resendIfPending();

 private:
  void send(bool value);
  Sender sender_;
  bool migrated_ = false;
};

}  // namespace fitness
