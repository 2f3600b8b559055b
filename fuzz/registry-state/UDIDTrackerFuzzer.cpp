// The UDID tracker's file, read as the registry daemon's tracker reads it at start (from the
// file at its path), then asked what the daemon asks: whether the identifier changed, and
// written again.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "daemons/registry/migration/KXUDIDTracker.h"
#include "fuzz/support/FuzzScratch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quellind::migration::KXUDIDTracker;
  const auto path = fuzzscratch::root() / "udid.archive";
  fuzzscratch::writeFile(path, data, size);
  KXUDIDTracker tracker([] { return std::optional<std::string>("00008030-FUZZ0000FUZZ0000"); }, path);
  (void)tracker.UDIDChanged();
  if (const auto& loaded = tracker.data()) {
    (void)loaded->rememberedDigest();
    (void)loaded->UDIDSHA256();
  }
  tracker.writeUDID();
  KXUDIDTracker reread([] { return std::optional<std::string>("00008030-FUZZ0000FUZZ0000"); }, path);
  if (reread.UDIDChanged()) std::abort();  // what was just written reads back unchanged
  return 0;
}
