// The paired wrist device's requests to the registry daemon: its will-unpair request
// (class D), its property updates and its requests for the phone's properties (class C);
// and the copy of the messaging service's own description of the device into its record,
// with the alert that the paired watch was updated.
//
// Contract:
// - Made and used only on the registry daemon queue (the links' client queue).
// - Will-unpair requests and property updates are accepted only from the Bluetooth UUID
//   of the active device's record. A message without a sender, from another record's
//   device or from a device no record knows is logged and dropped: nothing changes and
//   nothing is answered.
// - Received properties are written through ZRPropertyExchange (first-unlock queue,
//   peer-settable keys only, secure values as references). A full set feeds the pairing
//   coordinator, the migrator and the state machine ("initialPropertiesReceived") only
//   after it has been written.
// - A will-unpair request for a paired device always obliterates; one naming another
//   advertised name than the current pairing's, or arriving while the recovery manager
//   holds no steps, is ignored. During pairing it sets pairing error 15 once (a later
//   request keeps the first error) and records the device's failure code.
// - Values from the peer and from the messaging service's description are logged as
//   private values only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "daemons/registry/core/properties/ZRPropertyExchange.h"
#include "daemons/registry/core/properties/ZRPropertyInterfaces.h"
#include "daemons/registry/links/ZRImmutableRVXDevice.h"
#include "daemons/registry/links/ZRRemoteObjectClassD.h"

namespace quellind {

inline constexpr const char* kZRInitialPropertiesReceivedEvent = "initialPropertiesReceived";
inline constexpr std::uint32_t kZRFullPropertiesReceivedTracePoint = 0x2BBA01B0;
inline constexpr std::int64_t kZRPairingErrorRemoteUnpairDuringPairing = 15;
inline constexpr const char* kZRPairedWatchWasUpdatedAlert = "PairedWatchWasUpdated";
inline constexpr const char* kZRPairedWatchWasUpdatedCheckoutFaceGalleryAlert =
    "PairedWatchWasUpdatedCheckoutFaceGallery";

class ZRPeerRequestHandler {
 public:
  // The device collection, the secure properties, the active machine, the pairing
  // coordinator and the alert engine come from the daemon's context, held weakly.
  ZRPeerRequestHandler(std::shared_ptr<ZRPropertyExchange> exchange, std::shared_ptr<ZRLocalPropertySource> localProperties,
                       std::shared_ptr<ZRPropertyLink> link, const std::shared_ptr<ZRDaemonContext>& context,
                       std::weak_ptr<ZRPeerRequestDelegate> delegate, ZRPeerPairingStateOf stateOf = ZRPeerPairingViewOf);

  // "hasAdvertisedFaceGallery" in the registry daemon's preference domain.
  static constexpr const char* kHasAdvertisedFaceGalleryKey = "hasAdvertisedFaceGallery";
  static constexpr const char* kPreferencesDomain = "com.orvek.VeskRegistry";

  // The record of a messaging-service sender: the first record, in collection order,
  // whose Bluetooth identifier is the UUID (paired, unpaired and archived alike); for no
  // UUID, the active device.
  std::shared_ptr<platform::registry::ZRMutableDevice> deviceFromRVXBTUUID(
      const std::optional<platform::Uuid>& btUUID) const;

  // Copies the messaging service's description of the device into the record (in place,
  // so the history records it).
  void updatePairedDevicePropertiesFromRVXDevice(const ZRImmutableRVXDevice& device);
  // Called before the record takes the new build.
  void presentWatchWasUpdatedAlertForDevice(const platform::registry::ZRMutableDevice& device,
                                            const std::string& newBuildVersion);

  // Class-D delegate operation.
  void receivedUnpairRequest(const ZRWillUnpairRequest& request, const ZRRemoteObjectMessagePtr& requestIdentifier,
                             const std::optional<platform::Uuid>& fromRVXBTUUID);
  // Class-C delegate operations.
  void receivedPropertyChanges(const ZRPropertyDictionary& properties, bool isAllProperties,
                               const std::optional<platform::Uuid>& fromRVXBTUUID);
  void receivedPropertyRequest(const ZRRemoteObjectMessagePtr& requestIdentifier,
                               const std::optional<platform::Uuid>& fromRVXBTUUID);

  // A build is old when it begins with "12S", "13S" or "13V".
  static bool isOldBuild(const std::string& build);

 private:
  // The active record, when the sender is its device.
  std::shared_ptr<platform::registry::ZRMutableDevice> activeDeviceForSender(
      const std::optional<platform::Uuid>& fromRVXBTUUID, const char* what) const;

  std::shared_ptr<ZRPropertyExchange> exchange_;
  std::shared_ptr<ZRLocalPropertySource> localProperties_;
  std::shared_ptr<platform::registry::ZRMutableDeviceCollection> deviceCollection() const;
  std::shared_ptr<ZRPeerPairingState> activeState() const;

  std::shared_ptr<ZRPropertyLink> link_;
  std::weak_ptr<ZRDaemonContext> context_;
  std::weak_ptr<ZRPeerRequestDelegate> delegate_;
  ZRPeerPairingStateOf stateOf_;
};

}  // namespace quellind
