// What a new wrist device may be restored from, over an in-process backup service and the
// in-process registry: the version filter, the order, the service failing, lagging or
// never answering, damaged records, restores, and the device being set up never offered
// as its own source. Also the set-up choices that wait for the watch's pairing store.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "apps/Vazuda/registry/testing/ZRFakeAppRegistry.h"
#include "apps/Vazuda/setup/TRVBackupManager.h"
#include "apps/Vazuda/setup/TRVKivraWristSelectionView.h"
#include "apps/Vazuda/shell/TRVMigrationProvider.h"
#include "apps/Vazuda/registry/TRVSyncedChoices.h"
#include "apps/Vazuda/setup/TRVSetupController.h"
#include "apps/Vazuda/shell/TRVSetupController.h"
#include "apps/Vazuda/setup/MGBVazudaCompanionController.h"
#include "apps/Vazuda/setup/pages/TRVRestoreSelectionViewController.h"
#include "apps/Vazuda/setup/pages/TRVSetupPages.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/bundle/testing/BundleFiles.h"
#include "platform/backup/ZBManager.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/testing/FakeService.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/registry/Diffs.h"
#include "platform/registry/RegistryNames.h"
#include "platform/settings/BPSDevice.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "apps/Vazuda/support/MGBVazudaTelemetry.h"
#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "platform/ui/Application.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Notifications.h"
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
    driver_ = std::make_unique<platform::ui::testing::AppDriver>();
    // The registry the manager and the pages are handed, as the app hands its own.
    client_ = registry_->client();
    bindService();
    manager().setBackupController(platform::backup::ZBManager::initWithClient(
        service_.client(), platform::dispatch::Queue::global(platform::dispatch::QoS::UserInitiated)));
    manager().reset();
  }
  void TearDown() override {
    // Requests the silent service kept get their answer, so nothing waits on them.
    for (auto& request : unanswered_) request.reply({});
    unanswered_.clear();
    driver_->advance(60);
    manager().setBackupController(nullptr);
    manager().reset();
    driver_.reset();
    client_.reset();
    registry_.reset();
    PrivateBusTest::TearDown();
  }
  static TRVBackupManager& manager() { return TRVBackupManager::sharedBackupManager(); }
  // The offered backups once the service has answered the listing this call asks for (the
  // first answer of a listing comes later, never during the call).
  std::vector<platform::backup::ZBBackup> listed() {
    manager().backups();
    const auto asked = manager().reloadsAsked();
    EXPECT_TRUE(driver_->runUntil([&] { return manager().reloadsLanded() >= asked; }, 20)) << "no answer";
    return manager().backups();
  }

  // The in-process service answers from records_, as the test tells it to behave.
  void bindService() {
    using I = platform::backup::ZBServerInterface;
    service_.on(I::kListBackups, [this](platform::ipc::RequestFor<I::kListBackups> request) {
      if (listBehavior_ == "fail") return request.fail(platform::backup::ZBError(platform::backup::kZBErrorNoSuchDevice, "down"));
      if (listBehavior_ == "silent") return unanswered_.push_back(request);
      if (lagSeconds_ > 0) {
        platform::dispatch::Queue::global(platform::dispatch::QoS::Default)
            ->after(lagSeconds_, [request, records = records_] { request.reply(records); });
        return;
      }
      request.reply(records_);
    });
    service_.on(I::kRestoreFromBackupID, [this](platform::ipc::RequestFor<I::kRestoreFromBackupID> request,
                                                std::optional<platform::Uuid> backup, std::optional<platform::Uuid> target) {
      asked_.push_back("backup:" + (backup ? backup->string() : ""));
      if (restoreFails_) return request.fail(platform::backup::ZBError(platform::backup::kZBErrorNoSuchBackup, "gone"));
      restores_.push_back("backup:" + (backup ? backup->string() : "") + " -> " + (target ? target->string() : ""));
      request.reply();
    });
    service_.on(I::kRestoreFromPairingID, [this](platform::ipc::RequestFor<I::kRestoreFromPairingID> request,
                                                 std::optional<platform::Uuid> source, std::optional<platform::Uuid> target) {
      asked_.push_back("device:" + (source ? source->string() : ""));
      if (restoreFails_) return request.fail(platform::backup::ZBError(platform::backup::kZBErrorNoSuchDevice, "gone"));
      restores_.push_back("device:" + (source ? source->string() : "") + " -> " + (target ? target->string() : ""));
      request.reply();
    });
  }

  void backup(const std::string& id, const std::string& version, double modified,
              std::optional<std::string> product = std::nullopt) {
    platform::backup::ZBBackup record;
    record.uuid = platform::Uuid::random();
    record.name = "Watch " + id;
    record.systemVersion = version;
    record.productName = product;
    record.lastModificationDate = platform::Date::fromUnixTime(modified);
    records_.push_back(record.toDictionary());
  }
  void behave(const char* key, const char* value) {
    if (std::string(key) == "ListBehavior") listBehavior_ = value;
    if (std::string(key) == "RestoreBehavior") restoreFails_ = std::string(value) == "fail";
  }
  // A watch in the registry, with its system version, paired (and active when asked).
  void watch(const platform::Uuid& id, const std::string& version, bool active, bool archived = false) {
    watchIn(*registry_, id, "Watch", version, active, archived);
  }
  // The same in another registry, by name.
  void watchIn(ZRFakeRegistry& registry, const platform::Uuid& id, const std::string& name, const std::string& version,
               bool active, bool archived = false) {
    registry.addDevice(id, name);
    if (!archived) registry.pair(id);
    reg::ZRDevicePropertyDiffs properties;
    properties[reg::ZRDevicePropertySystemVersion] = reg::ZRDevicePropertyDiffType::set(Value(version));
    if (archived) properties[reg::ZRDevicePropertyIsArchived] = reg::ZRDevicePropertyDiffType::set(Value(true));
    registry.applyDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
        {{id, reg::ZRDeviceDiffType::set(std::move(properties), reg::ZRChangeTypeUpdate)}}));
    if (active) registry.makeActive(id);
    settle();
  }
  void settle() {
    for (int i = 0; i < 5; ++i) driver_->runUntilIdle();
  }
  static std::vector<std::string> ids(const std::vector<platform::backup::ZBBackup>& backups) {
    std::vector<std::string> out;
    for (const auto& b : backups) out.push_back(b.name.substr(std::string("Watch ").size()));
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
  std::shared_ptr<ZRAppRegistryInterface> client_;
  std::unique_ptr<platform::ui::testing::AppDriver> driver_;
  platform::ipc::testing::FakeService<platform::backup::ZBServerInterface> service_;
  std::vector<Dictionary> records_;
  std::string listBehavior_ = "normal";
  double lagSeconds_ = 0;
  bool restoreFails_ = false;
  std::vector<platform::ipc::RequestFor<platform::backup::ZBServerInterface::kListBackups>> unanswered_;
  std::vector<std::string> restores_;
  // Every restore asked for, failed ones too, by its source.
  std::vector<std::string> asked_;
};

TEST_F(BackupManagerTest, OnlyBackupsNotNewerThanTheMinimumAreOfferedNewestFirst) {
  backup("a", "3.2", 1'000);
  backup("b", "4.0", 3'000);
  backup("c", "4.1", 2'000);
  backup("d", "8.2.1", 4'000);
  records_.push_back(Dictionary{{"uuid", Value("not an identifier")}, {"name", Value("Watch x")}});
  manager().setMinBrelixVersion("4.0");
  EXPECT_EQ(ids(listed()), (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE(manager().shouldOfferToRestore(client_));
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
  EXPECT_EQ(ids(listed()), (std::vector<std::string>{"e", "b", "a"}));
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
    EXPECT_FALSE(manager().shouldOfferToRestore(client_));
    if (std::string(behavior) == "fail") {
      EXPECT_TRUE(listed().empty());
    }
  }
  // A lag longer than the wait: nothing now, the backup once the answer has come.
  manager().reset();
  manager().setMinBrelixVersion("4.0");
  behave("ListBehavior", "normal");
  lagSeconds_ = 30;
  EXPECT_TRUE(manager().backups().empty());
  driver_->advance(31);
  lagSeconds_ = 0;
  EXPECT_EQ(ids(listed()), (std::vector<std::string>{"a"}));
}

// The list arrives after the question: the change is told once on the main queue, so the
// wrist choice shows the restore button then; an answer that changes nothing tells nobody
// (a page that asks again on the notice would otherwise ask for ever).
TEST_F(BackupManagerTest, ALateListIsToldOnceAndTheRestoreChoiceFollowsIt) {
  const auto id = platform::Uuid::random();
  watch(id, "4.0", true);
  int notices = 0;
  auto token = platform::ui::NSNotificationCenter::defaultCenter().addObserverForName(
      kTRVBackupManagerBackupsDidChangeNotification, nullptr, [&](const platform::ui::NSNotification&) { ++notices; });
  auto view = std::make_shared<TRVKivraWristSelectionView>(platform::ui::CGRect{0, 0, 375, 667});
  // The page that shows the view hands it the registry, as the set-up's pages do.
  class Page : public TRVKivraWristSelectionViewDelegate {
   public:
    TRVAppServices services;
    TRVAppServices wristSelectionServices() const override { return services; }
    void donePickedLeftArm(bool) override {}
  };
  auto page = std::make_shared<Page>();
  page->services.registryClient = [client = client_] { return client; };
  view->setDelegate(page);
  backup("a", "3.2", 1'000);
  lagSeconds_ = 5;
  view->setMode(TRVKivraSetupModeRestoreChoice);
  EXPECT_FALSE(view->offersRestore()) << "nothing listed yet";
  driver_->advance(6);
  ASSERT_TRUE(driver_->runUntil([&] { return view->offersRestore(); }, 20));
  lagSeconds_ = 0;
  // The view asked again on the notice; that answer and the next ones are the same list.
  settle();
  listed();
  settle();
  EXPECT_EQ(notices, 1);
  platform::ui::NSNotificationCenter::defaultCenter().removeObserver(token);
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
  for (const auto& device : manager().pairedDevices(client_)) offered.push_back(*device->pairingID());
  EXPECT_EQ(offered, (std::vector<platform::Uuid>{old, archived}));
  EXPECT_TRUE(manager().shouldOfferToRestore(client_));
}

// The watches offered are those of the registry the caller hands, and the one being set up
// is that registry's active watch: none of the fixture's registry's watches is offered.
TEST_F(BackupManagerTest, TheWatchesOfferedAreThoseOfTheRegistryHanded) {
  const auto here = platform::Uuid::random(), there = platform::Uuid::random(), fresh = platform::Uuid::random();
  watch(here, "3.0", false);
  auto handed = ZRFakeRegistry::create();
  auto handedClient = handed->client();
  watchIn(*handed, there, "Watch", "3.0", false);
  watchIn(*handed, fresh, "Watch", "3.0", true);
  manager().setMinBrelixVersion("4.0");
  std::vector<platform::Uuid> offered;
  for (const auto& device : manager().pairedDevices(handedClient)) offered.push_back(*device->pairingID());
  EXPECT_EQ(offered, std::vector<platform::Uuid>{there});
}

TEST_F(BackupManagerTest, ARestoreThatSucceedsIsRememberedAndOneThatFailsIsNot) {
  backup("a", "3.2", 1'000);
  const auto target = platform::Uuid::random(), source = platform::Uuid::random();
  watch(source, "3.0", false);
  watch(target, "4.0", true);
  manager().setMinBrelixVersion("4.0");
  auto list = listed();
  ASSERT_EQ(list.size(), 1u);
  auto device = client_->deviceForPairingID(target);
  auto from = client_->deviceForPairingID(source);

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
  EXPECT_EQ(restores_, (std::vector<std::string>{"device:" + source.string() + " -> " + target.string(),
                                                "backup:" + list[0].identifier() + " -> " + target.string()}))
      << "the service was asked for exactly the restores made";
  manager().reset();
  EXPECT_FALSE(manager().didRestore());
}

TEST_F(BackupManagerTest, AChoiceMadeBeforeThePairingStoreExistsIsWrittenOnceItDoes) {
  const auto id = platform::Uuid::random();
  watch(id, "4.0", true);
  auto choices = std::make_shared<TRVSyncedChoices>();
  choices->write(client_, kTRVWatchDomain, kTRVWornOnRightArmKey, Value(true));
  EXPECT_EQ(choices->pendingCount(), 1u) << "no store yet";
  const auto store = platform::files::deviceRoot() / "pairings" / id.string();
  reg::ZRDevicePropertyDiffs properties;
  properties[reg::ZRDevicePropertyLocalPairingDataStorePath] = reg::ZRDevicePropertyDiffType::set(Value(store.string()));
  registry_->applyDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
      {{id, reg::ZRDeviceDiffType::set(std::move(properties), reg::ZRChangeTypeUpdate)}}));
  settle();
  EXPECT_EQ(choices->pendingCount(), 0u);
  auto domain = platform::SyncedDomainAccessor::make(kTRVWatchDomain, id.string(), store);
  ASSERT_TRUE(domain);
  EXPECT_EQ(domain->copyValue(kTRVWornOnRightArmKey), Value(true));
}

// The watches the migration pages may move here: archived records with the migration
// capability and the first key revision, as the registry daemon itself decides; those
// with consent already given are the ones awaiting their move.
TEST_F(BackupManagerTest, TheMovableWatchesAreTheArchivedOnesCarryingTheMigrationKey) {
  const Value capable(platform::Array{Value(*platform::Uuid::parse(platform::registry::ZRDeviceCapabilityMigrationKey))});
  const Value other(platform::Array{Value(platform::Uuid::random())});
  struct Case {
    const char* name;
    bool archived;
    Value capabilities;
    std::int64_t revision;
    bool consent;
    bool movable;
  } cases[] = {
      {"archived with the key", true, capable, 1, false, true},
      {"archived with the key and consent", true, capable, 1, true, true},
      {"a later key revision", true, capable, 2, false, false},
      {"without the capability", true, other, 1, false, false},
      {"paired here, not archived", false, capable, 1, false, false},
  };
  std::vector<platform::Uuid> movable, pending;
  for (const Case& c : cases) {
    const auto id = platform::Uuid::random();
    registry_->addDevice(id, c.name);
    if (!c.archived) registry_->pair(id);
    reg::ZRDevicePropertyDiffs properties;
    if (c.archived) properties[reg::ZRDevicePropertyIsArchived] = reg::ZRDevicePropertyDiffType::set(Value(true));
    properties[reg::ZRDevicePropertyCapabilities] = reg::ZRDevicePropertyDiffType::set(c.capabilities);
    properties[reg::ZRDevicePropertyMigrationKeyRevision] = reg::ZRDevicePropertyDiffType::set(Value(c.revision));
    if (c.consent) properties[reg::ZRDevicePropertyMigrationConsent] = reg::ZRDevicePropertyDiffType::set(Value(true));
    registry_->applyDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
        {{id, reg::ZRDeviceDiffType::set(std::move(properties), reg::ZRChangeTypeUpdate)}}));
    if (c.movable && !c.consent) movable.push_back(id);
    if (c.movable && c.consent) pending.push_back(id);
  }
  settle();
  auto provider = TRVRegistryMigrationProvider([client = client_] { return client; });
  auto idsOf = [](const platform::settings::BPSDeviceList& devices) {
    std::set<platform::Uuid> out;
    for (const auto& device : devices) out.insert(*device->pairingID());
    return out;
  };
  EXPECT_EQ(idsOf(provider.migratableDevices()), std::set<platform::Uuid>(movable.begin(), movable.end()));
  EXPECT_EQ(idsOf(provider.pendingMigrationDevices()), std::set<platform::Uuid>(pending.begin(), pending.end()));
}

// The restore selection page over the same service and registry: its rows, a restore that
// waits for the watch's pairing store, a failure and the success that goes on.
class RestoreSelectionTest : public BackupManagerTest {
 protected:
  void SetUp() override {
    BackupManagerTest::SetUp();
    if (HasFatalFailure()) return;
    target_ = platform::Uuid::random();
    TRVAppServices services;
    services.registryClient = [registry = client_] { return registry; };
    engine_ = TRVSetupController::initWithMode(TRVSetupModeResetNotice, services, nullptr, TRVAppSetupFlowParts());
    driver_->showRootViewController(engine_->navigationController());
    engine_->run();
    driver_->finishTransitions();
  }
  void TearDown() override {
    engine_.reset();
    BackupManagerTest::TearDown();
  }
  // Two earlier watches, three backups and the watch being set up, with its store or not.
  void sources(bool withStore) {
    sourceA_ = platform::Uuid::random();
    sourceB_ = platform::Uuid::random();
    watch(sourceA_, "3.0", false);
    watch(sourceB_, "3.1", false);
    backup("a", "3.2", 3'000);
    backup("b", "3.0", 2'000);
    backup("c", "2.0", 1'000);
    watch(target_, "4.0", true);
    if (withStore) giveTheTargetItsStore();
    manager().setMinBrelixVersion("4.0");
    listed();
  }
  std::filesystem::path targetStore() {
    store_ = platform::files::deviceRoot() / "pairings" / target_.string();
    std::filesystem::create_directories(store_);
    return store_;
  }
  void giveTheTargetItsStore() {
    targetStore();
    reg::ZRDevicePropertyDiffs properties;
    properties[reg::ZRDevicePropertyLocalPairingDataStorePath] = reg::ZRDevicePropertyDiffType::set(Value(store_.string()));
    registry_->applyDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
        {{target_, reg::ZRDeviceDiffType::set(std::move(properties), reg::ZRChangeTypeUpdate)}}));
    settle();
  }
  std::shared_ptr<TRVRestoreSelectionViewController> openThePage() {
    engine_->guidrelControllerDone(*engine_->topGuidrelController(), std::string("TRVRestoreSelectionViewController"));
    driver_->finishTransitions();
    return std::dynamic_pointer_cast<TRVRestoreSelectionViewController>(engine_->topGuidrelController());
  }
  bool waitForRestores(std::size_t count) {
    return driver_->runUntil(
        [&] {
          driver_->finishTransitions();
          return restores_.size() >= count;
        },
        20);
  }
  std::shared_ptr<TRVSetupController> engine_;
  platform::Uuid target_, sourceA_, sourceB_;
  std::filesystem::path store_;
};

// The page takes the watch being set up and the other watches from its engine's registry,
// not from the fixture's registry, whose only watch is another.
TEST_F(RestoreSelectionTest, ThePageOffersTheWatchesOfItsEnginesRegistry) {
  watch(platform::Uuid::random(), "3.0", false);
  auto handed = ZRFakeRegistry::create();
  auto handedClient = handed->client();
  const auto avocet = platform::Uuid::random();
  watchIn(*handed, avocet, "Avocet", "3.0", false);
  watchIn(*handed, target_, "Plover", "4.0", true);
  manager().setMinBrelixVersion("4.0");
  listed();
  engine_.reset();
  TRVAppServices services;
  services.registryClient = [handedClient] { return handedClient; };
  engine_ = TRVSetupController::initWithMode(TRVSetupModeResetNotice, services, nullptr, TRVAppSetupFlowParts());
  driver_->showRootViewController(engine_->navigationController());
  engine_->run();
  driver_->finishTransitions();
  auto page = openThePage();
  ASSERT_TRUE(page);
  ASSERT_TRUE(page->device());
  EXPECT_EQ(page->device()->pairingID(), target_);
  ASSERT_EQ(page->numberOfRows(), 1u);
  EXPECT_EQ(page->titleForRow(0), "Avocet");
}

TEST_F(RestoreSelectionTest, WatchesComeBeforeBackupsAndEachRowRestoresItsOwnSource) {
  sources(true);
  auto list = listed();
  ASSERT_EQ(list.size(), 3u);
  // The watches in the manager's order (the registry's), both of them.
  auto watches = manager().pairedDevices(client_);
  ASSERT_EQ(watches.size(), 2u);
  std::set<platform::Uuid> ids{*watches[0]->pairingID(), *watches[1]->pairingID()};
  EXPECT_EQ(ids, (std::set<platform::Uuid>{sourceA_, sourceB_}));
  struct Case {
    std::size_t row;
    std::string restore;
  } cases[] = {
      {0, "device:" + watches[0]->pairingID()->string()}, {1, "device:" + watches[1]->pairingID()->string()},
      {2, "backup:" + list[0].identifier()},
      {3, "backup:" + list[1].identifier()}, {4, "backup:" + list[2].identifier()},
  };
  restoreFails_ = true;  // each restore fails, so the same page takes the next row
  auto page = openThePage();
  ASSERT_TRUE(page);
  ASSERT_EQ(page->numberOfRows(), 5u);
  EXPECT_EQ(page->titleForRow(2), "Watch a");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    asked_.clear();
    ASSERT_TRUE(driver_->tap("id:restore.row." + std::to_string(c.row))) << driver_->dumpTree();
    ASSERT_TRUE(driver_->runUntil([&] { return page->acceptsTouches(); }, 20));
    ASSERT_EQ(driver_->alerts().size(), 1u);
    EXPECT_EQ(driver_->alerts().front().title, "Restore Failed");
    EXPECT_EQ(driver_->alerts().front().message.value_or("").find("%@"), std::string::npos);
    ASSERT_TRUE(driver_->pickAlertAction("OK"));
    driver_->finishTransitions();
    EXPECT_EQ(engine_->topGuidrelController(), page) << "a failed restore keeps the page";
    EXPECT_EQ(asked_, std::vector<std::string>{c.restore});
  }
}

TEST_F(RestoreSelectionTest, ARestoreWaitsForTheWatchsStoreThenTellsTheRestoredCrownAndGoesOn) {
  sources(false);
  auto page = openThePage();
  ASSERT_TRUE(page);
  ASSERT_TRUE(driver_->tap("id:restore.row.3"));
  driver_->runUntilIdle();
  EXPECT_TRUE(page->isWaitingForPairingDataStore());
  EXPECT_TRUE(restores_.empty()) << "nothing starts before the store exists";
  // The restored domain says crown on the left (invertUI); then the registry reports the
  // store.
  auto domain = platform::SyncedDomainAccessor::make(kTRVWatchDomain, target_.string(), targetStore());
  ASSERT_TRUE(domain);
  ASSERT_TRUE(domain->setValue(kTRVInvertUIKey, Value(true)).ok());
  ASSERT_TRUE(domain->synchronize().ok());
  giveTheTargetItsStore();
  ASSERT_TRUE(waitForRestores(1));
  EXPECT_EQ(restores_.front().rfind("backup:", 0), 0u);
  // Done: the flow goes on to the exchange hold after it.
  ASSERT_TRUE(driver_->runUntil([&] { return engine_->nextControllerAfterHold() != nullptr; }, 20));
  EXPECT_TRUE(std::dynamic_pointer_cast<TRVInitialProperyExchangeViewController>(engine_->nextControllerAfterHold()));
  EXPECT_FALSE(page->isWaitingForPairingDataStore());
  EXPECT_EQ(engine_->vazudaController().crownOnRight(), std::optional<bool>(false));
  EXPECT_TRUE(driver_->alerts().empty());
}

TEST(WristVideoFrameTest, TheMoviesFrameFollowsTheScreenScaleAndTheCaseSize) {
  struct Case {
    double scale;
    std::int64_t size;
    platform::ui::CGRect frame;
  };
  for (const auto& c : {Case{2, 1, {36.5, 88.5, 115.5, 144.5}}, Case{2, 0, {39.5, 92, 109, 136}},
                        Case{1, 7, {39.5, 92, 109, 136}}, Case{3, 1, {42, 106, 135, 169}},
                        Case{2.5, 2, {51, 116, 118, 147}}}) {
    EXPECT_EQ(TRVWristVideoFrame(c.scale, c.size), c.frame) << "scale " << c.scale << " size " << c.size;
  }
}

TEST_F(BackupManagerTest, TheWristChoiceShowsTheWatchWithTheMoviesInsideIt) {
  auto view = std::make_shared<TRVKivraWristSelectionView>(platform::ui::CGRect{0, 0, 375, 667});
  ASSERT_FALSE(view->subviews().empty());
  // Under every label and button, and the movies' view inside the picture at the table's frame.
  EXPECT_EQ(view->subviews().front().get(), static_cast<platform::ui::UIView*>(&view->watchView()));
  EXPECT_EQ(view->deviceInsignia().superview(), static_cast<platform::ui::UIView*>(&view->watchView()));
  const auto expected = TRVWristVideoFrame(platform::ui::UIScreen::mainScreen().scale(),
                                           MGBVazudaWatchAttributeController::sharedDeviceController().size());
  EXPECT_EQ(view->deviceInsignia().frame(), expected);
  ASSERT_TRUE(view->player());
  EXPECT_TRUE(view->player()->muted);
  EXPECT_EQ(view->player()->actionAtItemEnd, platform::ui::AVPlayerActionAtItemEnd::None);
}

// The watch is drawn around the movies' frame where the page's layout puts it, and the
// choices lie under it: nothing covers the face the movies play on.
TEST_F(BackupManagerTest, TheWristChoiceDrawsTheWatchAroundTheMoviesWithTheChoicesBelowIt) {
  using platform::ui::CGRect;
  auto view = std::make_shared<TRVKivraWristSelectionView>(CGRect{0, 0, 375, 667});
  view->layoutIfNeeded();
  ASSERT_EQ(platform::settings::BPSCurrentScreenType(), 2) << "a phone of 375 x 667 points";
  const CGRect movies = view->deviceInsignia().frame();
  const CGRect picture = view->watchView().frame();
  // The movies' frame with the same margins left and right, and above as below, centred and
  // ending 211.5 points above the screen's bottom.
  EXPECT_DOUBLE_EQ(picture.width(), 2 * movies.minX() + movies.width());
  EXPECT_DOUBLE_EQ(picture.height(), 2 * movies.minY() + movies.height());
  EXPECT_DOUBLE_EQ(picture.minX(), std::floor((375 - picture.width()) / 2));
  EXPECT_DOUBLE_EQ(picture.maxY(), 667 - 211.5);
  // The case is drawn at the picture's size: its band above the face, its case around it,
  // the face itself dark; a case smaller than the movies' frame would leave them on black.
  auto& watchCase = view->watchView().caseImageView();
  EXPECT_EQ(watchCase.frame(), (CGRect{0, 0, picture.width(), picture.height()}));
  ASSERT_TRUE(watchCase.image());
  const double scale = watchCase.image()->scale();
  auto alphaAt = [&](double x, double y) {
    return watchCase.image()->pixelAt(static_cast<int>(x * scale), static_cast<int>(y * scale)).alpha;
  };
  EXPECT_GT(alphaAt(movies.midX(), 2), 0.9) << "the band";
  EXPECT_GT(alphaAt(movies.midX(), movies.minY() - 3), 0.9) << "the case above the face";
  EXPECT_GT(alphaAt(movies.minX() - 3, movies.midY()), 0.9) << "the case beside the face";
  EXPECT_LT(alphaAt(2, 2), 0.1) << "nothing beside the band";
  for (const char* id : {"wristChoice.setUpAsNew", "wristChoice.restore", "wristChoice.update", "wristChoice.left",
                         "wristChoice.right", "wristChoice.checkingVersion"}) {
    platform::ui::UIView* found = nullptr;
    for (const auto& sub : view->subviews())
      if (sub->accessibilityIdentifier() == id) found = sub.get();
    ASSERT_TRUE(found) << id;
    EXPECT_GE(found->frame().minY(), picture.maxY()) << id;
    EXPECT_LE(found->frame().maxY(), 667) << id;
  }
}


// Stand-in movies beside the app's pictures: a duration, and first and last stills of a colour.
TEST_F(BackupManagerTest, TheMoviesPlayOnceTheViewShowsAndTheSecondStaysOnItsLastFrame) {
  const auto previous = platform::ui::UIImage::mainBundleResourcePath();
  const auto dir = driver_->deviceRoot() / "wrist-movies";
  std::filesystem::create_directories(dir / "DeviceAssets");
  const auto& attributes = MGBVazudaWatchAttributeController::sharedDeviceController();
  const double scale = platform::ui::UIScreen::mainScreen().scale();
  const auto first = TRVOutroMovieName("Outro1", attributes.material(), attributes.size(), 4, scale);
  const auto second = TRVOutroMovieName("Outro2", 3, attributes.size(), 5, scale);
  for (const auto& [name, seconds] : {std::pair{first, "2"}, std::pair{second, "3"}}) {
    std::ofstream(dir / "DeviceAssets" / (name + ".mov")) << "movie";
    std::ofstream(dir / "DeviceAssets" / (name + ".mov.duration")) << seconds;
  }
  platform::ui::UIImage::setMainBundleResourcePath(dir);
  auto view = std::make_shared<TRVKivraWristSelectionView>(platform::ui::CGRect{0, 0, 375, 667});
  ASSERT_TRUE(driver_->runUntil([&] { return view->assetsLoaded(); }, 5));
  EXPECT_TRUE(view->player()->items().empty()) << "nothing plays while the view is hidden";
  view->setMode(TRVKivraSetupModeIndeterminate);
  ASSERT_EQ(view->player()->items().size(), 2u);
  EXPECT_EQ(view->player()->currentItem()->asset()->url().filename(), first + ".mov");
  driver_->advance(2.5);
  driver_->runUntilIdle();
  ASSERT_TRUE(view->player()->currentItem());
  EXPECT_EQ(view->player()->currentItem()->asset()->url().filename(), second + ".mov") << "the first is followed by the second";
  EXPECT_GT(view->player()->rate(), 0);
  driver_->advance(4);
  driver_->runUntilIdle();
  ASSERT_TRUE(view->player()->currentItem());
  EXPECT_EQ(view->player()->currentItem()->asset()->url().filename(), second + ".mov");
  EXPECT_EQ(view->player()->rate(), 0) << "held at the end";
  EXPECT_NEAR(view->player()->currentTime(), 3 - 1.0 / 60, 1e-6);
  platform::ui::UIImage::setMainBundleResourcePath(previous);
}

// The second movie is the watch's own material's when the download of its device assets
// linked it into the cache; a link to nothing, or a file that no download made, leaves the
// default material's under the generic mask. A download that ends while the first movie
// still plays brings the watch's movie in its place, one that ends later changes nothing.
TEST_F(BackupManagerTest, TheWatchsOwnMaterialsMovieComesFromItsDownloadWhileItIsThere) {
  namespace fs = std::filesystem;
  const auto previous = platform::ui::UIImage::mainBundleResourcePath();
  const auto dir = driver_->deviceRoot() / "wrist-movies";
  fs::create_directories(dir / "DeviceAssets");
  auto& attributes = MGBVazudaWatchAttributeController::sharedDeviceController();
  attributes.setMaterial(2);
  attributes.setInternalSize(44);
  // The watch, the pictures' folder and the cache go back as they were however the test ends.
  struct Restore {
    MGBVazudaWatchAttributeController& attributes;
    fs::path resources;
    ~Restore() {
      attributes.setMaterial(0);
      attributes.setInternalSize(0);
      platform::ui::UIImage::setMainBundleResourcePath(resources);
      std::error_code ec;
      fs::remove_all(MGBVazudaAssetsCacheDirectory(), ec);
    }
  } restore{attributes, previous};
  const double scale = platform::ui::UIScreen::mainScreen().scale();
  const auto first = TRVOutroMovieName("Outro1", 2, 44, 4, scale);
  const auto fallback = TRVOutroMovieName("Outro2", 3, 44, 5, scale);
  const auto own = TRVOutroMovieName("Outro2", 2, 44, 5, scale);
  const auto movie = [](const fs::path& file, const char* seconds) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "movie";
    std::ofstream(file.string() + ".duration") << seconds;
  };
  movie(dir / "DeviceAssets" / (first + ".mov"), "2");
  movie(dir / "DeviceAssets" / (fallback + ".mov"), "3");
  platform::ui::UIGraphicsBeginImageContextWithOptions({20, 24}, true, 1);
  auto mask = platform::ui::UIGraphicsGetImageFromCurrentImageContext();
  platform::ui::UIGraphicsEndImageContext();
  ASSERT_TRUE(mask->writePNG(dir / "DeviceAssets" / (TRVOutroMovieName("generic-mask", 2, 44, 4, scale) + ".png")));
  platform::ui::UIImage::setMainBundleResourcePath(dir);
  const fs::path downloaded = driver_->deviceRoot() / "downloaded" / (own + ".mov");
  movie(downloaded, "4");
  const fs::path cache = MGBVazudaAssetsCacheDirectory();
  const fs::path link = cache / (own + ".mov");

  enum class Cache { Link, Dangling, PlainFile, None };
  struct Case {
    const char* name;
    Cache cache;
    bool ownMovie;
  };
  for (const auto& c : {Case{"linked", Cache::Link, true}, Case{"linked to nothing", Cache::Dangling, false},
                        Case{"a file no download made", Cache::PlainFile, false}, Case{"no download", Cache::None, false}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(cache);
    fs::create_directories(cache);
    if (c.cache == Cache::Link) fs::create_symlink(downloaded, link);
    if (c.cache == Cache::Dangling) fs::create_symlink(cache / "gone.mov", link);
    if (c.cache == Cache::PlainFile) movie(link, "4");
    auto view = std::make_shared<TRVKivraWristSelectionView>(platform::ui::CGRect{0, 0, 375, 667});
    ASSERT_TRUE(driver_->runUntil([&] { return view->assetsLoaded(); }, 5));
    ASSERT_TRUE(view->secondMovie());
    EXPECT_EQ(view->secondMovie()->asset()->url(), c.ownMovie ? downloaded : dir / "DeviceAssets" / (fallback + ".mov"));
    EXPECT_EQ(view->genericMask() != nullptr, !c.ownMovie);
  }

  // Downloaded while the first movie plays: the queue takes the watch's movie and no mask.
  fs::remove_all(cache);
  auto early = std::make_shared<TRVKivraWristSelectionView>(platform::ui::CGRect{0, 0, 375, 667});
  ASSERT_TRUE(driver_->runUntil([&] { return early->assetsLoaded(); }, 5));
  early->setMode(TRVKivraSetupModeIndeterminate);
  ASSERT_EQ(early->player()->items().size(), 2u);
  fs::create_directories(cache);
  fs::create_symlink(downloaded, link);
  platform::ui::NSNotificationCenter::defaultCenter().postNotificationName(kMGBVazudaAssetsDidPullNotification);
  ASSERT_TRUE(driver_->runUntil([&] { return early->secondMovie()->asset()->url() == downloaded; }, 5));
  ASSERT_EQ(early->player()->items().size(), 2u);
  EXPECT_EQ(early->player()->items()[1], early->secondMovie());
  EXPECT_FALSE(early->genericMask());
  driver_->advance(2.5);
  driver_->runUntilIdle();
  EXPECT_EQ(early->player()->currentItem(), early->secondMovie()) << "the watch's movie follows the first";

  // Downloaded once the default movie shows: it stays.
  fs::remove_all(cache);
  auto late = std::make_shared<TRVKivraWristSelectionView>(platform::ui::CGRect{0, 0, 375, 667});
  ASSERT_TRUE(driver_->runUntil([&] { return late->assetsLoaded(); }, 5));
  late->setMode(TRVKivraSetupModeIndeterminate);
  driver_->advance(2.5);
  driver_->runUntilIdle();
  const auto shown = late->secondMovie();
  fs::create_directories(cache);
  fs::create_symlink(downloaded, link);
  platform::ui::NSNotificationCenter::defaultCenter().postNotificationName(kMGBVazudaAssetsDidPullNotification);
  driver_->runUntilIdle();
  EXPECT_EQ(late->secondMovie(), shown);
  EXPECT_EQ(late->player()->currentItem(), shown);
}

// The edition of value 3 has second movies of its own (attribute set 6), its own
// material's downloaded and the default one alike; every other edition takes set 5.
TEST_F(BackupManagerTest, TheEditionChoosesTheSecondMoviesAttributeSet) {
  namespace fs = std::filesystem;
  const auto previous = platform::ui::UIImage::mainBundleResourcePath();
  const auto dir = driver_->deviceRoot() / "edition-movies";
  auto& attributes = MGBVazudaWatchAttributeController::sharedDeviceController();
  struct Restore {
    MGBVazudaWatchAttributeController& attributes;
    fs::path resources;
    ~Restore() {
      attributes.setDevice(nullptr);
      attributes.setMaterial(0);
      attributes.setInternalSize(0);
      platform::ui::UIImage::setMainBundleResourcePath(resources);
      std::error_code ec;
      fs::remove_all(MGBVazudaAssetsCacheDirectory(), ec);
    }
  } restore{attributes, previous};
  const double scale = platform::ui::UIScreen::mainScreen().scale();
  const auto movie = [](const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "movie";
    std::ofstream(file.string() + ".duration") << "2";
  };
  for (const auto& [edition, set] : {std::pair{0, 5}, std::pair{1, 5}, std::pair{3, 6}, std::pair{4, 5}}) {
    SCOPED_TRACE("edition " + std::to_string(edition));
    attributes.setDevice(std::make_shared<reg::ZRMutableDevice>(
        reg::ZRDeviceProperties{{kMGBEditionProperty, Value(std::int64_t{edition})}}));
    attributes.setMaterial(2);
    attributes.setInternalSize(44);
    EXPECT_EQ(attributes.edition(), edition);
    fs::remove_all(dir);
    fs::remove_all(MGBVazudaAssetsCacheDirectory());
    movie(dir / "DeviceAssets" / (TRVOutroMovieName("Outro1", 2, 44, 4, scale) + ".mov"));
    const auto fallback = dir / "DeviceAssets" / (TRVOutroMovieName("Outro2", 3, 44, set, scale) + ".mov");
    movie(fallback);
    platform::ui::UIImage::setMainBundleResourcePath(dir);
    auto view = std::make_shared<TRVKivraWristSelectionView>(platform::ui::CGRect{0, 0, 375, 667});
    ASSERT_TRUE(driver_->runUntil([&] { return view->assetsLoaded(); }, 5));
    ASSERT_TRUE(view->secondMovie());
    EXPECT_EQ(view->secondMovie()->asset()->url(), fallback);
    // The watch's own material's, once downloaded, of the same set.
    const fs::path downloaded = driver_->deviceRoot() / "edition-downloaded" / (TRVOutroMovieName("Outro2", 2, 44, set, scale) + ".mov");
    movie(downloaded);
    const fs::path cache = MGBVazudaAssetsCacheDirectory();
    fs::remove_all(cache);
    fs::create_directories(cache);
    fs::create_symlink(downloaded, cache / downloaded.filename());
    auto own = std::make_shared<TRVKivraWristSelectionView>(platform::ui::CGRect{0, 0, 375, 667});
    ASSERT_TRUE(driver_->runUntil([&] { return own->assetsLoaded(); }, 5));
    ASSERT_TRUE(own->secondMovie());
    EXPECT_EQ(own->secondMovie()->asset()->url(), downloaded);
  }
}

// The choices fade in and out on the animation clock by the steps of each mode change;
// without animation they are there at once.
TEST_F(BackupManagerTest, TheChoicesFadeByTheStepsOfEachModeChange) {
  auto view = std::make_shared<TRVKivraWristSelectionView>(platform::ui::CGRect{0, 0, 375, 667});
  auto shown = [&](const char* id) {
    std::function<platform::ui::UIView*(platform::ui::UIView&)> find = [&](platform::ui::UIView& v) -> platform::ui::UIView* {
      if (v.accessibilityIdentifier() == id) return &v;
      for (const auto& sub : v.subviews())
        if (auto* found = find(*sub)) return found;
      return nullptr;
    };
    auto* v = find(*view);
    return v ? v->presentationAlpha() : -1.0;
  };
  for (const char* id : {"wristChoice.watch", "wristChoice.title", "wristChoice.setUpAsNew", "wristChoice.left"}) {
    EXPECT_EQ(shown(id), 0) << id;
  }
  view->setMode(TRVKivraSetupModeRestoreChoice, true);
  struct Step {
    double at;  // seconds since the change
    const char* id;
    double alpha;
  };
  double now = 0;
  const auto check = [&](std::initializer_list<Step> steps) {
    for (const auto& step : steps) {
      driver_->advance(step.at - now);
      now = step.at;
      EXPECT_NEAR(shown(step.id), step.alpha, 1e-6) << step.id << " at " << step.at << " s";
    }
  };
  // The picture over 0.2 s; the title after 0.15 s over 0.35 s; set up after 0.25 s over 0.35 s.
  check({{0.1, "wristChoice.watch", 0.5},
         {0.1, "wristChoice.title", 0},
         {0.1, "wristChoice.setUpAsNew", 0},
         {0.325, "wristChoice.title", 0.5},
         {0.425, "wristChoice.setUpAsNew", 0.5},
         {0.6, "wristChoice.setUpAsNew", 1},
         {0.6, "wristChoice.watch", 1}});
  driver_->finishTransitions();

  // On to the wrist choice: set up goes over 0.25 s, the wrists come after 0.35 s over 0.35 s.
  now = 0;
  view->setMode(TRVKivraSetupModeWristChoice, true);
  check({{0.125, "wristChoice.setUpAsNew", 0.5},
         {0.3, "wristChoice.left", 0},
         {0.525, "wristChoice.right", 0.5},
         {0.7, "wristChoice.left", 1},
         {0.7, "wristChoice.setUpAsNew", 0}});
  driver_->finishTransitions();

  // And back: the wrists go over 0.25 s, set up comes back after 0.25 s.
  now = 0;
  view->setMode(TRVKivraSetupModeRestoreChoice, true);
  check({{0.125, "wristChoice.left", 0.5}, {0.2, "wristChoice.setUpAsNew", 0}, {0.425, "wristChoice.setUpAsNew", 0.5}});
  driver_->finishTransitions();
  EXPECT_EQ(shown("wristChoice.setUpAsNew"), 1);

  // Unanimated, the restore choice is there at once.
  auto still = std::make_shared<TRVKivraWristSelectionView>(platform::ui::CGRect{0, 0, 375, 667});
  still->setMode(TRVKivraSetupModeRestoreChoice, false);
  view = still;
  EXPECT_EQ(shown("wristChoice.setUpAsNew"), 1);
  EXPECT_EQ(shown("wristChoice.watch"), 1);
  driver_->finishTransitions();
}

// The pictures around the movies, stand-ins beside them: a watch of the sports edition's
// hardware has its overlay multiplied over the movies, faded in once the view shows;
// the default material's second movie comes under the generic mask once it plays (at once
// in the wrist choice); while the pairing settles a spinner and "checking the version" come
// after two seconds and go when the view moves on.
TEST_F(BackupManagerTest, TheOverlayTheMaskAndTheWaitingSpinnerComeInTheirTurn) {
  const auto previous = platform::ui::UIImage::mainBundleResourcePath();
  const auto dir = driver_->deviceRoot() / "wrist-pictures";
  std::filesystem::create_directories(dir / "DeviceAssets");
  auto& attributes = MGBVazudaWatchAttributeController::sharedDeviceController();
  attributes.setDevice(std::make_shared<reg::ZRMutableDevice>(
      reg::ZRDeviceProperties{{kMGBHardwareBehaviorProperty, Value(std::int64_t{2})}}));
  const double scale = platform::ui::UIScreen::mainScreen().scale();
  const auto first = TRVOutroMovieName("Outro1", attributes.material(), attributes.size(), 4, scale);
  const auto second = TRVOutroMovieName("Outro2", 3, attributes.size(), 5, scale);
  for (const auto& [name, seconds] : {std::pair{first, "2"}, std::pair{second, "3"}}) {
    std::ofstream(dir / "DeviceAssets" / (name + ".mov")) << "movie";
    std::ofstream(dir / "DeviceAssets" / (name + ".mov.duration")) << seconds;
  }
  const auto picture = [&](const std::string& base) {
    platform::ui::UIGraphicsBeginImageContextWithOptions({20, 24}, true, 1);
    platform::ui::UIGraphicsGetCurrentContext()->setFillColor(platform::ui::UIColor::whiteColor());
    platform::ui::UIGraphicsGetCurrentContext()->fillRect({0, 0, 20, 24});
    auto image = platform::ui::UIGraphicsGetImageFromCurrentImageContext();
    platform::ui::UIGraphicsEndImageContext();
    ASSERT_TRUE(image->writePNG(dir / "DeviceAssets" /
                                (TRVOutroMovieName(base, attributes.material(), attributes.size(), 4, scale) + ".png")));
  };
  ASSERT_NO_FATAL_FAILURE(picture("overlay-korvane"));
  ASSERT_NO_FATAL_FAILURE(picture("generic-mask"));
  platform::ui::UIImage::setMainBundleResourcePath(dir);

  auto view = std::make_shared<TRVKivraWristSelectionView>(platform::ui::CGRect{0, 0, 375, 667});
  ASSERT_TRUE(driver_->runUntil([&] { return view->assetsLoaded(); }, 5));
  ASSERT_TRUE(view->overlay());
  EXPECT_TRUE(view->overlay()->image());
  EXPECT_EQ(view->overlay()->superview(), &view->deviceInsignia());
  EXPECT_EQ(view->overlay()->layer().compositingFilter, "multiply");
  EXPECT_EQ(view->overlay()->alpha(), 0);
  ASSERT_TRUE(view->genericMask());
  EXPECT_FALSE(view->genericMask()->superview()) << "not before its movie plays";
  EXPECT_EQ(view->indeterminateSpinner().alpha(), 0);

  view->setMode(TRVKivraSetupModeIndeterminate);
  driver_->advance(1.9);
  driver_->runUntilIdle();
  EXPECT_FALSE(view->indeterminateSpinner().isAnimating()) << "not yet two seconds";
  EXPECT_EQ(view->indeterminateExplanation().alpha(), 0);
  EXPECT_FALSE(view->genericMask()->superview());
  driver_->advance(0.6);
  driver_->runUntilIdle();
  EXPECT_TRUE(view->indeterminateSpinner().isAnimating());
  EXPECT_EQ(view->indeterminateSpinner().alpha(), 1);
  EXPECT_EQ(view->indeterminateExplanation().alpha(), 1);
  EXPECT_EQ(view->indeterminateExplanation().text(), TRVLocalizedString("CHECKING_VERSION"));
  EXPECT_EQ(view->genericMask()->superview(), &view->deviceInsignia()) << "the second movie plays under it";
  EXPECT_EQ(view->overlay()->alpha(), 1) << "on its way in";

  view->setMode(TRVKivraSetupModeRestoreChoice);
  driver_->advance(0.3);
  driver_->runUntilIdle();
  EXPECT_EQ(view->indeterminateSpinner().alpha(), 0);
  EXPECT_EQ(view->indeterminateExplanation().alpha(), 0);
  EXPECT_FALSE(view->indeterminateSpinner().isAnimating());

  // Shown straight at the wrist choice, the mask is there at once; a view that leaves the
  // wait before two seconds never shows the spinner.
  auto wrist = std::make_shared<TRVKivraWristSelectionView>(platform::ui::CGRect{0, 0, 375, 667});
  ASSERT_TRUE(driver_->runUntil([&] { return wrist->assetsLoaded(); }, 5));
  wrist->setMode(TRVKivraSetupModeWristChoice);
  EXPECT_EQ(wrist->genericMask()->superview(), &wrist->deviceInsignia());
  auto brief = std::make_shared<TRVKivraWristSelectionView>(platform::ui::CGRect{0, 0, 375, 667});
  brief->setMode(TRVKivraSetupModeIndeterminate);
  driver_->advance(1);
  driver_->runUntilIdle();
  brief->setMode(TRVKivraSetupModeRestoreChoice);
  driver_->advance(3);
  driver_->runUntilIdle();
  EXPECT_FALSE(brief->indeterminateSpinner().isAnimating());
  EXPECT_EQ(brief->indeterminateSpinner().alpha(), 0);

  // A watch of no hardware behaviour of its own has no overlay.
  attributes.setDevice(nullptr);
  EXPECT_FALSE(std::make_shared<TRVKivraWristSelectionView>(platform::ui::CGRect{0, 0, 375, 667})->overlay());
  platform::ui::UIImage::setMainBundleResourcePath(previous);
}

TEST_F(BackupManagerTest, WithoutItsMoviesTheViewStillOffersItsChoices) {
  const auto previous = platform::ui::UIImage::mainBundleResourcePath();
  platform::ui::UIImage::setMainBundleResourcePath(driver_->deviceRoot() / "no-movies");
  auto view = std::make_shared<TRVKivraWristSelectionView>(platform::ui::CGRect{0, 0, 375, 667});
  driver_->advance(2);
  driver_->runUntilIdle();
  EXPECT_FALSE(view->assetsLoaded());
  view->setMode(TRVKivraSetupModeRestoreChoice);
  EXPECT_TRUE(view->player()->items().empty());
  view->setMode(TRVKivraSetupModeWristChoice);
  EXPECT_EQ(view->mode(), TRVKivraSetupModeWristChoice);
  platform::ui::UIImage::setMainBundleResourcePath(previous);
}

}  // namespace
}  // namespace vazuda
