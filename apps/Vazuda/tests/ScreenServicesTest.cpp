// Screens made with services of their own, with no application object and no shared
// registry: what they ask of the app reaches the host they were handed, and what they ask of
// the registry, the install service and the synced choices reaches the clients they were
// handed.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "apps/Vazuda/devices/TRVPairedDeviceListViewController.h"
#include "apps/Vazuda/pairing/TRVKivraCaptureViewController.h"
#include "apps/Vazuda/pairing/TRVPasskeyEntryViewController.h"
#include "apps/Vazuda/registry/TRVAppServices.h"
#include "apps/Vazuda/registry/testing/ZRFakeAppRegistry.h"
#include "apps/Vazuda/settings-host/TRVApplicationLinkCell.h"
#include "apps/Vazuda/settings-host/TRVGeneralSettingsController.h"
#include "apps/Vazuda/settings-host/TRVLegalController.h"
#include "apps/Vazuda/settings-host/TRVResetController.h"
#include "apps/Vazuda/settings-host/TRVRootSearch.h"
#include "apps/Vazuda/settings-host/TRVSoftwareUpdateController.h"
#include "apps/Vazuda/shell/TRVRegistryDispatcher.h"
#include "apps/Vazuda/shell/TRVSettingsListController.h"
#include "apps/Vazuda/tests/FakeInstallService.h"
#include "platform/ui/testing/Driver.h"

namespace vazuda {
namespace {

using testing::ZRFakeAppRegistry;
using testing::ZRFakeRegistry;
using testing::ZRFakeRequest;

const platform::Uuid kWrist = *platform::Uuid::parse("7A51C0DE-0000-4000-8000-00000000B1E5");

// The app as a screen sees it, recording each thing asked of it.
class RecordingHost final : public TRVActiveWatch, public TRVSetupFlowHost, public TRVAppShell {
 public:
  std::vector<std::string> asked;
  Device watch;

  Device activeWatch() const override { return watch; }
  Device displayDevice() const override { return watch; }
  void updateActiveWatch(Device device) override {
    asked.push_back("updateActiveWatch");
    watch = std::move(device);
  }
  bool isInSetupFlow() const override { return true; }
  void presentNewPairingFlowIfPossible() override { asked.push_back("presentNewPairingFlow"); }
  void presentMigrationFlowIfPossible() override { asked.push_back("presentMigrationFlow"); }
  void tappedStartInternal() override { asked.push_back("tappedStartInternal"); }
  void resetSetupFlowAnimated(bool, unsigned event, std::function<void()>) override {
    asked.push_back("reset " + std::to_string(event));
  }
  void dismissSetupFlowComplete(bool, bool) override { asked.push_back("dismiss"); }
  void resetFlowForCameraExpiry() override { asked.push_back("cameraExpiry"); }
  bool isUpdatingKivraInSetupFlow() const override { return false; }
  void setIsUpdatingKivraInSetupFlow(bool) override { asked.push_back("updating"); }
  void beginSetupTransaction() override { asked.push_back("beginSetupTransaction"); }
  void setIsResetting(bool) override { asked.push_back("resetting"); }
  void successfullyBeganUnpairingWatch() override { asked.push_back("unpairing"); }
  bool isLanguageAndLocaleFinished() const override { return false; }
  void setIsLanguageAndLocaleFinished(bool) override {}
  bool pairedSyncComplete() const override { return true; }
  void setSyncTrapEnabled(bool) override {}
  void setSyncTrapCompleted(bool) override {}
  void popToTopLevelSettingsAnimated(bool) override {}
  void presentOrvekPayLocallyStoredValueOfflineWarningIfNeededWithCompletion(std::function<void(bool)> go) override {
    if (go) go(true);
  }
  void processURL(const std::string& url, bool, bool fromSearch) override {
    asked.push_back("open " + url + (fromSearch ? " from search" : ""));
  }
  bool forceComplexTopLevel() const override { return false; }
  void suppressTransportReachabilityTimeout() override { asked.push_back("suppressReachabilityTimeout"); }
  void presentAlertOverSettings(std::shared_ptr<platform::ui::UIAlertController>) override { asked.push_back("alert"); }
  void pingWatch() override { asked.push_back("ping"); }
  bool hasUpdateAvailable() const override { return false; }
};

class ScreenServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The screens' one registry is the client handed in their services: a screen that
    // reached for another would get none of this registry's devices and leave no call in it.
    registry_ = ZRFakeRegistry::create();
    client_ = std::make_shared<ZRFakeAppRegistry>(registry_);
    registry_->connect(client_);
    client_->start();
    registry_->addDevice(kWrist, "Heron");
    driver_.runUntilIdle();
    host_ = std::make_shared<RecordingHost>();
    services_ = TRVAppServices{host_, host_, [client = client_] { return client; }, host_};
  }

  platform::ui::testing::AppDriver driver_;
  std::shared_ptr<ZRFakeRegistry> registry_;
  std::shared_ptr<ZRFakeAppRegistry> client_;
  std::shared_ptr<RecordingHost> host_;
  TRVAppServices services_;
};

TEST_F(ScreenServicesTest, ThePasskeyPageNamesTheWatchSendsTheCodeAndCancelsThroughWhatItWasHanded) {
  auto page = std::make_shared<TRVSecurePairingPasskeyEntryViewController>(nullptr, services_);
  platform::Dictionary asked;
  asked.set(kZRPairedDeviceRegistryDevice, platform::Value(kWrist));
  page->gotPinAndDevice(asked);
  ASSERT_TRUE(host_->watch) << "the page named no watch to its host";
  EXPECT_EQ(host_->watch->pairingID(), std::optional<platform::Uuid>(kWrist));

  page->enteredPasskey("012345");
  auto sent = registry_->last(ZRFakeRequest::NotifyPasscode);
  ASSERT_TRUE(sent) << "the code did not reach the registry the page was handed";
  EXPECT_EQ(sent->number, 12345);

  page->pressedCancel();
  EXPECT_EQ(host_->asked, (std::vector<std::string>{"updateActiveWatch", "reset 18"}));
  driver_.advance(1);
}

TEST_F(ScreenServicesTest, TheDeviceListListsTheHandedRegistrysWatchesAndAsksTheHandedHostToPair) {
  registry_->pair(kWrist);
  registry_->makeActive(kWrist);
  driver_.runUntilIdle();
  auto list = std::make_shared<TRVPairedDeviceListViewController>(services_);
  std::shared_ptr<platform::settings::PSSpecifier> pairNew;
  bool listsTheWatch = false;
  for (const auto& row : list->specifiers()) {
    if (row->identifier() == "PAIR_NEW_WATCH") pairNew = row;
    if (row->name() == "Heron") listsTheWatch = true;
  }
  EXPECT_TRUE(listsTheWatch);
  ASSERT_TRUE(pairNew);
  pairNew->performButtonAction();
  EXPECT_EQ(host_->asked, std::vector<std::string>{"presentNewPairingFlow"});
}

TEST_F(ScreenServicesTest, AScreenMadeWithoutServicesAsksNoHost) {
  auto page = std::make_shared<TRVSecurePairingPasskeyEntryViewController>(nullptr, TRVAppServices{
      nullptr, nullptr, [client = client_] { return client; }});
  page->pressedCancel();
  platform::Dictionary asked;
  asked.set(kZRPairedDeviceRegistryDevice, platform::Value(kWrist));
  page->gotPinAndDevice(asked);
  EXPECT_TRUE(host_->asked.empty());
}

// A screen made without a registry (a test's own screen), or whose app has gone, sees no
// watch and asks no registry anything, while the registry beside it has an active watch; a
// request that waits for an answer hears that nothing took it.
TEST_F(ScreenServicesTest, AScreenWithoutARegistrySeesNoWatchAndAsksNoRegistry) {
  registry_->pair(kWrist);
  registry_->makeActive(kWrist);
  driver_.runUntilIdle();
  const std::size_t before = registry_->calls().size();
  struct Case {
    const char* name;
    TRVAppServices services;
  };
  const Case cases[] = {
      {"handed none", TRVAppServices{host_, host_, nullptr, host_}},
      {"its app gone", TRVAppServices{host_, host_, [] { return std::shared_ptr<ZRAppRegistryInterface>(); }, host_}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto registry = c.services.registry();
    ASSERT_TRUE(registry);
    EXPECT_FALSE(registry->getActivePairedDevice());
    EXPECT_EQ(registry->status(), ZRRegistryStatusInvalid);

    auto list = std::make_shared<TRVPairedDeviceListViewController>(c.services);
    for (const auto& row : list->specifiers()) EXPECT_NE(row->name(), "Heron") << "the list showed another registry's watch";
    auto page = std::make_shared<TRVSecurePairingPasskeyEntryViewController>(nullptr, c.services);
    page->enteredPasskey("012345");

    std::optional<std::optional<platform::Error>> answer;
    registry->setActivePairedDevice(client_->deviceForPairingID(kWrist),
                                    [&](const std::optional<platform::Error>& error) { answer = error; });
    EXPECT_FALSE(answer) << "the completion ran inside the call";
    driver_.runUntilIdle();
    ASSERT_TRUE(answer) << "no completion";
    EXPECT_TRUE(answer->has_value()) << "a switch nothing took was answered as done";
  }
  EXPECT_EQ(registry_->calls().size(), before) << "a screen without a registry reached one";
  EXPECT_EQ(client_->getActivePairedDevice()->pairingID(), std::optional<platform::Uuid>(kWrist));
}

// Panes a list makes from a row's class name are made with nothing: they ask the app the
// root list was handed, however deep under it they open, and nothing without such a list.
TEST_F(ScreenServicesTest, APaneOpenedUnderTheRootListAsksTheAppTheListWasHanded) {
  auto root = std::make_shared<TRVSettingsListController>(services_);
  auto general = std::make_shared<TRVGeneralSettingsController>();
  general->setParentController(root);
  auto presenter = std::make_shared<platform::ui::UIViewController>();

  struct Case {
    const char* name;
    std::shared_ptr<platform::ui::UIViewController> parent;
    bool handed;
    std::vector<std::string> asked;
  };
  const std::vector<Case> cases{
      {"opened from the root list", root, false, {"suppressReachabilityTimeout"}},
      {"opened from a pane of the root list", general, false, {"suppressReachabilityTimeout"}},
      {"shown alone", nullptr, false, {}},
      {"shown alone, handed the services", nullptr, true, {"suppressReachabilityTimeout"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host_->asked.clear();
    auto update = std::make_shared<TRVSoftwareUpdateController>();
    if (c.parent) update->setParentController(c.parent);
    if (c.handed) update->setAppServices(services_);
    update->presentInSetupFlowForDevice(nullptr, *presenter, false, {});
    EXPECT_EQ(host_->asked, c.asked);
    presenter->dismissViewControllerAnimated(false);
    driver_.runUntilIdle();
  }

  // The search over the root list opens what it found through the same app.
  host_->asked.clear();
  std::shared_ptr<TRVRootSearch> delegate;
  auto search = TRVRootSearch::install(root, delegate);
  delegate->searchControllerOpenURL(*search, "vazuda:root=GENERAL_LINK");
  EXPECT_EQ(host_->asked, std::vector<std::string>{"open vazuda:root=GENERAL_LINK from search"});
}

// The watch a pane opened from a list is for comes from the registry the root list was
// handed; the process has none here, so a pane that reached for it would hold no watch.
TEST_F(ScreenServicesTest, PanesOpenedUnderTheRootListAreForTheHandedRegistrysActiveWatch) {
  registry_->pair(kWrist);
  registry_->makeActive(kWrist);
  driver_.runUntilIdle();
  auto root = std::make_shared<TRVSettingsListController>(services_);
  auto general = std::make_shared<TRVGeneralSettingsController>();
  general->setParentController(root);

  auto reset = std::make_shared<TRVResetController>();
  reset->setParentController(general);
  reset->specifiers();
  auto legal = std::make_shared<TRVLegalController>();
  legal->setParentController(general);
  legal->specifiers();
  struct Case {
    const char* pane;
    ZRDevice device;
  };
  for (const auto& c : {Case{"reset", reset->device()}, Case{"legal", legal->device()}}) {
    SCOPED_TRACE(c.pane);
    ASSERT_TRUE(c.device);
    EXPECT_EQ(c.device->pairingID(), std::optional<platform::Uuid>(kWrist));
  }
}

// The root list's wrist apps come from the install service it was handed, and an install
// from one of their rows goes back to it; with no service handed the list shows no wrist
// apps and no spinner waiting for them.
TEST_F(ScreenServicesTest, TheRootListsWristAppsComeFromAndInstallThroughTheHandedInstallService) {
  registry_->pair(kWrist);
  registry_->makeActive(kWrist);
  driver_.runUntilIdle();
  const auto rowsOf = [](platform::settings::PSListController& list) {
    std::vector<std::string> out;
    for (const auto& row : list.specifiers()) {
      if (row->cellType() == platform::settings::PSSpinnerCell) out.push_back("spinner");
      if (row->hasProperty(kTRVMarionelInstallationStateKey)) out.push_back(row->name());
    }
    return out;
  };

  auto service = std::make_shared<testing::FakeInstallService>();
  service->setApps({{"com.example.fern.wrist",
                     platform::Value(testing::FakeInstallService::app("com.example.fern.wrist", "Fern", 5))}});
  TRVAppServices handed = services_;
  handed.installService = service;
  auto root = std::make_shared<TRVSettingsListController>(handed);
  root->specifiers();
  ASSERT_TRUE(driver_.runUntil([&] { return rowsOf(*root) == std::vector<std::string>{"Fern"}; }, 10))
      << ::testing::PrintToString(rowsOf(*root));
  auto row = root->specifierForID("com.example.fern.wrist.phone");
  ASSERT_TRUE(row);
  TRVApplicationLinkCell::registerClass();
  auto cell = std::dynamic_pointer_cast<TRVApplicationLinkCell>(platform::settings::PSTableCell::cellForSpecifier(row, "app"));
  ASSERT_TRUE(cell);
  cell->refreshCellContentsWithSpecifier(row);
  cell->setFrame({0, 0, 375, 60});
  cell->layoutSubviews();
  ASSERT_TRUE(cell->useInlineInstallButtonUI());
  cell->installButton()->sendActionsForControlEvents(platform::ui::UIControlEventTouchUpInside);
  EXPECT_EQ(service->requests(), std::vector<std::string>{"install com.example.fern.wrist"});

  const std::size_t asked = service->fetches();
  auto bare = std::make_shared<TRVSettingsListController>(services_);
  bare->specifiers();
  driver_.runUntilIdle();
  EXPECT_EQ(rowsOf(*bare), std::vector<std::string>{});
  EXPECT_EQ(service->fetches(), asked) << "a list handed no install service asked another's";
}

// The wrist chosen on the pairing page waits in the synced choices the page was handed
// until the watch has a pairing store; a page handed none writes no choice.
TEST_F(ScreenServicesTest, TheWristChoiceGoesToTheSyncedChoicesThePageWasHanded) {
  registry_->pair(kWrist);
  registry_->makeActive(kWrist);
  driver_.runUntilIdle();
  const auto handedChoices = std::make_shared<TRVSyncedChoices>();
  TRVAppServices handed = services_;
  handed.syncedChoices = handedChoices;
  std::make_shared<TRVKivraCaptureViewController>(handed)->donePickedLeftArm(true);
  EXPECT_EQ(handedChoices->pendingCount(), 1u) << "the watch has no store yet: the choice waits";

  std::make_shared<TRVKivraCaptureViewController>(services_)->donePickedLeftArm(false);
  EXPECT_EQ(handedChoices->pendingCount(), 1u) << "a page handed no choices wrote into another's";
  handedChoices->reset();
  EXPECT_EQ(handedChoices->pendingCount(), 0u);
}

TEST_F(ScreenServicesTest, TheHomeScreenShortcutsGoToTheAppTheyAreHanded) {
  const platform::ui::UIApplicationShortcutItem pair{kPairWatchShortcut, "", {}, {}, {}};
  EXPECT_TRUE(TRVShortcutController::sharedController().issueActionForShortcut(pair, services_));
  EXPECT_EQ(host_->asked, std::vector<std::string>{"presentNewPairingFlow"});
  // Without an app the shortcut is still taken, and asks nothing.
  host_->asked.clear();
  EXPECT_TRUE(TRVShortcutController::sharedController().issueActionForShortcut(pair, TRVAppServices{}));
  EXPECT_TRUE(host_->asked.empty());
}

}  // namespace
}  // namespace vazuda
