// Writes the seed corpora of the registry state targets with the writers the daemon and
// its clients use. Run by hand when a format changes:
//   registry_state_fuzz_seeds fuzz/registry-state/corpus
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "daemons/registry/core/monitor/ZRLocalPropertyMonitor.h"
#include "daemons/registry/core/unpair/ZRUnpairTriggerFile.h"
#include "daemons/registry/foundation/state/ZRDataFile.h"
#include "daemons/registry/foundation/state/ZRDataFilePaths.h"
#include "daemons/registry/migration/KXUDIDTracker.h"
#include "daemons/registry/migrator/KXMigrationRoutingSlip.h"
#include "daemons/registry/recovery/ZRRecoveryArchive.h"
#include "daemons/registry/recovery/ZRRecoveryStepKinds.h"
#include "daemons/registry/workflows/KXRoutingSlip.h"
#include "fuzz/support/FuzzScratch.h"
#include "fuzz/support/SeedCorpus.h"
#include "platform/base/Files.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"

using namespace platform;
using namespace platform::registry;
using namespace quellind;

namespace {

// Set by main before the first write; seed names such as "diff/set" are resolved against it.
std::filesystem::path corpus;
// Counted rather than stopping at once, so one bad seed does not keep the rest from being written;
// main turns a nonzero count into exit code 1.
int failures = 0;

void write(const std::string& name, const Result<Data>& data) {
  if (!seedcorpus::writeResult(corpus, name, data)) ++failures;
}

// Takes the encoders' results, whose archive travels as data inside a Value. Naming Result<Data>
// picks the overload above, which does the writing and counts its failure; a Value that holds no
// data is counted here.
void write(const std::string& name, const Value& value) {
  if (const Data* data = value.asData()) return write(name, Result<Data>(*data));
  std::fprintf(stderr, "%s: not an archive\n", name.c_str());
  ++failures;
}

// The same number gives the same ID, so separate calls can refer to one device: uuidN(1) is A0,
// fourteen zero bytes, then 01. Fixed IDs also keep these parts of the seeds equal between runs.
Uuid uuidN(std::uint8_t n) {
  std::array<std::uint8_t, 16> bytes{};
  bytes[0] = 0xA0;
  bytes[15] = n;
  return Uuid(bytes);
}

// Wraps each property as a set, then the whole group as one device's change. It serves both to
// introduce a device with its full properties and to change a single one, as the active switch in
// registryModel does.
std::shared_ptr<const ZRDeviceCollectionDiff> deviceDiff(const Uuid& pairingID, ZRDeviceProperties properties) {
  ZRDevicePropertyDiffs set;
  for (auto& [key, value] : properties) set.emplace(key, ZRDevicePropertyDiffType::set(value));
  ZRDeviceDiffs diffs;
  diffs.emplace(pairingID, ZRDeviceDiffType::set(std::move(set)));
  return ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(std::move(diffs));
}

// Names the device alone; a removal carries no properties.
std::shared_ptr<const ZRDeviceCollectionDiff> removal(const Uuid& pairingID) {
  ZRDeviceDiffs diffs;
  diffs.emplace(pairingID, ZRDeviceDiffType::remove());
  return ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(std::move(diffs));
}

// Name and active state vary between devices, while the rest is fixed. Together the values cover
// string, boolean, integer, date and an array holding a UUID.
ZRDeviceProperties watch(const std::string& name, bool active) {
  return {{"name", Value(name)},
          {ZRDevicePropertyIsPaired, Value(true)},
          {ZRDevicePropertyIsActive, Value(active)},
          {ZRDevicePropertyIsArchived, Value(false)},
          {ZRDevicePropertyMigrationCount, Value(std::int64_t{2})},
          {ZRDevicePropertyPairedDate, Value(Date::fromUnixTime(1.7e9))},
          {ZRDevicePropertyCapabilities, Value(Array{Value(uuidN(9))})}};
}

void registryModel() {
  auto collection = ZRMutableDeviceCollection::create();
  collection->applyDiff(deviceDiff(uuidN(1), watch("Wrist A", true)));
  write("collection/one-active", encodeCollection(*collection));
  // Applied to the collection already saved with one device, so the order of writes and changes
  // decides what each seed holds.
  collection->applyDiff(deviceDiff(uuidN(2), watch("Wrist B", false)));
  write("collection/two", encodeCollection(*collection));
  write("collection/empty", encodeCollection(*ZRMutableDeviceCollection::create()));

  write("diff/set", encodeDiff(deviceDiff(uuidN(3), watch("Wrist C", false))));
  write("diff/remove", encodeDiff(removal(uuidN(1))));

  auto history = ZRDeviceCollectionHistory::create();
  history->applyDiff(deviceDiff(uuidN(1), watch("Wrist A", true)));
  write("history/one-change", encodeHistory(history));
  history->applyDiff(deviceDiff(uuidN(2), watch("Wrist B", false)));
  // The switch takes two changes: the first device is made inactive, then the second active. The
  // removal after them hits a device that is no longer active.
  history->applyDiff(deviceDiff(uuidN(1), {{ZRDevicePropertyIsActive, Value(false)}}));
  history->applyDiff(deviceDiff(uuidN(2), {{ZRDevicePropertyIsActive, Value(true)}}));
  history->applyDiff(removal(uuidN(1)));
  write("history/switch-and-removal", encodeHistory(history));
  // Compacts the same history in place, so it must come after the full five-change seed has been
  // written.
  history->compactKeepingLast(2);
  write("history/compacted", encodeHistory(history));
}

void routingSlip() {
  auto collection = ZRMutableDeviceCollection::create();
  collection->applyDiff(deviceDiff(uuidN(1), watch("Wrist A", true)));
  migrator::KXMigrationSlipInputs inputs;
  inputs.pairingID = uuidN(1);
  inputs.bluetoothID = uuidN(7);
  inputs.messagingIdentifier = "cloud-id-0001";
  // Computed from the collection, so the device has to be applied to it first, under the same ID
  // as pairingID.
  inputs.finalDiff = migrator::KXFinalMigrationDiff(*collection, uuidN(1));
  const auto& classes = migrator::KXMigrationTransactionClasses();
  auto slip = workflows::KXRoutingSlip::create(migrator::KXMigrationSlipEntries(inputs), classes);
  write("routing-slip/migration", slip->archivedData());
  // Reuses the inputs with both optional identifiers cleared. The first slip is already written,
  // and the entries are built anew from the changed inputs, so this seed differs in the failure
  // flag and the two absent values.
  inputs.alwaysFail = true;
  inputs.bluetoothID.reset();
  inputs.messagingIdentifier.reset();
  write("routing-slip/failing-no-radio",
        workflows::KXRoutingSlip::create(migrator::KXMigrationSlipEntries(inputs), classes)->archivedData());
}

void udid() {
  const auto path = fuzzscratch::root() / "udid-seed.archive";
  // The callback supplies a fixed identifier in place of a real device's. The tracker writes its
  // own file in the scratch folder, and the seed is read back from there, so it holds the bytes
  // the tracker really stores.
  migration::KXUDIDTracker tracker([] { return std::optional<std::string>("00008030-SEED0000SEED0000"); }, path);
  tracker.writeUDID();
  write("udid/written", files::readFile(path));
  write("udid/empty", archive::KeyedArchiver::archivedData(migration::KXUDIDData()));
}

void legacyDataFile() {
  ZRPropertyDictionary cache;
  cache.emplace("name", ZRPropertyValue("Phone"));
  cache.emplace("systemBuildVersion", ZRPropertyValue("21A100"));
  cache.emplace("serial", ZRPropertyValue(Data{1, 2, 3, 4}));
  auto monitor = std::make_shared<ZRArchivedLocalPropertyMonitor>(cache);
  ZRDataFile withCache(Date::fromUnixTime(1.6e9), nullptr, ZRLegacyDeviceMap{}, {}, "21A100", monitor);
  write("legacy-data-file/with-cache", archive::KeyedArchiver::archivedData(withCache));
  // Passes nullopt where the file above passes an empty device map, so the two seeds cover a map
  // that is absent and one that is present but empty.
  ZRDataFile bare(std::nullopt, nullptr, std::nullopt, {}, std::nullopt, nullptr);
  write("legacy-data-file/bare", archive::KeyedArchiver::archivedData(bare));
}

// Returns the fixed bytes of "marker-1", so the trigger seed needs no real backup state and gets
// the same marker on each run.
class SeedMarker final : public ZRBackupHashSource {
 public:
  Result<Data> backupHash() override { return Data{'m', 'a', 'r', 'k', 'e', 'r', '-', '1'}; }
};

void unpairTrigger() {
  auto marker = std::make_shared<SeedMarker>();
  ZRUnpairTriggerFile trigger(marker, nullptr);
  // Must run before the read below, which picks up the file from the path that ZRDataFilePaths
  // gives. The legacy contents come straight from a function and need no file.
  trigger.createUnpairTriggerFile(true);
  write("unpair-trigger/with-marker", files::readFile(ZRDataFilePaths::_pathToUnpairTriggerFile()));
  write("unpair-trigger/legacy", Result<Data>(ZRUnpairTriggerFile::legacyUnpairTriggerFileContents()));
}

void recovery() {
  ZRRecoveryArchive::Contents contents;
  contents.deviceID = uuidN(1);
  contents.requested = true;
  for (const char* name : {"ZRRecoveryStepUnpairBluetooth", "ZRRecoveryStepRemoteUnpair", "ZRRecoveryStepRVXUnpair",
                           "ZRRecoveryStepRVXFinalize", "ZRRecoveryStepResetNVRAM"}) {
    // Each step carries the ID that is also the archive's deviceID, so the steps and their archive
    // agree on the device.
    auto step = std::make_shared<ZRRecoveryStep>(name, Dictionary{{"pairingID", Value(uuidN(1))}});
    contents.steps.push_back(step);
  }
  // Index 1 is ZRRecoveryStepRemoteUnpair; reordering the names above would move the abort reason
  // to another step.
  contents.steps[1]->setOption(ZRRecoveryStepKinds::kAbortReasonOption, Value(std::int64_t{3}));
  write("recovery-archive/unpair", ZRRecoveryArchive::encode(contents));
  write("recovery-archive/empty", ZRRecoveryArchive::encode(ZRRecoveryArchive::Contents{}));
}

}  // namespace

// Exits with 2 when there is no usable corpus argument, 1 when a seed failed and 0 otherwise.
int main(int argc, char** argv) {
  const auto argument = seedcorpus::corpusArgument(argc, argv);
  if (!argument) return 2;
  corpus = *argument;
  // The returned path is dropped; the call is made for its effect, ahead of the builders that
  // write files.
  fuzzscratch::root();
  registryModel();
  routingSlip();
  udid();
  legacyDataFile();
  unpairTrigger();
  recovery();
  return failures == 0 ? 0 : 1;
}
