#include "platform/registry/DeviceCollection.h"

#include "platform/base/Error.h"

namespace platform::registry {

namespace {
constexpr const char* kDevicesKey = "devices";
}  // namespace

std::shared_ptr<ZRMutableDeviceCollection> ZRMutableDeviceCollection::create() {
  return std::make_shared<ZRMutableDeviceCollection>(Private{});
}

std::shared_ptr<ZRMutableDevice> ZRMutableDeviceCollection::operator[](const Uuid& pairingID) {
  auto it = devices_.find(pairingID);
  return it == devices_.end() ? nullptr : it->second;
}

std::shared_ptr<const ZRMutableDevice> ZRMutableDeviceCollection::operator[](const Uuid& pairingID) const {
  auto it = devices_.find(pairingID);
  return it == devices_.end() ? nullptr : it->second;
}

std::vector<Uuid> ZRMutableDeviceCollection::allPairingIDs() const {
  std::vector<Uuid> ids;
  ids.reserve(devices_.size());
  for (const auto& entry : devices_) ids.push_back(entry.first);
  return ids;
}

std::shared_ptr<ZRMutableDevice> ZRMutableDeviceCollection::activeDevice() const {
  for (const auto& [pairingID, device] : devices_) {
    if (device->isActive()) return device;
  }
  return nullptr;
}

std::optional<Uuid> ZRMutableDeviceCollection::activeDeviceID() const {
  for (const auto& [pairingID, device] : devices_) {
    if (device->isActive()) return pairingID;
  }
  return std::nullopt;
}

bool ZRMutableDeviceCollection::paired() const {
  for (const auto& entry : devices_) {
    if (entry.second->isPaired()) return true;
  }
  return false;
}

void ZRMutableDeviceCollection::adopt(const Uuid& pairingID, const std::shared_ptr<ZRMutableDevice>& device) {
  device->collectionKey_ = pairingID;
  device->owner_ = weak_from_this();
  devices_.insert_or_assign(pairingID, device);
}

bool ZRMutableDeviceCollection::applyWithoutNotifying(const ZRDeviceCollectionDiff& diff) {
  for (const auto& [pairingID, change] : diff.deviceDiffs()) {
    auto it = devices_.find(pairingID);
    if (change->removesRecord()) {
      if (it == devices_.end()) continue;
      // The record object may live on with a caller; it no longer speaks for this collection.
      it->second->collectionKey_.reset();
      it->second->owner_.reset();
      devices_.erase(it);
      continue;
    }
    std::shared_ptr<ZRMutableDevice> device;
    if (it == devices_.end()) {
      device = std::make_shared<ZRMutableDevice>();
      adopt(pairingID, device);
    } else {
      device = it->second;
    }
    if (change->diff()) device->applyPropertyDiffs(*change->diff());
  }
  return !diff.empty();
}

void ZRMutableDeviceCollection::applyDiff(const std::shared_ptr<const ZRDeviceCollectionDiff>& diff) {
  if (!diff || !applyWithoutNotifying(*diff)) return;
  didChange(diff);
}

void ZRMutableDeviceCollection::deviceDidApplyDiff(const Uuid& pairingID, const std::shared_ptr<const ZRDeviceDiff>& diff) {
  ZRDeviceDiffs deviceDiffs;
  deviceDiffs.emplace(pairingID, ZRDeviceDiffType::initWithDiff(diff, ZRChangeTypeSet));
  didChange(ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(std::move(deviceDiffs)));
}

void ZRMutableDeviceCollection::didChange(const std::shared_ptr<const ZRDeviceCollectionDiff>& diff) {
  // Copies: a recorder or observer may apply another diff, or add an observer.
  if (auto recorder = recorder_) recorder(diff);
  auto observers = observers_;
  for (const auto& observer : observers) {
    if (observer.queue) {
      observer.queue->async([block = observer.block, diff] { block(diff); });
    } else {
      observer.block(diff);
    }
  }
}

void ZRMutableDeviceCollection::addObserverQueue(std::shared_ptr<dispatch::Queue> queue,
                                                 ZRDeviceCollectionObserverBlock block) {
  if (!block) return;
  observers_.push_back(Observer{std::move(queue), std::move(block)});
}

std::shared_ptr<const ZRDeviceCollectionDiff> ZRMutableDeviceCollection::diffFrom(const ZRMutableDeviceCollection* from,
                                                                                  const ZRMutableDeviceCollection& to) {
  static const Devices kNone;
  const Devices& before = from ? from->devices_ : kNone;
  ZRDeviceDiffs deviceDiffs;
  for (const auto& [pairingID, device] : before) {
    if (!to.devices_.contains(pairingID)) deviceDiffs.emplace(pairingID, ZRDeviceDiffType::remove());
  }
  for (const auto& [pairingID, device] : to.devices_) {
    auto old = before.find(pairingID);
    ZRDevicePropertyDiffs propertyDiffs;
    if (old == before.end()) {
      for (const auto& [key, value] : device->properties()) propertyDiffs.emplace(key, ZRDevicePropertyDiffType::set(value));
      deviceDiffs.emplace(pairingID, ZRDeviceDiffType::set(std::move(propertyDiffs)));
      continue;
    }
    const ZRDeviceProperties& oldProperties = old->second->properties();
    for (const auto& [key, value] : oldProperties) {
      if (!device->properties().contains(key)) propertyDiffs.emplace(key, ZRDevicePropertyDiffType::remove());
    }
    for (const auto& [key, value] : device->properties()) {
      auto oldValue = oldProperties.find(key);
      if (oldValue == oldProperties.end() || !(oldValue->second == value)) {
        propertyDiffs.emplace(key, ZRDevicePropertyDiffType::set(value));
      }
    }
    if (!propertyDiffs.empty()) deviceDiffs.emplace(pairingID, ZRDeviceDiffType::set(std::move(propertyDiffs)));
  }
  return ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(std::move(deviceDiffs));
}

void ZRMutableDeviceCollection::parseDiff(const ZRDeviceCollectionDiff& diff, std::string_view forPropertyChange,
                                          const ZRPropertyChangeBlock& block) {
  if (!block) return;
  for (const auto& [pairingID, change] : diff.deviceDiffs()) {
    if (change->removesRecord() || !change->diff()) continue;
    auto propertyChange = (*change->diff())[forPropertyChange];
    if (propertyChange) block(pairingID, propertyChange->newValue());
  }
}

std::shared_ptr<ZRMutableDeviceCollection> ZRMutableDeviceCollection::copy() const {
  auto copied = create();
  for (const auto& [pairingID, device] : devices_) copied->adopt(pairingID, device->copy());
  return copied;
}

bool ZRMutableDeviceCollection::operator==(const ZRMutableDeviceCollection& other) const {
  if (devices_.size() != other.devices_.size()) return false;
  for (auto a = devices_.begin(), b = other.devices_.begin(); a != devices_.end(); ++a, ++b) {
    if (a->first != b->first || !(*a->second == *b->second)) return false;
  }
  return true;
}

std::string ZRMutableDeviceCollection::description() const {
  std::string out = "{";
  bool first = true;
  for (const auto& [pairingID, device] : devices_) {
    out += first ? " " : "; ";
    first = false;
    out += pairingID.string() + " = " + device->description();
  }
  out += first ? "}" : " }";
  return out;
}

void ZRMutableDeviceCollection::encodeWithCoder(archive::KeyedArchiver& coder) const {
  std::map<std::string, std::shared_ptr<ZRMutableDevice>> byString;
  for (const auto& [pairingID, device] : devices_) byString.emplace(pairingID.string(), device);
  coder.encodeDictionaryOfObjects(kDevicesKey, byString);
}

std::shared_ptr<ZRMutableDeviceCollection> ZRMutableDeviceCollection::initWithCoder(archive::KeyedUnarchiver& coder) {
  auto devices =
      coder.decodeDictionaryOfObjectsOfClasses<ZRMutableDevice>(kDevicesKey, archive::ClassSet::of<ZRMutableDevice>());
  if (coder.hasFailed()) return nullptr;
  auto collection = create();
  if (!devices) return collection;
  for (auto& [key, device] : *devices) {
    auto pairingID = Uuid::parse(key);
    if (!pairingID) {
      coder.failWithError(Error(archive::kErrorDomain, archive::kErrorInvalidObject,
                                Dictionary{{kLocalizedDescriptionKey, Value("pairing ID is not a UUID")},
                                           {archive::kErrorClassNameKey, Value(kClassName)},
                                           {archive::kErrorKeyKey, Value(kDevicesKey)}}));
      return nullptr;
    }
    // One archived record object must not end up in two places.
    collection->adopt(*pairingID, device->copy());
  }
  return collection;
}

PLATFORM_REGISTER_CODABLE(ZRMutableDeviceCollection);

}  // namespace platform::registry
