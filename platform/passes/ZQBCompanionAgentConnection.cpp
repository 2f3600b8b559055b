#include "platform/passes/ZQBCompanionAgentConnection.h"

#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Queue.h"

namespace platform::passes {

bool ZQBCompanionAgentConnection::hasLocallyStoredValuePassesOnDevice(const Uuid& pairingID) const {
  const Value listed = UserDefaults::shared().copyAppValue(kZQBLocallyStoredValueDevicesKey, kZQBSettingsDomain);
  const Array* devices = listed.asArray();
  if (!devices) return false;
  for (const Value& device : *devices) {
    if (auto id = Uuid::parse(device.stringValue()); id && *id == pairingID) return true;
  }
  return false;
}

void ZQBCompanionAgentConnection::shouldShowOrvekPaySettingsWithCompletion(std::function<void(bool)> completion) const {
  if (!completion) return;
  dispatch::Queue::global(dispatch::QoS::Default)->async([completion = std::move(completion)] {
    bool valid = false;
    const bool shown = UserDefaults::shared().getAppBooleanValue(kZQBPaySettingsShownKey, kZQBSettingsDomain, &valid);
    completion(!valid || shown);
  });
}

}  // namespace platform::passes
