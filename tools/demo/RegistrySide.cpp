#include "tools/demo/RegistrySide.h"

#include "platform/registry/RegistryNames.h"

namespace demo {

using namespace platform;
using namespace platform::registry;

std::vector<std::string> describeRecords(const ZRMutableDeviceCollection& collection) {
  std::vector<std::string> active, others;
  for (const auto& pairingID : collection) {
    auto device = collection[pairingID];
    if (!device) continue;
    std::string line = (device->isActive() ? "* " : "  ") + pairingID.string();
    line += " \"" + device->property(ZRDevicePropertyName).valueOrNull().stringValue("-") + "\"";
    if (auto bluetoothID = device->property(ZRDevicePropertyBluetoothIdentifier).valueOrNull().asUuid()) {
      line += ", Bluetooth " + bluetoothID->string();
    }
    std::string state;
    if (device->isPaired()) state += ", paired";
    if (device->isActive()) state += ", active";
    if (device->isArchived()) state += ", archived";
    line += state.empty() ? ", not paired" : state;
    (device->isActive() ? active : others).push_back(std::move(line));
  }
  active.insert(active.end(), others.begin(), others.end());
  return active;
}

}  // namespace demo
