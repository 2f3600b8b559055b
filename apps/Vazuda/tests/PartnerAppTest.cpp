// The sports edition's partner app: the set-up's offer and My Watch's partner row install
// the same phone app through the store service, and each shows what the phone has.
#include <gtest/gtest.h>

#include <fstream>

#include "apps/Vazuda/settings-host/TRVKorvaneSettings.h"
#include "apps/Vazuda/settings-host/TRVMarionelApps.h"
#include "apps/Vazuda/setup/pages/TRVDevicePages.h"
#include "apps/Vazuda/shell/TRVSettingsListController.h"
#include "apps/Vazuda/tests/VazudaAppFixture.h"
#include "platform/appcatalog/LSApplicationCatalog.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/bundle/testing/BundleFiles.h"
#include "platform/policy/MCProfileConnection.h"
#include "platform/settings/PSSpecifierIndex.h"
#include "platform/storeclient/install/SSPurchaseRequest.h"
#include "platform/storeclient/install/SSStoreCatalogue.h"
#include "tools/store-service/StoreServer.h"

namespace vazuda {
namespace {

namespace fs = std::filesystem;
namespace ps = platform::settings;
namespace catalog = platform::appcatalog;
using platform::Dictionary;
using platform::Value;

std::vector<std::string> linesOf(const std::string& file) {
  std::ifstream in(platform::files::devicePath("/var/mobile/Library/StoreServices/" + file));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// What an observer of the install controller heard, in order.
struct Heard : TRVAppInstallationDelegate {
  std::vector<std::string> events;
  void didInitiatePurchase() override { events.push_back("initiated"); }
  void didBeginInstallationWithSuccess(bool success) override { events.push_back(success ? "began" : "failed"); }
  void didCompleteInstallationWithSuccess(bool success) override { events.push_back(success ? "completed" : "incomplete"); }
  void appIsAvailableStateDidChange(std::uint64_t state) override { events.push_back("available " + std::to_string(state)); }
};

class PartnerAppTest : public testing::VazudaAppTest {
 public:
  // The store service's own server runs here, in process, so that it sees the screens'
  // device root. The app is handed its client, which the set-up's offer and My Watch's row
  // purchase through while the app lives: so the app runs, with a watch paired, from the start.
  void SetUp() override {
    VazudaAppTest::SetUp();
    if (HasFatalFailure()) return;
    store_ = std::make_shared<storeservice::StoreServer>();
    storeService_ = std::make_unique<platform::ipc::testing::FakeService<platform::storeclient::SSStoreServiceInterface>>(
        storeservice::StoreServer::makeService(store_));
    // An install copies an app: the purchase waits as long as a loaded phone needs.
    clients_.store = storeService_->client(std::chrono::seconds(60));
    launchWithActiveWatch(watch_, "Kestrel");
  }
  void TearDown() override {
    page_.reset();
    VazudaAppTest::TearDown();
    storeService_.reset();
    store_.reset();
  }

  // The store's catalogue: one item of the partner's store identifier at that version, and
  // any further items given.
  void stock(const std::string& version, platform::Array more = {}) {
    Dictionary item;
    item.set("id", Value(TRVKorvanePartnerStoreID()));
    item.set("bundleId", Value(TRVKorvanePartnerBundleID()));
    item.set("name", Value("Stride Club"));
    item.set("version", Value(version));
    more.insert(more.begin(), Value(std::move(item)));
    Dictionary catalogue;
    catalogue.set("Items", Value(std::move(more)));
    platform::bundle::testing::writePropertyList(platform::files::devicePath(platform::storeclient::kSSStoreCataloguePath),
                                                 Value(std::move(catalogue)));
  }
  void setStoreSetting(const char* key, Value value) {
    auto& defaults = platform::UserDefaults::shared();
    ASSERT_TRUE(defaults.setAppValue(key, std::move(value), platform::storeclient::kSSStoreSettingsDomain).ok());
    ASSERT_TRUE(defaults.synchronize(platform::storeclient::kSSStoreSettingsDomain).ok());
  }
 protected:
  void forbidInstalls() {
    auto& defaults = platform::UserDefaults::shared();
    ASSERT_TRUE(defaults.setAppValue(platform::policy::MCFeatureAppInstallationAllowed, Value(std::int64_t{2}),
                                     platform::policy::kMCSettingsDomain).ok());
    ASSERT_TRUE(defaults.synchronize(platform::policy::kMCSettingsDomain).ok());
  }
  // A copy of the partner app the phone has already, at that version.
  void installed(const std::string& version) {
    const fs::path bundle = platform::files::devicePath("/tmp/partner-source") / "Stride.app";
    Dictionary info;
    info.set("CFBundleIdentifier", Value(TRVKorvanePartnerBundleID()));
    info.set("CFBundleShortVersionString", Value(version));
    platform::bundle::testing::writePropertyList(bundle / "Info.plist", Value(std::move(info)));
    ASSERT_TRUE(catalog::LSApplicationCatalog::registerBundle(bundle).ok());
  }
  std::string phoneVersion() {
    auto app = catalog::LSApplicationCatalog::applicationProxyForIdentifier(TRVKorvanePartnerBundleID());
    return app ? app->infoDictionary.get("CFBundleShortVersionString").stringValue() : std::string("(none)");
  }

  std::shared_ptr<TRVKorvaneChoiceViewController> offerPage() {
    auto page = std::make_shared<TRVKorvaneChoiceViewController>();
    page->loadViewIfNeeded();
    page->viewWillAppear(false);
    return page;
  }

  // My Watch's partner page, opened from its root-list row, and the row's install cell.
  std::shared_ptr<TRVKorvaneAppCell> partnerCell() {
    auto root = app_->settingsController()->rootListController();
    root->reloadSpecifiers();
    auto row = root->specifierForID(kTRVKorvaneRowID);
    EXPECT_TRUE(row) << "My Watch lists no partner app";
    if (!row) return nullptr;
    page_ = std::dynamic_pointer_cast<TRVKorvaneSettingsViewController>(root->controllerForSpecifier(row));
    EXPECT_TRUE(page_) << "the partner row opens another page";
    if (!page_) return nullptr;
    root->showController(page_, false);
    driver_->finishTransitions();
    page_->table()->layoutIfNeeded();
    auto group = page_->specifierForID(kTRVKorvaneInstallGroupID);
    const auto section = group ? ps::PSSpecifierIndex(page_->specifiers()).sectionForGroup(*group) : std::nullopt;
    EXPECT_EQ(section, std::optional<std::size_t>(0)) << "the install row is not on top";
    if (!section) return nullptr;
    return std::dynamic_pointer_cast<TRVKorvaneAppCell>(page_->table()->cellForRowAtIndexPath({0, 0}));
  }
  bool settle(const std::function<bool()>& done) { return driver_->runUntil(done, 60); }

  platform::Uuid watch_ = platform::Uuid::random();
  std::shared_ptr<TRVKorvaneSettingsViewController> page_;
  std::shared_ptr<storeservice::StoreServer> store_;
  std::unique_ptr<platform::ipc::testing::FakeService<platform::storeclient::SSStoreServiceInterface>> storeService_;
};

TEST_F(PartnerAppTest, TheSetUpOfferAndMyWatchInstallTheSameAppOnce) {
  stock("5.2");
  // In the set-up: nothing on the phone, so the offer is to install.
  auto page = offerPage();
  EXPECT_EQ(page->offer(), TRVKorvaneChoiceViewController::Offer::Install);
  EXPECT_EQ(page->installController().bundleIdentifier(), TRVKorvanePartnerBundleID());
  EXPECT_EQ(page->installController().storeIdentifier(), std::optional<std::int64_t>(TRVKorvanePartnerStoreID()));
  page->selectedAccept();
  EXPECT_FALSE(page->buttonsEnabled()) << "the buttons stay live while the install runs";
  ASSERT_TRUE(settle([&] { return page->finished(); })) << "the page never went on";
  EXPECT_EQ(phoneVersion(), "5.2");
  // The flow goes on at once; the app came through the store, once.
  EXPECT_EQ(linesOf("purchases.txt"), std::vector<std::string>{std::to_string(TRVKorvanePartnerStoreID())});
  EXPECT_EQ(linesOf("installs.txt"), std::vector<std::string>{TRVKorvanePartnerBundleID()});
  EXPECT_EQ(offerPage()->offer(), TRVKorvaneChoiceViewController::Offer::Continue);

  // My Watch lists the same app as installed, and asks the store nothing about it.
  auto cell = partnerCell();
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->getButton().mode(), 2u);
  EXPECT_EQ(cell->getButton().visibleText(), "INSTALLED");
  EXPECT_FALSE(cell->getButton().isEnabled());
  EXPECT_TRUE(page_->specifierForID(kTRVShowsOnKivraID)) << "no show-on-watch switch once the phone app is there";
  EXPECT_FALSE(page_->tableViewShouldHighlightRowAtIndexPath(*page_->table(), {0, 0}));
  // A second purchase of the same version installs nothing more.
  cell->pressedGet();
  ASSERT_TRUE(settle([&] { return linesOf("purchases.txt").size() == 2; }));
  driver_->runUntilIdle();
  EXPECT_EQ(linesOf("installs.txt").size(), 1u);
}

TEST_F(PartnerAppTest, MyWatchInstallsThePartnerAppAndTheSetUpOfferThenGoesOn) {
  stock("5.2");
  auto cell = partnerCell();
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->getButton().mode(), 1u);
  EXPECT_TRUE(cell->getButton().isEnabled());
  EXPECT_FALSE(page_->specifierForID(kTRVShowsOnKivraID)) << "a show-on-watch switch before the phone app is there";
  // The store is asked whether it offers the app; it does, so the button stays.
  driver_->runUntilIdle();
  auto heard = std::make_shared<Heard>();
  cell->installController().addObserver(heard);
  cell->pressedGet();
  ASSERT_TRUE(settle([&] { return cell->getButton().mode() == 4; })) << "the button never showed the install";
  ASSERT_TRUE(settle([&] { return cell->getButton().mode() == 2; })) << "the button never showed the app installed";
  EXPECT_EQ(phoneVersion(), "5.2");
  ASSERT_TRUE(settle([&] { return heard->events.size() >= 3; }));
  EXPECT_EQ(heard->events.front(), "initiated");
  EXPECT_NE(std::find(heard->events.begin(), heard->events.end(), "began"), heard->events.end());
  EXPECT_NE(std::find(heard->events.begin(), heard->events.end(), "completed"), heard->events.end());
  // The set-up's offer is for the same app: it goes on.
  EXPECT_EQ(offerPage()->offer(), TRVKorvaneChoiceViewController::Offer::Continue);
  EXPECT_EQ(linesOf("installs.txt"), std::vector<std::string>{TRVKorvanePartnerBundleID()});
}

// The offer by the version on the phone, compared number by number.
TEST_F(PartnerAppTest, TheOfferFollowsThePhonesVersionOfTheApp) {
  struct Case {
    const char* version;
    TRVKorvaneChoiceViewController::Offer offer;
  };
  for (const Case& c : {Case{"5.0.9", TRVKorvaneChoiceViewController::Offer::Update},
                        Case{"5.1", TRVKorvaneChoiceViewController::Offer::Continue},
                        Case{"5.10", TRVKorvaneChoiceViewController::Offer::Continue}}) {
    SCOPED_TRACE(c.version);
    installed(c.version);
    EXPECT_EQ(offerPage()->offer(), c.offer);
  }
  // Update installs the store's version over the older one.
  installed("5.0.9");
  stock("5.2");
  auto page = offerPage();
  ASSERT_EQ(page->offer(), TRVKorvaneChoiceViewController::Offer::Update);
  page->selectedAccept();
  ASSERT_TRUE(settle([&] { return page->finished(); }));
  EXPECT_EQ(phoneVersion(), "5.2");
}

// What the store answers when the app cannot be had: the page and the row stay usable.
TEST_F(PartnerAppTest, AnAppTheStoreCannotGiveLeavesTheOfferAndTheRowToTryAgain) {
  platform::Array twin;
  {
    Dictionary item;
    item.set("id", Value(TRVKorvanePartnerStoreID()));
    item.set("bundleId", Value("com.example.other"));
    twin.push_back(Value(std::move(item)));
  }
  struct Case {
    const char* what;
    std::function<void(PartnerAppTest&)> arrange;
    std::vector<std::string> heard;
  };
  const std::vector<Case> cases = {
      {"no catalogue item", [](PartnerAppTest&) {}, {"failed"}},
      {"two items of the identifier", [twin](PartnerAppTest& t) { t.stock("5.2", twin); }, {"failed"}},
      {"a purchase the store refuses",
       [](PartnerAppTest& t) {
         t.stock("5.2");
         t.setStoreSetting("PurchaseError", Value("payment declined"));
       },
       {"initiated", "failed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove(platform::files::devicePath(platform::storeclient::kSSStoreCataloguePath), ec);
    c.arrange(*this);
    auto page = offerPage();
    auto heard = std::make_shared<Heard>();
    page->installController().addObserver(heard);
    page->selectedAccept();
    ASSERT_TRUE(settle([&] { return heard->events.size() == c.heard.size() && heard->events.back() == "failed"; }))
        << ::testing::PrintToString(heard->events);
    driver_->runUntilIdle();
    EXPECT_EQ(heard->events, c.heard);
    EXPECT_FALSE(page->finished());
    EXPECT_TRUE(page->buttonsEnabled()) << "the user cannot try again";
    EXPECT_FALSE(catalog::LSApplicationCatalog::applicationIsInstalled(TRVKorvanePartnerBundleID()));
  }
  // The refused purchase in My Watch: the button comes back.
  auto cell = partnerCell();
  ASSERT_TRUE(cell);
  cell->pressedGet();
  ASSERT_TRUE(settle([&] { return cell->getButton().mode() == 4; }));
  ASSERT_TRUE(settle([&] { return cell->getButton().mode() == 1; }));
  EXPECT_TRUE(cell->getButton().isEnabled());
}

TEST_F(PartnerAppTest, TheRowSaysUnavailableWhereTheStoreHasNoAppOrInstallsAreForbidden) {
  // This store has no such item: the availability answer turns the button off.
  auto cell = partnerCell();
  ASSERT_TRUE(cell);
  ASSERT_TRUE(settle([&] { return cell->getButton().mode() == 3; }));
  EXPECT_EQ(cell->getButton().visibleText(), "UNAVAILABLE");
  EXPECT_FALSE(cell->getButton().isEnabled());
  EXPECT_EQ(cell->installController().isAvailableInStore(), 2u);

  // Forbidden by the phone's management: unavailable whatever the app's state.
  stock("5.2");
  installed("5.2");
  forbidInstalls();
  cell->setMode(2, false);
  EXPECT_EQ(cell->getButton().mode(), 3u);
  cell->setMode(1, false);
  EXPECT_EQ(cell->getButton().mode(), 3u);
  EXPECT_EQ(TRVKorvaneChoiceViewController::needsToRun(app_->services().registry()), std::optional<bool>(false));
}

// The store's availability: pending until a lookup ends, each result told once.
TEST_F(PartnerAppTest, AvailabilityIsPendingUntilTheStoreAnswersAndEachChangeIsToldOnce) {
  stock("5.2");
  auto controller = TRVAppInstallationController::create(TRVKorvanePartnerBundleID(), TRVKorvanePartnerStoreID());
  auto heard = std::make_shared<Heard>();
  controller->addObserver(heard);
  EXPECT_EQ(controller->isAvailableInStore(), 0u);
  ASSERT_TRUE(settle([&] { return !heard->events.empty(); }));
  EXPECT_EQ(controller->isAvailableInStore(), 1u);
  driver_->runUntilIdle();
  EXPECT_EQ(heard->events, std::vector<std::string>{"available 1"});

  // Without a store identifier nothing is looked up or stored.
  auto bare = TRVAppInstallationController::create(TRVKorvanePartnerBundleID(), std::nullopt);
  std::optional<bool> answer;
  bare->checkAvailabilityInStore([&](bool available) { answer = available; });
  EXPECT_EQ(answer, std::optional<bool>(false));
  EXPECT_EQ(bare->isAvailableInStore(), 0u);
  bare->startInstalling();
  driver_->runUntilIdle();
  EXPECT_TRUE(linesOf("purchases.txt").empty());
}

}  // namespace
}  // namespace vazuda
