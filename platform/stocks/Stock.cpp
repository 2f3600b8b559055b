#include "platform/stocks/Stock.h"

#include "platform/base/UserDefaults.h"
#include "platform/bundle/Localization.h"
#include "platform/stocks/Formatting.h"

namespace platform::stocks {

bool isValidSymbol(const std::string& symbol) {
  if (symbol.empty() || symbol.size() > Stock::kMaxSymbolLength) return false;
  for (char c : symbol) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '^' || c == '=' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> Stock::symbolForURL(const std::string& url) {
  constexpr std::string_view kScheme = "stocks://";
  if (url.size() > 256 || url.rfind(kScheme, 0) != 0) return std::nullopt;
  std::string rest = url.substr(kScheme.size());
  std::string symbol;
  if (auto q = rest.find("?s="); q != std::string::npos) {
    symbol = rest.substr(q + 3);
    if (auto amp = symbol.find('&'); amp != std::string::npos) symbol.resize(amp);
  } else if (rest.rfind("quote/", 0) == 0) {
    symbol = rest.substr(6);
  } else {
    return std::nullopt;
  }
  if (!isValidSymbol(symbol)) return std::nullopt;
  for (auto& c : symbol) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return symbol;
}

void Stock::resetLocale() {
  auto& defaults = UserDefaults::shared();
  // The locale settings store the new locale in another process before they post the change.
  (void)defaults.synchronize(bundle::kGlobalPreferencesDomain);
  setFormattingLocale(defaults.getAppStringValue(bundle::kLocaleKey, bundle::kGlobalPreferencesDomain));
}

void Stock::applyDictionary(const Dictionary& entry) {
  auto text = [&](const char* key, std::string& into) {
    if (const std::string* s = entry.get(key).asString()) into = *s;
  };
  text("listName", listNameText);
  text("companyName", companyName);
  text("price", price);
  text("change", change);
  text("marketcap", marketcap);
  text("marketStatus", marketStatusDescription);
  text("infoURL", infoURL);
  text("exchange", exchange.name);
  if (entry.contains("isIndex")) isIndex = entry.get("isIndex").boolValue();
  if (entry.contains("time")) timeQuoteLastUpdated = entry.get("time").doubleValue();
  if (entry.contains("streamInterval")) exchange.streamInterval = entry.get("streamInterval").doubleValue();
  if (entry.contains("marketOpen")) exchange.open = entry.get("marketOpen").boolValue();
}

Dictionary Stock::archiveDictionary() const {
  Dictionary out;
  out.set("symbol", Value(symbol_));
  out.set("listName", Value(listNameText.empty() ? symbol_ : listNameText));
  if (!companyName.empty()) out.set("companyName", Value(companyName));
  if (!exchange.name.empty()) out.set("exchange", Value(exchange.name));
  if (!price.empty()) out.set("price", Value(price));
  if (!change.empty()) out.set("change", Value(change));
  if (auto percent = changePercent()) out.set("changePercent", Value(*percent));
  if (!marketcap.empty()) out.set("marketcap", Value(marketcap));
  if (isIndex) out.set("isIndex", Value(true));
  if (timeQuoteLastUpdated != 0) out.set("time", Value(timeQuoteLastUpdated));
  return out;
}

bool Stock::isQuoteStale(double now) const {
  if (timeQuoteLastUpdated == 0) return true;
  const double interval = exchange.streamInterval > 0 ? exchange.streamInterval : 300;
  return now - timeQuoteLastUpdated >= interval;
}

std::optional<std::string> Stock::changePercent() const {
  if (price.empty() || change.empty()) return std::nullopt;
  return percentChangeText(price, change, 2);
}

}  // namespace platform::stocks
