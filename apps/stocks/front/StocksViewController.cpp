#include "apps/stocks/front/StocksViewController.h"

#include <cmath>

#include "apps/stocks/controller/StocksMainController.h"
#include "apps/stocks/support/Effects.h"
#include "platform/base/UserDefaults.h"
#include "platform/stocks/StockManager.h"
#include "platform/stocks/StocksNames.h"
#include "platform/stocks/StocksWatchPreferences.h"
#include "platform/ui/Application.h"

namespace stocks {

using platform::Value;

namespace {
int storedChartInterval() {
  return ps::chartIntervalFromStored(ps::StockManager::sharedManager().preferences().objectForKey(ps::kSelectedChartIntervalDefaultsKey));
}
}  // namespace

StocksViewController::StocksViewController() {}

void StocksViewController::loadView() {
  auto root = std::make_shared<ui::UIView>(ui::UIScreen::mainScreen().bounds());
  root->setBackgroundColor(ui::UIColor::blackColor());
  setView(root);
  list_ = std::make_shared<StocksListView>();
  list_->attach();
  scroll_ = std::make_shared<ui::UIScrollView>();
  scroll_->pagingEnabled = true;
  scroll_->showsHorizontalScrollIndicator = false;
  scroll_->setAccessibilityIdentifier("detail-pager");
  scroll_->setBackgroundColor(ui::UIColor::colorWithWhite(0.11));
  info_ = std::make_shared<StockInfoView>();
  chart_ = std::make_shared<ps::StockChartView>(ps::StockChartDisplayMode::Regular, storedChartInterval(), this);
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  chart_->onChartTapped = [weak, this] {
    if (!weak.expired()) toggleFullScreenChart();
  };
  news_ = std::make_shared<StockNewsViewController>();
  addChildViewController(news_);
  auto newsView = news_->view();
  news_->didMoveToParentViewController(this);
  scroll_->addSubview(info_);
  scroll_->addSubview(chart_);
  scroll_->addSubview(newsView);
  status_ = std::make_shared<StocksStatusView>();
  status_->setDelegate(this);
  fullScreenBackdrop_ = std::make_shared<ui::UIView>();
  fullScreenBackdrop_->setBackgroundColor(ui::UIColor::blackColor());
  fullScreenBackdrop_->setHidden(true);
  root->addSubview(list_);
  root->addSubview(scroll_);
  root->addSubview(status_);
  root->addSubview(fullScreenBackdrop_);
  auto self = std::static_pointer_cast<StocksViewController>(shared_from_this());
  scroll_->setDelegate(std::weak_ptr<ui::UIScrollViewDelegate>(self));
  status_->setNumberOfPages(3);
  restoreSavedState();
}

std::shared_ptr<const ps::StocksLayout> StocksViewController::layoutForSize(ui::CGSize size, bool fullScreen) const {
  return fullScreen ? ps::StocksLayout::fullScreenChartLayoutForSize(size) : ps::StocksLayout::layoutForSize(size);
}

void StocksViewController::viewDidLayoutSubviews() {
  const auto size = view()->bounds().size;
  if (size.width <= 0 || size.height <= 0) return;
  applyLayout(layoutForSize(size, wantsFullScreen_ && size.width > size.height));
}

void StocksViewController::applyLayout(const std::shared_ptr<const ps::StocksLayout>& layout) {
  if (layout == layout_) return;
  const long page = layout_ ? currentPageIndex() : page_;
  layout_ = layout;
  if (layout->fullScreenChart) {
    list_->setHidden(true);
    scroll_->setHidden(true);
    status_->setHidden(true);
    fullScreenBackdrop_->setHidden(false);
    fullScreenBackdrop_->setFrame(layout->chartFullScreenFrame);
    view()->bringSubviewToFront(fullScreenBackdrop_.get());
    chart_->removeFromSuperview();
    fullScreenBackdrop_->addSubview(chart_);
    chart_->setFrame({0, 0, layout->chartFullScreenFrame.width(), layout->chartFullScreenFrame.height()});
    chart_->setDisplayMode(ps::StockChartDisplayMode::FullScreen);
    status_->setNumberOfPages(0);
    return;
  }
  fullScreenBackdrop_->setHidden(true);
  list_->setHidden(false);
  scroll_->setHidden(false);
  status_->setHidden(false);
  if (chart_->superview() != scroll_.get()) {
    chart_->removeFromSuperview();
    scroll_->addSubview(chart_);
  }
  chart_->setDisplayMode(ps::StockChartDisplayMode::Regular);
  list_->setFrame(layout->listFrame);
  list_->setRequiredRowCount(layout->requiredRowCount);
  list_->setScrollInsets({0, 0, 0, 0});
  scroll_->setFrame(layout->scrollViewFrame);
  const double w = layout->pageWidth, h = layout->scrollViewFrame.height();
  const bool rtl = ui::UIApplication::sharedApplication().userInterfaceLayoutDirection() == ui::UIUserInterfaceLayoutDirection::RightToLeft;
  std::vector<ui::UIView*> pages = {info_.get(), chart_.get(), news_->view().get()};
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const double x = (rtl ? static_cast<double>(pages.size() - 1 - i) : static_cast<double>(i)) * w;
    pages[i]->setFrame({x, 0, w, h});
  }
  scroll_->setContentSize({w * static_cast<double>(pages.size()), h});
  status_->setFrame(layout->statusViewFrame);
  status_->setNumberOfPages(static_cast<long>(layout->pageCount));
  setCurrentPageIndex(page);
}

long StocksViewController::currentPageIndex() const {
  if (!scroll_) return page_;
  const double width = scroll_->bounds().width();
  // A pager not laid out yet (no width) keeps its page.
  if (!(width > 0)) return page_;
  const double position = scroll_->contentOffset().x / width;
  if (!std::isfinite(position)) return page_;
  long page = std::lround(position);
  const bool rtl = ui::UIApplication::sharedApplication().userInterfaceLayoutDirection() == ui::UIUserInterfaceLayoutDirection::RightToLeft;
  if (rtl) page = 2 - page;
  return std::clamp(page, 0L, 2L);
}

void StocksViewController::setCurrentPageIndex(long page, bool animated) {
  if (page < 0 || page >= 3) return;
  page_ = page;
  const bool rtl = ui::UIApplication::sharedApplication().userInterfaceLayoutDirection() == ui::UIUserInterfaceLayoutDirection::RightToLeft;
  const double width = scroll_ ? scroll_->bounds().width() : 0;
  if (scroll_ && width > 0) scroll_->setContentOffset({(rtl ? 2 - page : page) * width, 0}, animated);
  if (status_) status_->setCurrentPage(page);
  saveState();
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

void StocksViewController::scrollViewDidEndDecelerating(ui::UIScrollView&) {
  page_ = currentPageIndex();
  status_->setCurrentPage(page_);
  saveState();
}

void StocksViewController::scrollViewDidScroll(ui::UIScrollView&) {
  if (!scroll_ || scroll_->isDragging()) return;
  const long page = currentPageIndex();
  if (page != page_) {
    page_ = page;
    status_->setCurrentPage(page);
    saveState();
  }
}

void StocksViewController::statusViewUpdatePageControlForDirection(StocksStatusView& status, long direction) {
  // With fewer than two pages there is nowhere to go.
  const long pages = status.numberOfPages();
  if (pages < 2) return;
  long target = (currentPageIndex() + direction) % pages;
  if (target < 0) target += pages;
  setCurrentPageIndex(target, true);
}

void StocksViewController::statusViewInfoButtonTapped(StocksStatusView&) {
  StocksMainController::sharedStocksController()->setShowingBackside(true, true);
}

void StocksViewController::statusViewLogoTapped(StocksStatusView&) { openLink("https://quotes.orvek.invalid/"); }

void StocksViewController::stockChartViewChartIntervalDidChange(ps::StockChartView&, int interval) {
  auto& prefs = ps::StockManager::sharedManager().preferences();
  if (ps::chartIntervalFromStored(prefs.objectForKey(ps::kSelectedChartIntervalDefaultsKey)) == interval) return;
  prefs.setObject(ps::kSelectedChartIntervalDefaultsKey, Value(static_cast<std::int64_t>(interval)));
  (void)prefs.synchronize();
  ps::StocksWatchPreferences::sharedPreferences().syncChartInterval();
}

void StocksViewController::viewWillTransitionToSize(ui::CGSize size, ui::UIViewControllerTransitionCoordinator& coordinator) {
  UIViewController::viewWillTransitionToSize(size, coordinator);
  if (newsView() && newsView()->showingSheet) return;
  // A full-height portrait lays out without the status bar's height.
  wantsFullScreen_ = true;
  applyLayout(layoutForSize(size, size.width > size.height));
}

unsigned StocksViewController::supportedInterfaceOrientations() const {
  if (news_ && news_->newsView() && news_->newsView()->showingSheet) return ui::UIInterfaceOrientationMaskPortrait;
  return ui::UIInterfaceOrientationMaskPortrait | ui::UIInterfaceOrientationMaskLandscapeLeft | ui::UIInterfaceOrientationMaskLandscapeRight;
}

void StocksViewController::toggleFullScreenChart() {
  const auto size = view()->bounds().size;
  if (!(size.width > size.height)) return;  // portrait always shows the regular layout
  wantsFullScreen_ = !isShowingFullScreenChart();
  applyLayout(layoutForSize(size, wantsFullScreen_));
}

bool StocksViewController::isLoading() const { return chart_ && chart_->isLoading(); }

void StocksViewController::prepareForApplicationScreenshot() { saveState(); }

}  // namespace stocks
