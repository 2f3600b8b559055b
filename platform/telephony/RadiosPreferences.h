// The radio settings: airplane mode, kept as the device setting "AirplaneMode" of
// kCTSettingsDomain (telephonyd's kTUAirplaneModeKey, read before it places a call).
//
// Contract:
// - airplaneMode() reads the setting afresh; an absent or unreadable setting is off.
// - setAirplaneMode() writes the setting and then posts kRadiosPreferencesChangedNotification
//   system-wide, so every process's radio settings hear of it.
// - A RadiosPreferences object calls its delegate's airplaneModeChanged() on its callback
//   queue, once per post, while both live; the delegate is held weakly. After the object
//   ends no call of it begins.
#pragma once

#include <memory>

#include "platform/base/Result.h"
#include "platform/dispatch/Queue.h"

namespace platform::telephony {

inline constexpr const char* kRadiosAirplaneModeKey = "AirplaneMode";
inline constexpr const char* kRadiosPreferencesChangedNotification = "com.orvek.telephony.radiospreferences";

class RadiosPreferencesDelegate {
 public:
  virtual ~RadiosPreferencesDelegate() = default;
  virtual void airplaneModeChanged() = 0;
};

class RadiosPreferences {
 public:
  explicit RadiosPreferences(std::shared_ptr<dispatch::Queue> callbackQueue);
  ~RadiosPreferences();
  RadiosPreferences(const RadiosPreferences&) = delete;
  RadiosPreferences& operator=(const RadiosPreferences&) = delete;

  void setDelegate(std::weak_ptr<RadiosPreferencesDelegate> delegate);
  static bool airplaneMode();
  static Status setAirplaneMode(bool enabled);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::int32_t token_ = -1;
};

}  // namespace platform::telephony
