// The stocks pane: the wrist device's default stock (one of the phone's list, or the
// phone's own choice) and what the stocks complication shows. Both are kept in the synced
// "com.orvek.stocks.watch"; after each change the phone's stocks app is told
// ("com.orvek.stocks.vazudaprefs") and started in the background, so that it passes the
// settings on to its wrist app.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bundles/settings-panes/Bourselin/StocksNames.h"
#include "platform/settings/ZPSDomainAccessor.h"
#include "platform/settings/companion/BPSAppGlanceManager.h"
#include "platform/settings/list/PSListController.h"

namespace bourselin {

struct Stock {
  std::string symbol;
  std::string listName;
};

class StocksWatchPreferences {
 public:
  std::string defaultStockSymbol();
  void setDefaultStockSymbol(const std::string& symbol);
  std::int64_t complicationDisplayMode();
  void setComplicationDisplayMode(std::int64_t mode);

 private:
  void write(const char* key, platform::Value value);
  platform::settings::ZPSDomainAccessor accessor_{kStocksWatchDomain};
};

class StocksSPSettingsDefaultStockController : public platform::settings::PSListController {
 public:
  std::string className() const override { return "StocksSPSettingsDefaultStockController"; }
  StocksSPSettingsDefaultStockController();
  ~StocksSPSettingsDefaultStockController() override;
  // At most 20 stocks of the phone's list, in its order.
  static std::vector<Stock> stocksList();
  // Before each read or write: a wrist device older than 2.0 keeps the settings in its
  // wrist app's extension, which is woken first. Answers whether it asked.
  static bool wakeExtensionForWatchApp();
  // After each write: from 2.0 on the phone's stocks app is started in the background and
  // kept running for 10 s. Answers whether it asked.
  static bool launchStocksApp();
  // How many wakes were asked in this process.
  static int extensionWakes();
  void viewDidLoad() override;
  void returnPressedAtEnd() override;
  void setDefaultStockSymbol(const std::string& symbol);
  StocksWatchPreferences& watchPreferences();

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;

 private:
  std::unique_ptr<StocksWatchPreferences> preferences_;
  std::uint64_t activeObserver_ = 0;
};

class StocksSPSettingsController : public platform::settings::PSListController {
 public:
  std::string className() const override { return "StocksSPSettingsController"; }
  ~StocksSPSettingsController() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  std::string localizedPaneTitle();
  platform::Value defaultStockChoice();
  void setComplicationDisplayDefault(std::int64_t mode);
  StocksWatchPreferences& watchPreferences();

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;

 private:
  std::shared_ptr<platform::settings::BPSAppGlanceManager> manager_;
  std::unique_ptr<StocksWatchPreferences> preferences_;
};

}  // namespace bourselin
