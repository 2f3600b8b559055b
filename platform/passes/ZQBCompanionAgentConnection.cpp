#include "platform/passes/ZQBCompanionAgentConnection.h"

#include "platform/base/UserDefaults.h"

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

}  // namespace platform::passes
