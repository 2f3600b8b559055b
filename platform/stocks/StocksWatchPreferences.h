// The wrist stocks app's preferences, in the synced domain com.orvek.stocks.watch as the
// stocks pane (Bourselin) writes them: the pane's defaultStockSymbol and
// complicationDisplayMode, and the phone's selection, row data type, chart interval and
// list, each written and then sent to the active wrist device by a keyed sync.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/base/Value.h"

namespace platform::stocks {

class StocksWatchPreferences {
 public:
  static StocksWatchPreferences& sharedPreferences();

  // Absent, a symbol, or "Mirror Handra" (follow the phone's selection).
  std::optional<std::string> defaultStockSymbol();
  std::int64_t complicationDisplayMode();

  void syncSelectedStock();
  void syncRowDataType();
  void syncChartInterval();
  void syncStocksList();
  // After the session comes up: the wrist device may have changed, read again.
  void reactivateWatchZPSAccessor();
  // Syncs asked for so far.
  std::size_t syncCount() const { return syncs_; }

 private:
  void write(const char* key, const Value& value);
  std::size_t syncs_ = 0;
};

}  // namespace platform::stocks
