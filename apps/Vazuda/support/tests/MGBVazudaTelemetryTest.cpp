#include "apps/Vazuda/support/MGBVazudaTelemetry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/dispatch/Queue.h"
#include "platform/softwareupdate/SUAssetCatalogue.h"
#include "platform/ui/Automation.h"

namespace vazuda {
namespace {

using platform::Value;

TEST(MGBVazudaTelemetryTest, CountsAndTimingsAddUpPerType) {
  const auto scanned = MGBVazudaAggregateReporter::countForSuccessType(MGBVazudaSuccessTypeCodeScanned);
  const auto failed = MGBVazudaAggregateReporter::countForSuccessType(MGBVazudaSuccessTypePairingFailed);
  MGBVazudaAggregateReporter::incrementSuccessType(MGBVazudaSuccessTypeCodeScanned);
  MGBVazudaAggregateReporter::incrementSuccessType(MGBVazudaSuccessTypeCodeScanned);
  EXPECT_EQ(MGBVazudaAggregateReporter::countForSuccessType(MGBVazudaSuccessTypeCodeScanned), scanned + 2);
  EXPECT_EQ(MGBVazudaAggregateReporter::countForSuccessType(MGBVazudaSuccessTypePairingFailed), failed);
  MGBVazudaAggregateReporter::pushTimingType(90, 1.5);
  MGBVazudaAggregateReporter::pushTimingType(90, 0.25);
  EXPECT_EQ(MGBVazudaAggregateReporter::timingsForType(90), (std::vector<double>{1.5, 0.25}));
  EXPECT_EQ(MGBVazudaAggregateReporter::descriptionForSuccessType(90), "event 90");
  EXPECT_EQ(MGBVazudaAggregateReporter::descriptionForSuccessType(MGBVazudaSuccessTypeScannerStarted), "scanner started");
}

TEST(MGBVazudaTelemetryTest, AnActivityIsTimedFromItsLatestBeginAndEndsOnce) {
  auto& monitor = MGBVazudaResponsePerformanceMonitor::shareMonitor();
  EXPECT_EQ(monitor.endMacroActivity("never begun", 10), 0);
  monitor.beginMacroActivity("pairing", 100);
  monitor.beginMacroActivity("pairing", 102);  // begun again
  EXPECT_TRUE(monitor.isRunning("pairing"));
  EXPECT_DOUBLE_EQ(monitor.endMacroActivity("pairing", 107.5), 5.5);
  EXPECT_FALSE(monitor.isRunning("pairing"));
  EXPECT_EQ(monitor.endMacroActivity("pairing", 110), 0) << "ended already";
}

class MGBVazudaDeviceRootTest : public ::testing::Test {
 protected:
  platform::testing::TemporaryDeviceRoot root_;
  platform::dispatch::testing::ManualClock clock_;
};

TEST_F(MGBVazudaDeviceRootTest, TheAutomationManagerHandsActionsToTheHarnessOnlyWhileItTests) {
  auto& hooks = platform::ui::UIAutomation::shared();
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
  namespace su = platform::softwareupdate;
  auto install = [](const std::string& key, platform::Dictionary attributes) {
    const auto folder = su::SUAssetCatalogue::assetsDirectory(kMGBDeviceAssetType) / (key + ".asset");
    attributes.set("__AssetKey", Value(key));
    attributes.set("__RelativePath", Value(key + ".zip"));
    auto data = platform::plist::encode(Value(std::move(attributes)), platform::plist::Format::Xml);
    ASSERT_TRUE(data.ok());
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "Attributes.plist", std::ios::binary)
        .write(reinterpret_cast<const char*>(data->data()), static_cast<std::streamsize>(data->size()));
  };
  install("steel-regular", {{"Material", Value("2")}, {"Size", Value("2")}, {"Branding", Value("0")}});
  install("steel-compact", {{"Material", Value("2")}, {"Size", Value("1")}, {"Branding", Value("0")}});
  install("kestrel", {{"AdvertisingName", Value("Kestrel")}});

  struct Outcome {
    std::atomic<bool> done{false};
    std::size_t count = 0;
    bool failed = false;
  };
  auto wait = [this](const std::shared_ptr<Outcome>& outcome) {
    return clock_.runUntil([&] { return outcome->done.load(); }, 40);
  };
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
  const Case cases[] = {
      {"steel regular", [](auto& m, auto c) { m.beginPullingAssetsForDeviceMaterial(2, 2, 0, std::move(c)); }, 1, false},
      {"gold", [](auto& m, auto c) { m.beginPullingAssetsForDeviceMaterial(3, 2, 0, std::move(c)); }, 0, true},
      {"by name", [](auto& m, auto c) { m.beginPullingAssetsForAdvertisingName("Kestrel", std::move(c)); }, 1, false},
      {"unknown name", [](auto& m, auto c) { m.beginPullingAssetsForAdvertisingName("Plover", std::move(c)); }, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = std::make_shared<Outcome>();
    c.pull(*MGBVazudaAssetsManager::make(), completion(outcome));
    ASSERT_TRUE(wait(outcome));
    EXPECT_EQ(outcome->count, c.count);
    EXPECT_EQ(outcome->failed, c.failed);
  }
}

}  // namespace
}  // namespace vazuda
