/*
 * Carries a stock's texts from the outside in and back: symbols are checked and cut out of URLs,
 * dictionary entries are laid over the fields, and the fields go out again as an archive entry.
 * Display texts are made lazily from those fields and kept with the input they came from, so code
 * that writes a price or change need not invalidate anything. Only a locale change needs a set
 * order: takeDeviceLocale first, then resetLocale on the stocks.
 */
#include "platform/stocks/Stock.h"

#include "platform/base/UserDefaults.h"
#include "platform/bundle/Localization.h"
#include "platform/stocks/Formatting.h"

namespace platform::stocks {

// Lower case passes and stays as it is; callers that look stocks up by symbol have to settle the
// case themselves.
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

void Stock::takeDeviceLocale() {
  auto& defaults = UserDefaults::shared();
  // The locale settings store the new locale in another process before they post the change.
  (void)defaults.synchronize(bundle::kGlobalPreferencesDomain);
  setFormattingLocale(defaults.getAppStringValue(bundle::kLocaleKey, bundle::kGlobalPreferencesDomain));
}

// A missing key, or a text key holding another type, leaves its field alone, so a partial answer
// can be laid over a full stock. An empty text that is present does overwrite.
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

// Empty fields are left out, so reading the entry back cannot blank a value already held. The
// stream interval, the market's open state and infoURL are not archived.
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

// Without a stream interval a quote lasts 300 seconds: one taken at 1000 is stale from 1300 on.
bool Stock::isQuoteStale(double now) const {
  if (timeQuoteLastUpdated == 0) return true;
  const double interval = exchange.streamInterval > 0 ? exchange.streamInterval : 300;
  return now - timeQuoteLastUpdated >= interval;
}

std::optional<std::string> Stock::changePercent() const {
  if (price.empty() || change.empty()) return std::nullopt;
  return percentChangeText(price, change, 2);
}

// The text is made again when it is missing or when input or precision differ. The format function
// is not compared, so a slot must be used with one formatter only. The returned reference points
// into the slot and its text changes with the next reformatting.
const std::string& Stock::formatted(Formatted& slot, const std::string& input, int precision,
                                    std::string (*format)(const std::string&, int)) const {
  if (!slot.text || slot.input != input || slot.precision != precision) {
    slot.input = input;
    slot.precision = precision;
    slot.text = input.empty() ? BlankValueString() : format(input, precision);
  }
  return *slot.text;
}

const std::string& Stock::formattedPrice() const {
  return formatted(price_, price, pricePrecision, [](const std::string& v, int p) { return formattedStringForString(v, p, false); });
}

const std::string& Stock::formattedChange() const {
  return formatted(change_, change, pricePrecision, [](const std::string& v, int p) { return signedFormattedString(v, p, false); });
}

// The percentage is worked out on each call and only its formatting is kept. The sign is added
// inside the formatter, so the placeholder for no value comes without a "%".
const std::string& Stock::formattedChangePercent() const {
  return formatted(percent_, changePercent().value_or(std::string()), 2,
                   [](const std::string& v, int p) { return signedFormattedString(v, p, false) + "%"; });
}

const std::string& Stock::formattedMarketcap() const {
  return formatted(marketcap_, marketcap, 0, [](const std::string& v, int) { return localizedMagnitudeAbbreviatedString(v); });
}

// Clearing the text is enough: formatted treats a slot without text as out of date even when input
// and precision still match.
void Stock::resetLocale() {
  for (Formatted* slot : {&price_, &change_, &percent_, &marketcap_}) slot->text.reset();
}

}  // namespace platform::stocks
