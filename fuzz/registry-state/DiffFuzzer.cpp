// A collection diff as the registry's clients take it off the bus (decodeDiff), applied as
// a client applies it: to an empty collection and to a collection history. Whatever
// decoded must encode again and read back.
#include <cstdint>
#include <cstdlib>

#include "platform/registry-client/ZRRegistryServiceProtocol.h"
#include "fuzz/support/FuzzScratch.h"

using namespace platform;
using namespace platform::registry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto decoded = decodeDiff(Value(Data(data, data + size)));
  if (!decoded.ok()) return 0;
  auto diff = decoded.value();
  if (!diff) std::abort();  // a null diff travels as a null value, never as bytes
  (void)diff->description();
  auto collection = ZRMutableDeviceCollection::create();
  collection->applyDiff(diff);
  (void)collection->description();
  auto history = ZRDeviceCollectionHistory::create();
  history->applyDiff(diff);
  (void)history->description();
  auto again = decodeDiff(encodeDiff(diff));
  if (!again.ok()) fuzzscratch::fail("the diff does not read back", again.error().description());
  if (!again.value()) std::abort();
  return 0;
}
