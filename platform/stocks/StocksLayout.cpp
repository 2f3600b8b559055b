/*
 * Computes the frame table for a window size and keeps one read-only result per size and mode.
 * Both public functions go through cached(), which calls make() on the first request; make() picks
 * one of three fillers by mode and size. A filler starts from the member defaults in the header
 * and writes what its arrangement changes, so a new field needs a default that suits the fillers
 * that leave it alone. The cache is shared under one mutex, and its entries stay for the life of
 * the process.
 */
#include "platform/stocks/StocksLayout.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>

namespace platform::stocks {

namespace ui = platform::ui;

namespace {

constexpr double kStatusHeight = 44;
constexpr double kHairline = 0.5;  // one device pixel on the two-times screens

// Both sides must be large enough: a phone on its side, 736 by 414, passes the width test but
// fails the height test and gets the three pages.
bool wide(ui::CGSize size) { return size.width >= 700 && size.height >= 600; }

void fullScreen(StocksLayout& layout) {
  const double w = layout.size.width, h = layout.size.height;
  layout.arrangement = StocksLayout::Arrangement::FullScreenChart;
  layout.fullScreenChart = true;
  layout.pageCount = 0;
  // The detail pager takes the whole window, its three pages the charts of the stock
  // before the selected one, the selected one's and the next one's.
  layout.scrollViewFrame = {0, 0, w, h};
  layout.scrollViewContentSize = {3 * w, h};
  layout.pageWidth = w;
  layout.chartViewFrame = {w, 0, w, h};
  layout.infoViewFrame = layout.newsViewFrame = {0, 0, w, h};
  layout.chartDisplayMode = 1;
  layout.chartViewHasTapGesture = true;
  layout.hasBlurView = false;
  layout.hasStatusView = false;
  layout.hasBlackView = true;
}

void threePages(StocksLayout& layout) {
  const double w = layout.size.width, h = layout.size.height;
  const double detail = std::round(h * 0.42);
  // The list takes what the other bands leave, so the heights add up to the window's. At 375 by
  // 667 the detail is round(280.14) = 280 and the list 667 − 280 − 44 − 20 = 323.
  const double list = h - detail - kStatusHeight - layout.statusBarHeight;
  layout.arrangement = StocksLayout::Arrangement::ThreePages;
  layout.listFrame = {0, layout.statusBarHeight, w, list};
  layout.scrollViewFrame = {0, layout.statusBarHeight + list, w, detail};
  layout.scrollViewContentSize = {w * 3, detail};
  layout.pageWidth = w;
  layout.infoViewFrame = {0, 0, w, detail};
  layout.chartViewFrame = {w, 0, w, detail};
  layout.newsViewFrame = {2 * w, 0, w, detail};
  layout.blurViewFrame = layout.scrollViewFrame;
  layout.grayViewFrame = {};
  layout.statusViewFrame = {0, h - kStatusHeight, w, kStatusHeight};
  // Rounded up so that a row cut off at the foot counts too: 323 / 52 is about 6.2 and gives 7.
  layout.requiredRowCount = static_cast<std::size_t>(std::ceil(list / layout.listRowHeight));
  // On its side the chart's tap turns to the full-screen chart and back.
  layout.chartViewHasTapGesture = w > h;
}

// The list down the leading side; the details beside it, the chart on top.
void sideBySide(StocksLayout& layout, bool paged) {
  const double w = layout.size.width, h = layout.size.height;
  const double top = layout.statusBarHeight, bottom = h - kStatusHeight;
  // 38 percent of the width, held between 320 and 420: 768 gives 292 and so 320, 1024 gives 389,
  // 1200 gives 456 and so 420.
  const double listWidth = std::clamp(std::round(w * 0.38), 320.0, 420.0);
  const double right = w - listWidth;
  const double chartHeight = std::round((bottom - top) * 0.5);
  const double lower = bottom - top - chartHeight;
  layout.listFrame = {0, top, listWidth, bottom - top};
  layout.requiredRowCount = static_cast<std::size_t>(std::ceil((bottom - top) / layout.listRowHeight));
  layout.chartViewInScrollView = false;
  layout.chartViewFrame = {listWidth, top, right, chartHeight};
  layout.chartViewHasTapGesture = true;
  layout.chartViewHasBottomLine = false;
  layout.blurViewFrame = {listWidth, top, right, bottom - top};
  layout.grayViewFrame = {listWidth, top, right, chartHeight};
  layout.newsViewShouldUseLargerFonts = true;
  layout.statusViewFrame = {0, bottom, w, kStatusHeight};
  // The middle of the detail side as a fraction of the whole width, which the status bar spans: at
  // 768 wide, (320 + 448 / 2) / 768 is about 0.71.
  layout.statusViewCenteringRatio = (listWidth + right / 2) / w;
  layout.hasStatusViewDivider = true;
  layout.statusViewDividerFrame = {0, bottom, w, kHairline};
  layout.hasPrimaryVerticalDivider = true;
  layout.primaryVerticalDividerFrame = {listWidth, top, kHairline, bottom - top};
  layout.hasPrimaryHorizontalDivider = true;
  layout.primaryHorizontalDividerFrame = {listWidth, top + chartHeight, right, kHairline};
  if (paged) {
    layout.arrangement = StocksLayout::Arrangement::TwoPages;
    layout.hasScrollView = true;
    layout.scrollViewFrame = {listWidth, top + chartHeight, right, lower};
    layout.scrollViewContentSize = {right * 2, lower};
    layout.pageWidth = right;
    layout.pageCount = 2;
    // Page frames count from the scroll view's content, hence the origin at 0; the unpaged branch
    // below places the same views in the root view and so adds listWidth and top.
    layout.infoViewFrame = {0, 0, right, lower};
    layout.newsViewFrame = {right, 0, right, lower};
    return;
  }
  layout.arrangement = StocksLayout::Arrangement::NoScrollView;
  layout.hasScrollView = false;
  layout.infoViewInScrollView = layout.newsViewInScrollView = false;
  layout.pageCount = 0;
  const double half = std::round(right / 2);
  layout.infoViewFrame = {listWidth, top + chartHeight, half, lower};
  // Takes the remainder, not half again, so that an odd width leaves no gap or overlap: 635 splits
  // into 318 and 317.
  layout.newsViewFrame = {listWidth + half, top + chartHeight, right - half, lower};
  layout.hasSecondaryGrayView = true;
  layout.secondaryGrayViewFrame = {listWidth, top + chartHeight, half, lower};
  layout.hasSecondaryVerticalDivider = true;
  layout.secondaryVerticalDividerFrame = {listWidth + half, top + chartHeight, kHairline, lower};
}

std::shared_ptr<const StocksLayout> make(ui::CGSize size, bool full) {
  auto layout = std::make_shared<StocksLayout>();
  layout->size = size;
  if (full) fullScreen(*layout);
  else if (!wide(size)) threePages(*layout);
  else sideBySide(*layout, size.width < 1000);
  return layout;
}

// Sizes that differ in their fractions only share one object.
std::shared_ptr<const StocksLayout> cached(ui::CGSize size, bool full) {
  static std::mutex mutex;
  static std::map<std::tuple<long, long, bool>, std::shared_ptr<const StocksLayout>> cache;
  const auto key = std::make_tuple(static_cast<long>(size.width), static_cast<long>(size.height), full);
  std::lock_guard lock(mutex);
  auto& slot = cache[key];
  // The truncated size goes into make() as well, so the shared object does not depend on which
  // fraction asked first: 375.2 and 375.8 both get the layout for 375.
  if (!slot) slot = make({std::trunc(size.width), std::trunc(size.height)}, full);
  return slot;
}

}  // namespace

std::shared_ptr<const StocksLayout> StocksLayout::layoutForSize(ui::CGSize size) { return cached(size, false); }

std::shared_ptr<const StocksLayout> StocksLayout::fullScreenChartLayoutForSize(ui::CGSize size) {
  // A portrait size always takes the regular layout.
  return cached(size, size.width > size.height);
}

}  // namespace platform::stocks
