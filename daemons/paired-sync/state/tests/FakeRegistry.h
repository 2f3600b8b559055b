// A registry the tests set up by hand.
#pragma once

#include <map>
#include <string>

#include "daemons/paired-sync/state/PSDRegistry.h"

namespace gorvand::testing {

class FakeRegistry : public PSDRegistry {
 public:
  std::optional<PSDDeviceInfo> activeDevice() override { return deviceForPairingID(active); }
  std::optional<PSDDeviceInfo> deviceForPairingID(const std::string& id) override {
    auto it = devices.find(id);
    if (it == devices.end()) return std::nullopt;
    return it->second;
  }
  std::vector<PSDDeviceInfo> pairedDevices() override {
    std::vector<PSDDeviceInfo> out;
    for (auto& [id, d] : devices) out.push_back(d);
    return out;
  }
  std::string pairingID() override { return devices.count(active) ? active : std::string(); }
  std::uint32_t switchIndex() override { return currentSwitchIndex; }

  PSDDeviceInfo& add(const std::string& id, const std::filesystem::path& store, bool makeActive = true) {
    PSDDeviceInfo info;
    info.pairingID = id;
    info.pairingStorePath = store;
    devices[id] = info;
    if (makeActive) active = id;
    return devices[id];
  }

  std::map<std::string, PSDDeviceInfo> devices;
  std::string active;
  std::uint32_t currentSwitchIndex = 0;
};

}  // namespace gorvand::testing
