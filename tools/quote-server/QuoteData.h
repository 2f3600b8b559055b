// The quote server's invented market: symbols, exchanges with stream intervals and trading
// hours, quotes and key figures, chart series per interval, news and symbol search.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quoteserver {

struct Listing {
  std::string symbol, name, exchange;
  std::string previousClose, price, marketcap;
  int pricePrecision = 2;
  bool isIndex = false;
  std::string open, high, low, volume, peRatio, yearHigh, yearLow, averageVolume, dividendYield;
};

struct ExchangeInfo {
  std::string name;
  double streamInterval = 0;
  int opensMinute = 0, closesMinute = 24 * 60;  // UTC minutes of the day
};

class Market {
 public:
  Market();
  // Overrides from `quote-server ctl`.
  void setPrice(const std::string& symbol, const std::string& price);
  void setMarketOpen(const std::string& exchange, std::optional<bool> open);
  void setNewsLink(const std::string& symbol, const std::string& link);
  void setLooseFlags(bool loose) { looseFlags_ = loose; }

  const Listing* find(const std::string& symbol) const;
  nlohmann::json quotes(const std::vector<std::string>& symbols, double now) const;
  nlohmann::json figures(const std::string& symbol) const;
  // The chart's points up to `end` (seconds since 1970).
  nlohmann::json chart(const std::string& symbol, int interval, double end) const;
  nlohmann::json news(const std::string& symbol, double now) const;
  nlohmann::json search(const std::string& query, std::size_t max) const;
  bool isOpen(const ExchangeInfo& exchange, double now) const;
  // The symbols of a fresh user's list.
  static std::vector<std::string> starterList();

 private:
  std::vector<Listing> listings_;
  std::vector<ExchangeInfo> exchanges_;
  std::map<std::string, bool> forcedOpen_;
  std::map<std::string, std::string> newsLinks_;
  bool looseFlags_ = false;
};

// a − b of two decimal texts, as a decimal text.
std::string decimalMinus(const std::string& a, const std::string& b);

}  // namespace quoteserver
