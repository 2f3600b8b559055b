// Which pairing, which store: the pairing identifier and pairing data folder that a daemon
// keeping files per pairing works in, read from the registry.
#pragma once

#include <filesystem>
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

}  // namespace platform::registry
