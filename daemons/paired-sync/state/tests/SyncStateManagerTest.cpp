#include <gtest/gtest.h>

#include "daemons/paired-sync/state/PSDSyncStateManager.h"
#include "daemons/paired-sync/state/tests/FakeRegistry.h"
#include "platform/base/Archive.h"
#include "platform/base/Files.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"

namespace gorvand {
namespace {

constexpr const char* kA = "A0000000-0000-4000-8000-00000000000A";
constexpr const char* kB = "B0000000-0000-4000-8000-00000000000B";

class SyncStateManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry = std::make_shared<testing::FakeRegistry>();
    registry->currentSwitchIndex = 4;
    registry->add(kA, root.path() / "pairings" / kA);
  }
  std::shared_ptr<PSDSyncStateManager> makeStore() {
    return PSDSyncStateManager::create({registry, root.path() / "store" / "PairedSync", "", false});
  }
  platform::Dictionary migrationCounts() {
    auto& defaults = platform::UserDefaults::shared();
    (void)defaults.synchronize(platform::pairedsync::PSYRerovoRoroDomainName);
    platform::Value v = defaults.copyAppValue(platform::pairedsync::PSYPairingIDMigrationCountDictionaryKey,
                                              platform::pairedsync::PSYRerovoRoroDomainName);
    return v.isDictionary() ? *v.asDictionary() : platform::Dictionary();
  }
  void recordAndWait(PSDSyncStateManager& store, const std::string& id) {
    bool done = false;
    store.setSyncCompleteForPairingID(id, [&] { done = true; });
    (void)store.isSyncCompleteForPairingID(kA);  // waits behind the recording
    ASSERT_TRUE(done);
  }

  platform::testing::TemporaryDeviceRoot root{"gorvand-syncstate"};
  std::shared_ptr<testing::FakeRegistry> registry;
};

TEST_F(SyncStateManagerTest, EntriesComeFromTheDevicesSyncedDomain) {
  auto accessor = platform::SyncedDomainAccessor::make(platform::pairedsync::PSYRerovoRoroDomainName, kA,
                                                       root.path() / "pairings" / kA);
  ASSERT_TRUE(accessor->setValue(kHasCompletedInitialSyncKey, true).ok());
  ASSERT_TRUE(accessor->setValue(kMigrationCountKey, 2).ok());
  auto store = makeStore();
  EXPECT_TRUE(store->isInitialSyncCompleteForPairingID(kA));
  EXPECT_FALSE(store->isSyncCompleteForPairingID(""));
  auto entries = store->deviceSyncStateEntries({kA, kB});
  auto a = PSYDeviceSyncStateEntry::fromValue(entries[kA]);
  auto b = PSYDeviceSyncStateEntry::fromValue(entries[kB]);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->migrationIndex, 2u);
  EXPECT_EQ(a->syncSwitchIndex, 4u);  // no stored index: the registry's current one
  EXPECT_EQ(b->initialSyncState, PSYDeviceSyncStateEntry::kNotCompleted);  // unknown IDs still answer
}

TEST_F(SyncStateManagerTest, ACompletionIsPersistedAndCountsTheMigrationsOfItsOwnDevice) {
  registry->add(kB, root.path() / "pairings" / kB, /*makeActive=*/false).migrationCount = 7;
  registry->devices[kA].migrationCount = 1;
  auto store = makeStore();
  recordAndWait(*store, kB);  // not the active device
  EXPECT_TRUE(store->isSyncCompleteForPairingID(kB));
  EXPECT_EQ(migrationCounts()[kB], platform::Value("7"));
  EXPECT_FALSE(migrationCounts().contains(kA));

  auto accessor = store->domainAccessorForPairingID(kB);
  ASSERT_TRUE(accessor);
  EXPECT_EQ(accessor->copyValue(kHasCompletedInitialSyncKey), platform::Value(true));
  EXPECT_EQ(accessor->copyValue(kSyncSwitchIndexKey).asUInt64(), 4u);
  EXPECT_EQ(accessor->copyValue(kMigrationCountKey).asUInt64(), 7u);

  // A fresh store (a restart) reads the same from the domain.
  auto again = makeStore();
  EXPECT_TRUE(again->isInitialSyncCompleteForPairingID(kB));
}

TEST_F(SyncStateManagerTest, ALegacyCompletedStateIsMigratedOnceAndTheFileRemoved) {
  auto store0 = makeStore();
  std::filesystem::path legacy = store0->syncStatePersistentURL();
  store0.reset();
  platform::Dictionary archived;
  {
    // Written the way earlier releases wrote it.
    struct Legacy : platform::archive::Codable {
      std::string_view className() const override { return "PSDDeviceSyncState"; }
      void encodeWithCoder(platform::archive::KeyedArchiver& coder) const override {
        coder.encodeString("pairingID", kA);
        coder.encodeUInt64("initialSyncState", 3);
      }
    } legacyState;
    auto bytes = platform::archive::KeyedArchiver::archivedData(legacyState);
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(platform::files::createDirectory(legacy.parent_path(), platform::files::Intermediates::Create).ok());
    ASSERT_TRUE(platform::files::writeAtomically(legacy, *bytes, platform::files::DataProtection::None).ok());
  }
  auto store = makeStore();
  EXPECT_TRUE(store->isSyncCompleteForPairingID(kA));
  EXPECT_FALSE(std::filesystem::exists(legacy));
  EXPECT_EQ(store->domainAccessorForPairingID(kA)->copyValue(kHasCompletedInitialSyncKey), platform::Value(true));

  ASSERT_TRUE(platform::files::writeAtomically(legacy, {'j', 'u', 'n', 'k'}, platform::files::DataProtection::None).ok());
  registry->add(kB, root.path() / "pairings" / kB);
  auto third = makeStore();
  EXPECT_FALSE(std::filesystem::exists(legacy));  // unreadable: removed, nothing migrated
  EXPECT_FALSE(third->isSyncCompleteForPairingID(kB));
}

TEST_F(SyncStateManagerTest, ADeviceWithoutAPairingStoreStillRecordsInMemory) {
  registry->add(kB, {}, /*makeActive=*/false);
  auto store = makeStore();
  EXPECT_FALSE(store->domainAccessorForPairingID(kB));
  recordAndWait(*store, kB);
  EXPECT_TRUE(store->isSyncCompleteForPairingID(kB));
}

// A device the registry could not give a store for a moment is read again later, not
// remembered as "not synced" for the rest of the process.
TEST_F(SyncStateManagerTest, AnUnreadableDeviceIsAskedAgainOnceItsStoreIsKnown) {
  const auto storePath = root.path() / "pairings" / kB;
  auto domain = platform::SyncedDomainAccessor::make(platform::pairedsync::PSYRerovoRoroDomainName, kB, storePath);
  ASSERT_TRUE(domain);
  ASSERT_TRUE(domain->setValue(kHasCompletedInitialSyncKey, platform::Value(true)).ok());
  ASSERT_TRUE(domain->synchronize().ok());
  registry->add(kB, {}, /*makeActive=*/false);
  auto store = makeStore();
  EXPECT_FALSE(store->isSyncCompleteForPairingID(kB));
  registry->devices[kB].pairingStorePath = storePath;
  EXPECT_TRUE(store->isSyncCompleteForPairingID(kB));
}

}  // namespace
}  // namespace gorvand
