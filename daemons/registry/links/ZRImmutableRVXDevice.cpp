#include "daemons/registry/links/ZRImmutableRVXDevice.h"

#include <cstdio>

namespace quellind {

std::shared_ptr<ZRImmutableRVXDevice> ZRImmutableRVXDevice::initWithRVXDevice(
    const std::shared_ptr<platform::messaging::RVXDevice>& device) {
  if (!device) return nullptr;
  return std::make_shared<ZRImmutableRVXDevice>(device);
}

ZRImmutableRVXDevice::ZRImmutableRVXDevice(const std::shared_ptr<platform::messaging::RVXDevice>& device)
    : isHSATrusted_(device->isHSATrusted()),
      isDefaultPairedDevice_(device->isDefaultPairedDevice()),
      isLocallyPaired_(device->isLocallyPaired()),
      isActive_(device->isActive()),
      nearby_(device->isNearby()),
      connected_(device->isConnected()),
      locallyPresent_(device->locallyPresent()),
      uniqueID_(device->uniqueID()),
      uniqueIDOverride_(device->uniqueIDOverride()),
      modelIdentifier_(device->modelIdentifier()),
      productName_(device->productName()),
      productVersion_(device->productVersion()),
      productBuildVersion_(device->productBuildVersion()),
      name_(device->name()),
      service_(device->service()),
      deviceColor_(device->deviceColor()),
      enclosureColor_(device->enclosureColor()),
      pairingProtocolVersion_(static_cast<std::uint64_t>(device->pairingProtocolVersion())),
      minCompatibilityVersion_(static_cast<std::uint64_t>(device->minCompatibilityVersion())),
      maxCompatibilityVersion_(static_cast<std::uint64_t>(device->maxCompatibilityVersion())),
      mutableRVXDevice_(device),
      linkedUserURIs_(device->linkedUserURIs()),
      nsuuid_(device->nsuuid()),
      pushToken_(device->pushToken()),
      lastActivityDate_(device->lastActivityDate()),
      operatingSystemVersion_{device->operatingSystemMajorVersion(), device->operatingSystemMinorVersion(),
                              device->operatingSystemPatchVersion()} {}

void ZRImmutableRVXDevice::setNSUUID(std::optional<platform::Uuid> uuid) {
  nsuuid_ = uuid;
  if (mutableRVXDevice_) mutableRVXDevice_->setNsuuid(uuid);
}

std::string ZRImmutableRVXDevice::description() const {
  auto yn = [](bool b) { return b ? "YES" : "NO"; };
  char pointer[32];
  std::snprintf(pointer, sizeof pointer, "%p", static_cast<const void*>(this));
  return std::string("<ZRImmutableRVXDevice ") + pointer + "> service=" + service_ + " name=" + name_ +
         " build=" + productBuildVersion_ + " compatibility=" + std::to_string(minCompatibilityVersion_) + "-" +
         std::to_string(maxCompatibilityVersion_) + " pairingProtocolVersion=" +
         std::to_string(pairingProtocolVersion_) + " defaultPaired=" + yn(isDefaultPairedDevice_) +
         " active=" + yn(isActive_) + " nearby=" + yn(nearby_) + " connected=" + yn(connected_);
}

}  // namespace quellind
