// What the property exchange and the peer-request handler need of the registry daemon and
// of the pieces it holds: the phone's local property monitor, the class-C link, the
// active pairing state, and the daemon itself.
//
// All calls are made on the registry daemon queue, and every callback handed in here must
// be called there too (the links' client queue is that queue).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "daemons/registry/seams/ZRDaemonContext.h"
#include "daemons/registry/links/ZRRemoteObject.h"
#include "daemons/registry/protocol/ZRPropertyValue.h"
#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/registry/DeviceCollection.h"
#include "platform/registry/SecurePropertyStore.h"

namespace quellind {

using registry::protocol::ZRPropertyDictionary;
using registry::protocol::ZRPropertyValue;

// The phone's own properties, computed and cached by the local property monitor. The
// monitor reports to ZRPropertyExchange::localMonitorPropertiesDidChange, and reports
// nothing when nothing changed.
class ZRLocalPropertySource {
 public:
  virtual ~ZRLocalPropertySource() = default;
  virtual void registerForNotifications() = 0;
  // Stops following the phone's changes until the next registration.
  virtual void unregisterFromNotifications() = 0;
  // Forgets the cache and reports every property, with the all-of-them flag.
  virtual void refreshPropertyCache() = 0;
  // Reports the properties that changed since the last report, without the flag.
  virtual void pollProperties() = 0;
  // Every property as cached now.
  virtual ZRPropertyDictionary properties() = 0;
};

// The class-C link as the property code uses it. Each callback is called exactly once.
class ZRPropertyLink {
 public:
  virtual ~ZRPropertyLink() = default;
  // The link has a default paired device and that device is connected.
  virtual bool hasConnectedDefaultPairedDevice() = 0;
  virtual void sendPropertyChanges(const ZRPropertyDictionary& properties, bool isAllProperties,
                                   const platform::Uuid& toRVXBTUUID, std::function<void(bool sent)> sentBlock) = 0;
  // None: the request failed or timed out.
  virtual void sendPropertyRequestWithTimeout(
      std::optional<double> timeout, const platform::Uuid& toRVXBTUUID,
      std::function<void(const std::optional<ZRPropertyDictionary>& properties)> responseBlock) = 0;
  // Answers a received property request; an empty sent block is not called.
  virtual void sendPropertyResponseWithTimeout(std::optional<double> timeout, const ZRPropertyDictionary& properties,
                                               const ZRRemoteObjectMessagePtr& requestIdentifier,
                                               std::function<void(bool sent)> sentBlock) = 0;
};

// The state of the active pairing state machine, as the peer requests read and change it.
class ZRPeerPairingState {
 public:
  virtual ~ZRPeerPairingState() = default;
  virtual bool isPaired() const = 0;
  virtual std::optional<std::string> advertisedName() const = 0;
  virtual bool hasPairingError() const = 0;
  virtual void setPairingError(const platform::Error& error) = 0;
  // Records the failure the wrist device reported in the pairing report.
  virtual void setPairingReportErrorForRemoteError(std::int64_t code, const std::optional<std::string>& reason) = 0;
  virtual void setRemoteDeviceBuild(const std::string& build) = 0;
};

// Gives the active wrist device a name chosen on the phone, through the device's own
// settings service. `done` (on any queue) learns whether the device took it.
class ZRWristNamer {
 public:
  virtual ~ZRWristNamer() = default;
  virtual void rename(const std::string& name, std::function<void(bool renamed)> done) = 0;
};

// What only the registry daemon holds for the property exchange: its first-unlock flag,
// the phone migrator's hook and its history saves. Everything else the exchange reads from
// the daemon's context.
class ZRPropertyExchangeDelegate {
 public:
  virtual ~ZRPropertyExchangeDelegate() = default;
  // The cached first-unlock flag.
  virtual bool isDeviceUnlocked() = 0;
  // Runs the block (on any queue) once every change made to the records so far is on disk.
  virtual void whenChangesSaved(std::function<void()> block) = 0;
};

// What only the registry daemon holds for the peer-request handler: the migrator's hook,
// and the start of a recovery, which counts the daemon's recovery starts and reaches the
// unpair flows and discovery (components built over this one).
class ZRPeerRequestDelegate {
 public:
  virtual ~ZRPeerRequestDelegate() = default;
  // Starts the recovery of the active slot (the state-machine support operation).
  virtual void startRecovery() = 0;
};

// The peer requests' view of the state record of a machine; none for a machine without one
// (or none at all). Each view holds the machine it was made for.
using ZRPeerPairingStateOf =
    std::function<std::shared_ptr<ZRPeerPairingState>(const std::shared_ptr<ZRActiveMachine>& machine)>;
std::shared_ptr<ZRPeerPairingState> ZRPeerPairingViewOf(const std::shared_ptr<ZRActiveMachine>& machine);

// Feeds the event to the context's active machine, asynchronously on the context's queue
// (the registry daemon queue, where the machine lives).
void ZRPostEventToActiveMachine(const std::weak_ptr<ZRDaemonContext>& context, const std::string& event);

}  // namespace quellind
