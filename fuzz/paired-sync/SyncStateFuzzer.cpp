// The sync state file of earlier releases, taken in as gorvand's sync state store takes it
// at start (the file in the coordinator's storage folder), then asked what the initial-sync
// service answers. The file is migrated once: it must be gone afterwards.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "daemons/paired-sync/state/PSDSyncStateManager.h"
#include "fuzz/support/FuzzScratch.h"

using namespace gorvand;

namespace {

constexpr const char* kPairingID = "A0000000-0000-4000-8000-00000000000A";

// One paired device, active, with its pairing store under the scratch root.
class OneDevice final : public PSDRegistry {
 public:
  PSDDeviceInfo device{kPairingID, fuzzscratch::root() / "pairings" / kPairingID, 1, true};
  std::optional<PSDDeviceInfo> activeDevice() override { return device; }
  std::optional<PSDDeviceInfo> deviceForPairingID(const std::string& pairingID) override {
    if (pairingID == device.pairingID) return device;
    return std::nullopt;
  }
  std::vector<PSDDeviceInfo> pairedDevices() override { return {device}; }
  std::string pairingID() override { return device.pairingID; }
  std::uint32_t switchIndex() override { return 3; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzscratch::root();
  fuzzscratch::clear();
  const auto storage = fuzzscratch::root() / "store" / "PairedSync";
  const auto legacy = storage / kLegacySyncStateFileName;
  fuzzscratch::writeFile(legacy, data, size);
  auto store = PSDSyncStateManager::create({std::make_shared<OneDevice>(), storage, "", false});
  if (store->syncStatePersistentURL() != legacy) std::abort();
  (void)store->isSyncCompleteForPairingID(kPairingID);
  (void)store->isInitialSyncCompleteForPairingID(kPairingID);
  auto entries = store->deviceSyncStateEntries({kPairingID});
  if (!platform::pairedsync::PSYDeviceSyncStateEntry::fromValue(entries[kPairingID])) std::abort();
  if (std::filesystem::exists(legacy)) std::abort();
  return 0;
}
