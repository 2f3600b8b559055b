#include "daemons/app-install/Companion/Daemon/BXLDevice.h"

#include <algorithm>
#include <cctype>

#include "daemons/app-install/Shared/BXLError.h"
#include "platform/registry-client/ZRVersions.h"
#include "platform/registry/RegistryNames.h"

namespace braxil {

namespace messaging = platform::messaging;
namespace registry = platform::registry;

BXLDevice::BXLDevice(Private, std::string identifier)
    : rvxDeviceIdentifier_(std::move(identifier)),
      internalQueue_(platform::dispatch::Queue::serial("com.orvek.braxild.device_internal_queue")) {}

std::shared_ptr<BXLDevice> BXLDevice::initWithRVXDevice(const std::shared_ptr<messaging::RVXDevice>& device,
                                                        const Sources& sources) {
  if (!device) {
    BXLLog().error("Got nil RVXDevice");
    return nullptr;
  }
  if (device->uniqueID().empty()) {
    BXLLog().error("Failed to get RVX Device Identifier for %@", device->name());
    return nullptr;
  }
  auto record = std::make_shared<BXLDevice>(Private{}, device->uniqueID());
  record->updateRVXDevice(device);
  RegistryRecord zr = sources.registryDevice ? sources.registryDevice(*device) : nullptr;
  if (!zr) {
    BXLLog().error("Failed to get ZRDevice from RVX device %@", device->uniqueID());
    return nullptr;
  }
  record->setZRDevice(std::move(zr));
  if (auto pairing = record->pairingID(); pairing && sources.syncingIsRestrictedForPairingID) {
    record->setSyncingIsRestricted(sources.syncingIsRestrictedForPairingID(*pairing));
  }
  return record;
}

void BXLDevice::updateRVXDevice(const std::shared_ptr<messaging::RVXDevice>& device) {
  bool changed = false;
  std::vector<std::shared_ptr<BXLDeviceObserver>> observers;
  internalQueue_->sync([&] {
    bool wasReachable = isConnected_ && isActivePairedDevice_;
    if (device) {
      if (device->uniqueID() != rvxDeviceIdentifier_) {
        BXLLog().error("Refusing to update device %@ because the new device has a different RVX device ID (got %@)",
                       rvxDeviceIdentifier_, device->uniqueID());
        return;
      }
      rvxDevice_ = device;
      isConnected_ = device->isConnected();
      isActivePairedDevice_ = device->isActive() && device->isLocallyPaired();
      isTombstone_ = false;
    } else {
      rvxDevice_.reset();
      isConnected_ = false;
      isActivePairedDevice_ = false;
      isTombstone_ = true;
    }
    changed = wasReachable != (isConnected_ && isActivePairedDevice_);
    if (!changed) return;
    for (const auto& weak : observers_) {
      if (auto observer = weak.lock()) observers.push_back(std::move(observer));
    }
  });
  if (!changed || observers.empty()) return;
  auto* current = platform::dispatch::Queue::current();
  auto queue = platform::dispatch::Queue::global(current ? current->qos() : platform::dispatch::QoS::Default);
  std::shared_ptr<BXLDevice> self = shared_from_this();
  for (auto& observer : observers) {
    BXLDispatchAsyncInTransaction(queue, [observer, self] { observer->reachabilityChangedForDevice(self); });
  }
}

void BXLDevice::addObserver(const std::shared_ptr<BXLDeviceObserver>& observer) {
  if (!observer) return;
  internalQueue_->sync([&] {
    std::erase_if(observers_, [](const std::weak_ptr<BXLDeviceObserver>& held) { return held.expired(); });
    for (const auto& held : observers_) {
      if (held.lock() == observer) return;
    }
    observers_.push_back(observer);
  });
}

void BXLDevice::removeObserver(const BXLDeviceObserver* observer) {
  internalQueue_->sync([&] {
    std::erase_if(observers_, [observer](const std::weak_ptr<BXLDeviceObserver>& held) {
      auto live = held.lock();
      return !live || live.get() == observer;
    });
  });
}

BXLDevice::RegistryRecord BXLDevice::zrDevice() const {
  RegistryRecord record;
  internalQueue_->sync([&] { record = zrDevice_; });
  return record;
}

void BXLDevice::setZRDevice(RegistryRecord record) {
  if (!record) return;
  internalQueue_->sync([&] { zrDevice_ = std::move(record); });
}

std::shared_ptr<messaging::RVXDevice> BXLDevice::rvxDevice() const {
  std::shared_ptr<messaging::RVXDevice> device;
  internalQueue_->sync([&] { device = rvxDevice_; });
  return device;
}

bool BXLDevice::isConnected() const {
  bool value = false;
  internalQueue_->sync([&] { value = isConnected_; });
  return value;
}

bool BXLDevice::isActivePairedDevice() const {
  bool value = false;
  internalQueue_->sync([&] { value = isActivePairedDevice_; });
  return value;
}

bool BXLDevice::isTombstone() const {
  bool value = false;
  internalQueue_->sync([&] { value = isTombstone_; });
  return value;
}

bool BXLDevice::syncingIsRestricted() const {
  bool value = false;
  internalQueue_->sync([&] { value = syncingIsRestricted_; });
  return value;
}

void BXLDevice::setSyncingIsRestricted(bool restricted) {
  internalQueue_->sync([&] { syncingIsRestricted_ = restricted; });
}

bool BXLDevice::isReachable() const {
  bool value = false;
  internalQueue_->sync([&] { value = isConnected_ && isActivePairedDevice_; });
  return value;
}

std::optional<std::string> BXLDevice::stringProperty(const char* key) const {
  RegistryRecord record = zrDevice();
  if (!record) return std::nullopt;
  const platform::Value value = record->property(key).valueOrNull();
  if (const std::string* text = value.asString()) return *text;
  return std::nullopt;
}

std::optional<platform::Uuid> BXLDevice::pairingID() const {
  RegistryRecord record = zrDevice();
  return record ? record->pairingID() : std::nullopt;
}

std::optional<std::string> BXLDevice::productType() const { return stringProperty(registry::ZRDevicePropertyProductType); }
std::optional<std::string> BXLDevice::osVersion() const { return stringProperty(registry::ZRDevicePropertySystemVersion); }
std::optional<std::string> BXLDevice::osBuildVersion() const {
  return stringProperty(registry::ZRDevicePropertySystemBuildVersion);
}
std::optional<std::string> BXLDevice::serialNumber() const { return stringProperty(registry::ZRDevicePropertySerialNumber); }
std::optional<std::string> BXLDevice::UUID() const { return stringProperty(registry::ZRDevicePropertyUDID); }

std::string BXLDevice::model() const {
  std::string number = stringProperty(registry::ZRDevicePropertyModelNumber).value_or("");
  if (number.empty()) return "N/A";
  return number + stringProperty(registry::ZRDevicePropertyRegionInfo).value_or("");
}

std::string BXLDevice::watchSize() const {
  switch (registry::ZRSizeClassForProductType(productType().value_or(""))) {
    case registry::ZRDeviceSizeClassUnknown:
      return "Unknown";
    case registry::ZRDeviceSizeClass42:
      return "42mm";
    case registry::ZRDeviceSizeClass38:
      return "38mm";
    default:
      return "Unhandled";
  }
}

bool BXLDevice::supportsBraxilSync() const { return supportsBraxilSync(osVersion()); }

bool BXLDevice::supportsBraxilSync(const std::optional<std::string>& osVersion) {
  // A device that does not say which system it runs is taken to be able to.
  if (!osVersion) return true;
  // Packed as major << 16 | minor << 8 | patch, missing parts 0: "2.2" is 2.2.0.
  std::uint64_t packed = 0;
  std::size_t at = 0;
  for (int part = 0; part < 3; ++part) {
    std::uint64_t number = 0;
    while (at < osVersion->size() && std::isdigit(static_cast<unsigned char>((*osVersion)[at]))) {
      number = std::min<std::uint64_t>(number * 10 + static_cast<std::uint64_t>((*osVersion)[at] - '0'), 255);
      ++at;
    }
    packed = (packed << 8) | number;
    if (at < osVersion->size() && (*osVersion)[at] == '.') ++at;
  }
  return packed >= 0x020200;
}

}  // namespace braxil
