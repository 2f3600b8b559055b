/*
 * Checks the success counters and timings, the activity timer, the hand-over of automation
 * actions, and the pulls that bring device pictures and movies onto the phone. The counters, the
 * timer and the automation hooks outlive a single test, so the tests compare with starting values,
 * use names of their own or reset the hooks. The pull tests share a fixture with a temporary
 * device root and a manual clock. Assets are written to disk or served over local HTTPS, a pull is
 * started, and the clock runs until its completion sets a flag; after that the count, error or
 * cache links are read.
 */
#include "apps/Vazuda/support/MGBVazudaTelemetry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/dispatch/Queue.h"
#include "platform/softwareupdate/SUAssetCatalogue.h"
#include "platform/softwareupdate/testing/AssetServerFixture.h"
#include "platform/testing/HttpsServer.h"
#include "platform/ui/Automation.h"
#include "platform/ui/Notifications.h"

namespace vazuda {
namespace {

using platform::Value;

TEST(MGBVazudaTelemetryTest, CountsAndTimingsAddUpPerType) {
  // The counters may already stand above zero, so both starting values are read first. Two
  // increments must give scanned + 2, while the type that was not touched keeps its count.
  const auto scanned = MGBVazudaAggregateReporter::countForSuccessType(MGBVazudaSuccessTypeCodeScanned);
  const auto failed = MGBVazudaAggregateReporter::countForSuccessType(MGBVazudaSuccessTypePairingFailed);
  MGBVazudaAggregateReporter::incrementSuccessType(MGBVazudaSuccessTypeCodeScanned);
  MGBVazudaAggregateReporter::incrementSuccessType(MGBVazudaSuccessTypeCodeScanned);
  EXPECT_EQ(MGBVazudaAggregateReporter::countForSuccessType(MGBVazudaSuccessTypeCodeScanned), scanned + 2);
  EXPECT_EQ(MGBVazudaAggregateReporter::countForSuccessType(MGBVazudaSuccessTypePairingFailed), failed);
  // Timings are kept one by one in the order pushed, not summed. The list is compared whole, so
  // this type must be one that nothing else in the process pushes to.
  MGBVazudaAggregateReporter::pushTimingType(90, 1.5);
  MGBVazudaAggregateReporter::pushTimingType(90, 0.25);
  EXPECT_EQ(MGBVazudaAggregateReporter::timingsForType(90), (std::vector<double>{1.5, 0.25}));
  // A type without a name of its own is described by its number.
  EXPECT_EQ(MGBVazudaAggregateReporter::descriptionForSuccessType(90), "event 90");
  EXPECT_EQ(MGBVazudaAggregateReporter::descriptionForSuccessType(MGBVazudaSuccessTypeScannerStarted), "scanner started");
}

TEST(MGBVazudaTelemetryTest, AnActivityIsTimedFromItsLatestBeginAndEndsOnce) {
  auto& monitor = MGBVazudaResponsePerformanceMonitor::shareMonitor();
  // Ending an activity that was not begun gives 0 rather than a time measured from nowhere.
  EXPECT_EQ(monitor.endMacroActivity("never begun", 10), 0);
  monitor.beginMacroActivity("pairing", 100);
  // The second begin replaces the first: 107.5 - 102 gives 5.5, where counting from the first
  // begin would give 7.5.
  monitor.beginMacroActivity("pairing", 102);  // begun again
  EXPECT_TRUE(monitor.isRunning("pairing"));
  EXPECT_DOUBLE_EQ(monitor.endMacroActivity("pairing", 107.5), 5.5);
  EXPECT_FALSE(monitor.isRunning("pairing"));
  EXPECT_EQ(monitor.endMacroActivity("pairing", 110), 0) << "ended already";
}

// Gives each test a device root and a clock of its own. The root is declared before the clock, so
// it is set up first and taken down last.
class MGBVazudaDeviceRootTest : public ::testing::Test {
 protected:
  // A device asset as a finished download leaves it on the phone, with its files.
  static void install(const std::string& key, platform::Dictionary attributes,
                      const std::map<std::string, std::string>& files = {}) {
    namespace su = platform::softwareupdate;
    // The catalogue's layout is one folder per asset, named after its key. The same key goes into
    // the attributes, so folder and attributes have to agree.
    const auto folder = su::SUAssetCatalogue::assetsDirectory(kMGBDeviceAssetType) / (key + ".asset");
    attributes.set("__AssetKey", Value(key));
    attributes.set("__RelativePath", Value(key + ".zip"));
    auto data = platform::plist::encode(Value(std::move(attributes)), platform::plist::Format::Xml);
    // A failed assertion leaves this helper but not the test that called it, which then goes on
    // without the asset.
    ASSERT_TRUE(data.ok());
    std::filesystem::create_directories(folder);
    // The stream is a temporary that closes at the end of the statement, so the attributes are
    // fully written before a pull can read them.
    std::ofstream(folder / "Attributes.plist", std::ios::binary)
        .write(reinterpret_cast<const char*>(data->data()), static_cast<std::streamsize>(data->size()));
    for (const auto& [name, bytes] : files) std::ofstream(folder / name, std::ios::binary) << bytes;
  }
  platform::testing::TemporaryDeviceRoot root_;
  platform::dispatch::testing::ManualClock clock_;
};

TEST_F(MGBVazudaDeviceRootTest, TheAutomationManagerHandsActionsToTheHarnessOnlyWhileItTests) {
  auto& hooks = platform::ui::UIAutomation::shared();
  // The hooks are shared by the process. Clearing them here and at the end keeps actions from
  // leaking between tests.
  hooks.reset();
  hooks.testing = false;
  auto& manager = MGBAutomationUtilManager::sharedAutomationUtilManager();
  const std::string path = MGBAutomationUtilManager::viewPath("TRVExamplePage");
  EXPECT_EQ(path, "TRVExamplePage:defaultView");
  int ran = 0;
  manager.executeBlock({{MGBAutomationStringDummyButton, [&] { ran++; }}}, path);
  EXPECT_TRUE(hooks.keysForViewPath(path).empty()) << "kept while the harness is off";

  hooks.testing = true;
  EXPECT_TRUE(MGBAutomationUtilManager::MGBAutomationTesting());
  // The two actions for the same key add different amounts, so the total tells which ran: 1 for
  // the later one alone, 10 for the earlier one, 11 for both.
  manager.executeBlock({{MGBAutomationStringDummyButton, [&] { ran += 10; }}}, path);
  manager.executeBlock({{MGBAutomationStringDummyButton, [&] { ran++; }}, {MGBAutomationStringAutomationButton, [] {}}},
                       path);
  EXPECT_EQ(hooks.keysForViewPath(path).size(), 2u);
  ASSERT_TRUE(hooks.executeBlock(MGBAutomationStringDummyButton, path));
  EXPECT_EQ(ran, 1) << "the later action replaced the earlier one";
  hooks.reset();
  hooks.testing = false;
}

// Pictures already on the phone are counted without a server; with neither, an error.
TEST_F(MGBVazudaDeviceRootTest, APullWithoutAServerCountsThePicturesOnThePhoneOrFails) {
  install("steel-regular", {{"Material", Value("2")}, {"Size", Value("2")}, {"Branding", Value("0")}});
  install("steel-compact", {{"Material", Value("2")}, {"Size", Value("1")}, {"Branding", Value("0")}});
  install("kestrel", {{"AdvertisingName", Value("Kestrel")}});

  struct Outcome {
    // The flag is set after the count and the failure, so whoever sees it true also sees those two
    // values.
    std::atomic<bool> done{false};
    std::size_t count = 0;
    bool failed = false;
  };
  auto wait = [this](const std::shared_ptr<Outcome>& outcome) {
    return clock_.runUntil([&] { return outcome->done.load(); }, 40);
  };
  // The completion shares ownership of the outcome, so one that arrives after a wait has given up
  // still writes to live memory.
  auto completion = [](const std::shared_ptr<Outcome>& outcome) {
    return [outcome](std::size_t count, const std::optional<platform::Error>& error) {
      outcome->count = count;
      outcome->failed = error.has_value();
      outcome->done = true;
    };
  };
  struct Case {
    const char* name;
    std::function<void(MGBVazudaAssetsManager&, MGBVazudaAssetsManager::Completion)> pull;
    std::size_t count;
    bool failed;
  };
  // Material 2, size 2, branding 0 fits steel-regular but not steel-compact, whose size is 1, so
  // the count is 1. No asset has material 3, which gives 0 and an error.
  const Case cases[] = {
      {"steel regular", [](auto& m, auto c) { m.beginPullingAssetsForDeviceMaterial(2, 2, 0, std::move(c)); }, 1, false},
      {"gold", [](auto& m, auto c) { m.beginPullingAssetsForDeviceMaterial(3, 2, 0, std::move(c)); }, 0, true},
      {"by name", [](auto& m, auto c) { m.beginPullingAssetsForAdvertisingName("Kestrel", std::move(c)); }, 1, false},
      {"unknown name", [](auto& m, auto c) { m.beginPullingAssetsForAdvertisingName("Plover", std::move(c)); }, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = std::make_shared<Outcome>();
    // The handle to the manager lasts for this statement alone, so the pull must reach its
    // completion without the caller keeping the manager.
    c.pull(*MGBVazudaAssetsManager::make(), completion(outcome));
    ASSERT_TRUE(wait(outcome));
    EXPECT_EQ(outcome->count, c.count);
    EXPECT_EQ(outcome->failed, c.failed);
  }
}

// The movies of the pulled assets are linked into the downloaded-asset cache by their
// names, each link replaced whole by a later pull, and the process hears that a pull
// brought assets; a pull that found none links nothing and says nothing.
TEST_F(MGBVazudaDeviceRootTest, APullLinksTheMoviesOfItsAssetsIntoTheCache) {
  namespace fs = std::filesystem;
  install("steel-44", {{"Material", Value("2")}, {"Size", Value("44")}, {"Branding", Value("0")}},
          {{"Outro2-2-44-5@2x.mov", "movie"}, {"Outro2-2-44-5@2x.mov.duration", "4"}, {"notes.txt", "not a movie"}});
  int pulls = 0;
  const auto observer = platform::ui::NSNotificationCenter::defaultCenter().addObserverForName(
      kMGBVazudaAssetsDidPullNotification, nullptr, [&](const platform::ui::NSNotification&) { ++pulls; });
  // Tells whether the completion came, not whether anything was found: a pull for material 3 also
  // returns true.
  const auto pull = [&](std::int64_t material) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    MGBVazudaAssetsManager::make()->beginPullingAssetsForDeviceMaterial(
        material, 44, 0, [done](std::size_t, const std::optional<platform::Error>&) { *done = true; });
    return clock_.runUntil([&] { return done->load(); }, 40);
  };
  const fs::path cache = MGBVazudaAssetsCacheDirectory();
  const fs::path installed =
      platform::softwareupdate::SUAssetCatalogue::assetsDirectory(kMGBDeviceAssetType) / "steel-44.asset" / "Outro2-2-44-5@2x.mov";
  // The second round meets the link made by the first. It has to replace it without failing, and
  // the notification count goes from 1 to 2.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round == 1 ? "first pull" : "again, over its own link");
    ASSERT_TRUE(pull(2));
    ASSERT_TRUE(fs::is_symlink(cache / "Outro2-2-44-5@2x.mov"));
    // Compares the files the two paths lead to, so a different spelling of the same path still
    // passes.
    EXPECT_TRUE(fs::equivalent(fs::read_symlink(cache / "Outro2-2-44-5@2x.mov"), installed));
    EXPECT_EQ(pulls, round);
  }
  // The whole directory is listed, so a leftover temporary name or a link to the duration or text
  // file would fail the comparison.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(cache)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"Outro2-2-44-5@2x.mov"}) << "only movies, and nothing left half made";
  ASSERT_TRUE(pull(3));
  EXPECT_EQ(pulls, 2) << "nothing found, nothing heard";
  // The block refers to a counter on this test's stack, so it is taken off the shared centre
  // before that counter goes away.
  platform::ui::NSNotificationCenter::defaultCenter().removeObserver(observer);
}

// A pull fetches what the asset server lists without holding its own queue while the
// download runs on another: on the virtual clock, where every queue takes its turns on the
// test's thread, the watch's movies land, are linked and counted.
TEST_F(MGBVazudaDeviceRootTest, APullDownloadsTheServersAssetsWithoutHoldingItsQueue) {
  namespace su = platform::softwareupdate;
  su::testing::AssetServerFixture assets(root_.path() / "asset-server");
  ASSERT_TRUE(assets.addAsset(kMGBDeviceAssetType, "plover-2",
                              {{"AdvertisingName", Value("Plover-v1")}, {"Material", Value("2")}},
                              {{"Outro2-2-44-5@2x.mov", "movie"}, {"Outro2-2-44-5@2x.mov.duration", "2"}}));
  const auto certificate = platform::testing::TestCertificate::selfSigned("IP:127.0.0.1");
  platform::testing::HttpsServer server(certificate);
  server.serveDirectory("/", assets.root());
  // The certificate is self-signed, so the client is given it as its anchor along with the
  // server's address; without it the HTTPS connection would not be accepted.
  ASSERT_TRUE(platform::testing::configureClient(certificate, server.url("/"), "/var/anchors/asset-server.pem",
                                                 su::kSUSettingsDomain, su::kSUAssetServerURLKey, su::kSUAssetServerCAFileKey)
                  .ok());
  struct Outcome {
    std::atomic<bool> done{false};
    std::size_t count = 0;
  };
  auto outcome = std::make_shared<Outcome>();
  MGBVazudaAssetsManager::make()->beginPullingAssetsForAdvertisingName(
      "Plover-v1", [outcome](std::size_t count, const std::optional<platform::Error>&) {
        outcome->count = count;
        outcome->done = true;
      });
  ASSERT_TRUE(clock_.runUntil([&] { return outcome->done.load(); }, 60)) << "the pull never ended";
  // The count is of assets, not files: this asset holds two files and counts as 1.
  EXPECT_EQ(outcome->count, 1u);
  EXPECT_TRUE(std::filesystem::is_symlink(MGBVazudaAssetsCacheDirectory() / "Outro2-2-44-5@2x.mov"));
}

}  // namespace
}  // namespace vazuda
