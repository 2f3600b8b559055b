// The wrist apps' settings panes in the running app, against real processes on a private
// bus: the registry daemon with the paired watch, the link service, wrist-sim as the
// watch, the synced-preferences service (started by the bus), the weather app and the
// stocks app's listener. Each pane is a bundle installed in the settings-bundle folder, opened
// from its row of My Watch; a change reaches wrist-sim as exactly the keys written.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <fstream>

#include "apps/Vazuda/registry/ZRAppRegistry.h"
#include "apps/Vazuda/shell/TRVPreferencesAppController.h"
#include "apps/Vazuda/shell/TRVSettingsListController.h"
#include "apps/Vazuda/tests/integration/PaneHostTest.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/bundle/testing/BundleFiles.h"
#include "platform/messaging/LinkConnection.h"
#include "platform/settings/PSBundleRows.h"
#include "platform/settings/PSHost.h"
#include "platform/settings/ZPSDomainAccessor.h"
#include "platform/settings/testing/PaneBundles.h"
#include "platform/testing/ChildProcess.h"
#include "platform/ui/testing/Driver.h"
#include "tests/integration/IntegrationHelpers.h"
#include "tests/integration/PairedForSync.h"

namespace vazuda {
namespace vazuda_app_panes_integration_test {
namespace {

namespace fs = std::filesystem;
namespace ps = platform::settings;
namespace reg = platform::registry;
using platform::Value;
using quellind::testing::eventually;

constexpr double kWait = 60.0;

// The app with this program's panes installed, the watch paired and the services it syncs
// through running.
class VazudaAppPanesIntegrationTest : public testing::PaneHostTest {
 protected:
  VazudaAppPanesIntegrationTest() : PaneHostTest({"Cartella", "Climora", "Bourselin", "Namora", "Epistel", "Brindlow", "Persolin"}) {}
};

TEST_F(VazudaAppPanesIntegrationTest, TurnAlertsWeatherCityAndDefaultStockReachTheWatchAsTheKeysWritten) {
  // The weather app runs with the city it saved; the stocks app's listener listens from its
  // launch.
  auto& defaults = platform::UserDefaults::shared();
  ASSERT_TRUE(defaults.setAppValue("Cities",
                                   Value(platform::Array{Value(platform::Dictionary{{"Name", Value("Harbourton")},
                                                                                    {"LocationID", Value("city.harbourton")}})}),
                                   "com.orvek.weather").ok());
  ASSERT_TRUE(defaults.synchronize("com.orvek.weather").ok());
  const fs::path weatherScript = platform::files::deviceRoot() / "weather-script.txt";
  const fs::path weatherDone = platform::files::deviceRoot() / "weather-done";
  const fs::path weatherLog = platform::files::devicePath("/var/log/weather-app.log");
  std::ofstream(weatherScript) << "ready\nawaitfile " << weatherDone.string() << " 300\n";
  const fs::path stocksRecord = platform::files::deviceRoot() / "stocks-told.txt";
  platform::testing::ChildProcess weather, stocks;
  ::setenv("LOG_FILE", "/var/log/weather-app.log", 1);
  ASSERT_TRUE(weather.start({WEATHER_APP_PATH, platform::files::deviceRoot().string(), "--script", weatherScript.string()}, kWait));
  ::unsetenv("LOG_FILE");
  ASSERT_TRUE(stocks.start({STOCKS_LISTENER_PATH, stocksRecord.string()}, kWait));
  auto told = [](const fs::path& record) {
    auto data = platform::files::readFile(record);
    return data.ok() ? std::string(data->begin(), data->end()) : std::string();
  };

  // Maps: turn alerts off.
  auto* maps = openRow("com.orvek.Cartella");
  ASSERT_TRUE(maps);
  EXPECT_EQ(maps->specifierForID("turnAlerts")->performGetter(), Value(true));
  maps->specifierForID("turnAlerts")->performSetter(Value(false));
  ASSERT_TRUE(waitFor([&] { return prefs("com.orvek.VeskMaps").find("turnAlertsEnabled=false") != std::string::npos; }))
      << prefs("com.orvek.VeskMaps");
  EXPECT_TRUE(holdsExactly(prefs("com.orvek.VeskMaps"), {"turnAlertsEnabled"})) << prefs("com.orvek.VeskMaps");

  // Weather: the pane lists the app's city.
  auto* weatherPane = openRow("com.orvek.climora");
  ASSERT_TRUE(weatherPane);
  tap(*weatherPane, "DEFAULT_CITY");
  auto* chooser = top();
  ASSERT_TRUE(chooser && chooser != weatherPane);
  tap(*chooser, "city.harbourton");
  ASSERT_TRUE(waitFor([&] {
    return prefs("com.orvek.veskweatherprefs").find("UserSelected=\"city.harbourton\"") != std::string::npos;
  })) << prefs("com.orvek.veskweatherprefs");
  EXPECT_TRUE(holdsExactly(prefs("com.orvek.veskweatherprefs"), {"UserSelected"})) << prefs("com.orvek.veskweatherprefs");
  // The running weather app hears the default-city change (a post of another process) and
  // reloads its cities.
  ASSERT_TRUE(eventually([&] { return told(weatherLog).find("Reloaded 1 cities from the preferences") != std::string::npos; }, kWait))
      << told(weatherLog);
  std::ofstream(weatherDone) << "done\n";
  EXPECT_EQ(weather.wait(), 0);

  // Stocks: the complication shows the market capitalization.
  auto* stocksPane = openRow("com.orvek.Bourselin");
  ASSERT_TRUE(stocksPane);
  tap(*stocksPane, "MARKET_CAP");
  ASSERT_TRUE(waitFor([&] {
    return prefs("com.orvek.stocks.watch").find("complicationDisplayMode=3") != std::string::npos;
  })) << prefs("com.orvek.stocks.watch");
  EXPECT_TRUE(holdsExactly(prefs("com.orvek.stocks.watch"), {"complicationDisplayMode"})) << prefs("com.orvek.stocks.watch");
  ASSERT_TRUE(eventually([&] { return told(stocksRecord).find("type=complication") != std::string::npos; }, kWait))
      << told(stocksRecord);

  // The default stock: one of the phone's list.
  platform::bundle::testing::writePropertyList(
      platform::files::devicePath("/var/mobile/Containers/Shared/AppGroup/group.com.orvek.stocks/Library/Preferences/"
                                  "group.com.orvek.stocks.plist"),
      Value(platform::Dictionary{{"stocks", Value(platform::Array{Value(platform::Dictionary{
                                                {"symbol", Value("TKR")}, {"listName", Value("Tinker Rail")}})})}}));
  tap(*stocksPane, "DEFAULT_STOCK");
  auto* stockChooser = top();
  ASSERT_TRUE(stockChooser && stockChooser != stocksPane);
  tap(*stockChooser, "TKR");
  ASSERT_TRUE(waitFor([&] {
    return prefs("com.orvek.stocks.watch").find("defaultStockSymbol=\"TKR\"") != std::string::npos;
  })) << prefs("com.orvek.stocks.watch");
  EXPECT_EQ(prefs("com.orvek.stocks.watch").rfind("ok count=2 ", 0), 0u) << prefs("com.orvek.stocks.watch");
  ASSERT_TRUE(eventually([&] { return told(stocksRecord).find("type=stock") != std::string::npos; }, kWait))
      << told(stocksRecord);
  EXPECT_TRUE(driver_->alerts().empty());
}

TEST_F(VazudaAppPanesIntegrationTest, EveryPaneRowOpensItsBundleOnce) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"com.orvek.Cartella", "VeskMapsSettingsController"},  {"com.orvek.climora", "WeatherCompanionVazudaSettingsController"},
      {"com.orvek.Bourselin", "StocksSPSettingsController"}, {"com.orvek.Namora", "ZCDQSettingsController"},
      {"com.orvek.Epistel", "PRBSSettingsAppController"},    {"com.orvek.Brindlow", "CCSComplicationController"},
      {"com.orvek.Persolin", "Persolin"}};
  for (int round = 0; round < 2; ++round) {
    for (const auto& [identifier, className] : rows) {
      SCOPED_TRACE(identifier);
      app_->popToTopLevelSettingsAnimated(false);
      driver_->finishTransitions();
      auto root = app_->settingsController()->rootListController();
      root->reloadSpecifiers();
      auto row = root->specifierForID(identifier);
      ASSERT_TRUE(row) << rowList(*root);
      auto controller = root->controllerForSpecifier(row);
      ASSERT_TRUE(controller);
      EXPECT_EQ(controller->className(), className);
      root->showController(controller, false);
      driver_->finishTransitions();
    }
  }
  // Each bundle was opened once and stays loaded: the second round made no new one.
  for (const auto& [identifier, className] : rows) {
    auto bundle = platform::bundle::Bundle::bundleWithIdentifier(identifier);
    ASSERT_TRUE(bundle) << identifier;
    EXPECT_TRUE(bundle->isLoaded()) << identifier;
  }
  EXPECT_TRUE(driver_->alerts().empty());
}

TEST_F(VazudaAppPanesIntegrationTest, BrokenOrHostileBundlesGiveNoRowOrAnAlertAndTheHostServesOn) {
  const std::string folder = ps::kPSWatchAppSettingsBundlesFolder;
  auto write = [&](const std::string& name, platform::Dictionary info) {
    platform::bundle::testing::writePropertyList(platform::files::devicePath(folder + "/" + name + ".bundle/Info.plist"),
                                                 Value(std::move(info)));
  };
  // Code whose entry names no principal class.
  write("Hollow", {{"CFBundleIdentifier", Value("com.example.hollow")}, {"CFBundleDisplayName", Value("Hollow")},
                   {"CFBundleExecutable", Value("Hollow")}});
  fs::copy_file(HOLLOW_PANE_OBJECT, platform::files::devicePath(folder + "/Hollow.bundle/Hollow"));
  // Identifiers that could name a path, and an information dictionary that is not one.
  write("Climb", {{"CFBundleIdentifier", Value("../../var/mobile/climb")}, {"CFBundleExecutable", Value("Cartella")}});
  write("Slash", {{"CFBundleIdentifier", Value("com.example/slash")}, {"CFBundleExecutable", Value("Cartella")}});
  fs::create_directories(platform::files::devicePath(folder + "/Damaged.bundle"));
  std::ofstream(platform::files::devicePath(folder + "/Damaged.bundle/Info.plist")) << "<plist><dict><key>CFBundle";
  ps::testing::installPaneBundle(SETTINGS_PANES_DIR, "Cartella");  // the folders' rights again after the writes above
  for (const char* name : {"Hollow", "Climb", "Slash", "Damaged"}) {
    fs::permissions(platform::files::devicePath(folder + "/" + name + ".bundle"), fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  }

  app_->popToTopLevelSettingsAnimated(false);
  driver_->finishTransitions();
  auto root = app_->settingsController()->rootListController();
  root->reloadSpecifiers();
  std::vector<std::string> ids;
  for (const auto& row : root->specifiers()) ids.push_back(row->identifier());
  for (const char* absent : {"../../var/mobile/climb", "com.example/slash"}) {
    EXPECT_EQ(std::find(ids.begin(), ids.end(), absent), ids.end()) << absent;
  }
  ASSERT_TRUE(root->specifierForID("com.example.hollow"));
  ps::ZPSSyncJournal::shared().clear();
  root->showController(root->controllerForSpecifier(root->specifierForID("com.example.hollow")), false);
  driver_->finishTransitions();
  ASSERT_EQ(driver_->alerts().size(), 1u);
  EXPECT_EQ(driver_->alerts().front().title, "Unable to Open Settings");
  ASSERT_TRUE(driver_->pickAlertAction("OK"));
  driver_->finishTransitions();
  EXPECT_TRUE(ps::ZPSSyncJournal::shared().entries().empty());
  EXPECT_FALSE(fs::exists(platform::files::devicePath("/var/mobile/climb")));

  // The host serves on: the maps pane opens and writes as before.
  auto* maps = openRow("com.orvek.Cartella");
  ASSERT_TRUE(maps);
  maps->specifierForID("turnAlerts")->performSetter(Value(false));
  ASSERT_TRUE(waitFor([&] { return prefs("com.orvek.VeskMaps").find("turnAlertsEnabled=false") != std::string::npos; }))
      << prefs("com.orvek.VeskMaps");
}

}  // namespace
}  // namespace vazuda_app_panes_integration_test
}  // namespace vazuda
