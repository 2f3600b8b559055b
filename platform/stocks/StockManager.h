// The user's list of stocks, kept in the stocks group's preferences file.
//
// Contract:
// - One Stock object per symbol for the life of the manager: a sync of the list from the
//   file (another process changed it) hands out the objects it had for the symbols it
//   still lists.
// - Every change of the list posts StockListDidChangeNotification on the default centre
//   (object: the manager); a sync from the file posts StocksWillSyncNotification first.
// - saveListChanges() writes the list to the file (atomically, Bourselin reads it) and
//   answers whether it is on disk. Transient stocks (opened by URL, not added) are never
//   written and purgeTransientData() drops them.
// - A damaged file is set aside (StocksPreferences) and reported in loadError(); the list
//   is then empty until the user adds stocks.
// - Main queue only.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/stocks/QuoteService.h"
#include "platform/stocks/Stock.h"
#include "platform/stocks/StocksPreferences.h"

namespace platform::stocks {

class StockManager {
 public:
  static StockManager& sharedManager();
  // For tests: the next sharedManager() reads the file again.
  static void resetShared();

  explicit StockManager(std::filesystem::path file = StocksPreferences::groupFilePath());

  const std::vector<StockPtr>& stocksList() const { return list_; }
  StockPtr stockWithSymbol(const std::string& symbol) const;
  // The object for the symbol, made when there is none yet (not listed).
  StockPtr stockForSymbol(const std::string& symbol);
  bool contains(const StockPtr& stock) const;
  long indexOf(const StockPtr& stock) const;  // −1 when not listed

  void addStock(const StockPtr& stock);
  void removeStock(const StockPtr& stock);
  void moveStock(std::size_t from, std::size_t to);
  Status saveListChanges();
  void purgeTransientData();
  // Reads the file again, as after another process changed it.
  void syncFromDisk();
  bool anyMarketOpen() const;

  // The chart series loaded in this run, by symbol and interval, each until it expires: the
  // charts of the stocks paged through and the intervals tapped back are not loaded again.
  std::optional<ChartData> cachedChartData(const std::string& symbol, int interval, double now) const;
  void cacheChartData(const ChartData& data);
  // All of them go (a locale change loads every chart again).
  void clearCachedChartData() { chartCache_.clear(); }

  StocksPreferences& preferences() { return preferences_; }
  const std::optional<Error>& loadError() const { return loadError_; }

 private:
  void load();
  void changed();

  StocksPreferences preferences_;
  std::vector<StockPtr> list_;
  std::map<std::string, StockPtr> kept_;  // every object handed out stays the symbol's
  std::optional<Error> loadError_;
  std::map<std::pair<std::string, int>, ChartData> chartCache_;
};

}  // namespace platform::stocks
