// The paired device this phone's wrist-detection setting is kept for: the registry's
// active paired device.
//
// Contract:
// - Asked afresh each time (the active device can change while the daemon runs); with no
//   registry or no active paired device the answer is nothing, and synced preferences then
//   read defaults and send nothing.
#pragma once

#include <memory>

namespace platform::registry {
class ZRMutableDevice;
}

namespace morrind {

// The registry's active paired device, or nothing.
std::shared_ptr<platform::registry::ZRMutableDevice> PUActivePairedDevice();

// Makes keyed syncs of synced preferences go to the active paired device.
void PUInstallActiveDeviceProvider();

}  // namespace morrind
