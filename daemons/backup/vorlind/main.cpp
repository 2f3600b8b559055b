// vorlind: keeps backups of paired wrist devices' settings and restores them. The bus
// starts it when a client (the registry daemon before an unpair, the companion app during
// set-up) looks up its service.
#include "daemons/backup/daemon/ZBServer.h"
#include "platform/launch/Daemon.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"

namespace {

// The registry's paired devices and its active one, with the properties a backup records.
// The active device may not be paired yet: a restore is chosen while its set-up runs,
// before the pairing ends, and goes into that device's store.
std::vector<vorlind::ZBDevice> registryDevices() {
  static const char* const kKeys[] = {"name",        "productType",   "systemName",          "systemVersion",
                                      "systemBuildVersion", "marketingVersion", "color", "enclosureColor",
                                      "dmin",        "deviceCoverGlassColor", "deviceHousingColor",
                                      "deviceBackingColor", "localPairingDataStorePath"};
  std::vector<vorlind::ZBDevice> out;
  auto snapshot = platform::registry::ZRPairedDeviceRegistry::sharedInstance()->getDeviceCollection();
  if (!snapshot.ok() || !snapshot->collection) return out;
  const auto& collection = *snapshot->collection;
  for (const auto& pairingID : collection) {
    auto device = collection[pairingID];
    if (!device || !(device->isPaired() || device->isActive())) continue;
    auto id = device->pairingID();
    if (!id) continue;
    vorlind::ZBDevice entry{*id, {}};
    for (const char* key : kKeys) {
      platform::Value value = device->property(key).valueOrNull();
      if (!value.isNull()) entry.properties.set(key, std::move(value));
    }
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace

namespace vorlind {

ZBServer::Environment ZBServer::Environment::production() {
  ZBServer::Environment environment;
  environment.devices = registryDevices;
  environment.snapshotProvider = [](const platform::Uuid& id, const std::filesystem::path& store) {
    return std::make_shared<platform::watchface::ZTKLibrarySelectedFaceSnapshotProvider>(id, store);
  };
  return environment;
}

}  // namespace vorlind

int main() {
  platform::launch::DaemonSpec spec;
  spec.name = "vorlind";
  std::shared_ptr<vorlind::ZBServer> server;
  spec.start = [&](platform::launch::DaemonContext&) {
    server = vorlind::ZBServer::create(vorlind::ZBServer::Environment::production());
    server->start();
    return 0;
  };
  return platform::launch::runDaemon(std::move(spec));
}
