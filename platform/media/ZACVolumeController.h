// The paired watch's remote volume controller: its alert volume, silent mode, haptic
// strength and prominent haptic, read and set from the phone.
//
//   auto volume = ZACVolumeController::create("RingtonePreview", delegate);
//   volume->beginObservingVolume();
//   if (volume->volumeControlAvailable()) volume->setVolumeValue(0.4f);
//
// Contract:
// - The values are the active paired watch's, kept in its synced domain kZACVolumeDomain
//   under the keys below. A set writes its one key and asks the synced-preferences
//   service to send exactly that key, so the watch gets it and nothing else.
// - Volume control is available while there is an active paired watch. Without one a set
//   changes nothing and answers false; getters answer the defaults.
// - The delegate hears of each change on the controller's own queue, never inside the
//   call that made it: after each set that changed a value, and while observing, after the
//   watch changed its values (the synced-preferences service posts
//   kZACVolumeDomainChangedNotification when the watch's copy of the domain changes).
//   Beginning to observe tells every value once, as it is then. The delegate is held
//   weakly; a delegate that is gone hears nothing.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/dispatch/Queue.h"

namespace platform::media {

inline constexpr const char* kZACVolumeDomain = "com.orvek.system.prefs";
inline constexpr const char* kZACVolumeDomainChangedNotification = "com.orvek.system.prefs.changed";
inline constexpr const char* kZACAlertVolumeKey = "AlertVolume";
inline constexpr const char* kZACSystemMutedKey = "SilentModeEnabled";
inline constexpr const char* kZACHapticIntensityKey = "HapticIntensity";
inline constexpr const char* kZACProminentHapticKey = "ProminentHapticEnabled";

class ZACVolumeControllerDelegate {
 public:
  virtual ~ZACVolumeControllerDelegate() = default;
  virtual void volumeValueDidChange(float) {}
  virtual void volumeControlAvailabilityDidChange(bool) {}
  virtual void hapticIntensityDidChange(float) {}
  virtual void systemMutedStateDidChange(bool) {}
  virtual void prominentHapticStateDidChange(bool) {}
};

class ZACVolumeController : public std::enable_shared_from_this<ZACVolumeController> {
 public:
  static std::shared_ptr<ZACVolumeController> create(std::string category, std::weak_ptr<ZACVolumeControllerDelegate> delegate);
  ~ZACVolumeController();
  ZACVolumeController(const ZACVolumeController&) = delete;
  ZACVolumeController& operator=(const ZACVolumeController&) = delete;

  const std::string& category() const { return category_; }

  void beginObservingVolume();
  void endObservingVolume();
  bool isObserving() const;

  bool volumeControlAvailable() const;
  float volumeValue() const;
  bool setVolumeValue(float value);
  bool isMuted() const;
  bool setMuted(bool muted);
  float hapticIntensity() const;
  bool setHapticIntensity(float value);
  bool prominentHapticEnabled() const;
  bool setProminentHapticEnabled(bool enabled);

  struct Private {};
  ZACVolumeController(Private, std::string category, std::weak_ptr<ZACVolumeControllerDelegate> delegate);

 private:
  struct Snapshot {
    bool available = false;
    float volume = 0;
    bool muted = false;
    float haptic = 0;
    bool prominent = false;
    bool operator==(const Snapshot&) const = default;
  };
  Snapshot read() const;
  bool write(const char* key, double number, std::optional<bool> flag);
  // Tells the delegate, on the controller's queue, what differs from the last values told.
  void announce();

  std::string category_;
  std::weak_ptr<ZACVolumeControllerDelegate> delegate_;
  std::shared_ptr<dispatch::Queue> queue_;
  mutable std::mutex mutex_;
  std::optional<Snapshot> told_;
  int token_ = -1;
};

}  // namespace platform::media
