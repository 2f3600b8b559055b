#include "apps/stocks/front/StocksViewController.h"

#include <algorithm>
#include <cmath>

#include "apps/stocks/support/Effects.h"
#include "apps/stocks/support/StocksDefaults.h"
#include "platform/base/UserDefaults.h"
#include "platform/stocks/StockManager.h"
#include "platform/stocks/StocksNames.h"
#include "platform/stocks/StocksWatchPreferences.h"
#include "platform/ui/Application.h"

namespace stocks {

using platform::Value;

namespace {
// A first launch stores the default interval, so that the wrist app's chart agrees with it.
void setupDefaultChartIntervalIfNecessary() {
  auto& prefs = ps::StockManager::sharedManager().preferences();
  if (!prefs.objectForKey(ps::kSelectedChartIntervalDefaultsKey).isNull()) return;
  prefs.setObject(ps::kSelectedChartIntervalDefaultsKey, Value(static_cast<std::int64_t>(ps::kDefaultChartInterval)));
  (void)prefs.synchronize();
  ps::StocksWatchPreferences::sharedPreferences().syncChartInterval();
}

int storedChartInterval() {
  return ps::chartIntervalFromStored(ps::StockManager::sharedManager().preferences().objectForKey(ps::kSelectedChartIntervalDefaultsKey));
}
}  // namespace

namespace {
bool rightToLeft() {
  return ui::UIApplication::sharedApplication().userInterfaceLayoutDirection() == ui::UIUserInterfaceLayoutDirection::RightToLeft;
}
}  // namespace

StocksViewController::StocksViewController(StocksAppServices services) : services_(std::move(services)) {}

void StocksViewController::loadView() {
  auto root = std::make_shared<ui::UIView>(ui::UIScreen::mainScreen().bounds());
  root->setBackgroundColor(ui::UIColor::blackColor());
  setView(root);
  list_ = std::make_shared<StocksListView>(services_);
  list_->attach();
  scroll_ = std::make_shared<ui::UIScrollView>();
  scroll_->pagingEnabled = true;
  scroll_->showsHorizontalScrollIndicator = false;
  scroll_->setAccessibilityIdentifier("detail-pager");
  scroll_->setBackgroundColor(ui::UIColor::clearColor());
  scroll_->setOpaque(false);
  blur_ = std::make_shared<ui::UIBackdropView>(ui::UIBackdropView::kStyleDarkTranslucent);
  blur_->setAccessibilityIdentifier("detail-backdrop");
  blur_->setUserInteractionEnabled(false);
  info_ = std::make_shared<StockInfoView>(services_);
  setupDefaultChartIntervalIfNecessary();
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  for (int i = 0; i < 3; ++i) {
    auto chart = std::make_shared<ps::StockChartView>(i == 1 ? ps::StockChartDisplayMode::Regular : ps::StockChartDisplayMode::FullScreen,
                                                      storedChartInterval(), this);
    // Only the chart in use toggles the full-screen chart.
    chart->onChartTapped = [weak, this, view = chart.get()] {
      if (!weak.expired() && stockChartViewIsCurrentChartView(*view) && layout_ && layout_->chartViewHasTapGesture) {
        toggleFullScreenChart();
      }
    };
    chartViews_.push_back(chart);
  }
  chart_ = chartViews_[1];
  news_ = std::make_shared<StockNewsViewController>(services_);
  addChildViewController(news_);
  auto newsView = news_->view();
  news_->didMoveToParentViewController(this);
  scroll_->addSubview(info_);
  scroll_->addSubview(chart_);
  scroll_->addSubview(newsView);
  status_ = std::make_shared<StocksStatusView>();
  status_->setDelegate(this);
  auto panel = [] {
    auto v = std::make_shared<ui::UIView>();
    v->setBackgroundColor(ui::UIColor::colorWithWhite(34.0 / 255, 0.78));
    v->setUserInteractionEnabled(false);
    return v;
  };
  grayView_ = panel();
  secondaryGrayView_ = panel();
  secondaryGrayView_->setHidden(true);
  for (int i = 0; i < 5; ++i) {
    auto line = std::make_shared<ui::UIView>();
    // The status bar's rule is white, the others grey; none shows before a layout asks.
    line->setBackgroundColor(i == 0 ? ui::UIColor::whiteColor() : ui::UIColor::colorWithWhite(0.4, 1));
    line->setAlpha(0);
    line->setUserInteractionEnabled(false);
    dividers_.push_back(std::move(line));
  }
  blackView_ = std::make_shared<ui::UIView>();
  blackView_->setBackgroundColor(ui::UIColor::blackColor());
  blackView_->setAlpha(0);
  root->addSubview(list_);
  root->addSubview(dividers_[3]);  // the list's edge, below the backdrop
  root->addSubview(blur_);
  root->addSubview(grayView_);
  root->addSubview(secondaryGrayView_);
  root->addSubview(blackView_);
  root->addSubview(scroll_);
  root->addSubview(status_);
  for (std::size_t i = 0; i < dividers_.size(); ++i) {
    if (i != 3) root->addSubview(dividers_[i]);
  }
  auto self = std::static_pointer_cast<StocksViewController>(shared_from_this());
  scroll_->setDelegate(std::weak_ptr<ui::UIScrollViewDelegate>(self));
  status_->setNumberOfPages(3);
  restoreSavedState();
}

std::shared_ptr<const ps::StocksLayout> StocksViewController::layoutForSize(ui::CGSize size, bool fullScreen) const {
  return fullScreen ? ps::StocksLayout::fullScreenChartLayoutForSize(size) : ps::StocksLayout::layoutForSize(size);
}

void StocksViewController::viewDidLayoutSubviews() {
  // A size transition applies its own layout.
  if (animatingRotation_) return;
  const auto size = view()->bounds().size;
  if (size.width <= 0 || size.height <= 0) return;
  applyLayout(layoutForSize(size, fullScreenFor(size)));
}

bool StocksViewController::fullScreenFor(ui::CGSize size) const {
  if (!(size.width > size.height)) return false;
  // Beside a list the chart goes full screen when its tap asks; a phone turned on its side
  // shows it at once.
  const auto regular = ps::StocksLayout::layoutForSize(size);
  if (regular->arrangement != ps::StocksLayout::Arrangement::ThreePages) return chartFullScreenAsked_;
  return wantsFullScreen_;
}

void StocksViewController::applyLayout(const std::shared_ptr<const ps::StocksLayout>& layout) {
  if (layout == layout_) return;
  const auto old = layout_;
  const long page = layout_ ? currentPageIndex() : page_;
  const std::size_t oldCount = pages_.size();
  layout_ = layout;
  for (auto* panel : {grayView_.get(), secondaryGrayView_.get()}) panel->setHidden(layout->fullScreenChart);
  if (layout->fullScreenChart) {
    // The page the three detail pages showed, for the way back.
    if (oldCount == 3) savedPageForInfiniteScrollView_ = page;
    page_ = page;
    applyFullScreenChartLayout(*layout);
    return;
  }
  // The neighbour charts are the full-screen chart's only; they load nothing meanwhile.
  for (const auto& chart : chartViews_) {
    if (chart == chart_) continue;
    chart->removeFromSuperview();
    chart->setStock(nullptr);
  }
  const bool rtl = rightToLeft();
  const double width = layout->size.width;
  // Frames come left to right; a zero rectangle leaves the frame as it is.
  auto mirrored = [&](ui::CGRect r, double within) {
    return rtl ? ui::CGRect{within - r.minX() - r.width(), r.minY(), r.width(), r.height()} : r;
  };
  auto place = [&](ui::UIView& v, const ui::CGRect& r) {
    if (!(r == ui::CGRect{})) v.setFrame(mirrored(r, width));
  };
  list_->setHidden(false);
  place(*list_, layout->listFrame);
  list_->setRequiredRowCount(layout->requiredRowCount);
  list_->setScrollInsets(layout->listViewContentInsets);
  blur_->setHidden(!(animatingRotation_ || layout->hasBlurView));
  place(*blur_, layout->blurViewFrame);
  place(*grayView_, layout->grayViewFrame);
  place(*secondaryGrayView_, layout->secondaryGrayViewFrame);
  secondaryGrayView_->setHidden(!layout->hasSecondaryGrayView);
  // Which views are pages of the pager, in the order info, chart, news; the rest stand in
  // the root view below the pager.
  if (!animatingRotation_) chart_->setDisplayMode(ps::StockChartDisplayMode::Regular);
  auto* newsView = news_->view().get();
  struct Detail {
    ui::UIView* view;
    bool inScrollView;
    ui::CGRect frame;
  } details[] = {{info_.get(), layout->infoViewInScrollView && layout->hasScrollView, layout->infoViewFrame},
                 {chart_.get(), layout->chartViewInScrollView && layout->hasScrollView, layout->chartViewFrame},
                 {newsView, layout->newsViewInScrollView && layout->hasScrollView, layout->newsViewFrame}};
  pages_.clear();
  scroll_->setHidden(!layout->hasScrollView);
  if (layout->hasScrollView) {
    place(*scroll_, layout->scrollViewFrame);
    scroll_->setContentSize(layout->scrollViewContentSize);
  }
  for (auto& d : details) {
    if (d.inScrollView) {
      if (d.view->superview() != scroll_.get()) {
        d.view->removeFromSuperview();
        scroll_->addSubview(d.view->shared_from_this());
      }
      if (d.view != chart_.get() || d.frame.minY() == 0) pages_.push_back(d.view);
      // Pages are placed by the pager; two pages mirror within the content.
      if (!(d.frame == ui::CGRect{})) d.view->setFrame(layout->pageCount == 2 ? mirrored(d.frame, layout->scrollViewContentSize.width) : d.frame);
    } else {
      if (d.view->superview() != view().get()) {
        d.view->removeFromSuperview();
        view()->insertSubviewBelow(d.view->shared_from_this(), scroll_.get());
      }
      place(*d.view, d.frame);
    }
    d.view->setHidden(false);
  }
  info_->grid().drawsBottomLine = layout->infoViewHasBottomLine;
  chart_->setDrawsBottomLine(layout->chartViewHasBottomLine);
  if (auto* news = this->newsView()) {
    news->setDrawsBottomLine(layout->newsViewHasBottomLine);
    if (news->useLargerFonts() != layout->newsViewShouldUseLargerFonts) news->setUseLargerFonts(layout->newsViewShouldUseLargerFonts);
  }
  status_->setHidden(!layout->hasStatusView);
  place(*status_, layout->statusViewFrame);
  status_->setCenteringRatio(rtl ? 1 - layout->statusViewCenteringRatio : layout->statusViewCenteringRatio);
  status_->setNumberOfPages(static_cast<long>(layout->hasScrollView ? layout->pageCount : 0));
  const std::pair<ui::UIView*, std::pair<ui::CGRect, bool>> lines[] = {
      {dividers_[0].get(), {layout->statusViewDividerFrame, layout->hasStatusViewDivider}},
      {dividers_[1].get(), {layout->primaryHorizontalDividerFrame, layout->hasPrimaryHorizontalDivider}},
      {dividers_[2].get(), {layout->secondaryHorizontalDividerFrame, layout->hasSecondaryHorizontalDivider}},
      {dividers_[3].get(), {layout->primaryVerticalDividerFrame, layout->hasPrimaryVerticalDivider}},
      {dividers_[4].get(), {layout->secondaryVerticalDividerFrame, layout->hasSecondaryVerticalDivider}}};
  for (const auto& [divider, line] : lines) {
    place(*divider, line.first);
    divider->setAlpha(line.second ? 1 : 0);
    view()->bringSubviewToFront(divider);
  }
  blackView_->setAlpha(layout->hasBlackView ? 1 : 0);
  chart_->setBackgroundColor(layout->hasBlackView ? ui::UIColor::blackColor() : ui::UIColor::clearColor());
  view()->bringSubviewToFront(status_.get());
  if (oldCount == 3) savedPageForInfiniteScrollView_ = page;
  if (pages_.size() == 3) {
    // Back from beside a list: the news when a later page showed there; else the page kept
    // from the three pages (the chart for the news, which the two pages showed apart).
    long target = old && old->fullScreenChart ? savedPageForInfiniteScrollView_ : page;
    if (old && old->hasPrimaryVerticalDivider) {
      const long saved = savedPageForInfiniteScrollView_;
      target = page != 0 ? kDetailNews : saved == kDetailNews ? kDetailChart : saved;
    }
    setCurrentPageIndex(target);
  } else if (pages_.size() == 2) {
    // From three pages with the news current, or back from the full-screen chart: the page
    // the user was on, the key figures otherwise (mirrored right to left).
    const double w = layout->pageWidth;
    const bool news = (oldCount == 3 && page == kDetailNews) || (old && !old->fullScreenChart && oldCount != 3 && page == 1);
    const bool second = rtl ? !news : news;
    scroll_->setContentOffset({second ? w : 0, 0});
    if (status_) status_->setCurrentPage(news ? 1 : 0);
  }
}

bool StocksViewController::isThreePageMode() const {
  return status_ && status_->numberOfPages() == 3 && pages_.size() == 3 && scroll_;
}

long StocksViewController::currentPageIndex() const {
  if (pages_.size() == 3) {
    // The news page's position tells the current page: the entries run previous, current,
    // next in page order.
    long k = std::find(pages_.begin(), pages_.end(), news_->view().get()) - pages_.begin();
    if (rightToLeft()) k = 2 - k;
    return (3 - k) % 3;
  }
  // The full-screen chart's pages are stocks: the detail page stays the one left.
  if (!scroll_ || isShowingFullScreenChart()) return page_;
  const double width = scroll_->bounds().width();
  // A pager not laid out yet (no width) keeps its page.
  if (!(width > 0)) return page_;
  const double position = scroll_->contentOffset().x / width;
  if (!std::isfinite(position)) return page_;
  long page = std::lround(position);
  if (rightToLeft()) page = 2 - page;
  return std::clamp(page, 0L, 2L);
}

void StocksViewController::setCurrentPageIndex(long page) {
  if (page < 0 || page >= static_cast<long>(pages_.size()) || pages_.size() != 3) return;
  page_ = page;
  ui::UIView* inOrder[] = {info_.get(), chart_.get(), news_->view().get()};
  pages_ = {inOrder[(page + 2) % 3], inOrder[page], inOrder[(page + 1) % 3]};
  if (rightToLeft()) std::reverse(pages_.begin(), pages_.end());
  if (status_) status_->setCurrentPage(page);
  positionScrollViewSubviews();
  // The current page shows in the middle position.
  const double width = scroll_ ? scroll_->bounds().width() : 0;
  if (isThreePageMode() && width > 0) scroll_->setContentOffset({width, scroll_->contentOffset().y});
  saveState();
}

void StocksViewController::positionScrollViewSubviews() {
  if (isShowingFullScreenChart()) return positionChartViews();
  if (!isThreePageMode()) return;
  const double w = scroll_->bounds().width();
  for (std::size_t i = 0; i < pages_.size(); ++i) {
    auto frame = pages_[i]->frame();
    pages_[i]->setFrame({static_cast<double>(i) * w, frame.minY(), frame.width(), frame.height()});
  }
}

void StocksViewController::moveScrollViewOffset(bool manuallyTriggered) {
  if (isShowingFullScreenChart()) return moveChartPagerOffset(manuallyTriggered);
  if (animatingRotation_ || !isThreePageMode()) return;
  const double w = scroll_->bounds().width();
  if (!(w > 0)) return;
  const ui::CGPoint offset = scroll_->contentOffset();
  const long position = std::lround(offset.x / w);
  // Shifted by whole pages, so that what the user sees stays where it is.
  const double x = manuallyTriggered ? offset.x - w * static_cast<double>(position - 1) : w;
  scroll_->setContentOffset({x, offset.y});
  centerScrollViewToPage(position);
}

void StocksViewController::centerScrollViewToPage(long position) {
  if (position == 2) std::rotate(pages_.begin(), pages_.begin() + 1, pages_.end());
  if (position == 0) std::rotate(pages_.begin(), pages_.end() - 1, pages_.end());
  positionScrollViewSubviews();
  page_ = currentPageIndex();
  if (status_) status_->setCurrentPage(page_);
}

void StocksViewController::applyFullScreenChartLayout(const ps::StocksLayout& layout) {
  pages_.clear();
  list_->setHidden(true);
  // The backdrop stays while the window turns, and goes with the regular layout.
  blur_->setHidden(!animatingRotation_);
  status_->setHidden(true);
  status_->setNumberOfPages(0);
  for (const auto& divider : dividers_) divider->setAlpha(0);
  info_->setHidden(true);
  news_->view()->setHidden(true);
  // The pager takes the whole window; the chart in use, its middle page, grows with it
  // inside the animation.
  scroll_->setHidden(false);
  scroll_->setFrame(layout.scrollViewFrame);
  scroll_->setContentSize(layout.scrollViewContentSize);
  view()->bringSubviewToFront(scroll_.get());
  if (chart_->superview() != scroll_.get()) {
    chart_->removeFromSuperview();
    scroll_->addSubview(chart_);
  }
  chart_->setFrame(layout.chartViewFrame);
  chart_->setDrawsBottomLine(false);
  chart_->setBackgroundColor(ui::UIColor::blackColor());
  // Inside a transition the chart in use takes the mode in its own steps.
  if (!animatingRotation_) chart_->setDisplayMode(ps::StockChartDisplayMode::FullScreen);
  scroll_->setContentOffset({layout.pageWidth, 0});
  blackView_->setAlpha(layout.hasBlackView ? 1 : 0);
  blackView_->setFrame(view()->bounds());
  view()->insertSubviewBelow(blackView_, scroll_.get());
  // The neighbours join once a transition has ended (at once without one).
  if (!animatingRotation_) addNeighbourChartsToScrollView();
}

void StocksViewController::addNeighbourChartsToScrollView() {
  for (const auto& chart : chartViews_) {
    if (chart == chart_) continue;
    if (chart->superview() != scroll_.get()) {
      chart->removeFromSuperview();
      scroll_->addSubview(chart);
    }
    chart->setBackgroundColor(ui::UIColor::blackColor());
    if (!animatingRotation_) chart->setDisplayMode(ps::StockChartDisplayMode::FullScreen);
  }
  updateChartViews();
  positionChartViews();
}

void StocksViewController::positionChartViews() {
  const double w = scroll_->bounds().width(), h = scroll_->bounds().height();
  for (std::size_t i = 0; i < chartViews_.size(); ++i) {
    if (!chartViews_[i]->superview()) scroll_->addSubview(chartViews_[i]);
    chartViews_[i]->setFrame({static_cast<double>(i) * w, 0, w, h});
  }
  // The chart in use is the one a touch or a search meets first.
  scroll_->bringSubviewToFront(chart_.get());
}

ps::StockPtr StocksViewController::stockWithOffset(long offset) const {
  const auto& stocks = ps::StockManager::sharedManager().stocksList();
  const auto& selected = list_ ? list_->selectedStock() : nullptr;
  if (stocks.empty() || !selected) return nullptr;
  const auto found = std::find(stocks.begin(), stocks.end(), selected);
  if (found == stocks.end()) return nullptr;
  const long count = static_cast<long>(stocks.size());
  const long index = ((found - stocks.begin()) + offset % count + count) % count;
  return stocks[static_cast<std::size_t>(index)];
}

void StocksViewController::updateChartViews() {
  const long before = rightToLeft() ? 1 : -1;
  chartViews_.front()->setStock(stockWithOffset(before));
  chartViews_.back()->setStock(stockWithOffset(-before));
}

void StocksViewController::moveChartPagerOffset(bool manuallyTriggered) {
  if (animatingRotation_ || !isShowingFullScreenChart()) return;
  const double w = scroll_->bounds().width();
  if (!(w > 0)) return;
  const ui::CGPoint offset = scroll_->contentOffset();
  const long position = std::clamp(std::lround(offset.x / w), 0L, 2L);
  const double x = manuallyTriggered ? offset.x - w * static_cast<double>(position - 1) : w;
  scroll_->setContentOffset({x, offset.y});
  centerChartPagerToPage(position);
}

void StocksViewController::centerChartPagerToPage(long position) {
  if (position != 0 && position != 2) return positionChartViews();
  // The chart that leaves at one end comes back at the other with the stock beyond the new
  // current one; the offsets count from the selection before the move.
  const long beyond = (position == 2 ? 2 : -2) * (rightToLeft() ? -1 : 1);
  auto reused = position == 2 ? chartViews_.front() : chartViews_.back();
  if (position == 2) std::rotate(chartViews_.begin(), chartViews_.begin() + 1, chartViews_.end());
  else std::rotate(chartViews_.begin(), chartViews_.end() - 1, chartViews_.end());
  reused->setStock(stockWithOffset(beyond));
  chart_ = chartViews_[1];
  positionChartViews();
  if (chart_->stock() && services_.host) services_.host->selectStock(chart_->stock());
}

void StocksViewController::flashNewsViewScrollIndicatorsIfNeeded() {
  auto* news = newsView();
  if (!news || !scroll_) return;
  const double scale = ui::UIScreen::mainScreen().scale();
  auto pixels = [scale](double v) { return std::round(v * scale); };
  if (news->superview() != scroll_.get() || pixels(scroll_->contentOffset().x) == pixels(news->frame().minX())) {
    news->table().flashScrollIndicators();
  }
}

void StocksViewController::saveState() {
  auto& defaults = platform::UserDefaults::shared();
  (void)defaults.setAppValue(kSavedDetailViewTypeKey, Value(static_cast<std::int64_t>(page_)), kAppDefaultsDomain);
  (void)defaults.synchronize(kAppDefaultsDomain);
}

void StocksViewController::restoreSavedState() {
  bool present = false;
  const auto saved = platform::UserDefaults::shared().getAppIntegerValue(kSavedDetailViewTypeKey, kAppDefaultsDomain, &present);
  page_ = present && saved >= 0 && saved <= 2 ? static_cast<long>(saved) : kDetailInfo;
}

void StocksViewController::scrollViewDidScroll(ui::UIScrollView&) {
  if (isShowingFullScreenChart()) return;
  if (status_) status_->setCurrentPage(currentPageIndex());
}

void StocksViewController::scrollViewDidEndDragging(ui::UIScrollView& scrollView, bool willDecelerate) {
  if (isShowingFullScreenChart()) return;  // the stocks' pages settle when they have decelerated
  // A paging scroll view let go between two pages still settles on one: that is its
  // deceleration, whether it says so or not.
  const double w = scrollView.bounds().width();
  const bool settled = w > 0 && std::fmod(scrollView.contentOffset().x, w) == 0;
  if (willDecelerate || !settled) return;
  moveScrollViewOffset(true);
  flashNewsViewScrollIndicatorsIfNeeded();
}

void StocksViewController::scrollViewWillBeginDecelerating(ui::UIScrollView&) {
  if (isShowingFullScreenChart()) return;
  moveScrollViewOffset(true);
}

void StocksViewController::scrollViewDidEndDecelerating(ui::UIScrollView&) {
  if (isShowingFullScreenChart()) return moveChartPagerOffset(true);
  moveScrollViewOffset(true);
  flashNewsViewScrollIndicatorsIfNeeded();
  page_ = currentPageIndex();
  saveState();
}

void StocksViewController::scrollViewDidEndScrollingAnimation(ui::UIScrollView&) {
  if (isShowingFullScreenChart()) return moveChartPagerOffset(false);
  moveScrollViewOffset(false);
  flashNewsViewScrollIndicatorsIfNeeded();
  page_ = currentPageIndex();
  if (status_) status_->setCurrentPage(page_);
  saveState();
}

void StocksViewController::statusViewUpdatePageControlForDirection(StocksStatusView& status, long direction) {
  if (isShowingFullScreenChart() || !scroll_) return;
  // With fewer than two pages there is nowhere to go.
  const long pages = status.numberOfPages();
  if (pages < 2) return;
  const double w = scroll_->bounds().width();
  const ui::CGPoint offset = scroll_->contentOffset();
  if (pages == 3) {
    scroll_->setContentOffset({offset.x + static_cast<double>(direction) * w, offset.y}, true);
    return;
  }
  long page = currentPageIndex();
  if (rightToLeft()) page = pages - 1 - page;
  const long target = std::labs(page + direction) % pages;
  scroll_->setContentOffset({w * static_cast<double>(target), offset.y}, true);
}

void StocksViewController::statusViewInfoButtonTapped(StocksStatusView&) {
  if (services_.host) services_.host->showBackside();
}

void StocksViewController::statusViewLogoTapped(StocksStatusView&) { openLink("https://quotes.orvek.invalid/"); }

void StocksViewController::stockChartViewChartIntervalDidChange(ps::StockChartView& view, int interval) {
  auto& prefs = ps::StockManager::sharedManager().preferences();
  if (ps::chartIntervalFromStored(prefs.objectForKey(ps::kSelectedChartIntervalDefaultsKey)) == interval) return;
  prefs.setObject(ps::kSelectedChartIntervalDefaultsKey, Value(static_cast<std::int64_t>(interval)));
  (void)prefs.synchronize();
  ps::StocksWatchPreferences::sharedPreferences().syncChartInterval();
  for (const auto& chart : chartViews_) {
    if (chart.get() == &view) continue;
    chart->clearData();
    chart->setSelectedInterval(interval);
  }
}

void StocksViewController::viewWillTransitionToSize(ui::CGSize size, ui::UIViewControllerTransitionCoordinator& coordinator) {
  UIViewController::viewWillTransitionToSize(size, coordinator);
  if (newsView() && newsView()->showingSheet) return;
  // A landscape window shows the full-screen chart first.
  wantsFullScreen_ = true;
  prepareForTransitionToSize(size);
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  coordinator.animateAlongsideTransition(
      [weak, this, size](ui::UIViewControllerTransitionCoordinator&) {
        if (!weak.expired()) animateTransitionToSize(size);
      },
      [weak, this](ui::UIViewControllerTransitionCoordinator&) {
        if (!weak.expired()) completeTransitionToSize();
      });
}

namespace {
ps::StockChartDisplayMode displayModeOf(const ps::StocksLayout& layout) {
  return layout.chartDisplayMode == 1 ? ps::StockChartDisplayMode::FullScreen : ps::StockChartDisplayMode::Regular;
}
}  // namespace

void StocksViewController::prepareForTransitionToSize(ui::CGSize size) {
  // (The layout table keeps the status bar's height out of a full-height portrait itself.)
  auto layout = layoutForSize(size, fullScreenFor(size));
  if (view()->bounds().size == size && layout == layout_) return;
  animatingRotation_ = true;
  transitionLayout_ = std::move(layout);
  chart_->addDisplayMode(displayModeOf(*transitionLayout_));
  chart_->prepareForTransitionToDisplayMode(displayModeOf(*transitionLayout_));
  // The neighbours come back once the window has turned.
  chartViews_.front()->setHidden(true);
  chartViews_.back()->setHidden(true);
}

void StocksViewController::animateTransitionToSize(ui::CGSize size) {
  if (!animatingRotation_ || !transitionLayout_) return;
  // Upright, the layout is for the part of the window the system leaves free (the table
  // keeps the status bar's strip itself), once the window has its new size.
  const ui::CGRect free = view()->safeAreaLayoutFrame();
  const double strip = std::min(view()->safeAreaInsets().top, ps::StocksLayout::layoutForSize(size)->statusBarHeight);
  const ui::CGSize safe{free.width(), free.height() + strip};
  if (view()->bounds().size == size && !(size == safe) && size.height >= size.width && safe.width > 0 && safe.height > 0) {
    transitionLayout_ = layoutForSize(safe, fullScreenFor(safe));
    chart_->addDisplayMode(displayModeOf(*transitionLayout_));
    chart_->prepareForTransitionToDisplayMode(displayModeOf(*transitionLayout_));
  }
  applyLayout(transitionLayout_);
  chart_->animateTransitionToDisplayMode(displayModeOf(*transitionLayout_));
}

void StocksViewController::completeTransitionToSize() {
  if (!animatingRotation_) return;
  animatingRotation_ = false;
  const bool fullScreen = isShowingFullScreenChart();
  // The detail pages show again, unless the chart has the window to itself.
  info_->setHidden(fullScreen);
  if (auto* news = newsView()) news->setHidden(fullScreen);
  for (const auto& chart : chartViews_) chart->setHidden(false);
  blur_->setHidden(!layout_ || !layout_->hasBlurView);
  if (fullScreen) {
    // The neighbours join the pager either side of the chart in use, with their stocks,
    // the black backdrop behind them all.
    addNeighbourChartsToScrollView();
    blackView_->setFrame(view()->bounds());
    view()->insertSubviewBelow(blackView_, scroll_.get());
  }
  moveScrollViewOffset(true);
  if (status_) status_->setCurrentPage(currentPageIndex());
  if (transitionLayout_) {
    const auto mode = displayModeOf(*transitionLayout_);
    chart_->didTransitionToDisplayMode(mode);
    // The neighbours take the mode in one go, then load what they show.
    for (const auto& chart : chartViews_) {
      if (chart == chart_) continue;
      chart->addDisplayMode(mode);
      chart->prepareForTransitionToDisplayMode(mode);
      chart->animateTransitionToDisplayMode(mode);
      chart->didTransitionToDisplayMode(mode);
      if (chart->stock()) chart->reloadData();
    }
  }
  transitionLayout_.reset();
  flashNewsViewScrollIndicatorsIfNeeded();
}

bool StocksViewController::shouldAutorotate() const {
  return !(news_ && news_->newsView() && news_->newsView()->showingSheet);
}

unsigned StocksViewController::supportedInterfaceOrientations() const {
  if (news_ && news_->newsView() && news_->newsView()->showingSheet) return ui::UIInterfaceOrientationMaskPortrait;
  return ui::UIInterfaceOrientationMaskPortrait | ui::UIInterfaceOrientationMaskLandscapeLeft | ui::UIInterfaceOrientationMaskLandscapeRight;
}

void StocksViewController::toggleFullScreenChart() {
  const auto size = view()->bounds().size;
  if (!(size.width > size.height)) return;  // portrait always shows the regular layout
  wantsFullScreen_ = !isShowingFullScreenChart();
  chartFullScreenAsked_ = wantsFullScreen_;
  prepareForTransitionToSize(size);
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  ui::UIView::animateWithDuration(
      0.3,
      [weak, this, size] {
        if (!weak.expired()) animateTransitionToSize(size);
      },
      [weak, this](bool) {
        if (!weak.expired()) completeTransitionToSize();
      });
}

bool StocksViewController::isLoading() const {
  return std::any_of(chartViews_.begin(), chartViews_.end(), [](const auto& chart) { return chart->isLoading(); });
}

// The picture the system keeps of the app shows no keyboard and no row held down.
void StocksViewController::prepareForApplicationScreenshot() {
  saveState();
  if (auto* window = view()->window()) {
    // The keyboard goes at once, not animated out of the picture.
    const bool animations = ui::UIView::areAnimationsEnabled();
    ui::UIView::setAnimationsEnabled(false);
    window->endEditing(true);
    ui::UIView::setAnimationsEnabled(animations);
  }
  if (auto* news = newsView()) {
    if (auto selected = news->table().indexPathForSelectedRow()) news->table().deselectRowAtIndexPath(*selected, false);
  }
}

// One of the launch's three tasks: the chart has its first data.
void StocksViewController::stockChartViewFinishedInitialLoad(ps::StockChartView&) {
  if (services_.host) services_.host->launchTaskFinished(kLaunchTaskChart);
}

// A chart load that ended may have been the last load the activity indicator showed.
void StocksViewController::stockChartViewNeedsLoadingStatusUpdated(ps::StockChartView&) {
  if (services_.host) services_.host->updateLoadingStatus();
}

}  // namespace stocks
