// What a new wrist device may be restored from, over the backup service's files and the
// in-process registry: the version filter, the order, the service failing, lagging or
// never answering, damaged backups, restores, and the device being set up never offered
// as its own source. Also the set-up choices that wait for the watch's pairing store.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "apps/Vazuda/registry/testing/ZRFakeAppRegistry.h"
#include "apps/Vazuda/setup/TRVBackupManager.h"
#include "apps/Vazuda/setup/TRVSyncedChoices.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/bundle/testing/BundleFiles.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/registry/Diffs.h"
#include "platform/registry/RegistryNames.h"
#include "platform/ui/testing/Driver.h"

namespace vazuda {
namespace {

namespace reg = platform::registry;
using platform::Dictionary;
using platform::Value;
using testing::ZRFakeRegistry;

class BackupManagerTest : public platform::ipc::testing::PrivateBusTest {
 protected:
  void SetUp() override {
    PrivateBusTest::SetUp();
    if (HasFatalFailure()) return;
    registry_ = ZRFakeRegistry::create();
    registry_->install();
    driver_ = std::make_unique<platform::ui::testing::AppDriver>();
    ZRAppRegistry::sharedInstance()->start();
    manager().reset();
  }
  void TearDown() override {
    manager().reset();
    TRVSyncedChoices::shared().reset();
    driver_.reset();
    ZRFakeRegistry::uninstall();
    ZRAppRegistry::resetSharedInstance();
    registry_.reset();
    PrivateBusTest::TearDown();
  }
  static TRVBackupManager& manager() { return TRVBackupManager::sharedBackupManager(); }

  void backup(const std::string& id, const std::string& version, double modified,
              std::optional<std::string> product = std::nullopt) {
    Dictionary d{{"identifier", Value(id)},
                 {"name", Value("Watch " + id)},
                 {"systemVersion", Value(version)},
                 {"lastModificationDate", Value(platform::Date::fromUnixTime(modified))}};
    if (product) d.set("productName", Value(*product));
    platform::bundle::testing::writePropertyList(
        platform::files::devicePath(platform::backup::kZBBackupsDirectory) / (id + ".plist"), Value(d));
  }
  void behave(const char* key, const char* value) {
    ASSERT_TRUE(platform::UserDefaults::shared().setAppValue(key, Value(value), platform::backup::kZBSettingsDomain).ok());
  }
  // A watch in the registry, with its system version, paired (and active when asked).
  void watch(const platform::Uuid& id, const std::string& version, bool active, bool archived = false) {
    registry_->addDevice(id, "Watch");
    if (!archived) registry_->pair(id);
    reg::ZRDevicePropertyDiffs properties;
    properties[reg::ZRDevicePropertySystemVersion] = reg::ZRDevicePropertyDiffType::set(Value(version));
    if (archived) properties[reg::ZRDevicePropertyIsArchived] = reg::ZRDevicePropertyDiffType::set(Value(true));
    registry_->applyDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
        {{id, reg::ZRDeviceDiffType::set(std::move(properties), reg::ZRChangeTypeUpdate)}}));
    if (active) registry_->makeActive(id);
    settle();
  }
  void settle() {
    for (int i = 0; i < 5; ++i) driver_->runUntilIdle();
  }
  static std::vector<std::string> ids(const std::vector<platform::backup::ZBBackup>& backups) {
    std::vector<std::string> out;
    for (const auto& b : backups) out.push_back(b.identifier);
    return out;
  }
  // A restore and its answer, which comes on the service's queue.
  std::optional<platform::Error> restore(const std::function<void(TRVBackupManager::Completion)>& start) {
    bool answered = false;
    std::optional<platform::Error> error;
    start([&](std::optional<platform::Error> e) {
      error = std::move(e);
      answered = true;
    });
    EXPECT_TRUE(driver_->runUntil([&] { return answered; }, 20));
    return error;
  }

  std::shared_ptr<ZRFakeRegistry> registry_;
  std::unique_ptr<platform::ui::testing::AppDriver> driver_;
};

TEST_F(BackupManagerTest, OnlyBackupsNotNewerThanTheMinimumAreOfferedNewestFirst) {
  backup("a", "3.2", 1'000);
  backup("b", "4.0", 3'000);
  backup("c", "4.1", 2'000);
  backup("d", "8.2.1", 4'000);
  std::ofstream(platform::files::devicePath(platform::backup::kZBBackupsDirectory) / "damaged.plist") << "not a plist";
  manager().setMinBrelixVersion("4.0");
  EXPECT_EQ(ids(manager().backups()), (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE(manager().shouldOfferToRestore());
  // A backup without a product name is read by its version's family.
  platform::backup::ZBBackup handra, brelix;
  handra.systemVersion = "8.2.1";
  brelix.systemVersion = "2.0";
  EXPECT_EQ(TRVBackupSystemName(handra), "Handra OS");
  EXPECT_EQ(TRVBackupSystemName(brelix), "Brelix");
  brelix.productName = "Other OS";
  EXPECT_EQ(TRVBackupSystemName(brelix), "Other OS");
  // Every call lists the service again.
  backup("e", "2.0", 5'000);
  EXPECT_EQ(ids(manager().backups()), (std::vector<std::string>{"e", "b", "a"}));
}

TEST_F(BackupManagerTest, AServiceThatFailsLagsOrNeverAnswersOffersNothingAndDoesNotHang) {
  backup("a", "3.2", 1'000);
  manager().setMinBrelixVersion("4.0");
  for (const char* behavior : {"fail", "silent"}) {
    SCOPED_TRACE(behavior);
    manager().reset();
    manager().setMinBrelixVersion("4.0");
    behave("ListBehavior", behavior);
    EXPECT_TRUE(manager().backups().empty());
    EXPECT_FALSE(manager().shouldOfferToRestore());
  }
  // A lag longer than the wait: nothing now, the backup once the answer has come.
  manager().reset();
  manager().setMinBrelixVersion("4.0");
  behave("ListBehavior", "normal");
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("LagSeconds", Value(30.0), platform::backup::kZBSettingsDomain).ok());
  EXPECT_TRUE(manager().backups().empty());
  driver_->advance(31);
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("LagSeconds", Value(), platform::backup::kZBSettingsDomain).ok());
  EXPECT_EQ(ids(manager().backups()), (std::vector<std::string>{"a"}));
}

TEST_F(BackupManagerTest, WatchesAreFilteredByVersionAndTheOneBeingSetUpIsNeverItsOwnSource) {
  const auto old = platform::Uuid::random(), newer = platform::Uuid::random(), archived = platform::Uuid::random(),
             fresh = platform::Uuid::random();
  watch(old, "4.0", false);
  watch(newer, "4.2", false);
  watch(archived, "3.0", false, true);
  watch(fresh, "4.0", true);  // paired just now, on the same system as the minimum
  manager().setMinBrelixVersion("4.0");
  std::vector<platform::Uuid> offered;
  for (const auto& device : manager().pairedDevices()) offered.push_back(*device->pairingID());
  EXPECT_EQ(offered, (std::vector<platform::Uuid>{old, archived}));
  EXPECT_TRUE(manager().shouldOfferToRestore());
}

TEST_F(BackupManagerTest, ARestoreThatSucceedsIsRememberedAndOneThatFailsIsNot) {
  backup("a", "3.2", 1'000);
  const auto target = platform::Uuid::random(), source = platform::Uuid::random();
  watch(source, "3.0", false);
  watch(target, "4.0", true);
  manager().setMinBrelixVersion("4.0");
  auto list = manager().backups();
  ASSERT_EQ(list.size(), 1u);
  auto device = ZRAppRegistry::sharedInstance()->deviceForPairingID(target);
  auto from = ZRAppRegistry::sharedInstance()->deviceForPairingID(source);

  behave("RestoreBehavior", "fail");
  EXPECT_TRUE(restore([&](auto done) { manager().restoreFromBackup(list[0], device, done); }).has_value());
  EXPECT_FALSE(manager().didRestore());

  behave("RestoreBehavior", "normal");
  EXPECT_FALSE(restore([&](auto done) { manager().restoreFromDevice(from, device, done); }).has_value());
  EXPECT_TRUE(manager().didRestore());
  EXPECT_EQ(manager().deviceNameToRestore(), std::nullopt);
  EXPECT_EQ(manager().targetDevice()->pairingID(), target);

  EXPECT_FALSE(restore([&](auto done) { manager().restoreFromBackup(list[0], device, done); }).has_value());
  EXPECT_EQ(manager().deviceNameToRestore(), "Watch a");
  auto restores = platform::files::readFile(platform::files::devicePath(platform::backup::kZBBackupsDirectory) / "Restores.plist");
  EXPECT_TRUE(restores.ok()) << "the service keeps the restores it carried out";
  manager().reset();
  EXPECT_FALSE(manager().didRestore());
}

TEST_F(BackupManagerTest, AChoiceMadeBeforeThePairingStoreExistsIsWrittenOnceItDoes) {
  const auto id = platform::Uuid::random();
  watch(id, "4.0", true);
  TRVSyncedChoices::shared().write(kTRVWatchDomain, kTRVWornOnRightArmKey, Value(true));
  EXPECT_EQ(TRVSyncedChoices::shared().pendingCount(), 1u) << "no store yet";
  const auto store = platform::files::deviceRoot() / "pairings" / id.string();
  reg::ZRDevicePropertyDiffs properties;
  properties[reg::ZRDevicePropertyLocalPairingDataStorePath] = reg::ZRDevicePropertyDiffType::set(Value(store.string()));
  registry_->applyDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
      {{id, reg::ZRDeviceDiffType::set(std::move(properties), reg::ZRChangeTypeUpdate)}}));
  settle();
  EXPECT_EQ(TRVSyncedChoices::shared().pendingCount(), 0u);
  auto domain = platform::SyncedDomainAccessor::make(kTRVWatchDomain, id.string(), store);
  ASSERT_TRUE(domain);
  EXPECT_EQ(domain->copyValue(kTRVWornOnRightArmKey), Value(true));
}

}  // namespace
}  // namespace vazuda
