// The phone's side of the demo at the registry: how its records read in the transcript,
// and the collection diff that records the wrist device the phone has just met.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/base/Value.h"
#include "platform/registry/DeviceCollection.h"
#include "platform/registry/Diffs.h"

namespace demo {

// One line per record, active first: pairing ID, name, Bluetooth identifier and state.
// No lines for an empty collection.
std::vector<std::string> describeRecords(const platform::registry::ZRMutableDeviceCollection& collection);

// A new record under `pairingID` holding the device's Bluetooth identifier and name,
// marked paired as of `date`.
std::shared_ptr<const platform::registry::ZRDeviceCollectionDiff> diffRecordingPairedDevice(
    const platform::Uuid& pairingID, const platform::Uuid& bluetoothID, const std::string& name,
    const platform::Date& date);

}  // namespace demo
