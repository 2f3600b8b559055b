// Where the front side's parts go for a window size: the list, the detail pager with its
// pages, the status bar at the foot, and in a landscape window the full-screen chart. One
// layout object per size (fractions of a point dropped) and mode, handed out again for
// the same size.
#pragma once

#include <memory>

#include "platform/ui/Geometry.h"

namespace platform::stocks {

class StocksLayout {
 public:
  static std::shared_ptr<const StocksLayout> layoutForSize(platform::ui::CGSize size);
  static std::shared_ptr<const StocksLayout> fullScreenChartLayoutForSize(platform::ui::CGSize size);

  platform::ui::CGSize size;
  bool fullScreenChart = false;
  platform::ui::CGRect listFrame, scrollViewFrame, statusViewFrame, chartFullScreenFrame;
  double pageWidth = 0;
  std::size_t pageCount = 3;  // info, chart, news; 0 in the full-screen chart
  double statusBarHeight = 20;
  double listRowHeight = 52;
  std::size_t requiredRowCount = 0;  // rows that fill the list's height
};

}  // namespace platform::stocks
