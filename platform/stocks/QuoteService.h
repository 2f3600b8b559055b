// The stock quote service's updaters over the quote server: quotes and key figures
// (StockUpdateManager), news with its disk cache (NewsUpdater), chart series
// (ChartUpdater), the symbol search (SymbolValidator) and the look-up of one symbol
// (StockFetcher).
//
// Contract:
// - Main queue only; every completion comes on the main queue exactly once per call,
//   unless the operation's "<Kind>Silent" setting holds it back for good.
// - A failed or unreadable answer changes no stock: the old values stay, the observers
//   hear failedToUpdate with the error, and the completion gets false.
// - StockUpdateManager::failWithError ends the quote and figure loads under way there and
//   then: their completions get false on the next turn of the main queue, their requests
//   are taken back, and an answer still on its way changes no stock. NewsUpdater's
//   cancel and failWithError, ChartUpdater's failWithError and a new fetch or update
//   over one under way end theirs the same way.
// - Values from the server are taken only as the types they should be (decimal texts for
//   numbers, valid symbols); anything else is dropped.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/stocks/Stock.h"

namespace platform::stocks {

enum StockUpdateKind : unsigned { kStockUpdateQuotes = 1, kStockUpdateFigures = 2 };

class StockUpdateObserver {
 public:
  virtual ~StockUpdateObserver() = default;
  virtual void stockUpdateManagerDidRequestUpdate(const std::vector<StockPtr>&, unsigned) {}
  virtual void stockUpdateManagerDidUpdateStocks(const std::vector<StockPtr>&, unsigned) {}
  virtual void stockUpdateManagerFailedToUpdateStocks(const std::vector<StockPtr>&, unsigned, const Error&) {}
};

class StockUpdateManager {
 public:
  using Completion = std::function<void(bool success)>;
  static StockUpdateManager& sharedManager();

  void addUpdateObserver(StockUpdateObserver* observer);
  void removeUpdateObserver(StockUpdateObserver* observer);

  void updateAllStocksBasicWithCompletion(Completion completion);
  void updateStaleStocksBasicWithCompletion(Completion completion);
  void updateStocksBasic(const std::vector<StockPtr>& stocks, Completion completion);
  void updateStockComprehensive(const StockPtr& stock, bool forced, Completion completion);
  bool isLoading() const { return loading_ > 0; }
  bool hadError() const { return hadError_; }
  const std::optional<Error>& lastError() const { return lastError_; }
  void failWithError(const Error& error);

  // Parses a quotes answer into the stocks; false when it holds no quote of them.
  static bool applyQuotes(const std::vector<StockPtr>& stocks, const std::string& body, double now);

 private:
  void tell(const std::function<void(StockUpdateObserver&)>& call);
  std::vector<StockUpdateObserver*> observers_;
  int loading_ = 0;
  bool hadError_ = false;
  std::optional<Error> lastError_;
  // The loads under way, each with its request and completion: failWithError ends them at
  // once (their requests taken back, their completions answered false) rather than when
  // their requests would have timed out.
  struct Load {
    std::uint64_t request = 0;
    Completion completion;
  };
  std::uint64_t begin(Completion completion);
  // The completion of a load still under way, which ends it; nothing when it was failed.
  std::optional<Completion> end(std::uint64_t load);
  std::map<std::uint64_t, Load> loads_;
  std::uint64_t lastLoad_ = 0;
};

struct StockNewsItem {
  std::string headline, summary, source, link;
  double date = 0;
  std::string localizedDateString() const;
  bool operator==(const StockNewsItem&) const = default;
};

class NewsUpdaterDelegate {
 public:
  virtual ~NewsUpdaterDelegate() = default;
  virtual void newsUpdaterDidReceiveNewsItems(const std::vector<StockNewsItem>& items) = 0;
  virtual void newsUpdaterDidFailWithError(const Error& error) = 0;
};

class NewsUpdater {
 public:
  using Completion = std::function<void(bool success, std::size_t count)>;
  static NewsUpdater& sharedNewsUpdater();
  void setDelegate(NewsUpdaterDelegate* delegate) { delegate_ = delegate; }
  void fetchNewsForStock(const StockPtr& stock, Completion completion);
  void cancel();
  bool isLoading() const { return loading_; }
  void failWithError(const Error& error);
  bool shouldReloadOnResume() const { return true; }
  // The disk cache: the last answer per symbol, one file each in this folder.
  static std::filesystem::path newsCacheDirectory();
  void loadNewsCacheFromDiskForSymbol(const std::string& symbol);
  void saveLastResponse();
  void clearNewsCacheOnDisk();
  const std::vector<StockNewsItem>& lastItems() const { return items_; }
  static std::vector<StockNewsItem> parse(const std::string& body);
  // An item's date as the news shows it, in the formatting locale; formatted once for each
  // date of the items in hand and kept until other items come or the locale changes.
  const std::string& localizedDateString(double date);
  // The kept dates go: the next ones are formatted in the locale taken since.
  void resetLocale() { dateTexts_.clear(); }

 private:
  void setItems(std::vector<StockNewsItem> items);
  // Ends the fetch under way, if any: its request is taken back, its completion answered
  // false on the next turn.
  void endFetch();
  NewsUpdaterDelegate* delegate_ = nullptr;
  bool loading_ = false;
  std::uint64_t generation_ = 0;
  std::uint64_t request_ = 0;
  Completion completion_;
  std::string symbol_;
  std::vector<StockNewsItem> items_;
  std::map<double, std::string> dateTexts_;
};

// The nine chart intervals: 1 day, 5 days, 1, 3 and 6 months, 1, 2, 5 and 10 years.
inline constexpr int kChartIntervalCount = 9;
inline constexpr int kDefaultChartInterval = 4;
const char* chartIntervalLabel(int interval);
// The stored interval as it is read: the default when none, 5 for anything beyond 8.
int chartIntervalFromStored(const Value& stored);

struct ChartData {
  std::string symbol;
  int interval = 0;
  std::vector<double> times;
  std::vector<std::string> values;  // decimal texts
  double expirationTime = 0;  // seconds since 1970; from then on the series is loaded again
  void setExpirationTime(double time) { expirationTime = time; }
  bool isExpired(double now) const { return expirationTime <= now; }
  Dictionary dataSeries() const;
};

class ChartUpdater {
 public:
  using Completion = std::function<void(bool success)>;
  ChartUpdater() = default;
  // An update still under way is answered false.
  ~ChartUpdater();
  ChartUpdater(const ChartUpdater&) = delete;
  ChartUpdater& operator=(const ChartUpdater&) = delete;
  void updateChartForStock(const StockPtr& stock, int interval, Completion completion);
  // The chart data of the last update, or nothing. An update answers from the stock
  // manager's chart cache while the series kept there has not expired.
  const std::optional<ChartData>& chartData() const { return data_; }
  std::optional<ChartData>& chartData() { return data_; }
  std::optional<Dictionary> dataSeries() const;
  bool isLoading() const { return loading_; }
  bool hadError() const { return hadError_; }
  void failWithError(const Error&);
  void clear() { data_.reset(); }

 private:
  // As NewsUpdater's: the update under way ends at once.
  void endUpdate();
  std::optional<ChartData> data_;
  bool loading_ = false, hadError_ = false;
  std::uint64_t generation_ = 0;
  std::uint64_t request_ = 0;
  Completion completion_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // answers after the updater went find no one
};

struct SymbolMatch {
  std::string symbol, name, exchange;
};

class SymbolValidatorDelegate {
 public:
  virtual ~SymbolValidatorDelegate() = default;
  virtual void symbolValidatorDidValidateSymbols(const std::vector<SymbolMatch>& matches) = 0;
  virtual void symbolValidatorDidFailWithError(const Error& error) = 0;
};

class SymbolValidator {
 public:
  static constexpr std::size_t kMaxResults = 40;
  explicit SymbolValidator(SymbolValidatorDelegate* delegate) : delegate_(delegate) {}
  void validateSymbol(const std::string& text, std::size_t maxResults = kMaxResults);
  void cancel() { ++generation_; }

 private:
  SymbolValidatorDelegate* delegate_;
  std::uint64_t generation_ = 0;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

class StockFetcher {
 public:
  // The stock of the symbol and whether it is already listed; nothing when the server
  // knows no such symbol.
  using Completion = std::function<void(StockPtr stock, bool alreadyListed)>;
  void fetchStockWithSymbol(const std::string& symbol, Completion completion);
};

}  // namespace platform::stocks
