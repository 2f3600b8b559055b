#include "daemons/paired-sync/state/PSDRegistry.h"

#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry/RegistryNames.h"

namespace gorvand {

namespace {

namespace reg = platform::registry;

PSDDeviceInfo infoOf(const reg::ZRMutableDevice& device) {
  PSDDeviceInfo info;
  if (auto id = device.pairingID()) info.pairingID = id->string();
  const reg::ZRDeviceProperty store = device.property(reg::ZRDevicePropertyLocalPairingDataStorePath);
  if (const std::string* path = store.valueOrNull().asString()) info.pairingStorePath = *path;
  info.migrationCount = device.property(reg::ZRDevicePropertyMigrationCount).valueOrNull().asInt64().value_or(0);
  info.supportsMigration = device.supportsCapability(*platform::Uuid::parse(kMigrationCapability));
  return info;
}

class ClientRegistry : public PSDRegistry {
 public:
  std::optional<PSDDeviceInfo> activeDevice() override {
    auto device = client_->getActiveDevice();
    if (!device || !*device) return std::nullopt;
    return infoOf(**device);
  }
  std::optional<PSDDeviceInfo> deviceForPairingID(const std::string& pairingID) override {
    for (auto& info : pairedDevices())
      if (info.pairingID == pairingID) return info;
    return std::nullopt;
  }
  std::vector<PSDDeviceInfo> pairedDevices() override {
    std::vector<PSDDeviceInfo> out;
    auto snapshot = client_->getDeviceCollection();
    if (!snapshot || !snapshot->collection) return out;
    for (const platform::Uuid& id : snapshot->collection->allPairingIDs())
      if (auto device = (*snapshot->collection)[id]) out.push_back(infoOf(*device));
    return out;
  }
  std::string pairingID() override {
    auto active = activeDevice();
    return active ? active->pairingID : std::string();
  }
  std::uint32_t switchIndex() override {
    auto history = client_->getChangeHistory();
    if (!history || !*history) return 0;
    return static_cast<std::uint32_t>((*history)->switchIndex());
  }

 private:
  std::shared_ptr<reg::ZRPairedDeviceRegistry> client_ = reg::ZRPairedDeviceRegistry::create();
};

}  // namespace

std::shared_ptr<PSDRegistry> PSDRegistry::standard() {
  static std::shared_ptr<PSDRegistry> shared = std::make_shared<ClientRegistry>();
  return shared;
}

}  // namespace gorvand
