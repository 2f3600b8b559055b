// What a stocks screen asks of the app around it, handed down from the controller that
// makes the front and back sides, so that no screen asks a process-wide controller or the
// application object for itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/stocks/Stock.h"
#include "platform/ui/Controllers.h"

namespace stocks {

class StocksListView;

class StocksScreenHost {
 public:
  virtual ~StocksScreenHost() = default;
  virtual platform::stocks::StockPtr selectedStock() const = 0;
  virtual void selectStock(const platform::stocks::StockPtr& stock) = 0;
  // An alert over whatever shows.
  virtual void presentAlert(const std::string& title, const std::string& message) = 0;
  // A sheet or page over the front side.
  virtual void presentOverFront(std::shared_ptr<platform::ui::UIViewController> controller, bool animated) = 0;
  virtual void showBackside() = 0;
  virtual void updateLoadingStatus() = 0;
  // The front side's list, none before it is made.
  virtual StocksListView* listView() = 0;
  // A part of the performance runner's launch has shown (the key figures, the news, the chart).
  virtual void launchTaskFinished(std::int32_t mask) = 0;
};

// The services a screen is handed and hands on to the screens it makes. A screen made
// without them (none is, but for a test of one screen alone) asks nothing of the app.
struct StocksAppServices {
  std::shared_ptr<StocksScreenHost> host;
};

}  // namespace stocks
