/*
 * Copies the stock choices from the shared StockManager into the wrist device's settings domain,
 * and reads two settings back from that domain. The sync functions take what the manager holds in
 * memory, so it must have the new value before they are called; write() stores that value and then
 * asks for its one key to be synced.
 */
#include "platform/stocks/StocksWatchPreferences.h"

#include "platform/base/Value.h"
#include "platform/log/Log.h"
#include "platform/settings/ZPSDomainAccessor.h"
#include "platform/stocks/StockManager.h"
#include "platform/stocks/StocksNames.h"

namespace platform::stocks {

namespace ps = platform::settings;

namespace {
const platform::log::Logger& watchPreferencesLog() { return platform::log::Logger::get("com.orvek.stocks", "watch-preferences"); }
}  // namespace

StocksWatchPreferences& StocksWatchPreferences::sharedPreferences() {
  static StocksWatchPreferences preferences;
  return preferences;
}

std::optional<std::string> StocksWatchPreferences::defaultStockSymbol() {
  ps::ZPSDomainAccessor accessor(kStocksWatchDomain);
  (void)accessor.synchronize();
  const std::string symbol = accessor.stringForKey(kDefaultStockSymbolKey);
  // An empty string counts as no default symbol.
  if (symbol.empty()) return std::nullopt;
  return symbol;
}

std::int64_t StocksWatchPreferences::complicationDisplayMode() {
  ps::ZPSDomainAccessor accessor(kStocksWatchDomain);
  (void)accessor.synchronize();
  const std::int64_t mode = accessor.integerForKey(kComplicationDisplayModeKey);
  // Only 0 to 3 pass; 7 or −1 becomes 0.
  return mode >= 0 && mode <= 3 ? mode : 0;
}

void StocksWatchPreferences::write(const char* key, const Value& value) {
  // Counts attempts, so a write that fails below is counted too.
  ++syncs_;
  ps::ZPSDomainAccessor accessor(kStocksWatchDomain);
  if (auto set = accessor.setObject(key, value); !set) {
    watchPreferencesLog().error("Cannot write %{public}@: %{public}@", std::string(key), set.error().description());
    return;
  }
  (void)accessor.synchronize();
  // Comes after the accessor's synchronize(), so that the value is handed over before the sync of
  // its key is asked for; a failed setObject() never gets here.
  ps::ZPSManager().synchronizeVeskDomain(kStocksWatchDomain, {key});
}

void StocksWatchPreferences::syncSelectedStock() {
  auto& prefs = StockManager::sharedManager().preferences();
  auto symbol = prefs.stringForKey(kSelectedSymbolKey);
  // With no selected symbol, or one that is not stored as a string, a null Value is passed on.
  write(kWatchSelectedSymbolKey, symbol ? Value(*symbol) : Value());
}

void StocksWatchPreferences::syncRowDataType() {
  write(kWatchRowDataTypeKey, StockManager::sharedManager().preferences().objectForKey(kRowDataTypeKey));
}

void StocksWatchPreferences::syncChartInterval() {
  write(kWatchChartIntervalKey, StockManager::sharedManager().preferences().objectForKey(kSelectedChartIntervalDefaultsKey));
}

void StocksWatchPreferences::syncStocksList() {
  Array symbols;
  for (const auto& stock : StockManager::sharedManager().stocksList()) {
    // Leaves out stocks that were opened but not added; the others keep the list's order.
    if (!stock->transient) symbols.emplace_back(stock->symbol());
  }
  write(kWatchStocksListKey, Value(std::move(symbols)));
}

void StocksWatchPreferences::reactivateWatchZPSAccessor() {}

}  // namespace platform::stocks
