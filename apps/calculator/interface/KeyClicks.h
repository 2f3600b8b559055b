// Key clicks: the system's keyboard-click setting ("keyboard-audio" of the sound settings
// domain), read afresh on its change notice, and the click played on touch-down.
#pragma once

#include <functional>
#include <memory>

#include "platform/notify/Notify.h"

namespace calculator {

inline constexpr const char* kSoundsPreferencesDomain = "com.orvek.preferences.sounds";
inline constexpr const char* kKeyboardAudioKey = "keyboard-audio";
inline constexpr const char* kSoundsChangedNotification = "com.orvek.preferences.sounds.changed";
inline constexpr std::int64_t kKeyClickSound = 1104;

// The keyboard-click setting: on unless the domain holds a number (or boolean) that says off.
bool readKeyboardClicksSetting();
// Enables the keyboard click for the application's sound (recorded on the media timeline).
void setKeyboardClicksEnabled(bool enabled);
void playKeyClick();

class KarstNotificationObserver {
 public:
  ~KarstNotificationObserver();
  // Stores the handler, then listens: a notice that comes at once finds it.
  void startListeningForSoundPreferenceChangesWithHandler(std::function<void()> handler);
  void stopListeningForSoundPreferenceChanges();
  void soundPreferencesChanged();
  bool isListening() const { return registered_; }

 private:
  std::function<void()> handler_;
  platform::notify::Token token_{};
  bool registered_ = false;
};

}  // namespace calculator
