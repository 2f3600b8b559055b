/*
 * Reads the keyboard-click setting, plays the click and listens for the setting's change notice.
 * The observer only passes the notice to its handler; reading the setting again and applying it is
 * left to that handler.
 */
#include "apps/calculator/interface/KeyClicks.h"

#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Queue.h"
#include "platform/media/Media.h"

namespace calculator {

bool readKeyboardClicksSetting() {
  auto& defaults = platform::UserDefaults::shared();
  // What the system settings wrote since this process last looked.
  (void)defaults.synchronize(kSoundsPreferencesDomain);
  const platform::Value v = defaults.copyAppValue(kKeyboardAudioKey, kSoundsPreferencesDomain);
  // A boolean counts as it stands, and a number means on unless it is zero.
  if (v.isBool()) return v.boolValue();
  if (v.isInteger()) return v.int64Value() != 0;
  if (v.isNumber()) return v.asDouble().value_or(1) != 0;
  // Absent, or of another type (a string, say): clicks on.
  return true;
}

void setKeyboardClicksEnabled(bool enabled) {
  platform::media::recordTimelineEvent(std::string("keyboard clicks ") + (enabled ? "enabled" : "disabled") + " for sound 1104");
}

void playKeyClick() { platform::media::playSystemSound(kKeyClickSound); }

// The registered callback holds a bare pointer to this object, so the registration has to end with
// it.
KarstNotificationObserver::~KarstNotificationObserver() { stopListeningForSoundPreferenceChanges(); }

void KarstNotificationObserver::startListeningForSoundPreferenceChangesWithHandler(std::function<void()> handler) {
  handler_ = std::move(handler);
  auto reg = platform::notify::registerDispatch(kSoundsChangedNotification, platform::dispatch::Queue::main(),
                                                [this](platform::notify::Token) { soundPreferencesChanged(); });
  // After a failed registration this stays false, and stopping then cancels nothing.
  registered_ = reg.ok();
  token_ = reg.token;
}

void KarstNotificationObserver::stopListeningForSoundPreferenceChanges() {
  if (registered_) platform::notify::cancel(token_);
  registered_ = false;
  handler_ = nullptr;
}

void KarstNotificationObserver::soundPreferencesChanged() {
  // Stopping empties the handler, so a call after that does nothing.
  if (handler_) handler_();
}

}  // namespace calculator
