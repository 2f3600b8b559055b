// The front side: the quote list above, the three detail pages of the selected stock (key
// figures, chart, news) in a paging scroll view below it, the status bar at the foot; in a
// landscape window the chart takes the whole window. The layout of a window size comes
// from StocksLayout; rotation (a size transition) moves between the two.
#pragma once

#include <memory>

#include "apps/stocks/front/FrontViews.h"
#include "platform/stocks/StockChartView.h"
#include "platform/stocks/StocksLayout.h"
#include "platform/ui/UIScrollView.h"

namespace stocks {

enum DetailViewType : long { kDetailInfo = 0, kDetailChart = 1, kDetailNews = 2 };

class StocksViewController : public ui::UIViewController, public ui::UIScrollViewDelegate,
                             public StocksStatusViewDelegate, public ps::StockChartViewDelegate {
 public:
  StocksViewController();
  std::string className() const override { return "StocksViewController"; }
  void loadView() override;
  void viewDidLayoutSubviews() override;
  void viewWillTransitionToSize(ui::CGSize size, ui::UIViewControllerTransitionCoordinator& coordinator) override;
  unsigned supportedInterfaceOrientations() const override;

  StocksListView* listView() const { return list_.get(); }
  ps::StockChartView* chartView() const { return chart_.get(); }
  StockInfoView* infoView() const { return info_.get(); }
  StockNewsView* newsView() const { return news_ ? news_->newsView().get() : nullptr; }
  StockNewsViewController* newsViewController() const { return news_.get(); }
  StocksStatusView* statusView() const { return status_.get(); }
  ui::UIScrollView* scrollView() const { return scroll_.get(); }
  bool isLoading() const;
  void prepareForApplicationScreenshot();

  // The pager.
  long currentPageIndex() const;
  void setCurrentPageIndex(long page, bool animated = false);
  long visibleDetailViewType() const { return currentPageIndex(); }
  void saveState();
  void restoreSavedState();
  bool isShowingFullScreenChart() const { return layout_ && layout_->fullScreenChart; }
  void toggleFullScreenChart();

  void scrollViewDidEndDecelerating(ui::UIScrollView&) override;
  void scrollViewDidScroll(ui::UIScrollView&) override;
  void statusViewUpdatePageControlForDirection(StocksStatusView&, long direction) override;
  void statusViewInfoButtonTapped(StocksStatusView&) override;
  void statusViewLogoTapped(StocksStatusView&) override;
  void stockChartViewChartIntervalDidChange(ps::StockChartView&, int interval) override;

 private:
  void applyLayout(const std::shared_ptr<const ps::StocksLayout>& layout);
  std::shared_ptr<const ps::StocksLayout> layoutForSize(ui::CGSize size, bool fullScreen) const;

  std::shared_ptr<StocksListView> list_;
  std::shared_ptr<ps::StockChartView> chart_;
  std::shared_ptr<StockInfoView> info_;
  std::shared_ptr<StockNewsViewController> news_;
  std::shared_ptr<StocksStatusView> status_;
  std::shared_ptr<ui::UIScrollView> scroll_;
  std::shared_ptr<ui::UIView> fullScreenBackdrop_;
  std::shared_ptr<const ps::StocksLayout> layout_;
  bool wantsFullScreen_ = true;  // a landscape window shows the full-screen chart
  long page_ = 0;
};

}  // namespace stocks
