// The unpair trigger file, checked as the registry daemon checks it at start (the file at
// its path under the device root, the root helper's restore marker beside it). A damaged
// file is replaced by a good one, so the next check must find it present.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "daemons/registry/core/unpair/ZRUnpairTriggerFile.h"
#include "daemons/registry/foundation/state/ZRDataFilePaths.h"
#include "fuzz/support/FuzzScratch.h"

using namespace quellind;

namespace {
class FixedMarker final : public ZRBackupHashSource {
 public:
  platform::Result<platform::Data> backupHash() override { return platform::Data{'m', 'a', 'r', 'k', 'e', 'r', '-', '1'}; }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzscratch::root();
  fuzzscratch::clear();
  fuzzscratch::writeFile(ZRDataFilePaths::_pathToUnpairTriggerFile(), data, size);
  auto marker = std::make_shared<FixedMarker>();
  ZRUnpairTriggerFile trigger(marker, nullptr);
  auto first = trigger.check();
  (void)ZRUnpairTriggerFileStateName(first);
  if (first == ZRUnpairTriggerFileState::Damaged && trigger.check() != ZRUnpairTriggerFileState::Present) std::abort();
  return 0;
}
