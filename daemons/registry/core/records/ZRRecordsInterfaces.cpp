/*
 * Forwards the calls of the local-pairing interface to the platform messaging functions of the
 * same names, handing over the completion and queue unchanged. The class keeps no state, so calls
 * do not depend on each other here. Adding a paired device is the one call that does more: it
 * first looks up the device's bond key and picks one of two overloads by the result.
 */
#include "daemons/registry/core/records/ZRRecordsInterfaces.h"

#include <utility>

#include "daemons/registry/foundation/process/ZRLog.h"
#include "platform/bluetooth/Radio.h"

namespace quellind {

namespace rvx = platform::messaging;

void ZRPlatformRVXLocalPairingService::RVXLocalPairingGetPairedDevicesWithCompletionBlock(
    rvx::RVXDeviceUUIDsCompletion completion, QueuePtr queue) {
  rvx::RVXLocalPairingGetPairedDevicesWithCompletionBlock(std::move(completion), std::move(queue));
}

void ZRPlatformRVXLocalPairingService::RVXLocalPairingGetPairingDevicesWithCompletionBlock(
    rvx::RVXDeviceUUIDsCompletion completion, QueuePtr queue) {
  rvx::RVXLocalPairingGetPairingDevicesWithCompletionBlock(std::move(completion), std::move(queue));
}

void ZRPlatformRVXLocalPairingService::RVXLocalPairingDeletePairedDevice(const platform::Uuid& bluetoothUUID,
                                                                         rvx::RVXCompletion completion,
                                                                         QueuePtr queue) {
  rvx::RVXLocalPairingDeletePairedDevice(bluetoothUUID, std::move(completion), std::move(queue));
}

void ZRPlatformRVXLocalPairingService::RVXLocalPairingAddPairedDevice(const platform::Uuid& bluetoothUUID,
                                                                      rvx::RVXCompletion completion, QueuePtr queue) {
  // The device's peer proves the bond's key to the link service before it is taken for it.
  if (auto key = platform::bluetooth::Host::shared()->bondKey(bluetoothUUID)) {
    // The key is looked up afresh on each add, so a second add of a device can hand over a key
    // that its first add lacked. The upkeep counts on this for devices held without one. The log
    // line names the device and leaves the key out.
    ZRDaemonLog().log("Adding %{public}@ to the messaging service with its bond's key", bluetoothUUID);
    // Returning here keeps the two adds exclusive, so the completion is moved into just one of
    // them.
    return rvx::RVXLocalPairingAddPairedDevice(bluetoothUUID, *key, std::move(completion), std::move(queue));
  }
  ZRDaemonLog().log("Adding %{public}@ to the messaging service: no bond with it holds a key (%zu bonds)", bluetoothUUID,
                    platform::bluetooth::Host::shared()->bonds().size());
  // A bond without a key is logged and not turned into an error: the device is still added, only
  // without the key argument.
  rvx::RVXLocalPairingAddPairedDevice(bluetoothUUID, std::move(completion), std::move(queue));
}

// Replaces the base class's default, which answers with an empty list; with that default the
// upkeep would find no device to hand a key to.
void ZRPlatformRVXLocalPairingService::RVXLocalPairingGetDevicesWithoutLinkKey(rvx::RVXDeviceUUIDsCompletion completion,
                                                                              QueuePtr queue) {
  rvx::RVXLocalPairingGetDevicesWithoutLinkKey(std::move(completion), std::move(queue));
}

void ZRPlatformRVXLocalPairingService::RVXLocalPairingSetupCompletedForPairedDevice(
    const std::optional<platform::Uuid>& bluetoothUUID, rvx::RVXCompletion completion, QueuePtr queue) {
  // The optional goes through unchecked, so an absent identifier reaches the platform function as
  // it is.
  rvx::RVXLocalPairingSetupCompletedForPairedDevice(bluetoothUUID, std::move(completion), std::move(queue));
}

void ZRPlatformRVXLocalPairingService::RVXLocalPairingConnectPairedDevice(
    const std::optional<platform::Uuid>& bluetoothUUID, rvx::RVXCompletion completion, QueuePtr queue) {
  rvx::RVXLocalPairingConnectPairedDevice(bluetoothUUID, std::move(completion), std::move(queue));
}

void ZRPlatformRVXLocalPairingService::RVXGetPairedDevicesWithCompletionBlock(rvx::RVXPairedIDsCompletion completion,
                                                                              QueuePtr queue) {
  rvx::RVXGetPairedDevicesWithCompletionBlock(std::move(completion), std::move(queue));
}

}  // namespace quellind
