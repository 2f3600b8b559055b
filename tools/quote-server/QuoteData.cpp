#include "tools/quote-server/QuoteData.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "platform/stocks/Formatting.h"

namespace quoteserver {

using nlohmann::json;
using platform::stocks::DecimalNumber;

std::string decimalMinus(const std::string& a, const std::string& b) {
  auto x = DecimalNumber::parse(a), y = DecimalNumber::parse(b);
  if (!x || !y) return "0";
  DecimalNumber out;
  out.scale = std::max(x->scale, y->scale);
  platform::stocks::WideInteger xm = x->mantissa, ym = y->mantissa;
  for (int i = x->scale; i < out.scale; ++i) xm *= 10;
  for (int i = y->scale; i < out.scale; ++i) ym *= 10;
  out.mantissa = xm - ym;
  return out.toFixed(out.scale);
}

Market::Market() {
  exchanges_ = {{"Orrin", 45, 0, 24 * 60}, {"Valmer", 0, 14 * 60 + 30, 21 * 60}};
  // symbol, name, exchange, previous close, price, market value, precision, index,
  // open, high, low, volume, P/E, 52w high, 52w low, average volume, yield (per cent)
  listings_ = {
      {"KVLT", "Kavalt Industries", "Orrin", "100.00", "101.25", "48210000000", 2, false, "100.10", "101.90", "99.85",
       "3412000", "18.42", "120.40", "78.15", "2980000", "1.85"},
      {"BRVN", "Brevon Foods", "Orrin", "100.00", "98.77", "12650000000", 2, false, "99.50", "100.20", "98.40", "845000",
       "22.10", "110.00", "85.25", "910000", "2.675"},
      {"TSLR", "Tessaly Rail", "Valmer", "20.00", "20.05", "3980000000", 2, false, "20.01", "20.30", "19.88", "1204000",
       "11.05", "24.80", "17.60", "1100000", ""},
      {"UMBR", "Umbrin Energy", "Valmer", "1000.00", "1003.50", "96400000000", 2, false, "1001.00", "1008.25", "998.10",
       "512000", "31.70", "1100.00", "870.50", "498000", "0.415"},
      {"NRRW", "Norrow Textiles", "Orrin", "10.0000", "10.0045", "845000000", 4, false, "10.0010", "10.0120",
       "9.9870", "2210000", "9.81", "12.5000", "8.1000", "1980000", "3.125"},
      {"QLMX", "Quillmax Systems", "Valmer", "55.00", "54.30", "7700000000", 2, false, "54.90", "55.40", "54.05",
       "1530000", "40.25", "68.90", "41.10", "1420000", ""},
      {"DRVS", "Dravos Shipping", "Orrin", "7.10", "7.12", "410000000", 2, false, "7.08", "7.20", "7.02", "4120000",
       "6.40", "9.85", "5.10", "3870000", "4.005"},
      {"PLVN", "Palvane Mining", "Valmer", "33.40", "33.95", "2210000000", 2, false, "33.50", "34.10", "33.20", "760000",
       "14.90", "39.00", "25.30", "700000", "1.10"},
      {"ZEPH", "Zephra Air", "Orrin", "61.20", "60.05", "5120000000", 2, false, "61.00", "61.35", "59.80", "980000",
       "27.30", "72.40", "50.15", "1010000", ""},
      {"KVLB", "Kavalt Bond Fund", "Orrin", "25.00", "25.02", "900000000", 2, false, "25.00", "25.05", "24.98",
       "120000", "", "25.60", "24.10", "110000", "3.90"},
      {"^ORX", "Orrin Composite", "Orrin", "4509.40", "4521.80", "", 2, true, "4510.00", "4530.20", "4501.10", "", "",
       "4700.00", "3900.00", "", ""},
  };
}

std::vector<std::string> Market::starterList() { return {"KVLT", "BRVN", "TSLR", "UMBR", "NRRW", "^ORX"}; }

void Market::setPrice(const std::string& symbol, const std::string& price) {
  for (auto& l : listings_) {
    if (l.symbol == symbol && DecimalNumber::parse(price)) l.price = price;
  }
}

void Market::setMarketOpen(const std::string& exchange, std::optional<bool> open) {
  if (open) forcedOpen_[exchange] = *open;
  else forcedOpen_.erase(exchange);
}

void Market::setNewsLink(const std::string& symbol, const std::string& link) { newsLinks_[symbol] = link; }

const Listing* Market::find(const std::string& symbol) const {
  for (const auto& l : listings_) {
    if (l.symbol == symbol) return &l;
  }
  return nullptr;
}

bool Market::isOpen(const ExchangeInfo& exchange, double now) const {
  if (auto it = forcedOpen_.find(exchange.name); it != forcedOpen_.end()) return it->second;
  const int minute = static_cast<int>(std::fmod(now, 86400.0) / 60);
  return minute >= exchange.opensMinute && minute < exchange.closesMinute;
}

json Market::quotes(const std::vector<std::string>& symbols, double now) const {
  json out;
  out["exchanges"] = json::array();
  for (const auto& e : exchanges_) {
    out["exchanges"].push_back({{"name", e.name}, {"streamInterval", e.streamInterval}, {"open", isOpen(e, now)}});
    if (looseFlags_) out["exchanges"].back()["open"] = isOpen(e, now) ? "yes" : "no";
  }
  out["quotes"] = json::array();
  for (const auto& s : symbols) {
    const Listing* l = find(s);
    if (!l) continue;
    bool open = false;
    for (const auto& e : exchanges_) {
      if (e.name == l->exchange) open = isOpen(e, now);
    }
    json q = {{"symbol", l->symbol},       {"name", l->name},
              {"price", l->price},         {"change", decimalMinus(l->price, l->previousClose)},
              {"exchange", l->exchange},   {"marketStatus", open ? "Market Open" : "Market Closed"},
              {"isIndex", l->isIndex}};
    if (!l->marketcap.empty()) q["marketcap"] = l->marketcap;
    if (looseFlags_) q["isIndex"] = l->isIndex ? 1 : 0;
    out["quotes"].push_back(q);
  }
  return out;
}

json Market::figures(const std::string& symbol) const {
  const Listing* l = find(symbol);
  if (!l) return json::object();
  json f = {{"symbol", l->symbol}, {"companyName", l->name}, {"pricePrecision", l->pricePrecision},
            {"infoURL", "https://quotes.orvek.invalid/quote/" + l->symbol}};
  auto put = [&](const char* key, const std::string& value) {
    if (!value.empty()) f[key] = value;
  };
  put("open", l->open);
  put("high", l->high);
  put("low", l->low);
  put("volume", l->volume);
  put("peRatio", l->peRatio);
  put("marketcap", l->marketcap);
  put("yearHigh", l->yearHigh);
  put("yearLow", l->yearLow);
  put("averageVolume", l->averageVolume);
  put("dividendYield", l->dividendYield);
  return f;
}

json Market::chart(const std::string& symbol, int interval, double end) const {
  static const int kPoints[] = {78, 60, 22, 64, 126, 52, 104, 60, 120};
  static const double kSpan[] = {86400, 5 * 86400, 30 * 86400, 91 * 86400, 182 * 86400, 365 * 86400,
                                 730 * 86400, 1826 * 86400, 3652 * 86400};
  const Listing* l = find(symbol);
  if (!l || interval < 0 || interval > 8) return json::object();
  auto price = DecimalNumber::parse(l->price);
  double last = price ? static_cast<double>(price->mantissa) / std::pow(10.0, price->scale) : 1;
  const int n = kPoints[interval];
  std::uint64_t seed = std::hash<std::string>{}(symbol) ^ static_cast<std::uint64_t>(interval * 7919);
  std::vector<double> v(static_cast<std::size_t>(n));
  v[static_cast<std::size_t>(n - 1)] = last;
  for (int i = n - 2; i >= 0; --i) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    const double step = (static_cast<double>((seed >> 33) % 2001) / 1000.0 - 1.0) * 0.012 * (1 + interval * 0.4);
    v[static_cast<std::size_t>(i)] = std::max(0.01, v[static_cast<std::size_t>(i + 1)] * (1 - step));
  }
  json points = json::array();
  const double start = end - kSpan[interval];
  for (int i = 0; i < n; ++i) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", v[static_cast<std::size_t>(i)]);
    points.push_back({start + kSpan[interval] * i / (n - 1), std::string(text)});
  }
  return {{"symbol", symbol}, {"interval", interval}, {"points", points}};
}

json Market::news(const std::string& symbol, double now) const {
  const Listing* l = find(symbol);
  json items = json::array();
  if (!l) return {{"items", items}};
  const std::string base = "https://news.orvek.invalid/" + l->symbol + "/";
  const std::vector<std::pair<std::string, std::string>> stories = {
      {l->name + " raises its yearly outlook", "The company expects steadier orders through the winter."},
      {"Analysts weigh " + l->name + " after a busy quarter", "Shipments grew while costs held."},
      {l->exchange + " traders watch " + l->symbol, ""},
  };
  for (std::size_t i = 0; i < stories.size(); ++i) {
    std::string link = base + std::to_string(i + 1);
    if (i == 0) {
      if (auto it = newsLinks_.find(symbol); it != newsLinks_.end()) link = it->second;
    }
    json item = {{"headline", stories[i].first}, {"source", i == 1 ? "Larkfield Wire" : "Orrin Ledger"},
                 {"link", link}, {"date", now - 3600.0 * static_cast<double>(i + 1)}};
    if (!stories[i].second.empty()) item["summary"] = stories[i].second;
    items.push_back(item);
  }
  return {{"items", items}};
}

json Market::search(const std::string& query, std::size_t max) const {
  auto lower = [](std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  const std::string q = lower(query);
  json results = json::array();
  if (q.empty()) return {{"results", results}};
  for (const auto& l : listings_) {
    if (lower(l.symbol).rfind(q, 0) == 0 || lower(l.name).find(q) != std::string::npos) {
      results.push_back({{"symbol", l.symbol}, {"name", l.name}, {"exchange", l.exchange}});
      if (results.size() >= max) break;
    }
  }
  return {{"results", results}};
}

}  // namespace quoteserver
