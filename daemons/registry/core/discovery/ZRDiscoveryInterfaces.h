// The clients of the public service as discovery sees them, and what discovery asks of the
// registry daemon itself. Everything else (the central manager, the records, the active
// slot, the unpair flows, the key bag) discovery reaches through the daemon's context.
//
// All calls are made on the registry daemon queue; none may wait for that queue.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemons/registry/seams/ZRDaemonSeams.h"
#include "platform/base/Value.h"
#include "platform/bluetooth/Peripheral.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"
#include "platform/bluetooth/Types.h"
#include "platform/registry/Device.h"
#include "platform/registry/DeviceCollection.h"

namespace quellind {

// The one-way client callbacks of the public service, as they travel on the wire (the
// client interface of platform/registry-client): the pairing ID (or null) and the passcode
// (a number, or null); the key data (or null).
inline constexpr const char* kZRClientDeviceIDNeedsPasscodeMethod = platform::registry::method::kDeviceIDNeedsPasscode;
inline constexpr const char* kZRClientHasNewOOBKeyMethod = platform::registry::method::kHasNewOOBKey;

// One client of the public registry service, as its per-connection proxy sees it.
class ZRDiscoveryClient {
 public:
  virtual ~ZRDiscoveryClient() = default;
  // The connection is still there (not invalidated).
  virtual bool hasConnection() const = 0;
  // The entitlements the client was granted at connect time.
  virtual std::set<std::string> entitlements() const = 0;
  // The proxy's scanning flag (a lost connection of a scanning client ends discovery).
  virtual void setScanning(bool scanning) = 0;
  // Sends the callback, one way, on the connection's remote object proxy.
  virtual void hlnDeviceIDNeedsPasscode(const platform::Uuid& pairingID,
                                        const std::optional<std::int64_t>& passcode) = 0;
  virtual void hlnHasNewOOBKey(const std::optional<platform::Data>& key) = 0;
};

// What discovery needs that only the registry daemon holds: the clients of its listeners,
// its first-unlock flag and the signal-strength floor a client set.
class ZRDiscoveryDelegate {
 public:
  virtual ~ZRDiscoveryDelegate() = default;
  // The clients of the public service, in list order.
  virtual std::vector<std::shared_ptr<ZRDiscoveryClient>> hlnClients() = 0;
  // The daemon's cached first-unlock flag.
  virtual bool cachedIsDeviceUnlocked() = 0;
  // rssiValue = 0: the client's signal-strength floor no longer holds.
  virtual void resetRssiValue() = 0;
};

}  // namespace quellind
