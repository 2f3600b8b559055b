// The front side: the quote list, the selected stock's key figures, chart and news, the
// status bar at the foot. On a phone the three details are pages of a scroll view below the
// list; in a wide window the list stands beside them, the chart on top and the other two
// paged below it (or, wider still, side by side); in a landscape window the chart can take
// the whole window. The arrangement of a window size comes from StocksLayout; a size
// transition (rotation, or the chart's tap) moves between them, the chart taking the new
// display mode in its steps.
#pragma once

#include <memory>
#include <vector>

#include "apps/stocks/front/FrontViews.h"
#include "platform/stocks/StockChartView.h"
#include "platform/stocks/StocksLayout.h"
#include "platform/ui/UIBackdropView.h"
#include "platform/ui/UIScrollView.h"

namespace stocks {

enum DetailViewType : long { kDetailInfo = 0, kDetailChart = 1, kDetailNews = 2 };

class StocksViewController : public ui::UIViewController, public ui::UIScrollViewDelegate,
                             public StocksStatusViewDelegate, public ps::StockChartViewDelegate {
 public:
  explicit StocksViewController(StocksAppServices services = {});
  std::string className() const override { return "StocksViewController"; }
  void loadView() override;
  void viewDidLayoutSubviews() override;
  void viewWillTransitionToSize(ui::CGSize size, ui::UIViewControllerTransitionCoordinator& coordinator) override;
  unsigned supportedInterfaceOrientations() const override;
  // Not while the news shows its action sheet.
  bool shouldAutorotate() const override;

  StocksListView* listView() const { return list_.get(); }
  // The chart in use: the chart page, or the middle one of the full-screen chart's three.
  ps::StockChartView* chartView() const { return chart_.get(); }
  // The three charts of the full-screen chart, the detail pager's pages then, left to right:
  // the stock before the selected one, the selected one, the one after it (mirrored right
  // to left). Outside it the two neighbours stand in no view.
  const std::vector<std::shared_ptr<ps::StockChartView>>& chartViews() const { return chartViews_; }
  // The stock `offset` places from the selected one, wrapping round the list; none when the
  // list is empty or no stock is selected.
  ps::StockPtr stockWithOffset(long offset) const;
  void updateChartViews();
  StockInfoView* infoView() const { return info_.get(); }
  StockNewsView* newsView() const { return news_ ? news_->newsView().get() : nullptr; }
  StockNewsViewController* newsViewController() const { return news_.get(); }
  StocksStatusView* statusView() const { return status_.get(); }
  ui::UIScrollView* scrollView() const { return scroll_.get(); }
  // The blurred backdrop behind the detail pages (none behind the full-screen chart).
  ui::UIBackdropView* backdropView() const { return blur_.get(); }
  const std::shared_ptr<const ps::StocksLayout>& currentLayout() const { return layout_; }
  ui::UIView* grayView() const { return grayView_.get(); }
  ui::UIView* secondaryGrayView() const { return secondaryGrayView_.get(); }
  // Status bar, primary and secondary horizontal, primary and secondary vertical.
  const std::vector<std::shared_ptr<ui::UIView>>& dividers() const { return dividers_; }
  ui::UIView* blackView() const { return blackView_.get(); }
  bool isLoading() const;
  void prepareForApplicationScreenshot();

  // The pager. With three pages it pages endlessly: the page the user lands on moves to
  // the middle position, its neighbours either side (mirrored in a right-to-left layout).
  long currentPageIndex() const;
  void setCurrentPageIndex(long page);
  // The pages in screen order, left to right: the previous, the current and the next.
  const std::vector<ui::UIView*>& scrollViewSubviews() const { return pages_; }
  void moveScrollViewOffset(bool manuallyTriggered);
  void centerScrollViewToPage(long position);
  void positionScrollViewSubviews();
  long visibleDetailViewType() const { return currentPageIndex(); }
  void saveState();
  void restoreSavedState();
  bool isShowingFullScreenChart() const { return layout_ && layout_->fullScreenChart; }
  bool isAnimatingRotation() const { return animatingRotation_; }
  void toggleFullScreenChart();

  void scrollViewDidEndDecelerating(ui::UIScrollView&) override;
  void scrollViewDidScroll(ui::UIScrollView&) override;
  void scrollViewDidEndDragging(ui::UIScrollView&, bool willDecelerate) override;
  void scrollViewWillBeginDecelerating(ui::UIScrollView&) override;
  void scrollViewDidEndScrollingAnimation(ui::UIScrollView&) override;
  void statusViewUpdatePageControlForDirection(StocksStatusView&, long direction) override;
  void statusViewInfoButtonTapped(StocksStatusView&) override;
  void statusViewLogoTapped(StocksStatusView&) override;
  bool stockChartViewIsCurrentChartView(const ps::StockChartView& view) const { return &view == chart_.get(); }
  void stockChartViewChartIntervalDidChange(ps::StockChartView&, int interval) override;
  void stockChartViewFinishedInitialLoad(ps::StockChartView&) override;
  void stockChartViewNeedsLoadingStatusUpdated(ps::StockChartView&) override;

 private:
  StocksAppServices services_;
  void applyLayout(const std::shared_ptr<const ps::StocksLayout>& layout);
  std::shared_ptr<const ps::StocksLayout> layoutForSize(ui::CGSize size, bool fullScreen) const;
  bool fullScreenFor(ui::CGSize size) const;
  bool isThreePageMode() const;
  // A size change in three phases: prepared (the target layout chosen, re-centring held),
  // animated (the layout applied inside the animation, so frames move with it), completed
  // (the pager re-centred on its page). A change to the layout in use has no phase at all.
  void prepareForTransitionToSize(ui::CGSize size);
  void animateTransitionToSize(ui::CGSize size);
  void completeTransitionToSize();
  void flashNewsViewScrollIndicatorsIfNeeded();
  // The full-screen chart: the detail pager over the whole window, paging endlessly through
  // the stocks.
  void applyFullScreenChartLayout(const ps::StocksLayout& layout);
  void addNeighbourChartsToScrollView();
  void moveChartPagerOffset(bool manuallyTriggered);
  void centerChartPagerToPage(long position);
  void positionChartViews();

  std::shared_ptr<StocksListView> list_;
  std::shared_ptr<ps::StockChartView> chart_;
  std::shared_ptr<StockInfoView> info_;
  std::shared_ptr<StockNewsViewController> news_;
  std::shared_ptr<StocksStatusView> status_;
  std::shared_ptr<ui::UIScrollView> scroll_;
  std::vector<std::shared_ptr<ps::StockChartView>> chartViews_;
  std::shared_ptr<ui::UIBackdropView> blur_;  // behind the detail pages
  // The translucent panels behind the details beside a list, the five hairlines (status
  // bar, primary and secondary horizontal, primary and secondary vertical) and the black
  // backdrop of the full-screen arrangements.
  std::shared_ptr<ui::UIView> grayView_, secondaryGrayView_, blackView_;
  std::vector<std::shared_ptr<ui::UIView>> dividers_;
  bool chartFullScreenAsked_ = false;  // beside a list: the chart's tap asked for full screen
  long savedPageForInfiniteScrollView_ = kDetailInfo;  // the three pages' page when they were left
  std::shared_ptr<const ps::StocksLayout> layout_;
  bool wantsFullScreen_ = true;  // a landscape window shows the full-screen chart
  long page_ = 0;
  std::vector<ui::UIView*> pages_;
  bool animatingRotation_ = false;
  std::shared_ptr<const ps::StocksLayout> transitionLayout_;
};

}  // namespace stocks
