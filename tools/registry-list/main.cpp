// Lists the paired devices of the registry: one line per record, active first marked "*".
// Exit status 0 on success, 1 when the registry cannot be reached.
#include <cstdio>

#include "platform/dispatch/Queue.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry/RegistryNames.h"

namespace {

// The command's work: main ends the queues' work once it has returned.
int runCommand() {
  auto registry = platform::registry::ZRPairedDeviceRegistry::create();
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
    auto name = device->property(platform::registry::ZRDevicePropertyName).valueOrNull().stringValue("-");
    std::printf("%s %s %s%s%s\n", device->isActive() ? "*" : " ", pairingID.string().c_str(), name.c_str(),
                device->isPaired() ? " paired" : "", device->isArchived() ? " archived" : "");
  }
  return 0;
}

}  // namespace

int main() {
  const int status = runCommand();
  // No worker may run a block while the exit handlers destroy the statics it uses.
  platform::dispatch::endWorkBeforeExit();
  return status;
}
