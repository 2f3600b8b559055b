// One stock of the user's list, as the quote service keeps it. There is one Stock object
// per symbol for the life of the process (StockManager hands out the same object across
// syncs of the list), so the application compares stocks by identity.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/base/Value.h"

namespace platform::stocks {

struct Exchange {
  std::string name;
  double streamInterval = 0;  // seconds; 0 or less: no streaming
  bool open = false;
};

// Symbols are short words of letters, digits and ".^=-"; anything else (a 10 KB text from
// a URL, spaces, slashes) is no symbol.
bool isValidSymbol(const std::string& symbol);

class Stock {
 public:
  static constexpr std::size_t kMaxSymbolLength = 16;
  explicit Stock(std::string symbol) : symbol_(std::move(symbol)) {}

  // The symbol named by a "stocks://" URL ("stocks://?s=SYMBOL" or "stocks://quote/SYMBOL"),
  // or nothing.
  static std::optional<std::string> symbolForURL(const std::string& url);
  // Takes the device's locale again for every stock's formatted figures (setFormattingLocale),
  // after a locale change.
  static void takeDeviceLocale();

  const std::string& symbol() const { return symbol_; }
  std::string listName() const { return listNameText.empty() ? symbol_ : listNameText; }
  // Fills what the dictionary holds (a group-file entry or a quote answer).
  void applyDictionary(const Dictionary& entry);
  // What the group file and the wrist app keep of it.
  Dictionary archiveDictionary() const;

  // The quote (decimal texts as the server sent them).
  std::string listNameText;
  std::string companyName;
  Exchange exchange;
  bool isIndex = false;
  bool transient = false;
  std::string price, change, marketcap;
  std::string marketStatusDescription;
  double timeQuoteLastUpdated = 0;  // seconds since 1970; 0: never
  // The ten key figures.
  int pricePrecision = 2;
  std::string open, high, low, volume, peRatio, yearHigh, yearLow, averageVolume, dividendYield;
  double timeMetadataLastUpdated = 0;
  std::string infoURL;

  bool isQuoteStale(double now) const;
  bool doesMetadataNeedUpdate() const { return timeMetadataLastUpdated == 0; }
  // change ÷ previous price in per cent, two digits, or nothing.
  std::optional<std::string> changePercent() const;

  // The quote as the list shows it, in the formatting locale: formatted once for each value
  // and kept until the value changes, or until resetLocale. The placeholder for no value.
  const std::string& formattedPrice() const;
  const std::string& formattedChange() const;          // signed, "+1.25"
  const std::string& formattedChangePercent() const;   // signed, "+1.25%"
  const std::string& formattedMarketcap() const;       // short, "48.2B"
  // Drops the kept texts: the next ones are formatted in the locale taken since.
  void resetLocale();

 private:
  struct Formatted {
    std::string input;
    int precision = -1;
    std::optional<std::string> text;
  };
  const std::string& formatted(Formatted& slot, const std::string& input, int precision,
                               std::string (*format)(const std::string&, int)) const;
  std::string symbol_;
  mutable Formatted price_, change_, percent_, marketcap_;
};

using StockPtr = std::shared_ptr<Stock>;

}  // namespace platform::stocks
