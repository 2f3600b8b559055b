/*
 * Reads and writes the call counts as device settings, holding no copy in the object. The getters
 * synchronize and then read through count(). The setters store, synchronize and post through
 * set(), so the value is written before its notification goes out.
 */
#include "platform/telephony/CTCallCenter.h"

#include "platform/base/UserDefaults.h"
#include "platform/notify/Notify.h"
#include "platform/telephony/CTCellularPlanManager.h"

namespace platform::telephony {

namespace {

std::int64_t count(const char* key) {
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize(kCTSettingsDomain);
  const Value value = defaults.copyAppValue(key, kCTSettingsDomain);
  // A value with no integer reading, such as an absent one, counts as 0; a stored negative is
  // returned unchanged.
  if (auto n = value.asInt64()) return *n;
  return 0;
}

void set(const char* key, std::int64_t calls, const char* notification) {
  auto& defaults = UserDefaults::shared();
  (void)defaults.setAppValue(key, Value(calls), kCTSettingsDomain);
  (void)defaults.synchronize(kCTSettingsDomain);
  (void)notify::post(notification);
}

}  // namespace

CTCallCenter& CTCallCenter::sharedCenter() {
  static CTCallCenter center;
  return center;
}

std::int64_t CTCallCenter::callsInProgress() const { return count("CallsInProgress"); }
std::int64_t CTCallCenter::videoCallsInProgress() const { return count("VideoCallsInProgress"); }

void CTCallCenter::setCallsInProgress(std::int64_t calls) {
  set("CallsInProgress", calls, kCTCallStatusChangeNotification);
}
void CTCallCenter::setVideoCallsInProgress(std::int64_t calls) {
  set("VideoCallsInProgress", calls, kCTVideoCallStatusChangeNotification);
}

}  // namespace platform::telephony
