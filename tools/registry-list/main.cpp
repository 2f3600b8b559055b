// Lists the paired devices of the registry: one line per record, active first marked "*".
// Exit status 0 on success, 1 when the registry cannot be reached.
//
//   registry-list                    the list
//   registry-list archive NAME       before the registry daemon's first start on this device
//                                    root: its history with one watch NAME kept archived, as a
//                                    restore from the account's backup leaves a watch still
//                                    paired with another phone, that the user agreed to move
//                                    here; prints its pairing ID. Exit status 1 when a history
//                                    is already there (it is the daemon's, and is never
//                                    replaced) or cannot be written.
#include <cstdio>
#include <cstring>
#include <string>

#include "daemons/registry/core/history/ZRHistoryStore.h"
#include "daemons/registry/foundation/state/ZRDataFilePaths.h"
#include "platform/base/Files.h"
#include "platform/base/RunClock.h"
#include "platform/dispatch/Queue.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry/History.h"
#include "platform/registry/RegistryNames.h"

namespace {

namespace reg = platform::registry;
using platform::Value;

int list() {
  auto registry = reg::ZRPairedDeviceRegistry::create();
  auto snapshot = registry->getDeviceCollection();
  if (!snapshot.ok()) {
    std::fprintf(stderr, "registry-list: %s\n", snapshot.error().description().c_str());
    return 1;
  }
  const auto& collection = *snapshot.value().collection;
  std::printf("index %llu, %zu device(s)\n", static_cast<unsigned long long>(snapshot.value().nextIndex),
              collection.count());
  for (const auto& pairingID : collection) {
    auto device = collection[pairingID];
    auto name = device->property(reg::ZRDevicePropertyName).valueOrNull().stringValue("-");
    std::printf("%s %s %s%s%s\n", device->isActive() ? "*" : " ", pairingID.string().c_str(), name.c_str(),
                device->isPaired() ? " paired" : "", device->isArchived() ? " archived" : "");
  }
  return 0;
}

// Written through the daemon's own history store, as the daemon would save it.
int archive(const std::string& name) {
  const auto directory = quellind::ZRDataFilePaths::pathToVeskRegistryStateDirectory();
  const quellind::ZRHistoryStore store(directory);
  if (platform::files::fileExists(store.historyPath())) {
    std::fprintf(stderr, "registry-list: %s exists; the registry's history is never replaced\n",
                 store.historyPath().c_str());
    return 1;
  }
  if (auto made = platform::files::createDirectory(directory, platform::files::Intermediates::Create); !made.ok()) {
    std::fprintf(stderr, "registry-list: %s\n", made.error().description().c_str());
    return 1;
  }
  // Dated from the run's clock: the watch left the other phone this morning.
  const auto now = platform::Date::fromUnixTime(platform::runClockNow());
  const auto pairingID = platform::Uuid::random();
  reg::ZRDevicePropertyDiffs properties = {
      {reg::ZRDevicePropertyPairingID, reg::ZRDevicePropertyDiffType::set(Value(pairingID))},
      {reg::ZRDevicePropertyBluetoothIdentifier, reg::ZRDevicePropertyDiffType::set(Value(platform::Uuid::random()))},
      {reg::ZRDevicePropertyName, reg::ZRDevicePropertyDiffType::set(Value(name))},
      {reg::ZRDevicePropertyIsArchived, reg::ZRDevicePropertyDiffType::set(Value(true))},
      {reg::ZRDevicePropertyLastInactiveDate, reg::ZRDevicePropertyDiffType::set(Value(now))},
      {reg::ZRDevicePropertyCapabilities,
       reg::ZRDevicePropertyDiffType::set(Value(platform::Array{Value(reg::ZRDeviceCapabilityMigrationKey)}))},
      {reg::ZRDevicePropertyMigrationKeyRevision, reg::ZRDevicePropertyDiffType::set(Value(1))},
      {reg::ZRDevicePropertyMigrationCount, reg::ZRDevicePropertyDiffType::set(Value(1))},
      {reg::ZRDevicePropertyMigrationConsent, reg::ZRDevicePropertyDiffType::set(Value(true))},
      {reg::ZRDevicePropertyMigrationConsentDate, reg::ZRDevicePropertyDiffType::set(Value(now))},
  };
  auto history = reg::ZRDeviceCollectionHistory::create();
  history->applyDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
      {{pairingID, reg::ZRDeviceDiffType::set(std::move(properties))}}));
  if (auto saved = store.save(*history); !saved.ok()) {
    std::fprintf(stderr, "registry-list: %s\n", saved.error().description().c_str());
    return 1;
  }
  std::printf("archived %s %s, its move here consented\n", pairingID.string().c_str(), name.c_str());
  return 0;
}

// The command's work: main ends the queues' work once it has returned.
int runCommand(int argc, char** argv) {
  if (argc == 1) return list();
  if (argc == 3 && std::strcmp(argv[1], "archive") == 0 && argv[2][0] != '\0') return archive(argv[2]);
  std::fprintf(stderr, "usage: registry-list [archive NAME]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int status = runCommand(argc, argv);
  // No worker may run a block while the exit handlers destroy the statics it uses.
  platform::dispatch::endWorkBeforeExit();
  return status;
}
