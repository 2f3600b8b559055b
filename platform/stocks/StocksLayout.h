// Where the front side's parts go for a window size and mode. The table has four
// arrangements:
// - three pages: a phone held upright (or a small window): the list above, the key
//   figures, chart and news as three pages of a scroll view below it, the status bar at the
//   foot;
// - two pages: a wide window (700 to 999 points wide, 600 or more high): the list down the
//   leading side, the chart at the top of the other side (a tap on it asks for the
//   full-screen chart), the key figures and the news as two pages below it;
// - no scroll view: a wider window (1000 points or more): the list, the chart above, the
//   key figures and the news side by side below it, nothing paged;
// - full-screen chart: a landscape window in the full-screen mode, the chart alone on black,
//   the pager's three pages the charts of the selected stock and its two neighbours.
// Frames are left to right in the coordinates of the view's container (the scroll view's
// content for a page, the root view otherwise); a zero rectangle leaves a frame as it is.
// The controller mirrors them for a right-to-left layout. One layout object per size
// (fractions of a point dropped) and mode, handed out again for the same size.
#pragma once

#include <memory>

#include "platform/ui/Geometry.h"

namespace platform::stocks {

class StocksLayout {
 public:
  enum class Arrangement { ThreePages, TwoPages, NoScrollView, FullScreenChart };
  static std::shared_ptr<const StocksLayout> layoutForSize(platform::ui::CGSize size);
  static std::shared_ptr<const StocksLayout> fullScreenChartLayoutForSize(platform::ui::CGSize size);

  platform::ui::CGSize size;
  Arrangement arrangement = Arrangement::ThreePages;
  bool fullScreenChart = false;
  // The detail pager.
  bool hasScrollView = true;
  platform::ui::CGRect scrollViewFrame;
  platform::ui::CGSize scrollViewContentSize;
  bool infoViewInScrollView = true, chartViewInScrollView = true, newsViewInScrollView = true;
  double pageWidth = 0;
  std::size_t pageCount = 3;  // info, chart, news; 0 in the full-screen chart
  // The chart.
  bool chartViewHasTapGesture = false;
  int chartDisplayMode = 0;  // StockChartDisplayMode: 0 regular, 1 full screen
  platform::ui::CGRect chartViewFrame;
  bool chartViewHasBottomLine = false;
  // Backdrops and panels.
  platform::ui::CGRect blurViewFrame;
  bool hasBlurView = true;
  platform::ui::CGRect grayViewFrame, secondaryGrayViewFrame;
  bool hasSecondaryGrayView = false;
  bool hasBlackView = false;
  // The list.
  platform::ui::CGRect listFrame;
  platform::ui::UIEdgeInsets listViewContentInsets;
  double statusBarHeight = 20;
  double listRowHeight = 52;
  std::size_t requiredRowCount = 0;  // rows that fill the list's height
  // The key figures and the news.
  platform::ui::CGRect infoViewFrame, newsViewFrame;
  bool infoViewHasBottomLine = false, newsViewHasBottomLine = false, newsViewShouldUseLargerFonts = false;
  // The status bar.
  platform::ui::CGRect statusViewFrame;
  double statusViewCenteringRatio = 0.5;
  bool hasStatusView = true;
  // The five hairlines.
  platform::ui::CGRect statusViewDividerFrame, primaryHorizontalDividerFrame, secondaryHorizontalDividerFrame,
      primaryVerticalDividerFrame, secondaryVerticalDividerFrame;
  bool hasStatusViewDivider = false, hasPrimaryHorizontalDivider = false, hasSecondaryHorizontalDivider = false,
       hasPrimaryVerticalDivider = false, hasSecondaryVerticalDivider = false;
};

}  // namespace platform::stocks
