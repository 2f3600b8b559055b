/*
 * Turns a device record from the registry into a pairing identifier and data folder. Both lookups
 * fetch a record and pass it through one check, which gives none for a failed call as for a
 * missing device or an incomplete record, so callers cannot tell these apart. The source functions
 * wrap the lookups in closures that share ownership of the registry and keep no earlier answer.
 */
#include "platform/registry-client/ZRPairingStore.h"

#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry/RegistryNames.h"

namespace platform::registry {

namespace {

std::optional<ZRPairingStore> storeOf(const Result<std::shared_ptr<ZRMutableDevice>>& device) {
  if (!device.ok() || !device.value()) return std::nullopt;
  auto id = device.value()->property(ZRDevicePropertyPairingID).valueOrNull().asUuid();
  const Value store = device.value()->property(ZRDevicePropertyLocalPairingDataStorePath).valueOrNull();
  // `store` stays a named local while `path`, a pointer obtained from it, is in use.
  const std::string* path = store.asString();
  if (!id || !path || path->empty()) return std::nullopt;
  return ZRPairingStore{*id, *path};
}

}  // namespace

std::optional<ZRPairingStore> ZRPairingStoreOf(ZRPairedDeviceRegistry& registry, ZRPairingChoice choice) {
  return storeOf(choice == ZRPairingChoice::Active ? registry.getActiveDevice() : registry.getActivePairedDevice());
}

std::optional<ZRPairingStore> ZRPairingStoreOf(ZRPairedDeviceRegistry& registry, const messaging::RVXDevice& device) {
  return storeOf(registry.deviceForRVXDevice(device));
}

ZRPairingStoreSource ZRPairingStoreSourceOf(std::shared_ptr<ZRPairedDeviceRegistry> registry, ZRPairingChoice choice) {
  return [registry = std::move(registry), choice] { return ZRPairingStoreOf(*registry, choice); };
}

ZRDevicePairingStoreSource ZRDevicePairingStoreSourceOf(std::shared_ptr<ZRPairedDeviceRegistry> registry) {
  return [registry = std::move(registry)](const messaging::RVXDevice& device) { return ZRPairingStoreOf(*registry, device); };
}

}  // namespace platform::registry
