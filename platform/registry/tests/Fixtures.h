// Small builders shared by the registry model tests.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "platform/base/Archive.h"
#include "platform/registry/Registry.h"

namespace platform::registry::testing {

// A fixed UUID whose last byte is n, so records sort by n.
inline Uuid uuidN(std::uint8_t n) {
  std::array<std::uint8_t, 16> bytes{};
  bytes[0] = 0xA0;
  bytes[15] = n;
  return Uuid(bytes);
}

using Records = std::map<Uuid, ZRDeviceProperties>;

// A collection holding exactly these records, built without any observer.
inline std::shared_ptr<ZRMutableDeviceCollection> collectionOf(const Records& records) {
  ZRDeviceDiffs diffs;
  for (const auto& [pairingID, properties] : records) {
    ZRDevicePropertyDiffs propertyDiffs;
    for (const auto& [key, value] : properties) propertyDiffs.emplace(key, ZRDevicePropertyDiffType::set(value));
    diffs.emplace(pairingID, ZRDeviceDiffType::set(std::move(propertyDiffs)));
  }
  auto collection = ZRMutableDeviceCollection::create();
  collection->applyDiff(ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(std::move(diffs)));
  return collection;
}

// One record's change as a collection diff.
inline std::shared_ptr<const ZRDeviceCollectionDiff> oneDeviceDiff(const Uuid& pairingID, ZRDevicePropertyDiffs diffs,
                                                                   ZRChangeType type = ZRChangeTypeSet) {
  ZRDeviceDiffs deviceDiffs;
  deviceDiffs.emplace(pairingID, ZRDeviceDiffType::set(std::move(diffs), type));
  return ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(std::move(deviceDiffs));
}

inline std::shared_ptr<const ZRDeviceCollectionDiff> removeDevice(const Uuid& pairingID) {
  ZRDeviceDiffs deviceDiffs;
  deviceDiffs.emplace(pairingID, ZRDeviceDiffType::remove());
  return ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(std::move(deviceDiffs));
}

// Archives and reads back through the secure reader with the given root class.
template <archive::CodableClass T>
Result<std::shared_ptr<T>> roundTrip(const T& object) {
  auto data = ZRKeyedArchiver::secureArchivedDataWithRootObject(object);
  if (!data.ok()) return data.error();
  return ZRKeyedUnarchiver::secureUnarchiveObjectOfClasses<T>(archive::ClassSet::of<T>(), data.value());
}

}  // namespace platform::registry::testing
