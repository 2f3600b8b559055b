// The device collection as the registry's clients take it off the bus (decodeCollection),
// then read the way a client reads it: every record, the active one, a copy, and the diff
// that would rebuild it, applied to an empty collection. Whatever decoded must encode again
// and read back.
#include <cstdint>
#include <cstdlib>

#include "platform/registry-client/ZRRegistryServiceProtocol.h"
#include "fuzz/support/FuzzScratch.h"

using namespace platform;
using namespace platform::registry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto decoded = decodeCollection(Value(Data(data, data + size)));
  if (!decoded.ok()) return 0;
  auto collection = decoded.value();
  if (!collection) std::abort();
  for (const auto& pairingID : collection->allPairingIDs()) {
    auto device = (*collection)[pairingID];
    if (!device) std::abort();
    (void)device->pairingID();
    (void)device->isPaired();
    (void)device->isActive();
    (void)device->isArchived();
  }
  (void)collection->activeDeviceID();
  (void)collection->paired();
  (void)collection->description();
  auto copy = collection->copy();
  if (!copy) std::abort();
  if (auto rebuild = ZRMutableDeviceCollection::diffFrom(nullptr, *collection)) {
    auto rebuilt = ZRMutableDeviceCollection::create();
    rebuilt->applyDiff(rebuild);
  }
  auto again = decodeCollection(encodeCollection(*collection));
  if (!again.ok()) fuzzscratch::fail("the collection does not read back", again.error().description());
  return 0;
}
