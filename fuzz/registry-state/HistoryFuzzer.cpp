// The change history, as the registry daemon reads its history file at start and as a
// client takes it off the bus (the same class set): every kept entry and switch, a new
// change applied, compaction, and the history encoded again and read back.
#include <cstdint>
#include <cstdlib>

#include "platform/registry-client/ZRRegistryServiceProtocol.h"
#include "fuzz/support/FuzzScratch.h"

using namespace platform;
using namespace platform::registry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto decoded = decodeHistory(Value(Data(data, data + size)));
  if (!decoded.ok()) return 0;
  auto history = decoded.value();
  if (!history) std::abort();
  history->setDirty(false);
  if (!history->deviceCollection()) std::abort();
  for (std::uint64_t index = history->firstIndex(); index < history->nextIndex() && index - history->firstIndex() < 4096;
       ++index) {
    auto entry = (*history)[index];
    if (!entry) continue;
    (void)entry->diff();
    (void)entry->date();
    (void)entry->description();
  }
  for (std::uint64_t index = 0; index < history->switchIndex() && index < 4096; ++index) {
    (void)history->deviceIDAtSwitchIndex(index);
  }
  (void)history->description();
  auto again = decodeHistory(encodeHistory(history));
  if (!again.ok()) fuzzscratch::fail("the history does not read back", again.error().description());
  if (!again.value()) std::abort();

  // What the daemon does next with a loaded history: record changes, keep it short.
  Uuid pairingID = Uuid::random();
  ZRDevicePropertyDiffs set;
  set.emplace("name", ZRDevicePropertyDiffType::set(Value("fuzz")));
  ZRDeviceDiffs diffs;
  diffs.emplace(pairingID, ZRDeviceDiffType::set(std::move(set)));
  history->applyDiff(ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(std::move(diffs)));
  history->compactKeepingLast(1);
  auto changed = decodeHistory(encodeHistory(history));
  if (!changed.ok()) fuzzscratch::fail("the changed history does not read back", changed.error().description());
  return 0;
}
