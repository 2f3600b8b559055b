#include "platform/telephony/RadiosPreferences.h"

#include <mutex>

#include "platform/base/UserDefaults.h"
#include "platform/notify/Notify.h"
#include "platform/telephony/CTCellularPlanManager.h"

namespace platform::telephony {

// What the notification handler reaches: it may run after the object began to end, so it
// holds this and not the object.
struct RadiosPreferences::Shared {
  std::mutex mutex;
  std::weak_ptr<RadiosPreferencesDelegate> delegate;
};

RadiosPreferences::RadiosPreferences(std::shared_ptr<dispatch::Queue> callbackQueue) : shared_(std::make_shared<Shared>()) {
  std::weak_ptr<Shared> weak = shared_;
  const auto r = notify::registerDispatch(kRadiosPreferencesChangedNotification, std::move(callbackQueue), [weak](notify::Token) {
    auto shared = weak.lock();
    if (!shared) return;
    std::shared_ptr<RadiosPreferencesDelegate> delegate;
    {
      std::lock_guard lock(shared->mutex);
      delegate = shared->delegate.lock();
    }
    if (delegate) delegate->airplaneModeChanged();
  });
  if (r.ok()) token_ = r.token;
}

RadiosPreferences::~RadiosPreferences() {
  if (token_ != notify::kInvalidToken) (void)notify::cancel(token_);
}

void RadiosPreferences::setDelegate(std::weak_ptr<RadiosPreferencesDelegate> delegate) {
  std::lock_guard lock(shared_->mutex);
  shared_->delegate = std::move(delegate);
}

bool RadiosPreferences::airplaneMode() {
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize(kCTSettingsDomain);
  return defaults.copyAppValue(kRadiosAirplaneModeKey, kCTSettingsDomain).boolValue();
}

Status RadiosPreferences::setAirplaneMode(bool enabled) {
  auto written = UserDefaults::shared().setAppValue(kRadiosAirplaneModeKey, Value(enabled), kCTSettingsDomain);
  if (!written.ok()) return written;
  (void)notify::post(kRadiosPreferencesChangedNotification);
  return written;
}

}  // namespace platform::telephony
