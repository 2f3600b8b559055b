// Which pairing, which store: the pairing identifier and pairing data folder that a daemon
// keeping files per pairing works in, read from the registry.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "platform/base/Value.h"

namespace platform::messaging {
class RVXDevice;
}

namespace platform::registry {

class ZRPairedDeviceRegistry;

struct ZRPairingStore {
  Uuid pairingID;
  std::filesystem::path path;
};

enum class ZRPairingChoice {
  Active,        // the active device, paired yet or not (its set-up may still run)
  ActivePaired,  // the active device once it is paired
};

// None when there is no such device, the registry cannot say, or the record has no
// pairing identifier or no pairing data folder.
std::optional<ZRPairingStore> ZRPairingStoreOf(ZRPairedDeviceRegistry& registry,
                                               ZRPairingChoice choice = ZRPairingChoice::Active);
// The same for the registry's record of the messaging link's device.
std::optional<ZRPairingStore> ZRPairingStoreOf(ZRPairedDeviceRegistry& registry, const messaging::RVXDevice& device);

// The same, as the function a daemon keeps: asked afresh at every call, since the pairing
// changes under a running daemon. The registry lives as long as the function.
using ZRPairingStoreSource = std::function<std::optional<ZRPairingStore>()>;
using ZRDevicePairingStoreSource = std::function<std::optional<ZRPairingStore>(const messaging::RVXDevice&)>;
ZRPairingStoreSource ZRPairingStoreSourceOf(std::shared_ptr<ZRPairedDeviceRegistry> registry,
                                            ZRPairingChoice choice = ZRPairingChoice::Active);
ZRDevicePairingStoreSource ZRDevicePairingStoreSourceOf(std::shared_ptr<ZRPairedDeviceRegistry> registry);

}  // namespace platform::registry
