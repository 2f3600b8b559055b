// The names the stocks pane and the stocks app share: where the phone's stock list is, the
// synced domain of the wrist device's two settings and the change the pane tells.
#pragma once

#include <cstdint>
#include <string>

namespace bourselin {

inline constexpr const char* kStocksAppGroup = "group.com.orvek.stocks";
inline constexpr const char* kStocksGroupPreferencesFile = "Library/Preferences/group.com.orvek.stocks.plist";
inline constexpr const char* kStockSymbolKey = "symbol";
inline constexpr const char* kStockListNameKey = "listName";
inline constexpr const char* kStocksWatchDomain = "com.orvek.stocks.watch";
inline constexpr const char* kDefaultStockSymbolKey = "defaultStockSymbol";
inline constexpr const char* kComplicationDisplayModeKey = "complicationDisplayMode";
inline constexpr const char* kMirrorHandraSymbol = "Mirror Handra";
inline constexpr const char* kStocksPrefsChangedNotification = "com.orvek.stocks.vazudaprefs";
// What a change was about, the notification's state when it arrives.
inline constexpr std::uint64_t kStocksChangeTypeStock = 1;
inline constexpr std::uint64_t kStocksChangeTypeComplication = 2;
inline constexpr const char* kStocksAppIdentifier = "com.orvek.stocks";
inline constexpr const char* kStocksWatchAppIdentifier = "com.orvek.stocks.watchapp";

// The phone path of an app group's shared container.
inline std::string StocksGroupContainer(const std::string& group) { return "/var/mobile/Containers/Shared/AppGroup/" + group; }

}  // namespace bourselin
