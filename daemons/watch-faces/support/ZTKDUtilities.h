// Process-wide helpers of hostrand: the active paired device and the devices the registry
// knows, and whether the companion app is there.
#pragma once

#include <memory>
#include <optional>
#include <set>

#include "platform/base/Value.h"
#include "platform/registry/Device.h"

namespace hostrand {

// The registry's active paired device, or none (also when the registry cannot be reached).
std::shared_ptr<platform::registry::ZRMutableDevice> ZTKDActiveDevice();
std::optional<platform::Uuid> ZTKDActiveDevicePairingID();
// The pairing IDs of every device the registry knows; none when it cannot be reached (so
// that nothing is taken for unpaired on a registry that did not answer).
std::optional<std::set<platform::Uuid>> ZTKDAllPairingIDs();
// The registry's device of that pairing, or none (also when the registry cannot be reached).
std::shared_ptr<const platform::registry::ZRMutableDevice> ZTKDDeviceForPairingID(const platform::Uuid& pairingID);
// False only when the launch services' "UninstalledApplications" names the companion app.
bool ZTKDIsCompanionAppInstalled();

}  // namespace hostrand
