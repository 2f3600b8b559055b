/*
 * Turns the quote server's JSON into quotes, figures, news, charts and symbol matches, and tells
 * observers, delegates and completions how each load went. Requests go out through the shared
 * QuoteClient, and answers are read field by field, so that a field of the wrong type is dropped
 * without failing the rest. Quote and figure loads may overlap and are kept in a table by number;
 * news, charts and searches keep only the newest request, told apart by a generation count. A load
 * that is ended early is answered at that moment, and its late answer is then ignored. No lock
 * guards this state, so calls and answers must not run at the same time on different threads.
 */
#include "platform/stocks/QuoteService.h"

#include <algorithm>
#include <utility>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/log/Log.h"
#include "platform/stocks/Formatting.h"
#include "platform/dispatch/Queue.h"
#include "platform/stocks/QuoteClient.h"
#include "platform/stocks/StockManager.h"
#include "platform/stocks/StocksNames.h"
#include "platform/ui/Notifications.h"

namespace platform::stocks {

namespace {

using nlohmann::json;

const platform::log::Logger& quoteServiceLog() { return platform::log::Logger::get("com.orvek.stocks", "network"); }

double now() { return Date::now().unixTime(); }

// Quote, figure and news loads post this as they start and as they end; chart loads and searches
// do not.
void loadingChanged() {
  platform::ui::NSNotificationCenter::defaultCenter().postNotificationName(kStocksUpdateLoadingStatusNotification);
}

// A decimal text of the answer, or empty.
std::string decimal(const json& object, const char* key) {
  // The text is returned as the server wrote it, so "12.50" keeps its last zero. An unquoted 12.5
  // is refused like a malformed text, since the JSON parser has already made it a binary float.
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  const std::string text = it->get<std::string>();
  return DecimalNumber::parse(text) ? text : std::string();
}

// A missing field and one that is no string both read as empty. The limit counts bytes, not
// characters.
std::string text(const json& object, const char* key, std::size_t limit = 200) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  std::string s = it->get<std::string>();
  if (s.size() > limit) s.resize(limit);
  return s;
}

// A field of another type than a boolean (a server that sends 1 or "yes") reads as false,
// like the other typed readers here, so one odd field never costs the rest of the answer.
bool flag(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// 0 also stands for a missing or non-numeric field; a caller for whom a real 0 differs from none
// must check the field first, as the price precision does.
double number(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_number() ? it->get<double>() : 0.0;
}

std::string symbolList(const std::vector<StockPtr>& stocks) {
  std::string out;
  // The comma goes before each symbol but the first: stocks A and B give "A,B".
  for (const auto& s : stocks) out += (out.empty() ? "" : ",") + s->symbol();
  return out;
}

}  // namespace

// ---- quotes and figures

StockUpdateManager& StockUpdateManager::sharedManager() {
  static StockUpdateManager manager;
  return manager;
}

// Observers are held as plain pointers and not owned, so one must be removed before it is
// destroyed. Adding one twice changes nothing, and it is still told once.
void StockUpdateManager::addUpdateObserver(StockUpdateObserver* observer) {
  if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) observers_.push_back(observer);
}

void StockUpdateManager::removeUpdateObserver(StockUpdateObserver* observer) { std::erase(observers_, observer); }

// Walks a copy, because an observer may add or remove observers while it is being told, which
// would upset a loop over the live list. The second look-up skips one that an earlier call of the
// same round removed and that may no longer exist; one added during the round is first told in the
// next.
void StockUpdateManager::tell(const std::function<void(StockUpdateObserver&)>& call) {
  const auto observers = observers_;
  for (auto* o : observers) {
    if (std::find(observers_.begin(), observers_.end(), o) != observers_.end()) call(*o);
  }
}

// Writes the quotes into those of the given stocks that the answer names, and returns true when at
// least one got a price. A stock the answer leaves out keeps its old values and its old update
// time, so a partial answer still counts as a success. Symbols that match none of the stocks are
// ignored.
bool StockUpdateManager::applyQuotes(const std::vector<StockPtr>& stocks, const std::string& body, double time) {
  // With exceptions turned off, malformed text comes back as a discarded value, which the next
  // line tests.
  auto answer = json::parse(body, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) return false;
  // Gathered before the quotes, which refer to an exchange by name only. Of two entries with one
  // name the later wins.
  std::map<std::string, Exchange> exchanges;
  if (auto it = answer.find("exchanges"); it != answer.end() && it->is_array()) {
    for (const auto& e : *it) {
      if (!e.is_object()) continue;
      Exchange exchange;
      exchange.name = text(e, "name", 60);
      // Kept within 0 to 3600: −5 becomes 0 and 7200 becomes 3600.
      exchange.streamInterval = std::clamp(number(e, "streamInterval"), 0.0, 3600.0);
      exchange.open = flag(e, "open");
      if (!exchange.name.empty()) exchanges[exchange.name] = exchange;
    }
  }
  auto it = answer.find("quotes");
  if (it == answer.end() || !it->is_array()) return false;
  bool any = false;
  for (const auto& q : *it) {
    if (!q.is_object()) continue;
    // One byte more than the longest symbol is read, so that an overlong one stays too long to
    // match. Cut at the maximum itself, it could turn into the symbol of another stock.
    const std::string symbol = text(q, "symbol", Stock::kMaxSymbolLength + 1);
    for (const auto& stock : stocks) {
      if (stock->symbol() != symbol) continue;
      const std::string price = decimal(q, "price");
      // A quote without a valid price changes nothing in the stock, not even its update time.
      if (price.empty()) continue;
      stock->price = price;
      // Change and market value follow the price even when absent: they become empty, so that an
      // old change is not shown beside a new price.
      stock->change = decimal(q, "change");
      stock->marketcap = decimal(q, "marketcap");
      // A name from a quote only fills a gap; the one that comes with the figures replaces
      // whatever is there.
      if (auto name = text(q, "name", 80); !name.empty() && stock->companyName.empty()) stock->companyName = name;
      if (auto list = text(q, "listName", 40); !list.empty()) stock->listNameText = list;
      stock->marketStatusDescription = text(q, "marketStatus", 80);
      stock->isIndex = flag(q, "isIndex");
      const std::string exchange = text(q, "exchange", 60);
      // For an exchange the answer does not describe only the name is set; the interval and open
      // state keep their earlier values.
      if (auto e = exchanges.find(exchange); e != exchanges.end()) stock->exchange = e->second;
      else stock->exchange.name = exchange;
      stock->timeQuoteLastUpdated = time;
      any = true;
    }
  }
  return any;
}

// Files the completion under a number that is not used again, so that a late answer cannot be
// taken for that of another load. It must run before the request goes out, since the answer looks
// for this entry.
std::uint64_t StockUpdateManager::begin(Completion completion) {
  const auto load = ++lastLoad_;
  loads_[load].completion = std::move(completion);
  return load;
}

// Takes a load out of the table, so that its completion can be claimed only once. No result means
// the load was already ended; a result holding an empty function means it was running but its
// caller wanted no call. That is why the answer handlers test both.
std::optional<StockUpdateManager::Completion> StockUpdateManager::end(std::uint64_t load) {
  auto it = loads_.find(load);
  if (it == loads_.end()) return std::nullopt;
  Completion completion = std::move(it->second.completion);
  loads_.erase(it);
  return completion;
}

// Ends every running quote and figure load with one error. The table is emptied before the
// transfers are cancelled, so an answer that still arrives finds no entry and does nothing.
// Observers are not told here; only the completions are called, with false.
void StockUpdateManager::failWithError(const Error& error) {
  hadError_ = true;
  lastError_ = error;
  auto failed = std::move(loads_);
  // A moved-from map is left in an unspecified state, so it is emptied explicitly.
  loads_.clear();
  // Their transfers are cut short too: a dead connection would otherwise hold the client's
  // one transfer thread, and with it the next load, until its time-out.
  for (const auto& [id, load] : failed) QuoteClient::shared().cancel(load.request);
  if (loading_ > 0) {
    // Set to zero in one step, so the status is posted once and not once for each load. The
    // answers of these loads return before they reach their own decrement.
    loading_ = 0;
    loadingChanged();
  }
  for (auto& [id, load] : failed) {
    // Queued rather than called here, so a completion that starts a new load does so after this
    // method has finished.
    if (load.completion) dispatch::Queue::main()->async([completion = std::move(load.completion)] { completion(false); });
  }
}

void StockUpdateManager::updateAllStocksBasicWithCompletion(Completion completion) {
  updateStocksBasic(StockManager::sharedManager().stocksList(), std::move(completion));
}

void StockUpdateManager::updateStaleStocksBasicWithCompletion(Completion completion) {
  std::vector<StockPtr> stale;
  for (const auto& s : StockManager::sharedManager().stocksList()) {
    if (s->isQuoteStale(now())) stale.push_back(s);
  }
  // Nothing stale counts as success. The completion still runs on a later turn of the main queue,
  // so the caller's own code goes on first.
  if (stale.empty()) {
    if (completion) dispatch::Queue::main()->async([completion] { completion(true); });
    return;
  }
  updateStocksBasic(stale, std::move(completion));
}

// Observers hear of the request before it goes out and of its result before the completion is
// called, so a completion finds the stocks and the observers up to date.
void StockUpdateManager::updateStocksBasic(const std::vector<StockPtr>& stocks, Completion completion) {
  if (stocks.empty()) {
    if (completion) dispatch::Queue::main()->async([completion] { completion(true); });
    return;
  }
  tell([&](StockUpdateObserver& o) { o.stockUpdateManagerDidRequestUpdate(stocks, kStockUpdateQuotes); });
  ++loading_;
  loadingChanged();
  // Registered before the request is made, so that the answer, whenever it comes, finds its entry.
  const auto load = begin(std::move(completion));
  const auto request = QuoteClient::shared().get("Quote", "/v1/quotes", {{"symbols", symbolList(stocks)}},
                            [this, stocks, load](Result<json> answer) {
                              auto completion = end(load);
                              // Ended by failWithError, which has already queued the completion
                              // and set the count to zero; counting down again would take from a
                              // newer load.
                              if (!completion) return;
                              if (loading_ > 0) --loading_;
                              loadingChanged();
                              // applyQuotes takes text, so the parsed answer is written out and
                              // parsed again there. Time is taken when the answer arrives, not
                              // when it was asked for.
                              bool ok = answer.ok() && applyQuotes(stocks, answer->dump(), now());
                              if (ok) {
                                hadError_ = false;
                                lastError_.reset();
                                tell([&](StockUpdateObserver& o) { o.stockUpdateManagerDidUpdateStocks(stocks, kStockUpdateQuotes); });
                              } else {
                                hadError_ = true;
                                // An answer that arrived but gave no stock a price is reported as
                                // a bad answer; otherwise the client's own error is passed on.
                                lastError_ = answer.ok() ? Error::withDescription(kStocksErrorDomain, kStocksErrorBadAnswer,
                                                                                 "the quote server sent no quotes")
                                                         : answer.error();
                                quoteServiceLog().error("Quotes of %{public}@ failed: %{public}@", symbolList(stocks),
                                               lastError_->description());
                                tell([&](StockUpdateObserver& o) {
                                  o.stockUpdateManagerFailedToUpdateStocks(stocks, kStockUpdateQuotes, *lastError_);
                                });
                              }
                              if (*completion) (*completion)(ok);
                            });
  // The request's id is known only now. The entry is looked up instead of indexed, because
  // loads_[load] would create a new one if the load had already ended, and that one would never be
  // taken out.
  if (auto it = loads_.find(load); it != loads_.end()) it->second.request = request;
}

// Loads the detailed figures of one stock, with the same steps as a quote load. The unnamed flag
// has no effect. Unlike quotes, neither a good nor a bad answer here changes hadError_ or
// lastError_.
void StockUpdateManager::updateStockComprehensive(const StockPtr& stock, bool, Completion completion) {
  if (!stock) {
    if (completion) dispatch::Queue::main()->async([completion] { completion(false); });
    return;
  }
  const std::vector<StockPtr> stocks{stock};
  tell([&](StockUpdateObserver& o) { o.stockUpdateManagerDidRequestUpdate(stocks, kStockUpdateFigures); });
  ++loading_;
  loadingChanged();
  const auto load = begin(std::move(completion));
  const auto request = QuoteClient::shared().get("Figures", "/v1/figures", {{"symbol", stock->symbol()}},
                            [this, stock, stocks, load](Result<json> answer) {
                              auto completion = end(load);
                              if (!completion) return;
                              if (loading_ > 0) --loading_;
                              loadingChanged();
                              // The answer must name the stock that was asked for, or nothing is
                              // written. One that is no JSON object has no such field and fails
                              // here too.
                              bool ok = answer.ok() && text(*answer, "symbol", 40) == stock->symbol();
                              if (ok) {
                                const json& f = *answer;
                                stock->companyName = text(f, "companyName", 80);
                                // Checked before reading, because number() gives 0 for a missing
                                // field and would wipe out the known precision. An integer is held
                                // within 0 to 6, so 9 becomes 6; a value such as 2.5 is ignored.
                                if (f.contains("pricePrecision") && f["pricePrecision"].is_number_integer()) {
                                  stock->pricePrecision = static_cast<int>(std::clamp(number(f, "pricePrecision"), 0.0, 6.0));
                                }
                                // A figure the server leaves out becomes empty here, so that old
                                // and new figures are not mixed.
                                stock->open = decimal(f, "open");
                                stock->high = decimal(f, "high");
                                stock->low = decimal(f, "low");
                                stock->volume = decimal(f, "volume");
                                stock->peRatio = decimal(f, "peRatio");
                                // Quote loads set this value too, so a figures answer without it
                                // leaves theirs in place.
                                if (auto cap = decimal(f, "marketcap"); !cap.empty()) stock->marketcap = cap;
                                stock->yearHigh = decimal(f, "yearHigh");
                                stock->yearLow = decimal(f, "yearLow");
                                stock->averageVolume = decimal(f, "averageVolume");
                                const std::string yield = decimal(f, "dividendYield");
                                // The one figure that stores the placeholder itself when missing;
                                // the others stay empty.
                                stock->dividendYield = yield.empty() ? BlankValueString() : yield;
                                stock->infoURL = text(f, "infoURL", 300);
                                stock->timeMetadataLastUpdated = now();
                                tell([&](StockUpdateObserver& o) { o.stockUpdateManagerDidUpdateStocks(stocks, kStockUpdateFigures); });
                              } else {
                                const Error error = answer.ok() ? Error::withDescription(kStocksErrorDomain, kStocksErrorBadAnswer,
                                                                                         "the quote server sent no figures")
                                                                : answer.error();
                                quoteServiceLog().error("Figures of %{public}@ failed: %{public}@", stock->symbol(), error.description());
                                tell([&](StockUpdateObserver& o) {
                                  o.stockUpdateManagerFailedToUpdateStocks(stocks, kStockUpdateFigures, error);
                                });
                              }
                              if (*completion) (*completion)(ok);
                            });
  if (auto it = loads_.find(load); it != loads_.end()) it->second.request = request;
}

// ---- news

std::string StockNewsItem::localizedDateString() const {
  // A date of 0, which is also what a missing one reads as, gives an empty text instead of a day
  // in 1970.
  return date > 0 ? NewsUpdater::sharedNewsUpdater().localizedDateString(date) : std::string();
}

// Formats a date the first time it is asked for and keeps the text. The reference points into that
// store, which setItems empties, so a caller that needs the text for longer must copy it.
const std::string& NewsUpdater::localizedDateString(double date) {
  auto [it, added] = dateTexts_.try_emplace(date);
  if (added) it->second = shortDateTimeString(date);
  return it->second;
}

void NewsUpdater::setItems(std::vector<StockNewsItem> items) {
  items_ = std::move(items);
  dateTexts_.clear();
}

NewsUpdater& NewsUpdater::sharedNewsUpdater() {
  static NewsUpdater updater;
  return updater;
}

// Reads the news items out of an answer. Malformed JSON or a missing list gives no items, and
// fetchNewsForStock takes that as an empty list, not as a failure.
std::vector<StockNewsItem> NewsUpdater::parse(const std::string& body) {
  std::vector<StockNewsItem> items;
  auto answer = json::parse(body, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) return items;
  auto it = answer.find("items");
  if (it == answer.end() || !it->is_array()) return items;
  for (const auto& n : *it) {
    if (!n.is_object()) continue;
    StockNewsItem item;
    item.headline = text(n, "headline", 300);
    item.summary = text(n, "summary", 600);
    item.source = text(n, "source", 80);
    item.link = text(n, "link", 2048);
    item.date = number(n, "date");
    // The headline is the one field an item must have; the others may be empty, and the date 0.
    if (item.headline.empty()) continue;
    items.push_back(std::move(item));
    // Counts the items kept, so entries skipped above do not use up the 50.
    if (items.size() >= 50) break;
  }
  return items;
}

// Runs one fetch at a time: starting one ends the one before, whose completion gets false. With an
// answer, the delegate is told first and the completion called after it.
void NewsUpdater::fetchNewsForStock(const StockPtr& stock, Completion completion) {
  if (!stock) {
    if (completion) dispatch::Queue::main()->async([completion] { completion(false, 0); });
    return;
  }
  endFetch();
  // Taken after endFetch, which raises the count itself; a number taken earlier would already be
  // out of date when the answer came.
  const auto generation = ++generation_;
  loading_ = true;
  symbol_ = stock->symbol();
  completion_ = std::move(completion);
  loadingChanged();
  request_ = QuoteClient::shared().get("News", "/v1/news", {{"symbol", stock->symbol()}},
                                       [this, generation](Result<json> answer) {
                                         // An ended fetch was answered when it ended.
                                         if (generation != generation_ || !loading_) return;
                                         loading_ = false;
                                         request_ = 0;
                                         // The fetch's state is cleared before anyone is told, so
                                         // that the delegate or the completion may start another
                                         // fetch without its state being overwritten here.
                                         Completion completion = std::move(completion_);
                                         completion_ = nullptr;
                                         loadingChanged();
                                         if (!answer.ok()) {
                                           quoteServiceLog().error("News failed: %{public}@", answer.error().description());
                                           if (delegate_) delegate_->newsUpdaterDidFailWithError(answer.error());
                                           if (completion) completion(false, 0);
                                           return;
                                         }
                                         setItems(parse(answer->dump()));
                                         if (delegate_) delegate_->newsUpdaterDidReceiveNewsItems(items_);
                                         if (completion) completion(true, items_.size());
                                       });
}

// Ends the running fetch, if there is one. The generation goes up first, so an answer already on
// its way is ignored. The completion is queued on the main queue, so it does not run inside the
// method that ended the fetch.
void NewsUpdater::endFetch() {
  ++generation_;
  if (!loading_) return;
  loading_ = false;
  // Its transfer is cut short too: a dead connection would otherwise hold the client's one
  // transfer thread, and every later load, until its time-out.
  QuoteClient::shared().cancel(std::exchange(request_, 0));
  if (Completion completion = std::exchange(completion_, nullptr)) {
    dispatch::Queue::main()->async([completion = std::move(completion)] { completion(false, 0); });
  }
  loadingChanged();
}

void NewsUpdater::cancel() { endFetch(); }

void NewsUpdater::failWithError(const Error& error) {
  // With no fetch running there is nothing to fail, and the delegate is not told. Otherwise it
  // hears the error at once, while the completion follows on a later turn.
  if (!loading_) return;
  endFetch();
  if (delegate_) delegate_->newsUpdaterDidFailWithError(error);
}

std::filesystem::path NewsUpdater::newsCacheDirectory() {
  return files::devicePath("/var/mobile/Library/Caches/com.orvek.stocks");
}

namespace {
// The symbol goes into the file name as it stands, which is why saving and loading both check it
// with isValidSymbol first. The clean-up only compares names.
std::filesystem::path newsCacheFile(const std::string& symbol) {
  return NewsUpdater::newsCacheDirectory() / ("news-" + symbol + ".plist");
}
}  // namespace

void NewsUpdater::saveLastResponse() {
  if (!isValidSymbol(symbol_)) return;
  Array list;
  for (const auto& item : items_) {
    // loadNewsCacheFromDiskForSymbol reads these same keys; a key changed here must be changed
    // there too, or files already on disk lose that field.
    list.emplace_back(Dictionary{{"headline", Value(item.headline)}, {"summary", Value(item.summary)},
                                 {"source", Value(item.source)}, {"link", Value(item.link)}, {"date", Value(item.date)}});
  }
  auto encoded = plist::encode(Value(std::move(list)), plist::Format::Binary);
  if (!encoded) return;
  const auto file = newsCacheFile(symbol_);
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  (void)files::writeAtomically(file, *encoded, files::DataProtection::None);
}

// A missing or unreadable file, or one that holds no list, leaves the present items as they are,
// and the delegate is not told. Once a list is read, it replaces symbol and items together and is
// reported to the delegate as fetched news is.
void NewsUpdater::loadNewsCacheFromDiskForSymbol(const std::string& symbol) {
  if (!isValidSymbol(symbol)) return;
  auto bytes = files::readFile(newsCacheFile(symbol));
  if (!bytes) return;
  auto value = plist::decode(*bytes);
  const Array* list = value ? value->asArray() : nullptr;
  if (!list) return;
  std::vector<StockNewsItem> items;
  for (const Value& v : *list) {
    const Dictionary* d = v.asDictionary();
    if (!d) continue;
    items.push_back({d->get("headline").stringValue(), d->get("summary").stringValue(), d->get("source").stringValue(),
                     d->get("link").stringValue(), d->get("date").doubleValue()});
  }
  symbol_ = symbol;
  setItems(std::move(items));
  if (delegate_) delegate_->newsUpdaterDidReceiveNewsItems(items_);
}

// Keeps the file of the current symbol and removes the others. If the directory cannot be opened,
// the loop has nothing to walk; an entry that cannot be removed stays, and the rest are still
// tried.
void NewsUpdater::clearNewsCacheOnDisk() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(newsCacheDirectory(), ec)) {
    if (entry.path().filename().string() != newsCacheFile(symbol_).filename().string()) {
      std::filesystem::remove(entry.path(), ec);
    }
  }
}

// ---- charts

const char* chartIntervalLabel(int interval) {
  // The position is the stored interval number: 0 is "1D", 5 is "1Y" and 8 is "10Y". Reordering
  // the labels would change what saved settings mean. A number out of range gives an empty text,
  // not a null pointer.
  static const char* kLabels[kChartIntervalCount] = {"1D", "5D", "1M", "3M", "6M", "1Y", "2Y", "5Y", "10Y"};
  return interval >= 0 && interval < kChartIntervalCount ? kLabels[interval] : "";
}

// A stored value that does not read as an integer gives the default, while an integer outside 0 to
// 8 gives 5, the "1Y" label. So 3 stays 3, and −1 and 9 both become 5.
int chartIntervalFromStored(const Value& stored) {
  auto value = stored.asInt64();
  if (!value) return kDefaultChartInterval;
  if (*value < 0 || *value > 8) return 5;
  return static_cast<int>(*value);
}

// Times go out as numbers and values as their decimal texts. The two arrays pair up by position,
// so they must have the same length.
Dictionary ChartData::dataSeries() const {
  Array t, v;
  for (double x : times) t.emplace_back(x);
  for (const auto& x : values) v.emplace_back(x);
  return Dictionary{{"symbol", Value(symbol)}, {"interval", Value(static_cast<std::int64_t>(interval))},
                    {"times", Value(std::move(t))}, {"values", Value(std::move(v))}};
}

std::optional<Dictionary> ChartUpdater::dataSeries() const {
  // Empty until a chart has come from the cache or the server. A failed update leaves the earlier
  // chart in place.
  if (!data_) return std::nullopt;
  return data_->dataSeries();
}

// Ends the running update and answers it with false. The generation goes up even when nothing is
// loading, because a chart found in the cache waits for its turn on the main queue with loading_
// unset, and must also learn that it was overtaken.
void ChartUpdater::endUpdate() {
  ++generation_;
  if (!loading_) return;
  loading_ = false;
  QuoteClient::shared().cancel(std::exchange(request_, 0));
  if (Completion completion = std::exchange(completion_, nullptr)) {
    dispatch::Queue::main()->async([completion = std::move(completion)] { completion(false); });
  }
}

// Cancels the transfer and queues the completion with false. Callbacks that still hold this
// updater's address test alive_ before they use it.
ChartUpdater::~ChartUpdater() { endUpdate(); }

// The error itself is not kept. The flag is set after the update has ended, and also when none was
// running.
void ChartUpdater::failWithError(const Error&) {
  endUpdate();
  hadError_ = true;
}

// Shows a cached chart if there is one and asks the server otherwise. Either way the update before
// it is ended first. The completion gets true only if this update was not overtaken and brought a
// chart.
void ChartUpdater::updateChartForStock(const StockPtr& stock, int interval, Completion completion) {
  if (!stock || interval < 0 || interval >= kChartIntervalCount) {
    if (completion) dispatch::Queue::main()->async([completion] { completion(false); });
    return;
  }
  endUpdate();
  const auto generation = ++generation_;
  if (auto cached = StockManager::sharedManager().cachedChartData(stock->symbol(), interval, Date::now().unixTime())) {
    // Answered on the next turn, as a load is.
    data_ = std::move(*cached);
    hadError_ = false;
    // The updater may be gone when this runs, so the weak pointer is tested first; the && then
    // stops before generation_ is read from a destroyed object.
    dispatch::Queue::main()->async([this, alive = std::weak_ptr<int>(alive_), generation, completion = std::move(completion)] {
      // One overtaken by another update (or by the updater's end) answers false, as a load does.
      const bool current = !alive.expired() && generation == generation_;
      // Called even if the updater is gone, since the function belongs to the callback and the
      // caller is owed an answer.
      if (completion) completion(current);
    });
    return;
  }
  loading_ = true;
  completion_ = std::move(completion);
  request_ = QuoteClient::shared().get(
      "Chart", "/v1/chart", {{"symbol", stock->symbol()}, {"interval", std::to_string(interval)}},
      [this, alive = std::weak_ptr<int>(alive_), generation, stock, interval](Result<json> answer) {
        // An ended update was answered when it ended.
        if (alive.expired() || generation != generation_ || !loading_) return;
        loading_ = false;
        request_ = 0;
        Completion completion = std::exchange(completion_, nullptr);
        bool ok = false;
        if (answer.ok() && answer->contains("points") && (*answer)["points"].is_array()) {
          ChartData data;
          data.symbol = stock->symbol();
          data.interval = interval;
          for (const auto& p : (*answer)["points"]) {
            // A point is a pair of a time and a decimal text: [100, "12.5"] is kept, [100, 12.5]
            // is skipped. One bad point does not cost the others.
            if (!p.is_array() || p.size() != 2 || !p[0].is_number() || !p[1].is_string()) continue;
            const std::string value = p[1].get<std::string>();
            if (!DecimalNumber::parse(value)) continue;
            // Time and value are added together, and only after both have passed, so the two lists
            // stay equally long.
            data.times.push_back(p[0].get<double>());
            data.values.push_back(value);
            // The first 2000 valid points are kept and the rest left out.
            if (data.values.size() >= 2000) break;
          }
          ok = !data.values.empty();
          if (ok) {
            // The chart expires 300 seconds after its answer came; the cache is asked with the
            // current time, so both must use seconds since 1970.
            data.expirationTime = Date::now().unixTime() + 300;
            // The cache comes first, because the move on the next line takes the points out of
            // data.
            StockManager::sharedManager().cacheChartData(data);
            data_ = std::move(data);
          }
        }
        hadError_ = !ok;
        if (!ok) quoteServiceLog().error("Chart of %{public}@ failed", stock->symbol());
        if (completion) completion(ok);
      });
}

// ---- search and look-up

void SymbolValidator::validateSymbol(const std::string& query, std::size_t maxResults) {
  // Each search outdates the one before. The older transfer is not cancelled, but its answer is
  // dropped below, so results for an earlier text cannot replace those for the latest.
  const auto generation = ++generation_;
  // Longer queries are cut to their first 64 bytes before they are sent.
  std::string q = query.size() > 64 ? query.substr(0, 64) : query;
  QuoteClient::shared().get("Search", "/v1/search", {{"q", q}, {"max", std::to_string(maxResults)}},
                            [this, alive = std::weak_ptr<int>(alive_), generation, maxResults](Result<json> answer) {
                              // The weak pointer must be tested first, since the other two
                              // conditions read members of the validator.
                              if (alive.expired() || generation != generation_ || !delegate_) return;
                              if (!answer.ok()) return delegate_->symbolValidatorDidFailWithError(answer.error());
                              std::vector<SymbolMatch> matches;
                              if (auto it = answer->find("results"); it != answer->end() && it->is_array()) {
                                for (const auto& r : *it) {
                                  if (!r.is_object()) continue;
                                  SymbolMatch m{text(r, "symbol", 40), text(r, "name", 80), text(r, "exchange", 60)};
                                  // An entry whose symbol is not valid is left out, so the
                                  // delegate is given only symbols that the look-up below would
                                  // accept.
                                  if (!isValidSymbol(m.symbol)) continue;
                                  matches.push_back(std::move(m));
                                  if (matches.size() >= maxResults) break;
                                }
                              }
                              // An answer without usable results is reported as an empty list, not
                              // as a failure.
                              delegate_->symbolValidatorDidValidateSymbols(matches);
                            });
}

// Finds a stock by its symbol, asking for a quote to learn whether the server knows it. The
// completion's flag is true when the manager already had the stock. It is called without a test,
// so it must not be empty. The callback does not use the fetcher, which may be gone by then.
void StockFetcher::fetchStockWithSymbol(const std::string& symbol, Completion completion) {
  if (!isValidSymbol(symbol)) {
    dispatch::Queue::main()->async([completion] { completion(nullptr, false); });
    return;
  }
  QuoteClient::shared().get("Lookup", "/v1/quotes", {{"symbols", symbol}}, [symbol, completion](Result<json> answer) {
    auto& manager = StockManager::sharedManager();
    // Looked up when the answer comes, so a stock added in the meantime is found. It is returned
    // even if the request failed, and the answer is not applied to it.
    if (auto listed = manager.stockWithSymbol(symbol)) return completion(listed, true);
    if (!answer.ok()) return completion(nullptr, false);
    auto stock = manager.stockForSymbol(symbol);
    // A symbol for which the answer holds no valid price counts as not found.
    if (!StockUpdateManager::applyQuotes({stock}, answer->dump(), Date::now().unixTime())) return completion(nullptr, false);
    completion(stock, false);
  });
}

}  // namespace platform::stocks
