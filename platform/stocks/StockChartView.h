// The chart of one stock: its price over one of nine intervals, drawn by the chart engine, with a
// row of interval buttons ("interval:1D" ... "interval:10Y") along its top. It loads its
// series through its own ChartUpdater; a tap on an interval button loads that interval
// and tells the delegate.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/stocks/QuoteService.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"

namespace platform::stocks {

enum class StockChartDisplayMode { Regular = 0, FullScreen = 1 };

class StockChartView;
class StockChartViewDelegate {
 public:
  virtual ~StockChartViewDelegate() = default;
  virtual void stockChartViewChartIntervalDidChange(StockChartView&, int interval) = 0;
  virtual void stockChartViewNeedsLoadingStatusUpdated(StockChartView&) {}
  virtual void stockChartViewFinishedInitialLoad(StockChartView&) {}
};

class StockChartView : public platform::ui::UIView {
 public:
  StockChartView(StockChartDisplayMode mode, int preferredInterval, StockChartViewDelegate* delegate);
  std::string className() const override { return "StockChartView"; }

  void setStock(StockPtr stock);
  const StockPtr& stock() const { return stock_; }
  void reloadData();
  void reloadDataIfStale();
  void clearData();
  // After a locale change: laid out and drawn anew.
  void resetLocale();
  const std::optional<ChartData>& chartData() const { return updater_.chartData(); }
  std::optional<ChartData>& chartData() { return updater_.chartData(); }
  ChartUpdater& chartUpdater() { return updater_; }
  bool hadError() const { return updater_.hadError(); }
  bool isLoading() const { return updater_.isLoading(); }
  int selectedInterval() const { return interval_; }
  // Changes the interval without telling the delegate (the other charts follow this way).
  void setSelectedInterval(int interval);
  void setDisplayMode(StockChartDisplayMode mode);
  StockChartDisplayMode displayMode() const { return mode_; }
  // A change of display mode inside an animated transition, in four steps: the mode made
  // known, prepared for (the target noted before anything moves), animated to (the mode
  // taken, inside the animation, so the interval row and labels move with the frames) and
  // finished (the data loaded again when it is stale). A step out of order does nothing.
  void addDisplayMode(StockChartDisplayMode mode);
  void prepareForTransitionToDisplayMode(StockChartDisplayMode mode);
  void animateTransitionToDisplayMode(StockChartDisplayMode mode);
  void didTransitionToDisplayMode(StockChartDisplayMode mode);
  // The mode a transition under way goes to, if any.
  const std::optional<StockChartDisplayMode>& transitionDisplayMode() const { return transitionMode_; }
  void setDrawsBottomLine(bool draws) { drawsBottomLine_ = draws; }
  void setDelegate(StockChartViewDelegate* delegate) { delegate_ = delegate; }
  // Taps on the chart itself (the full-screen toggle).
  std::function<void()> onChartTapped;

  void layoutSubviews() override;
  void drawRect(platform::ui::CGContext& ctx, const platform::ui::CGRect& rect) override;
  std::string visibleText() const override;

 private:
  void intervalTapped(int interval);
  StockPtr stock_;
  StockChartDisplayMode mode_;
  std::vector<StockChartDisplayMode> knownModes_;
  std::optional<StockChartDisplayMode> transitionMode_;
  int interval_;
  StockChartViewDelegate* delegate_;
  ChartUpdater updater_;
  bool drawsBottomLine_ = false;
  bool initialLoadTold_ = false;
  std::vector<std::shared_ptr<platform::ui::UIButton>> buttons_;
  std::shared_ptr<platform::ui::UILabel> status_;
  std::shared_ptr<platform::ui::UIView> tapArea_;
};

}  // namespace platform::stocks
