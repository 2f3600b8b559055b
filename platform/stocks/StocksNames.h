// The names the stocks application, its settings pane and its widget share: the stocks
// group's preferences file, its keys, the wrist device's synced domain and the
// notifications told between processes and inside the application.
#pragma once

#include <cstdint>
#include <string>

namespace platform::stocks {

// The group file Bourselin reads: "stocks" is an array of dictionaries, each with
// "symbol", "listName" and the quote service's own keys of that stock.
inline constexpr const char* kStocksAppGroup = "group.com.orvek.stocks";
inline constexpr const char* kStocksGroupPreferencesFile = "Library/Preferences/group.com.orvek.stocks.plist";
inline constexpr const char* kStocksListKey = "stocks";
inline constexpr const char* kStockSymbolKey = "symbol";
inline constexpr const char* kStockListNameKey = "listName";
inline constexpr const char* kSelectedSymbolKey = "selectedSymbol";
inline constexpr const char* kRowDataTypeKey = "RowDataType";
inline constexpr const char* kShowsPercentKey = "ShowsPercent";
inline constexpr const char* kSelectedChartIntervalDefaultsKey = "SelectedChartInterval";

// The wrist device's stocks settings, synced to it.
inline constexpr const char* kStocksWatchDomain = "com.orvek.stocks.watch";
inline constexpr const char* kDefaultStockSymbolKey = "defaultStockSymbol";
inline constexpr const char* kComplicationDisplayModeKey = "complicationDisplayMode";
inline constexpr const char* kWatchSelectedSymbolKey = "selectedSymbol";
inline constexpr const char* kWatchRowDataTypeKey = "rowDataType";
inline constexpr const char* kWatchChartIntervalKey = "chartInterval";
inline constexpr const char* kWatchStocksListKey = "stocksList";
inline constexpr const char* kMirrorHandraSymbol = "Mirror Handra";

inline constexpr const char* kStocksAppIdentifier = "com.orvek.stocks";
inline constexpr const char* kStocksWatchAppIdentifier = "com.orvek.stocks.watchapp";

// Told to other processes (the widget, the pane).
inline constexpr const char* kStocksDefaultChangedNotification = "StocksDefaultChangedKarst";
inline constexpr const char* kStocksRowDataTypeChangedNotification = "StocksRowDataTypeChangedKarst";
// Told by the stocks pane when it changes the wrist device's settings.
inline constexpr const char* kStocksPrefsChangedNotification = "com.orvek.stocks.vazudaprefs";

// Inside the application (the default notification centre).
inline constexpr const char* kStocksWillSyncNotification = "StocksWillSyncNotification";
inline constexpr const char* kStockListDidChangeNotification = "StockListDidChangeNotification";
inline constexpr const char* kStocksUpdateLoadingStatusNotification = "StocksUpdateLoadingStatusNotification";
inline constexpr const char* kStockWillBeRemovedNotification = "StockWillBeRemovedNotification";

// The quote service's settings: where its server is and the trust anchor of that server,
// and per operation kind (Quote, Figures, Chart, News, Search, Lookup) the faults a test
// asks for: "<Kind>Error" (a text: the operation fails with it), "<Kind>Delay" (seconds
// before the answer), "<Kind>Silent" (no answer at all).
inline constexpr const char* kStocksServiceDomain = "com.orvek.stocks.service";
inline constexpr const char* kQuoteServerURLKey = "QuoteServerURL";
inline constexpr const char* kQuoteServerAnchorKey = "QuoteServerAnchor";

inline constexpr const char* kStocksErrorDomain = "StocksErrorDomain";
inline constexpr std::int64_t kStocksErrorNetwork = 1;
inline constexpr std::int64_t kStocksErrorBadAnswer = 2;
inline constexpr std::int64_t kStocksErrorUnreachable = 3;
inline constexpr std::int64_t kStocksErrorDamagedStore = 4;

// The phone path of an app group's shared container.
inline std::string StocksGroupContainer(const std::string& group) { return "/var/mobile/Containers/Shared/AppGroup/" + group; }

}  // namespace platform::stocks
