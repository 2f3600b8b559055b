#include "platform/stocks/StocksLayout.h"

#include <cmath>
#include <map>
#include <mutex>
#include <utility>

namespace platform::stocks {

namespace ui = platform::ui;

namespace {

std::shared_ptr<const StocksLayout> make(ui::CGSize size, bool full) {
  auto layout = std::make_shared<StocksLayout>();
  layout->size = size;
  const double w = size.width, h = size.height;
  if (full) {
    layout->fullScreenChart = true;
    layout->pageCount = 0;
    layout->chartFullScreenFrame = {0, 0, w, h};
    return layout;
  }
  const double status = 44;
  const double detail = std::round(h * 0.42);
  const double list = h - detail - status - layout->statusBarHeight;
  layout->listFrame = {0, layout->statusBarHeight, w, list};
  layout->scrollViewFrame = {0, layout->statusBarHeight + list, w, detail};
  layout->statusViewFrame = {0, h - status, w, status};
  layout->pageWidth = w;
  layout->requiredRowCount = static_cast<std::size_t>(std::ceil(list / layout->listRowHeight));
  return layout;
}

}  // namespace

// Sizes that differ in their fractions only share one object.
static std::shared_ptr<const StocksLayout> cached(ui::CGSize size, bool full) {
  static std::mutex mutex;
  static std::map<std::tuple<long, long, bool>, std::shared_ptr<const StocksLayout>> cache;
  const auto key = std::make_tuple(static_cast<long>(size.width), static_cast<long>(size.height), full);
  std::lock_guard lock(mutex);
  auto& slot = cache[key];
  if (!slot) slot = make({std::trunc(size.width), std::trunc(size.height)}, full);
  return slot;
}

std::shared_ptr<const StocksLayout> StocksLayout::layoutForSize(ui::CGSize size) { return cached(size, false); }

std::shared_ptr<const StocksLayout> StocksLayout::fullScreenChartLayoutForSize(ui::CGSize size) {
  // A portrait size always takes the regular layout.
  return cached(size, size.width > size.height);
}

}  // namespace platform::stocks
