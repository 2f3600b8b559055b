#include "daemons/paired-sync/state/PSDRegistry.h"

#include "platform/dispatch/Queue.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"
#include "platform/registry/Diffs.h"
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

  void setActivePairedDeviceWithAssertion(const std::string& pairingID, AssertionHandler handler) override {
    auto id = platform::Uuid::parse(pairingID);
    if (!id) {
      handler(platform::Error::withDescription("com.orvek.pairedsync", 1, "not a pairing ID: " + pairingID), nullptr);
      return;
    }
    // The switch can take a while: never on the caller's queue.
    platform::dispatch::Queue::global(platform::dispatch::QoS::UserInitiated)->async([client = client_, id = *id, handler] {
      auto answer = client->service().call(reg::ZRPublicService::kSwitchActiveDeviceWithAssertion, id);
      if (!answer.ok()) return handler(answer.error(), nullptr);
      const std::optional<std::string>& identifier = answer.value();
      if (!identifier) return handler(std::nullopt, nullptr);
      // The hold lasts as long as this object; the registry also drops it if gorvand goes away.
      struct Hold {
        std::shared_ptr<reg::ZRPairedDeviceRegistry> client;
        std::string identifier;
        ~Hold() {
          if (client) client->service().send(reg::ZRPublicService::kInvalidateSwitchAssertion, identifier);
        }
      };
      auto hold = std::make_shared<Hold>();
      hold->client = client;
      hold->identifier = *identifier;
      handler(std::nullopt, hold);
    });
  }

 private:
  std::shared_ptr<reg::ZRPairedDeviceRegistry> client_ = reg::ZRPairedDeviceRegistry::create();
};

}  // namespace

void PSDRegistry::setActivePairedDeviceWithAssertion(const std::string&, AssertionHandler handler) {
  handler(platform::Error::withDescription("com.orvek.pairedsync", 1, "no registry to hold the device active"), nullptr);
}

std::shared_ptr<PSDRegistry> PSDRegistry::makeClient() { return std::make_shared<ClientRegistry>(); }

}  // namespace gorvand
