// A device-history-shaped family of codable classes: the fuzz target reads archives of
// it, the seed generator and the benchmark write them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/base/Archive.h"

namespace archive_sample {

using namespace platform;
using namespace platform::archive;

// The leaf of the family: it refers to no other object, while changes and histories point to it.
struct SampleDevice : Codable {
  static constexpr const char* kClassName = "ArchiveSampleDevice";
  Uuid pairingID;
  Dictionary properties;

  std::string_view className() const override { return kClassName; }
  // The keys here must stay the same as those in initWithCoder, or archives written by one are not
  // understood by the other.
  void encodeWithCoder(KeyedArchiver& coder) const override {
    coder.encodeUuid("pairingID", pairingID);
    coder.encodeValue("properties", Value(properties));
  }
  // The strictest decoder of the three: without an identifier, or with properties that are not a
  // dictionary, it gives no object at all instead of a half-filled one.
  static std::shared_ptr<SampleDevice> initWithCoder(KeyedUnarchiver& coder) {
    auto device = std::make_shared<SampleDevice>();
    auto id = coder.decodeUuidForKey("pairingID");
    Value properties = coder.decodeValueForKey("properties");
    // This test has to come before the two dereferences below.
    if (!id || !properties.isDictionary()) return nullptr;
    device->pairingID = *id;
    device->properties = std::move(*properties.asDictionary());
    return device;
  }
};

// One property set on one device. The device is held by shared pointer, so many changes can point
// to the same one.
struct SampleChange : Codable {
  static constexpr const char* kClassName = "ArchiveSampleChange";
  std::uint64_t index = 0;
  Date date;
  std::shared_ptr<SampleDevice> device;
  std::string property;
  Value value;

  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(KeyedArchiver& coder) const override {
    coder.encodeUInt64("index", index);
    coder.encodeDate("date", date);
    coder.encodeObject("device", device);
    coder.encodeString("property", property);
    coder.encodeValue("value", value);
  }
  // Lenient where SampleDevice is strict: a missing date or property name becomes a default value,
  // and the change is still returned.
  static std::shared_ptr<SampleChange> initWithCoder(KeyedUnarchiver& coder) {
    auto change = std::make_shared<SampleChange>();
    change->index = coder.decodeUInt64ForKey("index");
    change->date = coder.decodeDateForKey("date").value_or(Date{});
    // The result is not checked, so a decoded change may have a null device; code that follows the
    // pointer must test it first.
    change->device = coder.decodeObjectOfClass<SampleDevice>("device");
    change->property = coder.decodeStringForKey("property").value_or("");
    change->value = coder.decodeValueForKey("value");
    return change;
  }
};

struct SampleHistory : Codable {
  static constexpr const char* kClassName = "ArchiveSampleHistory";
  // The index the next change will get. In a history from makeSampleHistory it equals the number
  // of changes; a decoded one is not held to that.
  std::int64_t nextIndex = 0;
  bool dirty = false;
  std::vector<std::shared_ptr<SampleDevice>> devices;
  std::vector<std::shared_ptr<SampleChange>> changes;
  // Refers to the same devices as the list above, under string keys.
  ObjectDictionary<SampleDevice> byBluetoothID;

  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(KeyedArchiver& coder) const override {
    coder.encodeInt64("nextIndex", nextIndex);
    coder.encodeBool("dirty", dirty);
    coder.encodeArrayOfObjects("devices", devices);
    coder.encodeArrayOfObjects("changes", changes);
    coder.encodeDictionaryOfObjects("byBluetoothID", byBluetoothID);
  }
  // Absent or refused collections become empty ones, so this decoder never returns null.
  static std::shared_ptr<SampleHistory> initWithCoder(KeyedUnarchiver& coder) {
    auto history = std::make_shared<SampleHistory>();
    history->nextIndex = coder.decodeInt64ForKey("nextIndex");
    history->dirty = coder.decodeBoolForKey("dirty");
    // Each collection admits just its own element class. A change still gets its device, because
    // its own decoder names SampleDevice.
    const auto deviceClasses = ClassSet::of<SampleDevice>();
    history->devices = coder.decodeArrayOfObjectsOfClasses<SampleDevice>("devices", deviceClasses).value_or(
        std::vector<std::shared_ptr<SampleDevice>>{});
    history->changes = coder.decodeArrayOfObjectsOfClasses<SampleChange>("changes", ClassSet::of<SampleChange>())
                           .value_or(std::vector<std::shared_ptr<SampleChange>>{});
    history->byBluetoothID =
        coder.decodeDictionaryOfObjectsOfClasses<SampleDevice>("byBluetoothID", deviceClasses).value_or(
            ObjectDictionary<SampleDevice>{});
    return history;
  }
};

// The classes an archive of the family may contain. A new class in the family has to be added here
// too, or the fuzz target will not admit it.
inline ClassSet sampleClasses() { return ClassSet::of<SampleHistory, SampleDevice, SampleChange>(); }

// A property value of one of the kinds device properties take, chosen by number.
inline Value sampleProperty(std::size_t n) {
  // Eight consecutive numbers cover every kind once. For example, 10 gives 10 % 8 = 2, a boolean,
  // and it is false because 10 % 3 is 1.
  switch (n % 8) {
    case 0: return Value("Value " + std::to_string(n));
    case 1: return Value(static_cast<std::int64_t>(n * 1000003));
    case 2: return Value(n % 3 == 0);
    case 3: return Value(Date{700000000.0 + static_cast<double>(n)});
    // Random, so two runs do not produce identical archives.
    case 4: return Value(Uuid::random());
    // Only the low byte of the number is used: 5 and 261 both give sixteen bytes of 5.
    case 5: return Value(Data(16, static_cast<std::uint8_t>(n)));
    case 6: return Value(Array{Value("a"), Value(static_cast<std::int64_t>(n)), Value(1.5)});
    default: return Value(Dictionary{{"major", Value(10)}, {"minor", Value(static_cast<std::int64_t>(n))}});
  }
}

// Devices with their properties, and a change entry per property set, each referring to
// its device, so every device is shared by many entries.
inline std::shared_ptr<SampleHistory> makeSampleHistory(std::size_t deviceCount, std::size_t propertyCount) {
  auto history = std::make_shared<SampleHistory>();
  for (std::size_t d = 0; d < deviceCount; ++d) {
    auto device = std::make_shared<SampleDevice>();
    device->pairingID = Uuid::random();
    for (std::size_t p = 0; p < propertyCount; ++p) {
      // Numbers run on across devices: with 2 devices of 8 properties, the first takes 0 to 7 and
      // the second 8 to 15, so each has every kind. With 1 and 1 there is only the string "Value
      // 0".
      device->properties.set("Property" + std::to_string(p), sampleProperty(d * propertyCount + p));
      auto change = std::make_shared<SampleChange>();
      // Indexes start at 0 and have no gaps; 2 devices of 8 properties leave nextIndex at 16.
      change->index = static_cast<std::uint64_t>(history->nextIndex++);
      change->date = Date{700000000.0 + static_cast<double>(change->index)};
      change->device = device;
      change->property = "Property" + std::to_string(p);
      // Read back from the device instead of made again, since a second call would give a
      // different random identifier for that kind.
      change->value = device->properties.get(change->property);
      history->changes.push_back(change);
    }
    // The key is a fresh identifier, unrelated to the device's pairingID.
    history->byBluetoothID.emplace(Uuid::random().string(), device);
    history->devices.push_back(device);
  }
  return history;
}

}  // namespace archive_sample
