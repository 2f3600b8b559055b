// What the registry daemon publishes for the sync coordinator through the state values
// of system notifications: the link to the active wrist device (its drop count and
// whether it is down now) and the advice that the active device may be synced now.
#pragma once

#include <cstdint>

namespace platform::registry {

// State: bit 63 set while the link is down; bits 0 to 62 the running count of drops.
inline constexpr const char* ZRConnectivityDropoutCounterNotification = "com.orvek.veskregistry.dropoutcounter";
// State: non-zero while the active device may be synced; posted on each change to 1.
inline constexpr const char* ZRPairedDeviceRegistryPairedSyncIsOkayToSyncKarstNotification =
    "com.orvek.veskregistry.pairedsync.isokaytosync";

struct ZRDropoutReading {
  bool disconnected = false;
  std::uint64_t dropouts = 0;
};

class ZRConnectivitySubscriber {
 public:
  static ZRDropoutReading decode(std::uint64_t state) {
    return {(state >> 63) != 0, state & ~(std::uint64_t{1} << 63)};
  }
  // Reads the published state now; a state that cannot be read counts as link up, no drops.
  // Answers whether the link is down and writes the count of drops.
  static bool getDropoutCounter(std::uint64_t* dropouts);
};

}  // namespace platform::registry
