/*
 * Keeps the user's list in order, together with a map that holds one Stock object per symbol.
 * Loading resolves each stored entry through that map, so objects held elsewhere are refreshed in
 * place rather than replaced. Changes to the list post a notification but reach the disk only
 * through saveListChanges. Chart series are cached beside the list, by symbol and interval.
 */
#include "platform/stocks/StockManager.h"

#include "platform/log/Log.h"
#include "platform/stocks/StocksNames.h"
#include "platform/ui/Notifications.h"

namespace platform::stocks {

namespace {
std::unique_ptr<StockManager>& sharedSlot() {
  static std::unique_ptr<StockManager> slot;
  return slot;
}
const platform::log::Logger& logger() { return platform::log::Logger::get("com.orvek.stocks", "list"); }
constexpr std::size_t kMaxListedStocks = 100;
}  // namespace

StockManager& StockManager::sharedManager() {
  auto& slot = sharedSlot();
  if (!slot) slot = std::make_unique<StockManager>();
  return *slot;
}

// References from sharedManager end here. The next call builds a new manager, which loads the file
// again and makes new Stock objects.
void StockManager::resetShared() { sharedSlot().reset(); }

StockManager::StockManager(std::filesystem::path file) : preferences_(std::move(file)) { load(); }

void StockManager::load() {
  auto loaded = preferences_.load();
  // Cleared first so that an error of an earlier load does not outlast a good one. A failed load
  // does not return early: the list is still built from what the preferences hold.
  loadError_.reset();
  if (!loaded) {
    loadError_ = loaded.error();
  } else if (*loaded == StocksPreferences::Loaded::SetAside) {
    loadError_ = preferences_.damage();
  }
  if (loadError_) logger().error("%{public}@", loadError_->description());
  std::vector<StockPtr> list;
  // Held in a local because stocks and the entries are pointers into it.
  const Value stored = preferences_.objectForKey(kStocksListKey);
  if (const Array* stocks = stored.asArray()) {
    for (const Value& element : *stocks) {
      const Dictionary* entry = element.asDictionary();
      if (!entry) continue;
      const std::string* symbol = entry->get(kStockSymbolKey).asString();
      if (!symbol || !isValidSymbol(*symbol)) continue;
      StockPtr stock = stockForSymbol(*symbol);
      bool seen = false;
      for (const auto& s : list) seen = seen || s == stock;
      // For a symbol stored twice the first entry wins; the second is skipped before its values
      // could overwrite the first's.
      if (seen) continue;
      stock->applyDictionary(*entry);
      // A stock added as transient becomes a lasting one once the file lists it.
      stock->transient = false;
      list.push_back(stock);
      if (list.size() >= kMaxListedStocks) break;
    }
  }
  list_ = std::move(list);
}

StockPtr StockManager::stockWithSymbol(const std::string& symbol) const {
  for (const auto& stock : list_) {
    if (stock->symbol() == symbol) return stock;
  }
  return nullptr;
}

// Makes the object on first request without checking the symbol or listing it. Removing a stock
// from the list leaves it in the map, so adding it again finds the same object.
StockPtr StockManager::stockForSymbol(const std::string& symbol) {
  if (auto it = kept_.find(symbol); it != kept_.end()) return it->second;
  auto stock = std::make_shared<Stock>(symbol);
  kept_[symbol] = stock;
  return stock;
}

bool StockManager::contains(const StockPtr& stock) const { return indexOf(stock) >= 0; }

long StockManager::indexOf(const StockPtr& stock) const {
  if (!stock) return -1;
  for (std::size_t i = 0; i < list_.size(); ++i) {
    if (list_[i] == stock) return static_cast<long>(i);
  }
  return -1;
}

void StockManager::changed() {
  platform::ui::NSNotificationCenter::defaultCenter().postNotificationName(kStockListDidChangeNotification, this);
}

void StockManager::addStock(const StockPtr& stock) {
  if (!stock || contains(stock) || list_.size() >= kMaxListedStocks) return;
  // Makes this object the one for its symbol, so a later load updates it instead of another.
  kept_[stock->symbol()] = stock;
  list_.push_back(stock);
  changed();
}

void StockManager::removeStock(const StockPtr& stock) {
  const long index = indexOf(stock);
  if (index < 0) return;
  // Posted before the erase, while observers can still find the stock and its index in the list.
  platform::ui::NSNotificationCenter::defaultCenter().postNotificationName(kStockWillBeRemovedNotification, stock.get());
  list_.erase(list_.begin() + index);
  changed();
}

// The target is the index in the finished list: moving 0 to 2 in A B C D erases A, then inserts it
// at 2, giving B C A D.
void StockManager::moveStock(std::size_t from, std::size_t to) {
  if (from >= list_.size() || to >= list_.size() || from == to) return;
  StockPtr stock = list_[from];
  list_.erase(list_.begin() + static_cast<long>(from));
  list_.insert(list_.begin() + static_cast<long>(to), stock);
  changed();
}

// Transient stocks are left out of the file but stay in the list. On failure the list in memory is
// unchanged and the error goes to the caller.
Status StockManager::saveListChanges() {
  Array stocks;
  for (const auto& stock : list_) {
    if (stock->transient) continue;
    stocks.emplace_back(stock->archiveDictionary());
  }
  preferences_.setObject(kStocksListKey, Value(std::move(stocks)));
  auto saved = preferences_.synchronize();
  if (!saved) logger().error("The stocks list could not be saved: %{public}@", saved.error().description());
  return saved;
}

// Posts one list change for all that go, and none of the notifications removeStock sends for a
// single stock.
void StockManager::purgeTransientData() {
  const auto before = list_.size();
  std::erase_if(list_, [](const StockPtr& s) { return s->transient; });
  if (list_.size() != before) changed();
}

// The file's list replaces the one in memory, so unsaved additions and moves are lost. The change
// is posted even when both were equal.
void StockManager::syncFromDisk() {
  platform::ui::NSNotificationCenter::defaultCenter().postNotificationName(kStocksWillSyncNotification, this);
  load();
  changed();
}

bool StockManager::anyMarketOpen() const {
  for (const auto& stock : list_) {
    if (stock->exchange.open) return true;
  }
  return false;
}

std::optional<ChartData> StockManager::cachedChartData(const std::string& symbol, int interval, double now) const {
  auto it = chartCache_.find({symbol, interval});
  // An expired series counts as a miss but stays until it is overwritten or the cache is emptied.
  if (it == chartCache_.end() || it->second.isExpired(now)) return std::nullopt;
  return it->second;
}

// At 256 entries the whole cache goes before the new series is stored, which costs no more than
// loading the others again.
void StockManager::cacheChartData(const ChartData& data) {
  // A dozen stocks at nine intervals at most: the list's stocks are few.
  if (chartCache_.size() >= 256) chartCache_.clear();
  chartCache_[{data.symbol, data.interval}] = data;
}

}  // namespace platform::stocks
