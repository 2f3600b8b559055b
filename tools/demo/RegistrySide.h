// The phone's side of the demo at the registry: how its records read in the transcript.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/base/Value.h"
#include "platform/registry/DeviceCollection.h"

namespace demo {

// One line per record, active first: pairing ID, name, Bluetooth identifier and state.
// No lines for an empty collection.
std::vector<std::string> describeRecords(const platform::registry::ZRMutableDeviceCollection& collection);

}  // namespace demo
